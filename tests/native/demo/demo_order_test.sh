#!/usr/bin/env bash
# demo_order_test.sh ROOT: runs the demonstration's steps (scripts/run.sh --inside) against a stand-in
# for Wine whose shell, like Wine's cmd with its output on a pipe, does not wait for the script it
# starts, and whose script takes a while, as a prompt would. Each step must say what happened only once
# its program has ended, and start only then: no two scripts at once, every step in order.
set -euo pipefail
root="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/root/scripts/demo" "$work/root/build/win32/bin" "$work/fake" "$work/prefix/drive_c/users/Public"
cp "$root/scripts/run.sh" "$root/scripts/wine-env.sh" "$work/root/scripts/"
cp "$root/scripts/demo/write-file.vbs" "$work/root/scripts/demo/"
events="$work/events"
: >"$events"

cat >"$work/fake/winepath" <<'FAKE'
#!/usr/bin/env bash
echo "Z:${2//\//\\}"
FAKE
cat >"$work/fake/wine" <<'FAKE'
#!/usr/bin/env bash
# The stand-in for Wine: each program the demonstration runs, as far as its order matters.
events="$FAKE_EVENTS"
has() { grep -qx "$1" "$events"; }
note() { echo "$1" >>"$events"; }
after() { has "$1" || note "OVERLAP: $2 before $1"; }
case "$1" in
    reg) exit 0 ;;
    'C:\windows\syswow64\cmd.exe')
        while IFS= read -r line; do
            case "$line" in
                *cscript*)
                    # Like Wine's cmd with its output on a pipe: the next command is not held up.
                    ( note shell-script-start; sleep 3
                      : >"$WINEPREFIX/drive_c/users/Public/tamowatch-shell.txt"
                      echo "demo script: allowed, wrote C:\\users\\Public\\tamowatch-shell.txt"
                      note shell-script-end ) &
                    echo "shell-done" ;;
                exit) wait; exit 0 ;;
            esac
        done
        wait ;;
    explorer)
        for _ in $(seq 1 600); do has journal-shown && exit 0; sleep 0.2; done
        exit 1 ;;
    tamosend.exe)
        cat >/dev/null
        for i in 1 2 3 4 5 6; do echo "event $i: allowed (reply 0)"; done ;;
    tamorun.exe)
        if [ "$2" = "--status" ]; then
            has shell-script-start && ! has shell-script-end && note "OVERLAP: tamorun --status during the shell's script"
            echo "    12  followed      C:\\windows\\syswow64\\cmd.exe"
            exit 0
        fi
        after shell-script-end "tamorun's script"
        note tamorun-start; sleep 1
        echo "demo script: allowed, wrote C:\\users\\Public\\tamowatch-demo.txt"
        note tamorun-end ;;
    tamorun64.exe)
        after tamorun-end "tamorun64's script"
        note tamorun64-start; sleep 1
        echo "demo script: allowed, wrote C:\\users\\Public\\tamowatch-demo64.txt"
        note tamorun64-end ;;
    tamojournal.exe)
        after tamorun64-end "the journal"
        echo "2026-12-22T10:14:07.482Z C:\\windows\\cscript.exe/440:ON_EVENT_CREATEOBJECT(Scripting.FileSystemObject) => allowed"
        note journal-shown ;;
    *) note "UNEXPECTED: $*"; exit 1 ;;
esac
FAKE
chmod +x "$work/fake/wine" "$work/fake/winepath"

status=0
out="$work/out.txt"
FAKE_EVENTS="$events" TAMO_WINEPREFIX="$work/prefix" PATH="$work/fake:$PATH" \
    timeout 120 bash "$work/root/scripts/run.sh" --inside >"$out" 2>&1 || { echo "the demonstration failed"; status=1; }

if grep -q 'OVERLAP\|UNEXPECTED' "$events"; then echo "steps overlapped:"; grep 'OVERLAP\|UNEXPECTED' "$events"; status=1; fi
# What it says, in this order: the shell's script only once it has ended, then the later steps.
expected=(
    "[4/7]" "[5/7]" "The script has ended and wrote its file: the object was allowed (demo script: allowed"
    "[6/7]" "tamorun64" "[7/7]" "ON_EVENT_CREATEOBJECT" "Done." "TamoWatch has closed."
)
at=0
for text in "${expected[@]}"; do
    line="$(tail -n +"$((at + 1))" "$out" | grep -nF -m1 -- "$text" | cut -d: -f1 || true)"
    if [ -z "$line" ]; then
        echo "missing, or out of order: $text"
        status=1
        break
    fi
    at=$((at + line))
done
[ $status -eq 0 ] && echo "the demonstration's steps: in order, one script at a time" || { echo "its output:"; cat "$out"; }
exit $status
