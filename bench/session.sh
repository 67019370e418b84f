#!/usr/bin/env bash
# Runs the session benchmark under Wine and prints its table (no monitor may be running):
#   bench/session.sh [--calls N] [--spawns N] [--rounds R]
# On a machine that runs no 32-bit user code, the 64-bit build of it (sessionbench64) runs instead.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/scripts/build.sh" >/dev/null
source "$root/scripts/wine-env.sh"
program="$root/build/win32/bin/sessionbench.exe"
tamo_runs_32bit || program="$root/build/win64/bin/sessionbench64.exe"
"$root/scripts/with-display.sh" "$root/scripts/wine-run.sh" "$program" "$@" | tr -d '\r'
