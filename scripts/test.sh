#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test: native first, then under Wine.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/scripts/setup.sh"
echo "== format"
bash "$root/scripts/format-check.sh"
bash "$root/scripts/build.sh"
jobs="$(nproc)"
echo "== native tests"
ctest --test-dir "$root/build/native" --output-on-failure -j "$jobs"
echo "== native tests under ASan and UBSan"
cmake -S "$root" -B "$root/build/native-asan" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAMO_SANITIZE=ON >/dev/null
cmake --build "$root/build/native-asan" -j "$jobs"
ctest --test-dir "$root/build/native-asan" --output-on-failure -j "$jobs"
echo "== notification fuzzer (clang-14, ASan and UBSan, bounded run)"
CC=clang-14 CXX=clang++-14 cmake -S "$root" -B "$root/build/fuzz" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DTAMO_FUZZ=ON -DTAMO_SANITIZE=ON >/dev/null
cmake --build "$root/build/fuzz" -j "$jobs" --target notification_fuzzer
ctest --test-dir "$root/build/fuzz" -R '^notification_fuzz$' -V | grep -E '^[0-9]+: |tests passed|tests failed|Test +#'
source "$root/scripts/wine-env.sh"
if tamo_runs_32bit; then
    echo "== Windows tests under Wine"
    "$root/scripts/with-display.sh" ctest --test-dir "$root/build/win32" --output-on-failure -j "$jobs"
else
    # The window, TAMO1.DLL and most test drivers are 32-bit programs, which Wine runs only where the
    # kernel runs 32-bit Linux programs. They are built above; here only the 64-bit suites can run.
    echo "== Windows tests under Wine: 64-bit suites only"
    echo "   this machine runs no 32-bit user code (the kernel refuses Wine's i386 loader, /usr/lib/wine/wine, as"
    echo "   'Exec format error'); the 32-bit suites were built but are not run here"
    "$root/scripts/with-display.sh" ctest --test-dir "$root/build/win32" --output-on-failure -j "$jobs" -L '^x64$'
fi
