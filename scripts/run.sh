#!/usr/bin/env bash
# Installs what is missing, builds, starts TamoWatch under Wine and shows it a demonstration feed.
set -euo pipefail
exec bash "$(dirname "${BASH_SOURCE[0]}")/demo.sh"
