#!/usr/bin/env bash
# soak.sh [COUNT]: the soak at full size: COUNT notifications (default 100000) from four sender processes
# through the broker into the real program, in a Wine prefix of its own so that it can run beside the
# test suite. Prints the figures; the exit code is the test's.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
count="${1:-100000}"
export TAMO_WINEPREFIX="$root/build/wineprefix64-soak"
exe="$root/build/win32/bin/harden_tests.exe"
[ -f "$exe" ] || bash "$root/scripts/build.sh"
log="$root/build/soak-$count.log"
cd "$root/build/win32/bin"
status=0
TAMO_SOAK_COUNT="$count" "$root/scripts/with-display.sh" "$root/scripts/wine-run.sh" "$exe" \
    --gtest_filter='Soak.*' >"$log" 2>&1 || status=$?
grep -E 'figures|Failure|FAILED|OK \]' "$log" || true
echo "soak of $count: $([ $status -eq 0 ] && echo passed || echo "failed ($status)"), full output in $log"
exit $status
