#!/usr/bin/env bash
# Runs the journal benchmark under Wine and prints its table:
#   bench/journal.sh [--count N] [--rounds R] [--flood N] [--collector host:port]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/scripts/build.sh" >/dev/null
"$root/scripts/with-display.sh" "$root/scripts/wine-run.sh" "$root/build/win32/bin/journalbench.exe" "$@" | tr -d '\r'
