#!/usr/bin/env bash
# The demonstration: builds only what it needs, starts TamoWatch under Wine in a virtual desktop (a
# window of its own with caption bars inside), reports a few events to it through tamosend, lets a
# shell that was running before TamoWatch start a real script (no tamorun), then runs one under
# tamorun; says at each step what to do. Closing TamoWatch ends it.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build/win32"
log="$root/build/run.log"

if [ "${1:-}" != "--inside" ]; then
    mkdir -p "$root/build"
    : >"$log"
    fail() { echo "run: $1 failed; its last lines (all of it in $log):"; tail -n 20 "$log"; exit 1; }
    echo "TamoWatch demonstration"
    echo "[1/6] Installing what is missing (Debian packages; quick when everything is there)"
    bash "$root/scripts/setup.sh" >>"$log" 2>&1 || fail "setup"
    echo "[2/6] Building TamoWatch.exe, TAMO1.DLL, tamosend, tamorun and the probe"
    if [ ! -f "$build/CMakeCache.txt" ]; then
        cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release \
              -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-i686.cmake" >>"$log" 2>&1 || fail "configuring"
    fi
    cmake --build "$build" -j "$(nproc)" --target TamoWatch tamo1 tamosend tamorun tamo_probe >>"$log" 2>&1 ||
        fail "the build"
    if [ -z "${DISPLAY:-}" ]; then
        echo "      No X display here: the demo runs on a virtual screen (Xvfb) that nobody sees, and its prompts"
        echo "      cannot be answered. Run it in a desktop session to watch it; scripts/screenshot.sh takes a picture."
    fi
    # A prefix of its own: the tests' prefix and its wineserver stay untouched.
    export TAMO_WINEPREFIX="$root/build/wineprefix-run"
    exec "$root/scripts/with-display.sh" "$0" --inside
fi

source "$root/scripts/wine-env.sh"
cd "$build/bin"
# A shell that is running before TamoWatch starts, as the user's own shell would be; it reads its
# commands from a pipe that step 5 writes to. The 32-bit one: the five files built here give the probe
# to 32-bit programs (a full build, scripts/build.sh, adds the 64-bit side).
shell_in="$root/build/run-shell.fifo"
rm -f "$shell_in"
mkfifo "$shell_in"
wine 'C:\windows\syswow64\cmd.exe' /q <"$shell_in" >>"$log" 2>&1 &
exec 7>"$shell_in"
echo "[3/6] Starting TamoWatch in a Wine desktop window (\"TamoWatch - Wine desktop\")"
echo "      A Windows shell (cmd.exe) was started just before it: TamoWatch gives it the probe when it starts."
wine explorer /desktop=TamoWatch,1100x800 TamoWatch.exe >>"$log" 2>&1 &
desktop=$!

# CODE, ACCESS, SUBJECT, CONTEXT, TARGET; the CLSID is the one Wine registers for the FileSystemObject.
feed=$'EXECUTE\t\texplorer.exe\tdemo\tC:\\windows\\notepad.exe
FILE\tread\tnotepad.exe\tdemo\tC:\\users\\notes.txt
REGKEY\twrite\tnotepad.exe\tdemo\tHKCU\\Software\\Demo
REGVALUE\tenum\tnotepad.exe\tdemo\tHKCU\\Software\\Demo\\Recent
QCHECKPROCESS\t\twscript.exe\tdemo\twscript.exe
CREATEOBJECT\t\twscript.exe\tdemo\t{0D43FE01-F093-11CF-8940-00A0C9054228}'
echo "[4/6] Reporting six events with tamosend: each becomes a line in TamoWatch's log."
echo "      The last one creates the scripting object: TamoWatch opens a \"Warning\" box."
echo "      >>> Answer it in the TamoWatch window: Yes allows, No refuses. tamosend prints the answer here."
printf '%s\n' "$feed" | wine tamosend.exe --timeout 30000 --file - | sed -u 's/^/      tamosend: /' ||
    echo "      tamosend ended with an error (see above)"

echo "[5/6] The shell that was running before TamoWatch now starts a real script, without tamorun: it"
echo "      writes C:\\users\\Public\\tamowatch-shell.txt with the scripting object."
followed=""
for _ in $(seq 1 60); do
    if wine tamorun.exe --status 2>/dev/null | tr -d '\r' | grep -qi 'followed .*cmd\.exe'; then
        followed=yes
        break
    fi
    sleep 1
done
rm -f "$WINEPREFIX/drive_c/users/Public/tamowatch-shell.txt"
if [ -n "$followed" ]; then
    echo "      tamorun --status says the shell is followed. >>> Answer the \"Warning\" box for cscript.exe."
    # One line: Wine's cmd reading a pipe drops what it read past the line that it runs.
    echo "cscript.exe //nologo \"$(winepath -w "$root/scripts/demo/write-file.vbs")\" C:\\users\\Public\\tamowatch-shell.txt & echo shell-done" >&7
    for _ in $(seq 1 300); do
        grep -q '^shell-done' "$log" && break
        sleep 1
    done
    if [ -f "$WINEPREFIX/drive_c/users/Public/tamowatch-shell.txt" ]; then
        echo "      The script wrote its file: the object was allowed."
    else
        echo "      The script wrote no file: the object was refused."
    fi
else
    echo "      The shell was not given the probe (tamorun --status says why):"
    wine tamorun.exe --status 2>&1 | tr -d '\r' | sed 's/^/      /'
fi
echo "exit" >&7
exec 7>&-
rm -f "$shell_in"

echo "[6/6] Running a real script under tamorun: it writes C:\\users\\Public\\tamowatch-demo.txt with the"
echo "      scripting object. TamoWatch logs its file and registry access and asks about the object again."
echo "      >>> Answer the new \"Warning\" box: Yes lets the script write the file, No makes it fail."
script="$(winepath -w "$root/scripts/demo/write-file.vbs")"
wine tamorun.exe cscript.exe //nologo "$script" 'C:\users\Public\tamowatch-demo.txt' 2>&1 | tr -d '\r' |
    sed 's/^/      /' || true

if [ -f tamorun64.exe ]; then
    # Built by a full build (scripts/build.sh): the same script in the 64-bit host, watched beside the rest.
    echo "      The same in the 64-bit script host, under tamorun64: answer its prompt too."
    wine tamorun64.exe 'C:\windows\system32\cscript.exe' //nologo "$script" 'C:\users\Public\tamowatch-demo64.txt' 2>&1 |
        tr -d '\r' | sed 's/^/      /' || true
fi

echo "Done. >>> Close TamoWatch (its Close button, Button1 or the close box) to end the demonstration."
# The desktop's process ends with the last program in it.
wait "$desktop" 2>/dev/null || true
echo "TamoWatch has closed."
