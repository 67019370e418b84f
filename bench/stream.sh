#!/usr/bin/env bash
# Runs the streaming benchmark under Wine beside the real program: prints the table, keeps it in
# build/bench/stream.md, draws bench/stream.svg (and .png) and puts the table into bench/README.md.
#   bench/stream.sh [--calls N] [--flood N] [--fill N] [--rtt N] [--opens N]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/scripts/build.sh" >/dev/null
out="$root/build/bench"
mkdir -p "$out"
"$root/scripts/with-display.sh" "$root/scripts/wine-run.sh" "$root/build/win32/bin/streambench.exe" \
    --csv "Z:$out/stream.csv" "$@" | tr -d '\r' | grep '^|' | tee "$out/stream.md"
python3 "$root/bench/stream_plot.py" "$out/stream.csv" "$out/stream.md" "$root/bench/stream.svg" "$root/bench/README.md"
if command -v rsvg-convert >/dev/null; then
    rsvg-convert -o "$root/bench/stream.png" "$root/bench/stream.svg"
fi
