#!/usr/bin/env bash
# Runs the attach benchmark under Wine and prints its table (no monitor may be running):
#   bench/attach.sh [--idle-programs N]
# On a machine that runs no 32-bit user code, the 64-bit build of it (attachbench64) runs instead.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/scripts/build.sh" >/dev/null
source "$root/scripts/wine-env.sh"
program="$root/build/win32/bin/attachbench.exe"
tamo_runs_32bit || program="$root/build/win64/bin/attachbench64.exe"
# A file just written by the build has dirty pages in the page cache, which a process that alone maps
# them counts as its private memory: written back first.
sync
"$root/scripts/with-display.sh" "$root/scripts/wine-run.sh" "$program" "$@" | tr -d '\r'
