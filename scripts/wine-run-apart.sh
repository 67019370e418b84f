#!/usr/bin/env bash
# Runs one Windows program in a Wine prefix of its own, made on first use, with a server of its own:
#   wine-run-apart.sh PREFIX PROGRAM.exe [ARGS...]
# For a test that leaves something in the prefix's long-lived processes (explorer, services) that no
# other test may meet. Runs under the display of scripts/with-display.sh, beside the shared prefix.
set -euo pipefail
export TAMO_WINEPREFIX="$1"
shift
source "$(dirname "${BASH_SOURCE[0]}")/wine-env.sh"
if [ -z "${DISPLAY:-}" ]; then
    echo "wine-run-apart.sh: no DISPLAY; run under scripts/with-display.sh" >&2
    exit 2
fi
tamo_ensure_prefix
status=0
"$(dirname "${BASH_SOURCE[0]}")/wine-run.sh" "$@" || status=$?
wineserver -k 2>/dev/null || true
exit "$status"
