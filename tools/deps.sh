#!/usr/bin/env bash
# Installs every Debian package the project needs, and builds the static
# libjpeg-turbo for the 32-bit Windows codec library and the static libdeflate,
# libzstd, liblzma and libwebp decoder for the 32-bit Windows module. Safe to
# run again.
set -euo pipefail
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive

PACKAGES=(
  build-essential cmake pkg-config ninja-build
  libgtest-dev googletest
  libjpeg62-turbo-dev libdeflate-dev zlib1g-dev libz-mingw-w64-dev
  libzstd-dev liblzma-dev libwebp-dev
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
ZS_PREFIX="$TOP/third_party/zstd-win32"
XZ_PREFIX="$TOP/third_party/xz-win32"
WP_PREFIX="$TOP/third_party/libwebp-win32"

# Each static library with the header the module includes and the licence
# notice the Windows zip carries.
have_win32_libs() {
  [ -f "$JT_PREFIX/lib/libjpeg.a" ] && [ -f "$LD_PREFIX/lib/libdeflate.a" ] &&
    [ -f "$LD_PREFIX/include/libdeflate.h" ] &&
    [ -f "$ZS_PREFIX/lib/libzstd.a" ] && [ -f "$ZS_PREFIX/include/zstd.h" ] &&
    [ -f "$ZS_PREFIX/share/doc/zstd/LICENSE" ] &&
    [ -f "$XZ_PREFIX/lib/liblzma.a" ] && [ -f "$XZ_PREFIX/include/lzma.h" ] &&
    [ -f "$XZ_PREFIX/share/doc/xz/COPYING" ] &&
    [ -f "$WP_PREFIX/lib/libwebpdecoder.a" ] && [ -f "$WP_PREFIX/include/webp/decode.h" ] &&
    [ -f "$WP_PREFIX/share/doc/libwebp/COPYING" ]
}

# Unpacks Debian's source package $1 into a new temporary folder and prints
# the folder of its tree.
unpack_source() {
  local work
  work="$(mktemp -d)"
  ( cd "$work" && apt-get source -qq "$1" >/dev/null 2>&1 || (cd "$work" && apt-get source "$1") ) >&2
  find "$work" -mindepth 1 -maxdepth 1 -type d | head -n1
}

if [ "${1:-}" = "--check" ]; then
  have_all && have_win32_libs && exit 0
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
# libzstd for i686-w64-mingw32: the static library of its own Makefile, with
# the decoder alone (the module only reads zstd), no programs.
if [ ! -f "$ZS_PREFIX/lib/libzstd.a" ] || [ ! -f "$ZS_PREFIX/share/doc/zstd/LICENSE" ]; then
  SRC="$(unpack_source libzstd)"
  make -C "$SRC/lib" -j"$(nproc)" CC=i686-w64-mingw32-gcc AR=i686-w64-mingw32-ar CFLAGS=-O2 \
    ZSTD_LIB_COMPRESSION=0 ZSTD_LIB_DICTBUILDER=0 ZSTD_LIB_DEPRECATED=0 ZSTD_LEGACY_SUPPORT=0 \
    libzstd.a >/dev/null
  install -d "$ZS_PREFIX/lib" "$ZS_PREFIX/include" "$ZS_PREFIX/share/doc/zstd"
  install -m644 "$SRC/lib/libzstd.a" "$ZS_PREFIX/lib/libzstd.a"
  install -m644 "$SRC/lib/zstd.h" "$SRC/lib/zstd_errors.h" "$ZS_PREFIX/include/"
  # zstd is BSD or GPLv2 at the user's choice; the DLL takes it under BSD.
  install -m644 "$SRC/LICENSE" "$ZS_PREFIX/share/doc/zstd/LICENSE"
  rm -rf "$(dirname "$SRC")"
fi

# liblzma for i686-w64-mingw32 from xz-utils: its decoders only, static, no
# tools, no threads (the module gives each worker its own stream).
if [ ! -f "$XZ_PREFIX/lib/liblzma.a" ] || [ ! -f "$XZ_PREFIX/share/doc/xz/COPYING" ]; then
  SRC="$(unpack_source xz-utils)"
  BUILD="$(dirname "$SRC")/build"
  mkdir -p "$BUILD"
  ( cd "$BUILD" && "$SRC/configure" --host=i686-w64-mingw32 --prefix="$XZ_PREFIX" \
      --disable-shared --enable-static --disable-xz --disable-xzdec --disable-lzmadec \
      --disable-lzmainfo --disable-lzma-links --disable-scripts --disable-doc --disable-nls \
      --enable-threads=no --enable-encoders= --disable-microlzma --disable-lzip-decoder \
      CFLAGS=-O2 >/dev/null 2>&1 &&
    make -C src/liblzma -j"$(nproc)" >/dev/null && make -C src/liblzma install >/dev/null )
  install -d "$XZ_PREFIX/share/doc/xz"
  install -m644 "$SRC/COPYING" "$XZ_PREFIX/share/doc/xz/COPYING"
  rm -rf "$(dirname "$SRC")"
fi

# libwebp's decoder library for i686-w64-mingw32, static, from its CMake with
# every tool and the other libraries off.
if [ ! -f "$WP_PREFIX/lib/libwebpdecoder.a" ] || [ ! -f "$WP_PREFIX/share/doc/libwebp/COPYING" ]; then
  SRC="$(unpack_source libwebp)"
  BUILD="$(dirname "$SRC")/build"
  cmake -S "$SRC" -B "$BUILD" -DCMAKE_TOOLCHAIN_FILE="$TOP/cmake/mingw-i686.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=OFF -DWEBP_USE_THREAD=OFF \
    -DWEBP_BUILD_ANIM_UTILS=OFF -DWEBP_BUILD_CWEBP=OFF -DWEBP_BUILD_DWEBP=OFF \
    -DWEBP_BUILD_GIF2WEBP=OFF -DWEBP_BUILD_IMG2WEBP=OFF -DWEBP_BUILD_VWEBP=OFF \
    -DWEBP_BUILD_WEBPINFO=OFF -DWEBP_BUILD_LIBWEBPMUX=OFF -DWEBP_BUILD_WEBPMUX=OFF \
    -DWEBP_BUILD_EXTRAS=OFF >/dev/null
  cmake --build "$BUILD" -j"$(nproc)" --target webpdecoder >/dev/null
  install -d "$WP_PREFIX/lib" "$WP_PREFIX/include/webp" "$WP_PREFIX/share/doc/libwebp"
  install -m644 "$BUILD/libwebpdecoder.a" "$WP_PREFIX/lib/libwebpdecoder.a"
  install -m644 "$SRC/src/webp/decode.h" "$SRC/src/webp/types.h" "$WP_PREFIX/include/webp/"
  install -m644 "$SRC/COPYING" "$SRC/PATENTS" "$WP_PREFIX/share/doc/libwebp/"
  rm -rf "$(dirname "$SRC")"
fi
echo "deps: ready"
