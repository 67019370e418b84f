#!/usr/bin/env bash
# package.sh [BUILD_FOLDER]: builds what a Windows user downloads, from the product files alone (both
# machines' files, built here whatever was built before; no test programs):
#   BUILD_FOLDER/TamoWatch-<version>-win32.zip   the product files, stripped
#   BUILD_FOLDER/TamoWatch-<version>-setup.exe   a per-user installer (/S installs silently)
# BUILD_FOLDER is build/win32 unless given; the x86-64 files are built in build/win64 then (as
# scripts/build.sh does), else in BUILD_FOLDER/x64. The build's output goes to BUILD_FOLDER/package.log.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
if [ $# -gt 1 ] || [[ "${1:-}" == -* ]]; then
    echo "Usage: scripts/package.sh [BUILD_FOLDER]" >&2
    exit 2
fi
x64_option=()
if [ $# -eq 1 ]; then
    mkdir -p "$1"
    build="$(cd "$1" && pwd)"
else
    build="$root/build/win32"
    x64_option=(-DTAMO_X64_BIN="$root/build/win64/bin")
fi
mkdir -p "$build"
log="$build/package.log"
: >"$log"
fail() { echo "package: $1 failed; its last lines (all of it in $log):" >&2; tail -n 20 "$log" >&2; exit 1; }
started=$SECONDS
echo "[1/4] Checking the build tools (scripts/setup.sh)"
bash "$root/scripts/setup.sh" >>"$log" 2>&1 || fail "setup"
echo "[2/4] Configuring $build"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-i686.cmake" \
      "${x64_option[@]}" >>"$log" 2>&1 || fail "configuring"
echo "[3/4] Building the product files of both machines (32-bit in $build/bin, 64-bit beside them);"
echo "      the build's output goes to $log"
cmake --build "$build" -j "${TAMO_PACKAGE_JOBS:-$(nproc)}" --target product >>"$log" 2>&1 || fail "the build"
echo "[4/4] Packing the archive and the installer"
cmake --build "$build" -j "${TAMO_PACKAGE_JOBS:-$(nproc)}" --target zip installer >>"$log" 2>&1 || fail "packing"
ls -1 "$build"/TamoWatch-*-win32.zip "$build"/TamoWatch-*-setup.exe
echo "Done in $((SECONDS - started)) s."
