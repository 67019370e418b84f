#!/usr/bin/env bash
# full_disk_test.sh JOURNAL_TESTS.exe FILTER: runs the full-disk tests with a small volume of their own,
# a tmpfs of fixed size mounted for this run (it needs the right to mount; without it the tests say
# so and are skipped). The tests fill it further themselves.
set -euo pipefail
exe="$1"
filter="$2"
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../../.." && pwd)"
volume="$(mktemp -d /tmp/tamo-small-volume.XXXXXX)"
mounted=""
cleanup() {
    [ -n "$mounted" ] && umount "$volume" 2>/dev/null || true
    rmdir "$volume" 2>/dev/null || true
}
trap cleanup EXIT
if mount -t tmpfs -o size=512k,mode=0700 tmpfs "$volume" 2>/dev/null; then
    mounted=1
    export TAMO_SMALL_VOLUME="Z:${volume//\//\\}"
else
    echo "full_disk_test.sh: cannot mount a small volume here" >&2
fi
cd "$(dirname "$exe")"
"$root/scripts/wine-run.sh" "$exe" --gtest_filter="$filter"
