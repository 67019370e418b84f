#!/usr/bin/env bash
# Builds the notification fuzzer (clang-14, ASan, UBSan) into build/fuzz and runs it for a while.
# Usage: scripts/fuzz.sh [seconds] [jobs]   (default 300 s, one process; jobs > 1 uses libFuzzer's fork mode)
# The corpus grows in build/fuzz/fuzz/long/corpus and is reused by the next run; inputs that broke
# something are kept in build/fuzz/fuzz/long/findings. Prints executions, exec/s and the findings.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
seconds="${1:-300}"
jobs="${2:-1}"
bash "$root/scripts/setup.sh"
CC=clang-14 CXX=clang++-14 cmake -S "$root" -B "$root/build/fuzz" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DTAMO_FUZZ=ON -DTAMO_SANITIZE=ON >/dev/null
cmake --build "$root/build/fuzz" -j "$(nproc)" --target notification_fuzzer
bash "$root/fuzz/run-fuzzer.sh" "$root/build/fuzz/fuzz/notification_fuzzer" "$root/build/fuzz/fuzz/seeds" \
    "$root/build/fuzz/fuzz/long" "$seconds" "$jobs"
