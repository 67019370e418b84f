#!/usr/bin/env bash
# wine-apart.sh NAME COMMAND...: runs COMMAND (a Wine program through wine-run.sh, or a test's own
# script) in a Wine prefix of its own, with a wineserver and an X display of its own, so that tests
# which install the monitor, own its pipe or move the focus do not meet each other and can run side
# by side. The prefix is a copy of the run's prefix (booted once by with-display.sh), made now under
# build/wineprefix64-apart/NAME and removed at the end; Wine's own files in it are links to the run's
# prefix, the rest (the registry, the ini files, the user's folders) copies of its own.
set -euo pipefail
name="$1"
shift
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$here/wine-env.sh"
template="$WINEPREFIX"
if [ ! -f "$template/system.reg" ]; then
    echo "wine-apart.sh: no prefix at $template; run under scripts/with-display.sh" >&2
    exit 2
fi
prefix="${template}-apart/$name"
display_file="$(mktemp)"
xvfb_pid=""
cleanup() {
    if [ -d "$prefix" ]; then
        WINEPREFIX="$prefix" wineserver -k 2>/dev/null || true
        WINEPREFIX="$prefix" wineserver -w 2>/dev/null || true
    fi
    if [ -n "$xvfb_pid" ]; then
        kill "$xvfb_pid" 2>/dev/null || true
        wait "$xvfb_pid" 2>/dev/null || true
    fi
    rm -f "$display_file"
    rm -rf "$prefix"
}
trap cleanup EXIT

# A server left from an earlier run of this test that was killed would serve nobody.
if [ -d "$prefix" ]; then
    WINEPREFIX="$prefix" wineserver -k 2>/dev/null || true
    rm -rf "$prefix"
fi
mkdir -p "$prefix"
for entry in "$template"/* "$template"/.[!.]*; do
    [ -e "$entry" ] || [ -L "$entry" ] || continue
    [ "$(basename "$entry")" = drive_c ] || cp -a "$entry" "$prefix/"
done
# Wine's programs, libraries, fonts and tables are only read: links do. Every other file (the ini
# files, the user's folders) gets a copy of its own.
cp -al "$template/drive_c" "$prefix/"
(cd "$template/drive_c" && find . -type f ! -iname '*.dll' ! -iname '*.exe' ! -iname '*.nls' ! -iname '*.fon' \
     ! -iname '*.ttf' ! -iname '*.drv' ! -iname '*.sys' ! -iname '*.ocx' ! -iname '*.cpl' ! -iname '*.acm' \
     ! -iname '*.vxd' ! -iname '*.tlb' ! -iname '*.manifest' -print0) |
    while IFS= read -r -d '' file; do
        cp -a --remove-destination "$template/drive_c/$file" "$prefix/drive_c/$file"
    done

# A display of its own: Xvfb picks a free number itself and writes it once it listens.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -dpi 96 -nolisten tcp 3>"$display_file" >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 1 200); do
    [ -s "$display_file" ] && break
    kill -0 "$xvfb_pid" 2>/dev/null || break
    sleep 0.05
done
if [ ! -s "$display_file" ]; then
    echo "wine-apart.sh: Xvfb did not start" >&2
    exit 2
fi
export DISPLAY=":$(head -n1 "$display_file")"
export TAMO_WINEPREFIX="$prefix"
export WINEPREFIX="$prefix"
status=0
"$@" || status=$?
exit "$status"
