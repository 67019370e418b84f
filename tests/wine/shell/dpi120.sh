#!/usr/bin/env bash
# dpi120.sh SHELL_TESTS.exe: runs the 120 dpi tests in a prefix of their own, set to that density (the
# one scripts/wine-apart.sh made for them, else build/wineprefix64-dpi120).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../../.." && pwd)"
export TAMO_WINEPREFIX="${TAMO_WINEPREFIX:-$root/build/wineprefix64-dpi120}"
source "$root/scripts/wine-env.sh"
if [ -z "${DISPLAY:-}" ]; then
    exec xvfb-run -a -s "-screen 0 1280x1024x24 -dpi 96" "$0" "$@"
fi
tamo_ensure_prefix
wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d 120 /f >/dev/null 2>&1
wine reg add 'HKCC\Software\Fonts' /v LogPixels /t REG_DWORD /d 120 /f >/dev/null 2>&1
# The density is read when the prefix's server and desktop start.
wineserver -k 2>/dev/null || true
wineserver -w
status=0
# Output through a file: Wine's helper processes, started on demand, would hold a pipe open.
out="$(mktemp)"
wine "$1" --gtest_filter='Dpi120.*' >"$out" 2>&1 || status=$?
cat "$out"
rm -f "$out"
wineserver -k 2>/dev/null || true
exit $status
