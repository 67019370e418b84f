#!/usr/bin/env bash
# The demonstration: builds only what it needs, starts TamoWatch under Wine in a virtual desktop (a
# window of its own with caption bars inside), reports a few events to it through tamosend, lets a
# shell that was running before TamoWatch start a real script (no tamorun), then runs one under
# tamorun (and tamorun64), and shows the journal and tamorun --status; says at each step what to do,
# and what happened only once the step's program has ended. Closing TamoWatch ends it.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build/win32"
log="$root/build/run.log"

if [ "${1:-}" != "--inside" ]; then
    mkdir -p "$root/build"
    : >"$log"
    fail() { echo "run: $1 failed; its last lines (all of it in $log):"; tail -n 20 "$log"; exit 1; }
    echo "TamoWatch demonstration"
    echo "[1/7] Installing what is missing (Debian packages; quick when everything is there)"
    bash "$root/scripts/setup.sh" >>"$log" 2>&1 || fail "setup"
    echo "[2/7] Building TamoWatch.exe, TAMO1.DLL, tamosend, tamorun, tamojournal and the probes of both machines"
    if [ ! -f "$build/CMakeCache.txt" ]; then
        cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release \
              -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-i686.cmake" >>"$log" 2>&1 || fail "configuring"
    fi
    # tamo_x64_programs: tamorun64 and the 64-bit probe, which tamorun hands 64-bit programs to and
    # which tell tamorun --status about them.
    cmake --build "$build" -j "$(nproc)" --target TamoWatch tamo1 tamosend tamorun tamojournal tamo_probe \
        tamo_x64_programs >>"$log" 2>&1 || fail "the build"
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
# commands from a pipe that step 5 writes to.
shell_in="$root/build/run-shell.fifo"
rm -f "$shell_in"
mkfifo "$shell_in"
wine 'C:\windows\syswow64\cmd.exe' /q <"$shell_in" >>"$log" 2>&1 &
exec 7>"$shell_in"
# The journal on in this prefix, before TamoWatch starts: it reads the switch when it starts.
wine reg add 'HKCU\Software\TamoWatch' /v Journal /t REG_DWORD /d 1 /f >>"$log" 2>&1 || true
echo "[3/7] Starting TamoWatch in a Wine desktop window (\"TamoWatch - Wine desktop\"), its journal on"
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
echo "[4/7] Reporting six events with tamosend: each becomes a line in TamoWatch's log."
echo "      The last one creates the scripting object: TamoWatch opens a \"Warning\" box."
echo "      >>> Answer it in the TamoWatch window: Yes allows, No refuses. tamosend prints the answer here."
printf '%s\n' "$feed" | wine tamosend.exe --timeout 30000 --file - | sed -u 's/^/      tamosend: /' ||
    echo "      tamosend ended with an error (see above)"

echo "[5/7] The shell that was running before TamoWatch now starts a real script, without tamorun: it"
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
    # One line: Wine's cmd reading a pipe drops what it read past the line that it runs. Wine's cmd
    # does not wait for cscript when its output is a pipe, so the script's own last line, which it
    # prints as it ends, is what is waited for.
    from="$(wc -l <"$log")"
    echo "cscript.exe //nologo \"$(winepath -w "$root/scripts/demo/write-file.vbs")\" C:\\users\\Public\\tamowatch-shell.txt" >&7
    outcome=""
    for _ in $(seq 1 600); do
        outcome="$(tail -n +"$((from + 1))" "$log" | tr -d '\r' | grep -m1 '^demo script:' || true)"
        [ -n "$outcome" ] && break
        sleep 1
    done
    if [ -z "$outcome" ]; then
        echo "      The script did not end within 10 minutes; its prompt may still be open."
    elif [ -f "$WINEPREFIX/drive_c/users/Public/tamowatch-shell.txt" ]; then
        echo "      The script has ended and wrote its file: the object was allowed ($outcome)."
    else
        echo "      The script has ended and wrote no file: the object was refused ($outcome)."
    fi
else
    echo "      The shell was not given the probe (tamorun --status says why):"
    wine tamorun.exe --status 2>&1 | tr -d '\r' | sed 's/^/      /' || true  # 3 when no monitor runs
fi
echo "exit" >&7
exec 7>&-
rm -f "$shell_in"

echo "[6/7] Running a real script under tamorun: it writes C:\\users\\Public\\tamowatch-demo.txt with the"
echo "      scripting object. TamoWatch logs its file and registry access and asks about the object again."
echo "      >>> Answer the new \"Warning\" box: Yes lets the script write the file, No makes it fail."
script="$(winepath -w "$root/scripts/demo/write-file.vbs")"
wine tamorun.exe cscript.exe //nologo "$script" 'C:\users\Public\tamowatch-demo.txt' 2>&1 | tr -d '\r' |
    sed 's/^/      /' || true

# Each runner waits for its script to end, and the pipeline for the runner: one prompt at a time.
echo "      The same in the 64-bit script host, under tamorun64: answer its prompt too."
wine tamorun64.exe 'C:\windows\system32\cscript.exe' //nologo "$script" 'C:\users\Public\tamowatch-demo64.txt' 2>&1 |
    tr -d '\r' | sed 's/^/      /' || true

echo "[7/7] What the journal kept (tamojournal --tail 10: each event's time, its line and an object"
echo "      creation's answer), and which programs of this session are watched (tamorun --status):"
wine tamojournal.exe --tail 10 2>&1 | tr -d '\r' | sed 's/^/      /' || true
wine tamorun.exe --status 2>&1 | tr -d '\r' | sed 's/^/      /' || true

echo "Done. >>> Close TamoWatch (its Close button, Button1 or the close box) to end the demonstration."
# The desktop's process ends with the last program in it.
wait "$desktop" 2>/dev/null || true
echo "TamoWatch has closed."
