#!/usr/bin/env bash
# Builds what a Windows user downloads: build/win32/TamoWatch-<version>-win32.zip (the product files,
# stripped) and build/win32/TamoWatch-<version>-setup.exe (a per-user installer; /S installs silently).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build/win32"
log="$root/build/package.log"
mkdir -p "$root/build"
bash "$root/scripts/setup.sh" >"$log" 2>&1
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-i686.cmake" >>"$log" 2>&1
cmake --build "$build" -j "$(nproc)" --target installer >>"$log" 2>&1 || { tail -n 20 "$log"; exit 1; }
(cd "$build" && cpack -G ZIP >>"$log" 2>&1) || { tail -n 20 "$log"; exit 1; }
ls -1 "$build"/TamoWatch-*-win32.zip "$build"/TamoWatch-*-setup.exe
