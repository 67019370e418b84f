#!/usr/bin/env bash
# Runs the attach benchmark under Wine and prints its table (no monitor may be running):
#   bench/attach.sh [--idle-programs N]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/scripts/build.sh" >/dev/null
"$root/scripts/with-display.sh" "$root/scripts/wine-run.sh" "$root/build/win32/bin/attachbench.exe" "$@" | tr -d '\r'
