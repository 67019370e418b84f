#!/usr/bin/env bash
# check_fresh_package.sh SOURCE: packs with scripts/package.sh from a build folder of its own, then
# checks that the archive and the installer hold exactly the files that README.md lists for the
# download, and that the archive's README.txt names each of them. The installer runs silently under
# Wine into a folder of its own, and its uninstaller removes it all again. Packs a second time and
# prints how long each took (the second finds the product built).
set -euo pipefail
source="$1"
source "$source/scripts/wine-env.sh"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# The download's bullet in README.md: the names in backquotes up to "Unpack it".
listed="$(awk '/^- `TamoWatch-.*-win32\.zip`/ {on = 1}
              on && /Unpack it/ {print substr($0, 1, index($0, "Unpack it") - 1); exit}
              on {print}' "$source/README.md" |
          grep -o '`[^`]*`' | tr -d '`' | grep -E '\.(exe|EXE|dll|DLL|txt)$' | sort)"
[ -n "$listed" ] || { echo "README.md lists no files for the archive"; exit 1; }
echo "README.md lists: $(echo $listed)"

started=$SECONDS
bash "$source/scripts/package.sh" "$work/build" >"$work/first.log" 2>&1 || { cat "$work/first.log"; exit 1; }
first=$((SECONDS - started))
zip="$(ls "$work"/build/TamoWatch-*-win32.zip)"
setup="$(ls "$work"/build/TamoWatch-*-setup.exe)"
name="$(basename "$zip" .zip)"

status=0
actual="$(unzip -Z1 "$zip" | grep -v '/$' | sed "s|^$name/||" | sort)"
if [ "$actual" != "$listed" ]; then
    echo "the archive holds:"; echo "$actual"; echo "instead of:"; echo "$listed"; status=1
fi
unzip -q "$zip" -d "$work/unpacked"
for file in $listed; do
    [ "$file" = README.txt ] && continue
    grep -q "$file" "$work/unpacked/$name/README.txt" || { echo "README.txt does not name $file"; status=1; }
done

target="$work/installed"  # (a folder with a blank: the installer's own test)
wine "$setup" /S "/D=$(winepath -w "$target")" >"$work/setup.log" 2>&1 || { echo "the installer failed"; cat "$work/setup.log"; exit 1; }
installed="$(cd "$target" && find . -type f | sed 's|^\./||' | sort)"
expected="$(printf '%s\nUninstall.exe\nTamoWatch-uninstaller.exe\n' "$listed" | sort)"
if [ "$installed" != "$expected" ]; then
    echo "the installer put:"; echo "$installed"; echo "instead of:"; echo "$expected"; status=1
fi
wine "$target/Uninstall.exe" /S >"$work/uninstall.log" 2>&1 || { echo "the uninstaller failed"; status=1; }
# Uninstall.exe waits for the uninstaller proper; the two and the folder go a moment after it ends.
for _ in $(seq 1 300); do [ -e "$target" ] || break; sleep 0.1; done
if [ -e "$target" ]; then echo "the uninstaller left:"; find "$target"; status=1; fi

started=$SECONDS
bash "$source/scripts/package.sh" "$work/build" >"$work/second.log" 2>&1 || { cat "$work/second.log"; exit 1; }
second=$((SECONDS - started))
echo "package.sh from a fresh folder: ${first} s; again with the product built: ${second} s"
[ $status -eq 0 ] && echo "$name.zip and $(basename "$setup"): exactly the $(echo "$listed" | wc -l) files README.md lists"
exit $status
