#!/usr/bin/env bash
# Runs one Windows program under the project's prefix: wine-run.sh PROGRAM.exe [ARGS...]
# The program's output is collected in a file and printed when it ends: Wine starts its helper
# processes (explorer, services) on demand from the first program that needs them, and they inherit
# that program's output; left on a pipe, they would keep a test runner waiting until they exit.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/wine-env.sh"
if [ -z "${DISPLAY:-}" ]; then
    echo "wine-run.sh: no DISPLAY; run under scripts/with-display.sh" >&2
    exit 2
fi
out="$(mktemp)"
trap 'rm -f "$out"' EXIT
status=0
tamo_wine "$@" >"$out" 2>&1 || status=$?
cat "$out"
exit "$status"
