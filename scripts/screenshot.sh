#!/usr/bin/env bash
# Takes docs/screenshot.png: TamoWatch under Xvfb with a few lines in its log and the prompt open.
# Runs in a prefix of its own whose every program shares one Wine virtual desktop, so that Wine draws
# the caption bar itself (there is no window manager under Xvfb).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bin="$root/build/win32/bin"
out="${1:-$root/docs/screenshot.png}"

if [ "${TAMO_SCREENSHOT_INSIDE:-}" != 1 ]; then
    [ -f "$bin/TamoWatch.exe" ] && [ -f "$bin/shell_send.exe" ] || bash "$root/scripts/build.sh"
    export TAMO_SCREENSHOT_INSIDE=1
    exec xvfb-run -a -s "-screen 0 1100x800x24 -dpi 96" "$0" "$out"
fi

export TAMO_WINEPREFIX="$root/build/wineprefix64-screenshot"
source "$root/scripts/wine-env.sh"
wineserver -k 2>/dev/null || true
tamo_ensure_prefix
wine reg add 'HKCU\Software\Wine\Explorer' /v Desktop /d Default /f >/dev/null 2>&1
wine reg add 'HKCU\Software\Wine\Explorer\Desktops' /v Default /d 1100x800 /f >/dev/null 2>&1
wineserver -k 2>/dev/null || true
wineserver -w
cd "$bin"
wine TamoWatch.exe &
desktop=$!
send() { wine shell_send.exe "$@" >/dev/null; }
send 10 explorer.exe demo 'C:\windows\notepad.exe'
send $((13 | 0x1000)) notepad.exe demo 'C:\users\notes.txt'
send $((14 | 0x2000)) notepad.exe demo 'HKCU\Software\Demo'
send $((15 | 0x4000)) notepad.exe demo 'HKCU\Software\Demo\Recent'
send 1 wscript.exe demo wscript.exe
# A real script under tamorun: its actions are logged as they happen and it waits on the prompt.
wine tamorun.exe cscript.exe //nologo "$(winepath -w "$root/scripts/demo/write-file.vbs")" \
    'C:\users\Public\tamowatch-demo.txt' >/dev/null 2>&1 &
# The prompt is up once its caption is among the desktop's windows; bounded wait.
for _ in $(seq 100); do
    xwininfo -root -tree 2>/dev/null | grep -q '"Warning"' && sleep 0.2 && break
    sleep 0.1
done
sleep 1  # let the prompt paint
import -window root "$out"
wineserver -k 2>/dev/null || true
wait "$desktop" 2>/dev/null || true
echo "screenshot: $out"
