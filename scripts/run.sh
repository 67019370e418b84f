#!/usr/bin/env bash
# Installs what is missing, builds, and starts TamoWatch under Wine.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/scripts/setup.sh"
bash "$root/scripts/build.sh"
exec "$root/scripts/with-display.sh" "$root/scripts/wine-run.sh" "$root/build/win32/bin/TamoWatch.exe"
