#!/usr/bin/env bash
# Installs what the build and the tests need on a Debian 12 machine. Idempotent: quick when all is there.
set -euo pipefail

need=()
have() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }

for pkg in cmake g++ make libgtest-dev googletest g++-mingw-w64-i686 xvfb xauth wine wine32:i386 python3 \
           clang-14 libclang-rt-14-dev clang-format imagemagick fonts-wine librsvg2-bin nsis rsyslog \
           g++-mingw-w64-x86-64 wine64; do
    have "$pkg" || need+=("$pkg")
done

if [ ${#need[@]} -eq 0 ]; then
    exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
if ! dpkg --print-foreign-architectures | grep -qx i386; then
    $SUDO dpkg --add-architecture i386
fi
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${need[@]}"
