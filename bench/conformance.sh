#!/usr/bin/env bash
# What watching costs a real program's mix: Wine's own conformance tests of what the probe hooks, each
# file plain, watched under tamorun64, plain again, several rounds (tests/conformance/conformance.py:
# per file the median of the rounds' ratios with their spread, overall the median of the rounds'), with
# no monitor and then with one (the stand-in monitor, standinmonitor64: the library's broker, relay and
# journal, the journal on, behind a window that answers at once). The comparison check by check runs
# as in the test, so a difference watched is printed too.
#   bench/conformance.sh [--rounds N] [--modes none,monitor] [DLL:FILE,FILE ...]
# Only the x86-64 programs: the 32-bit ones and TamoWatch itself need a machine that runs 32-bit code.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
if [ -z "${TAMO_BENCH_DISPLAYED:-}" ]; then
    cmake --build "$root/build/win64" -j 4 --target standinmonitor64 tamorun tamo_probe kernel32_conformance \
          advapi32_conformance ntdll_conformance ole32_conformance scrrun_conformance >/dev/null
    TAMO_BENCH_DISPLAYED=1 exec "$root/scripts/with-display.sh" "$0" "$@"
fi
source "$root/scripts/wine-env.sh"
rounds=3
modes="none,monitor"
files=()
while [ $# -gt 0 ]; do
    case "$1" in
        --rounds) rounds="$2"; shift 2 ;;
        --modes) modes="$2"; shift 2 ;;
        *) files+=("$1"); shift ;;
    esac
done
if [ ${#files[@]} -eq 0 ]; then
    files=(kernel32:file,path,directory,process advapi32:registry ntdll:file,reg ole32:moniker,storage32
           scrrun:filesystem)
fi
bin="$root/build/win64/bin"
scratch="$root/build/conformance-bench"
mkdir -p "$scratch"

monitor_pid=""
ready="$scratch/monitor.txt"
for mode in ${modes//,/ }; do
    echo "## watched with $( [ "$mode" = monitor ] && echo "the stand-in monitor (journal on)" || echo "no monitor")"
    if [ "$mode" = monitor ]; then
        rm -f "$ready"
        /usr/lib/wine/wine64 "$bin/standinmonitor64.exe" --journal 'C:\tamo-bench-journal' >"$ready" 2>&1 &
        monitor_pid=$!
        for _ in $(seq 300); do grep -qs ready "$ready" && break; sleep 0.1; done
        grep -qs ready "$ready" || { echo "the stand-in monitor did not start: $(cat "$ready")"; exit 1; }
    fi
    python3 "$root/tests/conformance/conformance.py" --bin "$bin/conformance" --suffix 64 \
            --runner "$bin/tamorun64.exe" --folder "$scratch" --rounds "$rounds" "${files[@]}" || true
    if [ -n "$monitor_pid" ]; then
        /usr/lib/wine/wine64 "$bin/standinmonitor64.exe" --stop
        wait "$monitor_pid" || true
        monitor_pid=""
        echo "stand-in monitor: $(grep -a 'journal lines' "$ready" | tr -d '\r')"
        rm -rf "$WINEPREFIX/drive_c/tamo-bench-journal"
    fi
    echo
done
