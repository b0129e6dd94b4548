#!/usr/bin/env bash
# The deliverables, taken as a host developer takes them:
#
#   tests/package/run.sh [NATIVE_BUILD [WIN32_BUILD]]    (build, build-win32)
#
# Linux: installs NATIVE_BUILD into a temporary prefix, and again under
# DESTDIR, and checks the tree (versioned SONAME, RUNPATH, the codec
# libraries beside the plug-in, pkg-config file, CMake package, man page);
# builds a tiny host against the installed header through pkg-config and
# through find_package and runs it; runs the installed ixohost; builds and
# runs the example host of docs/hosts.md.
# Windows: unpacks WIN32_BUILD's zip into an empty folder and checks what is
# in it (files, imports, no debug symbols, version resources), then runs
# ixohost.exe and the example host under Wine from there.
# Pixels are compared with Pillow's decoding of the same files. Nothing is
# built in the build folders; the exit code is nonzero on any failure.
set -uo pipefail

SOURCE="$(cd "$(dirname "$0")/../.." && pwd)"
NATIVE="$(cd "${1:-$SOURCE/build}" && pwd)" || exit 2
WIN32_BUILD="$(cd "${2:-$SOURCE/build-win32}" && pwd)" || exit 2
PYTHON=/usr/bin/python3
TIME_LIMIT="${IXO_WINE_TIMEOUT:-300}"

WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT
failures=0
ok() { echo "ok   $*"; }
fail() {
  echo "FAIL $*"
  failures=$((failures + 1))
}
check() {  # description, command...
  local what="$1"
  shift
  if "$@" >"$WORK/check.log" 2>&1; then ok "$what"; else
    fail "$what"
    sed 's/^/  /' "$WORK/check.log" | head -n 20
  fi
}

# Nothing may come from the build folders or the family folder: the
# installed tree must do on its own.
unset LD_LIBRARY_PATH
export IXO_SYSTEM_DIR="$WORK/system"
mkdir -p "$IXO_SYSTEM_DIR"

# ---------------------------------------------------------------- fixtures
# Written by ImageMagick and libtiff: a colour picture big enough for the
# plug-in to report progress, a Group 4 page, a JPEG photo, and a PNG that
# is no TIFF at all.
DATA="$WORK/data"
mkdir -p "$DATA"
convert -size 640x480 gradient:navy-orange -depth 8 -compress RLE "$DATA/colour.tif"
convert -size 1728x300 pattern:checkerboard -monochrome -compress Group4 "$DATA/page.tif"
convert -size 320x240 gradient:red-blue -depth 8 -compress none "$WORK/photo-rgb.tif"
tiffcp -c jpeg:90 -r 16 "$WORK/photo-rgb.tif" "$DATA/photo.tif"
tiffcp -c lzw "$WORK/photo-rgb.tif" "$DATA/lzw.tif"
convert -size 32x32 xc:red "$DATA/not-tiff.png"

# same-pixels A B [tolerance]: Pillow reads both (TIFF, BMP) as RGB; the mean
# difference per channel must not exceed the tolerance (default 0: equal).
same_pixels() {
  "$PYTHON" - "$@" <<'PY'
import sys
from PIL import Image, ImageChops, ImageStat
a, b = (Image.open(p).convert("RGB") for p in sys.argv[1:3])
limit = float(sys.argv[3]) if len(sys.argv) > 3 else 0.0
if a.size != b.size:
    sys.exit(f"sizes differ: {a.size} {b.size}")
mean = max(ImageStat.Stat(ImageChops.difference(a, b)).mean)
if mean > limit:
    sys.exit(f"mean difference {mean:.3f} > {limit}")
PY
}

# raw-matches-tiff RAW TIFF: RAW holds a 24-bit DIB's rows (bottom-up, B G R,
# rows padded to 4 bytes) that must equal Pillow's decoding of TIFF.
raw_matches_tiff() {
  "$PYTHON" - "$@" <<'PY'
import sys
from PIL import Image
raw = open(sys.argv[1], "rb").read()
img = Image.open(sys.argv[2]).convert("RGB")
w, h = img.size
stride = (24 * w + 31) // 32 * 4
if len(raw) != stride * h:
    sys.exit(f"{len(raw)} bytes, {stride * h} expected")
rgb = img.tobytes()
for y in range(h):
    row = raw[(h - 1 - y) * stride:(h - 1 - y) * stride + 3 * w]
    want = bytearray(rgb[y * 3 * w:(y + 1) * 3 * w])
    want[0::3], want[2::3] = want[2::3], want[0::3]
    if row != want:
        sys.exit(f"row {y} differs")
PY
}

# ================================================================ Linux
PREFIX="$WORK/prefix"
if ! cmake --install "$NATIVE" --prefix "$PREFIX" >"$WORK/install.log" 2>&1; then
  fail "cmake --install $NATIVE --prefix PREFIX"
  sed 's/^/  /' "$WORK/install.log"
  echo "package: install failed, nothing else to check"
  exit 1
fi
LIBDIR="$(dirname "$(find "$PREFIX" -name ridoru32.pc)")"
LIBDIR="${LIBDIR%/pkgconfig}"
export PKG_CONFIG_PATH="$LIBDIR/pkgconfig"
VERSION="$(pkg-config --modversion ridoru32)"
MAJOR="${VERSION%%.*}"
echo "     version $VERSION, libraries in ${LIBDIR#"$PREFIX"/}"

# One version everywhere: the pkg-config file, the CMake package, the
# library's file name and SONAME, ixohost --version.
versions_agree() {
  [ -f "$LIBDIR/libridoru32.so.$VERSION" ] || { echo "no libridoru32.so.$VERSION"; return 1; }
  readelf -d "$LIBDIR/libridoru32.so.$VERSION" | grep -q "SONAME.*\[libridoru32.so.$MAJOR\]" ||
    { echo "SONAME is not libridoru32.so.$MAJOR"; return 1; }
  grep -q "PACKAGE_VERSION \"$VERSION\"" "$LIBDIR/cmake/ridoru32/ridoru32ConfigVersion.cmake" ||
    { echo "CMake package version differs"; return 1; }
  [ "$("$PREFIX/bin/ixohost" --version)" = "ixohost $VERSION" ] ||
    { echo "ixohost --version: $("$PREFIX/bin/ixohost" --version)"; return 1; }
}
check "one version $VERSION in the pc file, CMake package, SONAME and ixohost --version" \
  versions_agree

tree_is_complete() {
  local missing=0 f
  for f in include/ridoru32.h include/ridoru32_winapi.h bin/ixohost share/man/man1/ixohost.1 \
      "${LIBDIR#"$PREFIX"/}/libzoru3432.so" "${LIBDIR#"$PREFIX"/}/libzadave32.so" \
      "${LIBDIR#"$PREFIX"/}/cmake/ridoru32/ridoru32Config.cmake"; do
    [ -e "$PREFIX/$f" ] || { echo "missing $f"; missing=1; }
  done
  [ "$(readlink "$LIBDIR/libridoru32.so")" = "libridoru32.so.$MAJOR" ] &&
    [ "$(readlink "$LIBDIR/libridoru32.so.$MAJOR")" = "libridoru32.so.$VERSION" ] ||
    { echo "libridoru32.so -> .so.$MAJOR -> .so.$VERSION chain broken"; missing=1; }
  # The plug-in opens the codec libraries by name: they are found beside it.
  readelf -d "$LIBDIR/libridoru32.so.$VERSION" | grep -q 'RUNPATH.*\[\$ORIGIN\]' ||
    { echo "RUNPATH is not \$ORIGIN"; missing=1; }
  return $missing
}
check "install tree: headers, ixohost, man page, codec libraries beside the plug-in" \
  tree_is_complete

# DESTDIR: the same tree under the staging folder, naming the final prefix.
destdir_works() {
  DESTDIR="$WORK/stage" cmake --install "$NATIVE" --prefix /opt/ridoru32 >/dev/null || return 1
  diff <(cd "$PREFIX" && find . | sort) <(cd "$WORK/stage/opt/ridoru32" && find . | sort) ||
    return 1
  grep -qx 'prefix=/opt/ridoru32' "$(find "$WORK/stage" -name ridoru32.pc)" ||
    { echo "the staged pc file does not name /opt/ridoru32"; return 1; }
}
check "DESTDIR install: the same tree under the staging folder" destdir_works

# The man page renders without warnings and names every command and option
# of the usage text and every variable of the README's tables.
man_page_covers() {
  local page="$PREFIX/share/man/man1/ixohost.1" text word missing=0
  LC_ALL=C groff -man -ww -z "$page" 2>&1 | grep . && return 1
  text="$(LC_ALL=C groff -man -Tascii -P-cbu -rLL=200n "$page" 2>/dev/null)"
  for word in $("$PREFIX/bin/ixohost" --help | grep -oE -- '--[a-z]+|^  [a-z-]+' | sort -u) \
      $(grep -oE '^\| `[A-Z_]+`' "$SOURCE/README.md" | tr -d '|` '); do
    grep -qF -- "$word" <<<"$text" || { echo "man page lacks $word"; missing=1; }
  done
  for word in $(grep -oE '`(LC_ALL|LC_MESSAGES|LANG)`' "$SOURCE/README.md" | tr -d '`'); do
    grep -qw -- "$word" <<<"$text" || { echo "man page lacks $word"; missing=1; }
  done
  return $missing
}
check "man page: every command, option and environment variable" man_page_covers

# The tiny host, built against the installed tree only.
run_tiny_host() {  # program
  local out
  out="$("$1" "$DATA/colour.tif" "$WORK/tiny.raw")" || return 1
  [ "$out" = "640 480 24 1920" ] || { echo "tiny host printed: $out"; return 1; }
  raw_matches_tiff "$WORK/tiny.raw" "$DATA/colour.tif"
}
build_with_pkg_config() {
  cc -std=c99 -Wall -Wextra -Werror -o "$WORK/tiny-pc" "$SOURCE/tests/package/tiny_host.c" \
    $(pkg-config --cflags --libs ridoru32) -Wl,-rpath,"$(pkg-config --variable=libdir ridoru32)" &&
    run_tiny_host "$WORK/tiny-pc"
}
check "tiny host through pkg-config: built, reads the colour picture as Pillow does" \
  build_with_pkg_config
build_with_find_package() {
  cmake -S "$SOURCE/tests/package/consumer" -B "$WORK/consumer" -DCMAKE_PREFIX_PATH="$PREFIX" \
    -DCMAKE_C_FLAGS="-Wall -Wextra -Werror" >/dev/null &&
    cmake --build "$WORK/consumer" >/dev/null && run_tiny_host "$WORK/consumer/tiny_host"
}
check "tiny host through find_package(ridoru32): built, reads the colour picture" \
  build_with_find_package

# The installed ixohost: it finds the installed plug-in, and the plug-in its
# codec libraries (Group 4 and JPEG need them).
IXOHOST="$PREFIX/bin/ixohost"
SETTINGS="$WORK/ixohost.ini"
ixohost_info() {
  "$IXOHOST" --settings "$SETTINGS" info "$DATA/page.tif" >"$WORK/info.txt" &&
    grep -qx 'width 1728' "$WORK/info.txt" && grep -qx 'height 300' "$WORK/info.txt" &&
    grep -qx 'bitCount 1' "$WORK/info.txt"
}
check "installed ixohost info on a Group 4 page" ixohost_info
ixohost_decode() {
  "$IXOHOST" --settings "$SETTINGS" decode "$DATA/page.tif" "$WORK/page.bmp" &&
    same_pixels "$DATA/page.tif" "$WORK/page.bmp" &&
    "$IXOHOST" --settings "$SETTINGS" decode "$DATA/photo.tif" "$WORK/photo.bmp" &&
    same_pixels "$DATA/photo.tif" "$WORK/photo.bmp" 1
}
check "installed ixohost decode: Group 4 page and JPEG photo as Pillow decodes them" ixohost_decode

# Extended reading is ixohost's default and --baseline turns it off; either
# way the settings file is only read: ixohost sets the switch in a private
# copy, which it removes. LZW is read only by the extended reader.
ixohost_reading_mode() {
  "$IXOHOST" --settings "$SETTINGS" decode "$DATA/lzw.tif" "$WORK/lzw.bmp" &&
    same_pixels "$DATA/lzw.tif" "$WORK/lzw.bmp" || { echo "LZW not read by default"; return 1; }
  if "$IXOHOST" --baseline --settings "$SETTINGS" info "$DATA/lzw.tif" >/dev/null 2>&1; then
    echo "LZW read with --baseline"
    return 1
  fi
  printf '[TIFF]\r\nCompressType=4\r\nExtendedRead=0\r\n[JPEG]\r\nQFACTOR=80\r\n' >"$SETTINGS"
  cp "$SETTINGS" "$WORK/settings.orig"
  mkdir -p "$WORK/host-tmp"
  TMPDIR="$WORK/host-tmp" "$IXOHOST" --settings "$SETTINGS" info "$DATA/lzw.tif" >/dev/null ||
    { echo "LZW not read with ExtendedRead=0 in the settings file"; return 1; }
  TMPDIR="$WORK/host-tmp" "$IXOHOST" --baseline --settings "$SETTINGS" info "$DATA/page.tif" \
    >/dev/null || return 1
  cmp "$SETTINGS" "$WORK/settings.orig" || { cat "$SETTINGS"; return 1; }
  [ -z "$(ls -A "$WORK/host-tmp")" ] || { echo "left behind:"; ls -A "$WORK/host-tmp"; return 1; }
}
check "ixohost reads LZW by default, not with --baseline; the settings file is left as it was" \
  ixohost_reading_mode

# The example host of docs/hosts.md, native: through the loader's search
# path for the installed SONAME.
run_example() {  # label, runner..., program: read colour.tif, save LZW; refuse the PNG
  local label="$1"
  shift
  (cd "$DATA" && "$@" colour.tif "example-$label.tif" 2) >"$WORK/example.out" \
    2>"$WORK/example.err" || { cat "$WORK/example.out" "$WORK/example.err"; return 1; }
  tr -d '\r' <"$WORK/example.out" |
    grep -qE '^read into a [0-9]+-byte DIB, [1-9][0-9]* progress reports$' ||
    { echo "no progress reported:"; cat "$WORK/example.out"; return 1; }
  tiffinfo "$DATA/example-$label.tif" 2>/dev/null | grep -q 'Compression Scheme: LZW' ||
    { echo "not saved with LZW"; return 1; }
  same_pixels "$DATA/colour.tif" "$DATA/example-$label.tif" || return 1
  (cd "$DATA" && "$@" not-tiff.png "refused-$label.tif" 0) >/dev/null 2>"$WORK/example.err"
  local rc=$?
  [ $rc -eq 1 ] && tr -d '\r' <"$WORK/example.err" | grep -q 'ixoGetError 4' ||
    { echo "PNG input: exit $rc"; cat "$WORK/example.err"; return 1; }
}
build_native_example() {
  cc -std=c99 -Wall -Wextra -Werror -o "$WORK/example_host" "$SOURCE/docs/example_host.c" \
    $(pkg-config --cflags ridoru32) -ldl -Wl,-rpath,"$(pkg-config --variable=libdir ridoru32)" &&
    run_example native "$WORK/example_host"
}
check "docs example host, native: reads with progress, saves LZW, reports a refused file" \
  build_native_example

# ================================================================ Windows
ZIP="$WIN32_BUILD/ridoru32-$VERSION-win32.zip"
APP_ROOT="$WORK/win/app"
APP="$APP_ROOT/ridoru32-$VERSION-win32"
if [ ! -f "$ZIP" ]; then
  fail "no $ZIP (make dist-win32)"
else
  mkdir -p "$APP_ROOT"
  check "zip unpacks into an empty folder" unzip -q "$ZIP" -d "$APP_ROOT"

  zip_contents() {
    local f missing=0
    local wanted=(ridoru32.dll zoru3432.dll zadave32.dll ixohost.exe include/ridoru32.h README.md
                  licenses/libjpeg-turbo.txt licenses/zlib.txt)
    [ -d "$SOURCE/third_party/libdeflate-win32" ] && wanted+=(licenses/libdeflate.txt)
    # zstd, liblzma and libwebp are linked into every Windows build.
    wanted+=(licenses/zstd.txt licenses/liblzma.txt licenses/libwebp.txt
             licenses/libwebp-PATENTS.txt)
    for f in "${wanted[@]}"; do
      [ -s "$APP/$f" ] || { echo "missing $f"; missing=1; }
    done
    return $missing
  }
  check "zip holds the DLLs, ixohost.exe, the header, the README and the licence notices" \
    zip_contents

  # Only system DLLs may be imported: the runtime is linked in, the codec
  # libraries are loaded by name. And no debug symbols in a release.
  self_contained() {
    local f bad=0 imports
    for f in ridoru32.dll zoru3432.dll zadave32.dll ixohost.exe; do
      imports="$(i686-w64-mingw32-objdump -p "$APP/$f" | awk '/DLL Name:/ {print $3}')"
      for dll in $imports; do
        case "${dll,,}" in
          kernel32.dll | user32.dll | gdi32.dll | msvcrt.dll | advapi32.dll) ;;
          *) echo "$f imports $dll"; bad=1 ;;
        esac
      done
      if i686-w64-mingw32-objdump -h "$APP/$f" | grep -q '\.debug'; then
        echo "$f has debug sections"
        bad=1
      fi
    done
    return $bad
  }
  check "zip needs nothing beside it (system DLLs only) and carries no debug symbols" \
    self_contained

  # ---------------------------------------------------------------- wine
  # The prefix of tests/win32/run.sh, set up the same way when it is missing.
  export WINEPREFIX="$WIN32_BUILD/wineprefix"
  export WINEDEBUG=-all
  export WINEARCH=win32
  export WINEDLLOVERRIDES="mscoree=;mshtml="
  WINE="${WINE:-wine}"
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    echo "     creating Wine prefix $WINEPREFIX"
    timeout "$TIME_LIMIT" wineboot -i >/dev/null 2>&1 || true
    timeout 60 wineserver -w 2>/dev/null || true
  fi
  wine_run() { timeout "$TIME_LIMIT" "$WINE" "$@"; }

  # The version resources as Windows reads them.
  version_resources() {
    i686-w64-mingw32-gcc -std=c99 -Wall -Werror -O1 -o "$WORK/version_probe.exe" \
      "$SOURCE/tests/package/version_probe.c" -lversion || return 1
    (cd "$APP" && wine_run "$WORK/version_probe.exe" ridoru32.dll zoru3432.dll zadave32.dll \
      ixohost.exe) | tr -d '\r' >"$WORK/versions.txt" || { cat "$WORK/versions.txt"; return 1; }
    local f key bad=0
    for f in ridoru32.dll zoru3432.dll zadave32.dll ixohost.exe; do
      for key in "FileVersion: $VERSION" "ProductVersion: $VERSION" "OriginalFilename: $f" \
          "CompanyName: RIDORU32" "ProductName: RIDORU32" "FileDescription: "; do
        grep -q "^$f: $key" "$WORK/versions.txt" || { echo "$f lacks $key"; bad=1; }
      done
      grep -q "^$f: fixed $VERSION.0 product $VERSION.0$" "$WORK/versions.txt" ||
        { echo "$f: fixed version is not $VERSION.0"; bad=1; }
    done
    [ $bad -eq 0 ] || cat "$WORK/versions.txt"
    return $bad
  }
  check "version resources of the four files: $VERSION, names and descriptions" version_resources

  # ixohost.exe from the unpacked folder, started from another one: the
  # DLLs must come from beside it.
  wine_ixohost() {
    (cd "$DATA" && wine_run "$APP/ixohost.exe" info page.tif) | tr -d '\r' >"$WORK/win-info.txt" &&
      grep -qx 'width 1728' "$WORK/win-info.txt" && grep -qx 'bitCount 1' "$WORK/win-info.txt" ||
      { cat "$WORK/win-info.txt"; return 1; }
    (cd "$DATA" && wine_run "$APP/ixohost.exe" decode page.tif win-page.bmp &&
      wine_run "$APP/ixohost.exe" decode photo.tif win-photo.bmp) &&
      same_pixels "$DATA/page.tif" "$DATA/win-page.bmp" &&
      same_pixels "$DATA/photo.tif" "$DATA/win-photo.bmp" 1
  }
  check "ixohost.exe from the zip under Wine: info, decode of a Group 4 page and a JPEG photo" \
    wine_ixohost

  # Under Wine too the settings file is only read, and the private copy with
  # its folder in the temporary folder is gone when the command ends.
  wine_settings_kept() {
    printf '[Other]\r\nKey=1\r\n[TIFF]\r\nExtendedRead=0\r\n' >"$DATA/shared.ini"
    cp "$DATA/shared.ini" "$WORK/shared.orig"
    (cd "$DATA" && wine_run "$APP/ixohost.exe" --settings "Z:$DATA/shared.ini" info lzw.tif) |
      tr -d '\r' >"$WORK/win-lzw.txt" && grep -qx 'width 320' "$WORK/win-lzw.txt" ||
      { echo "LZW not read:"; cat "$WORK/win-lzw.txt"; return 1; }
    cmp "$DATA/shared.ini" "$WORK/shared.orig" || { cat "$DATA/shared.ini"; return 1; }
    local left
    # The default settings file (ixohost-settings.ini) may be there from
    # other runs in this prefix; it is the host's file, not a copy.
    left="$(find "$WINEPREFIX/drive_c" -maxdepth 7 -name 'ixohost-*' ! -name 'ixohost-settings.ini' \
      2>/dev/null)"
    [ -z "$left" ] || { echo "left behind: $left"; return 1; }
  }
  check "ixohost.exe under Wine: extended reading through a private copy; settings file kept" \
    wine_settings_kept

  # The example host, built against the zip's header and run beside its DLLs.
  build_wine_example() {
    i686-w64-mingw32-gcc -std=c99 -Wall -Wextra -Werror -O2 -o "$APP/example_host.exe" \
      "$SOURCE/docs/example_host.c" -I "$APP/include" -lgdi32 &&
      run_example wine wine_run "$APP/example_host.exe"
  }
  check "docs example host under Wine: reads with progress, saves LZW, reports a refused file" \
    build_wine_example
  timeout 60 wineserver -k 2>/dev/null || true
fi

if [ $failures -ne 0 ]; then
  echo "package: $failures check(s) failed"
  exit 1
fi
echo "package: all passed"
