#!/usr/bin/env bash
# check_package.sh BUILD_DIR PACKAGE_NAME FILE...: makes the ZIP with cpack into a folder of its own and
# checks that it holds exactly FILE... under PACKAGE_NAME/, each binary stripped of debug sections and
# carrying a resource section (its version).
set -euo pipefail
build="$1"; name="$2"; shift 2
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cpack -G ZIP --config "$build/CPackConfig.cmake" -B "$work" >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log"; exit 1; }
zip="$work/$name.zip"
[ -f "$zip" ] || { echo "no $zip"; ls "$work"; exit 1; }
expected="$(printf '%s\n' "$@" | sed "s|^|$name/|" | sort)"
actual="$(unzip -Z1 "$zip" | grep -v '/$' | sort)"
if [ "$expected" != "$actual" ]; then
    echo "the archive holds:"; echo "$actual"; echo "instead of:"; echo "$expected"; exit 1
fi
unzip -q "$zip" -d "$work/x"
status=0
for file in "$@"; do
    case "$file" in *.exe|*.EXE|*.dll|*.DLL) ;; *) continue ;; esac
    objdump=i686-w64-mingw32-objdump
    case "$file" in *64.exe|*64.dll) objdump=x86_64-w64-mingw32-objdump ;; esac
    sections="$("$objdump" -h "$work/x/$name/$file")"
    if grep -q '\.debug' <<<"$sections"; then echo "$file keeps debug sections"; status=1; fi
    if ! grep -q '\.rsrc' <<<"$sections"; then echo "$file has no resources"; status=1; fi
done
# The archive's README.txt is true to the archive: both machines' files, the uninstaller named as
# the installer's only, and the journal's switch.
readme="$work/x/$name/README.txt"
if grep -q 'for 32-bit Windows' "$readme"; then echo "README.txt says 32-bit Windows only"; status=1; fi
if ! grep -q '64-bit' "$readme"; then echo "README.txt does not speak of the 64-bit files"; status=1; fi
if ! grep -q 'the installer puts there' "$readme"; then echo "README.txt names Uninstall.exe as the archive's"; status=1; fi
if ! grep -q 'reg add HKCU\\Software\\TamoWatch /v Journal /t REG_DWORD /d 1' "$readme"; then
    echo "README.txt does not say how to turn the journal on"; status=1
fi
[ $status -eq 0 ] && echo "$name.zip: $# files, stripped, each binary with resources"
exit $status
