#!/usr/bin/env bash
# Installs what the build and the tests need on a Debian 12 machine. Idempotent: quick when all is there.
set -euo pipefail

# rsyslog-gnutls and gnutls-bin: the forwarding tests' collector over TLS, and certtool for its certificates.
need=()
have() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }

for pkg in cmake g++ make libgtest-dev googletest g++-mingw-w64-i686 xvfb xauth wine wine32:i386 python3 \
           clang-14 libclang-rt-14-dev clang-format imagemagick fonts-wine librsvg2-bin nsis rsyslog \
           g++-mingw-w64-x86-64 wine64 libzycore-dev dpkg-dev rsyslog-gnutls gnutls-bin libwine-dev libwine-dev:i386 \
           wine64-tools x11-utils; do
    have "$pkg" || need+=("$pkg")
done

# The probe's hook engine decodes with Zydis. Debian builds it for Linux only, so the build compiles its
# decoder for both Windows machines from Debian's source package, unpacked once for every checkout on
# this machine (cmake/Zydis.cmake looks there; nothing of it is committed). Zycore's headers, all that
# the decoder needs of Zycore, come from libzycore-dev.
zydis_dir=/usr/local/src/tamowatch
zydis_version=4.0.0-1
zydis_source="$zydis_dir/zydis-${zydis_version%-*}"
sources_list=/etc/apt/sources.list.d/tamowatch-src.sources
# Wine's own conformance tests of what the probe hooks are built from Wine's source package, unpacked
# beside Zydis's (cmake/WineConformance.cmake), with Wine's SDK headers and import libraries from
# libwine-dev and its interface compiler (widl) from wine64-tools.
wine_version=8.0~repack-4
wine_source="$zydis_dir/wine-8.0"

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive

if { [ ! -f "$zydis_source/src/Decoder.c" ] && ! apt-cache showsrc zydis 2>/dev/null | grep -q "^Version: $zydis_version"; } ||
   { [ ! -f "$wine_source/include/wine/test.h" ] && ! apt-cache showsrc wine 2>/dev/null | grep -q "^Version: $wine_version"; }; then
    if ! grep -rqs '^Types:.*deb-src' /etc/apt/sources.list.d/ && ! grep -qs '^deb-src' /etc/apt/sources.list; then
        printf '%s\n' 'Types: deb-src' 'URIs: http://deb.debian.org/debian' 'Suites: bookworm' 'Components: main' \
            'Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg' | $SUDO tee "$sources_list" >/dev/null
    fi
    need+=(--update)
fi

if [ ${#need[@]} -gt 0 ]; then
    if ! dpkg --print-foreign-architectures | grep -qx i386; then
        $SUDO dpkg --add-architecture i386
    fi
    $SUDO apt-get update -qq
    packages=("${need[@]/--update/}")
    if [ -n "${packages[*]// /}" ]; then
        $SUDO apt-get install -y -qq --no-install-recommends ${packages[@]}
    fi
fi

if [ ! -f "$zydis_source/src/Decoder.c" ]; then
    $SUDO mkdir -p "$zydis_dir"
    (cd "$zydis_dir" && $SUDO apt-get source -qq --download-only "zydis=$zydis_version" >/dev/null 2>&1 &&
        $SUDO dpkg-source -x "zydis_$zydis_version.dsc" "$zydis_source" >/dev/null 2>&1)
    [ -f "$zydis_source/src/Decoder.c" ] || { echo "setup: zydis's source did not unpack in $zydis_dir" >&2; exit 1; }
fi

if [ ! -f "$wine_source/include/wine/test.h" ]; then
    $SUDO mkdir -p "$zydis_dir"
    (cd "$zydis_dir" && $SUDO apt-get source -qq --download-only "wine=$wine_version" >/dev/null 2>&1 &&
        $SUDO dpkg-source -x "wine_$wine_version.dsc" "$wine_source" >/dev/null 2>&1)
    [ -f "$wine_source/include/wine/test.h" ] || { echo "setup: wine's source did not unpack in $zydis_dir" >&2; exit 1; }
fi
