# Sourced by the scripts that run Windows programs: one private 64-bit prefix, quiet, no runtime downloads.
# 64-bit programs run there beside the 32-bit ones (the window, TAMO1.DLL), which run under WoW64.
TAMO_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
export WINEPREFIX="${TAMO_WINEPREFIX:-$TAMO_ROOT/build/wineprefix64}"
export WINEARCH=win64
# A prefix made 32-bit before cannot run 64-bit programs: such a one is left alone for one beside it.
if grep -qs '^#arch=win32' "$WINEPREFIX/system.reg"; then
    export WINEPREFIX="${WINEPREFIX}64"
fi
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="mscoree,mshtml="

# Whether this machine runs 32-bit Linux programs, which Wine needs for every 32-bit Windows program
# (the window, TAMO1.DLL, the tools and most test drivers). Some virtual machines run 64-bit user code
# only: the kernel then refuses the i386 loader ("Exec format error") and only 64-bit Windows programs
# can run, through wine64 directly.
tamo_runs_32bit() {
    /usr/lib/wine/wine --version >/dev/null 2>&1
}

# PE32+ (a 64-bit program): the machine field of its PE header is 0x8664.
tamo_is_64bit_program() {
    local file="$1" offset machine
    [ -f "$file" ] || return 1
    offset="$(od -An -t u4 -j 60 -N 4 "$file" 2>/dev/null | tr -d ' ')" || return 1
    [ -n "$offset" ] || return 1
    machine="$(od -An -t x2 -j $((offset + 4)) -N 2 "$file" 2>/dev/null | tr -d ' ')"
    [ "$machine" = "8664" ]
}

# Runs a Windows program: a 64-bit one through wine64 itself (what wine hands it to anyway), so that it
# runs on machines without 32-bit user code too.
tamo_wine() {
    if tamo_is_64bit_program "$1"; then
        /usr/lib/wine/wine64 "$@"
    else
        wine "$@"
    fi
}

# Creates the prefix on first use. Must run under the display that the later programs use, since the
# first wine process starts the prefix's desktop for that display.
tamo_ensure_prefix() {
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
        mkdir -p "$WINEPREFIX"
        if tamo_runs_32bit; then
            wineboot -i >/dev/null 2>&1 || true
        else
            /usr/lib/wine/wine64 wineboot -i >/dev/null 2>&1 || true
        fi
    fi
    wineserver -w
    # Wine's bitmap fonts (fonts-wine, MS Sans Serif among them) where this Wine's GDI looks for them.
    if [ -f /usr/share/wine/fonts/sserife.fon ] && [ ! -f "$WINEPREFIX/drive_c/windows/Fonts/sserife.fon" ]; then
        cp -n /usr/share/wine/fonts/*.fon /usr/share/wine/fonts/*.ttf "$WINEPREFIX/drive_c/windows/Fonts/" 2>/dev/null || true
    fi
}
