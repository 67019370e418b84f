#!/usr/bin/env bash
# Runs the notification fuzzer for a bounded time and prints one summary line.
# Usage: run-fuzzer.sh FUZZER SEEDS WORKDIR SECONDS [JOBS]
# Exit status 0 when nothing was found; the inputs that broke something are kept in WORKDIR/findings.
set -uo pipefail
fuzzer="$1" seeds="$2" work="$3" seconds="$4" jobs="${5:-1}"
mkdir -p "$work/corpus" "$work/findings"
log="$work/fuzz.log"
before=$(find "$work/findings" -type f | wc -l)

args=("$work/corpus" "$seeds" -max_total_time="$seconds" -max_len=1024 -timeout=10 -print_final_stats=1
      -artifact_prefix="$work/findings/")
if [ "$jobs" -gt 1 ]; then args+=(-fork="$jobs" -ignore_crashes=1); fi
# Leak checks stay on; the handler holds nothing between calls, so a leak is a finding too.
start=$SECONDS
"$fuzzer" "${args[@]}" >"$log" 2>&1
status=$?
elapsed=$((SECONDS - start))

after=$(find "$work/findings" -type f | wc -l)
found=$((after - before))
if [ "$jobs" -gt 1 ]; then
    # Fork mode prints running totals of all workers; the rate is worked out from the last one.
    runs=$(grep -E '^#[0-9]+' "$log" | tail -1 | sed -E 's/^#([0-9]+).*/\1/' || true)
    rate=$(( ${runs:-0} / (elapsed > 0 ? elapsed : 1) ))
else
    runs=$(awk '/stat::number_of_executed_units:/ {print $2}' "$log" || true)
    rate=$(awk '/stat::average_exec_per_sec:/ {print $2}' "$log" || true)
fi
corpus=$(find "$work/corpus" -type f | wc -l)
echo "fuzz: ${runs:-?} executions in ${elapsed} s (${rate:-?} exec/s), corpus ${corpus}, findings ${found}"
if [ "$status" -ne 0 ] || [ "$found" -ne 0 ]; then
    echo "fuzz: FAILED (status $status); log $log, inputs in $work/findings"
    grep -E 'INVARIANT BROKEN|ERROR: AddressSanitizer|runtime error|SUMMARY' -A3 "$log" | head -40
    exit 1
fi
echo "fuzz: passed"
