#!/usr/bin/env bash
# with-display.sh COMMAND...: runs COMMAND with an X display (Xvfb when there is none) and the Wine
# prefix booted under that same display; the wineserver is stopped afterwards.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/wine-env.sh"
if [ -z "${DISPLAY:-}" ]; then
    exec xvfb-run -a -s "-screen 0 1280x1024x24 -dpi 96" "$0" "$@"
fi
wineserver -k 2>/dev/null || true   # a server left from another display would serve nobody
tamo_ensure_prefix
status=0
"$@" || status=$?
wineserver -k 2>/dev/null || true
exit $status
