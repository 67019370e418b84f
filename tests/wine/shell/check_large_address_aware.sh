#!/usr/bin/env bash
# check_large_address_aware.sh PROGRAM.exe: the program's header lets a 32-bit process use memory
# above 2 GB.
set -euo pipefail
header="$(i686-w64-mingw32-objdump -p "$1")"
if grep -q '^[[:space:]]*large address aware$' <<<"$header"; then
    echo "large address aware"
else
    echo "$1 is not large address aware"; exit 1
fi
