#!/usr/bin/env bash
# Runs one Windows program under the project's prefix: wine-run.sh PROGRAM.exe [ARGS...]
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/wine-env.sh"
if [ -z "${DISPLAY:-}" ]; then
    echo "wine-run.sh: no DISPLAY; run under scripts/with-display.sh" >&2
    exit 2
fi
exec wine "$@"
