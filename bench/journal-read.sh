#!/usr/bin/env bash
# Runs the journal reading benchmark under Wine and prints its table:
#   bench/journal-read.sh [--events N] [--rounds R]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/scripts/build.sh" >/dev/null
"$root/scripts/with-display.sh" "$root/scripts/wine-run.sh" "$root/build/win32/bin/journalreadbench.exe" "$@" | tr -d '\r'
