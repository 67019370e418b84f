# Sourced by the scripts that run Windows programs: one private 64-bit prefix, quiet, no runtime downloads.
# 64-bit programs run there beside the 32-bit ones (the window, TAMO1.DLL), which run under WoW64.
TAMO_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
export WINEPREFIX="${TAMO_WINEPREFIX:-$TAMO_ROOT/build/wineprefix64}"
export WINEARCH=win64
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="mscoree,mshtml="

# Creates the prefix on first use. Must run under the display that the later programs use, since the
# first wine process starts the prefix's desktop for that display.
tamo_ensure_prefix() {
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
        mkdir -p "$WINEPREFIX"
        wineboot -i >/dev/null 2>&1 || true
    fi
    wineserver -w
    # Wine's bitmap fonts (fonts-wine, MS Sans Serif among them) where this Wine's GDI looks for them.
    if [ -f /usr/share/wine/fonts/sserife.fon ] && [ ! -f "$WINEPREFIX/drive_c/windows/Fonts/sserife.fon" ]; then
        cp -n /usr/share/wine/fonts/*.fon /usr/share/wine/fonts/*.ttf "$WINEPREFIX/drive_c/windows/Fonts/" 2>/dev/null || true
    fi
}
