#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test: native first, then under Wine.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/scripts/setup.sh"
bash "$root/scripts/build.sh"
jobs="$(nproc)"
echo "== native tests"
ctest --test-dir "$root/build/native" --output-on-failure -j "$jobs"
echo "== Windows tests under Wine"
"$root/scripts/with-display.sh" ctest --test-dir "$root/build/win32" --output-on-failure -j "$jobs"
