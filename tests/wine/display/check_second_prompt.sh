#!/usr/bin/env bash
# check_second_prompt.sh TWO_PROMPTS_EXE: in a Wine virtual desktop as the demonstration starts one
# (explorer /desktop=NAME,1100x800, under the display that scripts/wine-apart.sh gives it, which has
# the demonstration's screen settings), two prompts open at once; the second must be drawn: within a
# bound after it appears, the screen's pixels where it is are neither all one colour nor mostly black
# (its face, text and buttons).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$here/../../../scripts/wine-env.sh"
program="$1"
work="$(mktemp -d)"
desktop=""
cleanup() {
    wineserver -k 2>/dev/null || true
    [ -n "$desktop" ] && wait "$desktop" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
/usr/lib/wine/wine64 explorer /desktop=Prompts,1100x800 "$program" >/dev/null 2>&1 &
desktop=$!
geometry=""
for _ in $(seq 900); do
    geometry="$(xwininfo -root -tree 2>/dev/null | sed -n 's/.*"Second prompt".*  \([0-9]*x[0-9]*+[0-9]*+[0-9]*\)  .*/\1/p' | head -n1)"
    [ -n "$geometry" ] && break
    sleep 0.1
done
if [ -z "$geometry" ]; then
    echo "the second prompt did not appear within 90 s"
    exit 1
fi
# Drawn: the area varies (deviation) and is mostly light (the box's face), checked again until the bound.
for _ in $(seq 50); do
    import -window root -crop "$geometry" "$work/second.png" 2>/dev/null || true
    read -r mean deviation < <(convert "$work/second.png" -colorspace Gray -format '%[fx:mean] %[fx:standard_deviation]\n' info: 2>/dev/null || echo "0 0")
    if awk -v m="$mean" -v d="$deviation" 'BEGIN { exit !(m > 0.5 && d > 0.05) }'; then
        echo "the second prompt ($geometry) is drawn: mean $mean, deviation $deviation"
        exit 0
    fi
    sleep 0.2
done
echo "the second prompt ($geometry) is not drawn 10 s after it appeared: mean $mean, deviation $deviation"
cp "$work/second.png" "${TAMO_FAILED_SCREEN:-/tmp}/second-prompt-not-drawn.png" 2>/dev/null || true
exit 1
