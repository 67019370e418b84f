#!/usr/bin/env bash
# Builds everything, starts TamoWatch under Wine and reports a short demonstration feed to it: a few
# events, among them the creation of the watched scripting object, so that the prompt opens; then a
# real script runs under tamorun and asks for the same object. The events go through tamosend when it
# is built, else straight to the window (shell_send). Closing the window ends the demonstration.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bin="$root/build/win32/bin"

if [ "${1:-}" != "--inside" ]; then
    bash "$root/scripts/setup.sh"
    bash "$root/scripts/build.sh"
    exec "$root/scripts/with-display.sh" "$0" --inside
fi

source "$root/scripts/wine-env.sh"
cd "$bin"
wine TamoWatch.exe &
program=$!

# CODE, ACCESS, SUBJECT, CONTEXT, TARGET; the CLSID is the one Wine registers for the FileSystemObject.
feed=$'EXECUTE\t\texplorer.exe\tdemo\tC:\\windows\\notepad.exe
FILE\tread\tnotepad.exe\tdemo\tC:\\users\\notes.txt
REGKEY\twrite\tnotepad.exe\tdemo\tHKCU\\Software\\Demo
REGVALUE\tenum\tnotepad.exe\tdemo\tHKCU\\Software\\Demo\\Recent
QCHECKPROCESS\t\twscript.exe\tdemo\twscript.exe
CREATEOBJECT\t\twscript.exe\tdemo\t{0D43FE01-F093-11CF-8940-00A0C9054228}'

if [ -f "$bin/tamosend.exe" ]; then
    echo "demo: feeding events through tamosend"
    printf '%s\n' "$feed" | wine tamosend.exe --timeout 10000 --file - || echo "demo: tamosend ended with $?"
else
    echo "demo: tamosend.exe is not built; sending straight to the window"
    while IFS=$'\t' read -r code access subject context target; do
        word=$(case "$code" in QCHECKPROCESS) echo 1;; EXECUTE) echo 10;; CREATEOBJECT) echo 11;;
               FILE) echo 13;; REGKEY) echo 14;; REGVALUE) echo 15;; esac)
        case "$access" in read) word=$((word | 0x1000));; write) word=$((word | 0x2000));;
                          enum) word=$((word | 0x4000));; delete) word=$((word | 0x8000));; esac
        wine shell_send.exe "$word" "$subject" "$context" "$target"
    done <<< "$feed"
fi
if [ -f "$bin/tamorun.exe" ]; then
    # A real script, watched: its file and registry actions are logged as they happen, and its creation
    # of the scripting object waits on the prompt; No makes the creation fail in the script.
    echo "demo: running a script under tamorun; answer its prompt"
    script="$(winepath -w "$root/scripts/demo/write-file.vbs")"
    wine tamorun.exe cscript.exe //nologo "$script" 'C:\users\Public\tamowatch-demo.txt' ||
        echo "demo: the script ended with $?"
    if [ -f "$bin/tamorun64.exe" ]; then
        # The same script in the 64-bit host, watched side by side with the 32-bit programs.
        echo "demo: running it again in the 64-bit script host; answer its prompt"
        wine tamorun64.exe 'C:\windows\system32\cscript.exe' //nologo "$script" \
            'C:\users\Public\tamowatch-demo64.txt' || echo "demo: the 64-bit script ended with $?"
    fi
fi
echo "demo: close the window to end"
wait "$program"
