#!/usr/bin/env bash
# Installs every Debian package the project needs, and builds the static
# libjpeg-turbo for the 32-bit Windows codec library and the static libdeflate
# for the 32-bit Windows module. Safe to run again.
set -euo pipefail
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive

PACKAGES=(
  build-essential cmake pkg-config ninja-build
  libgtest-dev googletest
  libjpeg62-turbo-dev libdeflate-dev zlib1g-dev libz-mingw-w64-dev
  libtiff-dev libtiff-tools
  imagemagick netpbm python3-pil python3-tifffile python3-numpy
  g++-mingw-w64-i686 mingw-w64-i686-dev nasm
  wine wine32:i386 xvfb xauth x11-utils xdotool
  checkit-tiff dpkg-dev
  unzip groff-base
)

have_all() {
  for p in "${PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || return 1
  done
}

TOP="$(cd "$(dirname "$0")/.." && pwd)"
JT_PREFIX="$TOP/third_party/libjpeg-turbo-win32"
LD_PREFIX="$TOP/third_party/libdeflate-win32"

if [ "${1:-}" = "--check" ]; then
  have_all && [ -f "$JT_PREFIX/lib/libjpeg.a" ] && [ -f "$LD_PREFIX/lib/libdeflate.a" ] &&
    [ -f "$LD_PREFIX/include/libdeflate.h" ] && exit 0
  exit 1
fi

if ! dpkg --print-foreign-architectures | grep -qx i386; then
  $SUDO dpkg --add-architecture i386
  NEED_UPDATE=1
fi

# A source entry beside the machine's own Debian entry, for libjpeg-turbo's source.
SRC_LIST=/etc/apt/sources.list.d/ixo-deb-src.sources
if [ ! -f "$SRC_LIST" ] && [ -f /etc/apt/sources.list.d/debian.sources ]; then
  sed 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources | $SUDO tee "$SRC_LIST" >/dev/null
  NEED_UPDATE=1
fi

if ! have_all || [ "${NEED_UPDATE:-0}" = 1 ]; then
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${PACKAGES[@]}"
fi

# libjpeg-turbo for i686-w64-mingw32, static, from Debian's source package.
if [ ! -f "$JT_PREFIX/lib/libjpeg.a" ]; then
  WORK="$(mktemp -d)"
  ( cd "$WORK" && apt-get source -qq libjpeg-turbo >/dev/null 2>&1 || (cd "$WORK" && apt-get source libjpeg-turbo) )
  SRC="$(find "$WORK" -maxdepth 1 -type d -name 'libjpeg-turbo-*' | head -n1)"
  cmake -S "$SRC" -B "$WORK/build" -DCMAKE_TOOLCHAIN_FILE="$TOP/cmake/mingw-i686.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DENABLE_SHARED=0 -DWITH_TURBOJPEG=0 -DWITH_SIMD=1 \
    -DCMAKE_INSTALL_PREFIX="$JT_PREFIX" -DCMAKE_INSTALL_LIBDIR="$JT_PREFIX/lib" >/dev/null
  cmake --build "$WORK/build" -j"$(nproc)" >/dev/null
  cmake --install "$WORK/build" >/dev/null
  rm -rf "$WORK"
fi

# libdeflate for i686-w64-mingw32, static, from Debian's source package. The
# release Debian ships (1.14) builds with its own Makefile, not CMake; only the
# library is made, no programs.
if [ ! -f "$LD_PREFIX/lib/libdeflate.a" ] || [ ! -f "$LD_PREFIX/include/libdeflate.h" ]; then
  WORK="$(mktemp -d)"
  ( cd "$WORK" && apt-get source -qq libdeflate >/dev/null 2>&1 || (cd "$WORK" && apt-get source libdeflate) )
  SRC="$(find "$WORK" -maxdepth 1 -type d -name 'libdeflate-*' | head -n1)"
  make -C "$SRC" -j"$(nproc)" CC=i686-w64-mingw32-gcc AR=i686-w64-mingw32-ar CFLAGS=-O2 \
    libdeflatestatic.lib >/dev/null
  install -d "$LD_PREFIX/lib" "$LD_PREFIX/include"
  install -m644 "$SRC/libdeflatestatic.lib" "$LD_PREFIX/lib/libdeflate.a"
  install -m644 "$SRC/libdeflate.h" "$LD_PREFIX/include/libdeflate.h"
  rm -rf "$WORK"
fi
echo "deps: ready"
