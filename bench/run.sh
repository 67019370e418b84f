#!/usr/bin/env bash
# Runs the notification benchmark under Wine: prints the table, keeps it in build/bench/, draws
# bench/ratio.svg and bench/ratio.png (with rsvg-convert) and puts the table into bench/README.md.
#   bench/run.sh [--sizes 0,100000,1000000] [--count N] [--edit-max-size N] [--program PATH|none] [--budget s]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/scripts/build.sh" >/dev/null
out="$root/build/bench"
mkdir -p "$out"
rm -f "$out/results.csv"
"$root/scripts/with-display.sh" "$root/scripts/wine-run.sh" "$root/build/win32/bin/logbench.exe" \
    --csv "Z:$out/results.csv" "$@" | tr -d '\r' >"$out/run.log"
cat "$out/run.log"
grep '^|' "$out/run.log" >"$out/table.md"  # the table alone: the progress lines stay out of the READMEs
python3 "$root/bench/plot.py" "$out/results.csv" "$root/bench/ratio.svg" "$out/table.md" "$root/bench/README.md" \
    "$root/README.md"
if command -v rsvg-convert >/dev/null; then
    rsvg-convert -o "$root/bench/ratio.png" "$root/bench/ratio.svg"
fi
