#!/usr/bin/env bash
# check_exports.sh TAMO1.DLL IMPORTER.exe: the DLL exports exactly the three decorated names, and the
# importer asks TAMO1.DLL for those names.
set -euo pipefail
dll="$1"
exe="$2"
expected=$'_TamoEnable@4\n_TamoInstall@8\n_TamoUninstall@0'
exports="$(i686-w64-mingw32-objdump -p "$dll" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' |
           awk '/^\t\[ / { print $NF }' | sort)"
if [ "$exports" != "$expected" ]; then
    echo "TAMO1.DLL exports:"; echo "$exports"; exit 1
fi
imports="$(i686-w64-mingw32-objdump -p "$exe" | awk '/DLL Name: TAMO1.DLL/ { on = 1; next } /DLL Name:/ { on = 0 }
           on && /_Tamo/ { print $NF }' | sort)"
if [ "$imports" != "$expected" ]; then
    echo "imports from TAMO1.DLL:"; echo "$imports"; exit 1
fi
echo "exports and imports match"
