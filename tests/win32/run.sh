#!/usr/bin/env bash
# Runs the Windows test host under Wine against a 32-bit build.
#
#   tests/win32/run.sh BUILD_DIR
#
# 1. The export table of BUILD_DIR/ridoru32.dll, read with objdump, must be
#    exactly the names and ordinals of resources/ridoru32.def: no name
#    missing, none extra, no export without a name.
# 2. ixotest.exe runs every test once in the default locale (with ZSTD,
#    LZMA and WebP files that tiffcp writes here, in IXO_CODEC_FILES, and
#    old-style JPEG, SGILog and ThunderScan files with the Linux build's
#    reading of each, in IXO_NATIVE_READS), then the ANSI string test again
#    in a German, a Korean and a Japanese locale (each with its own code
#    page).
# 3. The saves of tests/win32/save_cases.h, written by this build and by the
#    Linux build (IXO_NATIVE_BUILD, default SOURCE/build), are compared byte
#    for byte.
# Wine runs in a private prefix under BUILD_DIR, without debug output, under
# a virtual X display when there is none (the dialog tests need one), and
# every step has a time limit. The exit code is nonzero on any failure.
set -uo pipefail

if [ $# -ne 1 ]; then
  echo "usage: $0 BUILD_DIR" >&2
  exit 2
fi
BUILD="$(cd "$1" && pwd)" || exit 2
SOURCE="$(cd "$(dirname "$0")/../.." && pwd)"
DLL="$BUILD/ridoru32.dll"
HOST="$BUILD/ixotest.exe"
DEF="$SOURCE/resources/ridoru32.def"
OBJDUMP="${OBJDUMP:-i686-w64-mingw32-objdump}"
TIME_LIMIT="${IXO_WINE_TIMEOUT:-300}"

failures=0
for f in "$DLL" "$HOST"; do
  if [ ! -f "$f" ]; then
    echo "missing $f (build the Windows tree first)" >&2
    exit 1
  fi
done

# ---------------------------------------------------------------- exports
expected="$(awk '/^EXPORTS/ {on = 1; next}
                 on && NF >= 2 && $1 !~ /^;/ { ord = $NF; sub(/^@/, "", ord); print ord, $1 }' \
            "$DEF" | sort -n)"
actual="$("$OBJDUMP" -p "$DLL" | awk '
  /^Ordinal Base/ { base = $NF }
  /^\[Ordinal\/Name Pointer\] Table/ { on = 1; next }
  on && /^[ \t]*\[ *[0-9]+\]/ { gsub(/[][]/, " "); print $1 + base, $2; next }
  on { on = 0 }' | sort -n -u)"
slots="$("$OBJDUMP" -p "$DLL" | awk '
  /^Ordinal Base/ { base = $NF }
  /^Export Address Table -- Ordinal Base/ { on = 1; next }
  on && /Export RVA|Forwarder RVA/ { gsub(/[][]/, " "); print $1 + base; next }
  on && NF == 0 { on = 0 }' | sort -n -u)"
if [ "$expected" != "$actual" ]; then
  echo "FAIL export names and ordinals differ from $DEF:"
  diff <(echo "$expected") <(echo "$actual") | sed 's/^/  /'
  failures=$((failures + 1))
else
  echo "ok   export table: $(echo "$actual" | wc -l) names at their ordinals"
fi
unnamed="$(comm -23 <(echo "$slots") <(echo "$actual" | awk '{print $1}' | sort -n) | tr '\n' ' ')"
if [ -n "${unnamed// /}" ]; then
  echo "FAIL exports without a name at ordinals: $unnamed"
  failures=$((failures + 1))
else
  echo "ok   no export without a name"
fi

# ---------------------------------------------------------------- wine
export WINEPREFIX="$BUILD/wineprefix"
export WINEDEBUG=-all
export WINEARCH=win32
# No Mono or Gecko install prompts in an unattended prefix.
export WINEDLLOVERRIDES="mscoree=;mshtml="
WINE="${WINE:-wine}"

run_display() {
  if [ -n "${DISPLAY:-}" ] || ! command -v xvfb-run >/dev/null; then
    timeout "$TIME_LIMIT" "$@"
  else
    timeout "$TIME_LIMIT" xvfb-run -a "$@"
  fi
}

if [ ! -f "$WINEPREFIX/system.reg" ]; then
  echo "creating Wine prefix $WINEPREFIX"
  timeout "$TIME_LIMIT" wineboot -i >/dev/null 2>&1 || true
  timeout 60 wineserver -w 2>/dev/null || true
fi

summary() {  # the host's final line: "N passed, N failed"
  grep -E '^[0-9]+ passed, [0-9]+ failed$' "$1" | tail -n 1 | grep . || echo "no summary"
}

run_host() {  # label, display|nodisplay, LANG value, test filter...
  local label="$1" display="$2" lang="$3"
  shift 3
  local runner=run_display
  [ "$display" = display ] || runner="timeout $TIME_LIMIT"
  local log="$BUILD/ixotest-$label.log"
  (cd "$RUN_DIR" && $runner env LANG="$lang" LC_ALL="$lang" $RUN_ENV "$WINE" "$RUN_DIR/ixotest.exe" \
     "$@") >"$log" 2>&1
  local rc=$?
  sed 's/\r$//' -i "$log"
  grep -v -e '^ok ' -e '^[0-9]* passed, [0-9]* failed$' -e '^X connection to' "$log" |
    sed "s/^/[$label] /"
  echo "[$label] $(summary "$log") (exit $rc)"
  [ $rc -eq 0 ] || failures=$((failures + 1))
}

# ZSTD, LZMA and WebP files of the pictures tests/win32/extended_test.cpp
# computes, written by tiffcp from uncompressed ones.
CODEC_FILES="$BUILD/codec-files"
rm -rf "$CODEC_FILES"
mkdir -p "$CODEC_FILES"
if ! /usr/bin/python3 - "$CODEC_FILES" <<'PY'
import sys, numpy as np, tifffile
d = sys.argv[1]
y, x = np.mgrid[0:23, 0:37]
grey = ((x * 7 + y * 13 + (x * y) % 5) & 255).astype(np.uint8)
rgb = np.stack([grey, 255 - grey, (x * 11 ^ y * 3) & 255], axis=2).astype(np.uint8)
tifffile.imwrite(d + '/grey.tif', grey, photometric='minisblack', metadata=None)
tifffile.imwrite(d + '/rgb.tif', rgb, photometric='rgb', metadata=None)
PY
then
  echo "FAIL codec files: the source pictures were not written"
  failures=$((failures + 1))
fi
tiffcp -c zstd:2 -r 4 "$CODEC_FILES/grey.tif" "$CODEC_FILES/grey-zstd2-strips.tif" &&
  tiffcp -c lzma -t -w 16 -l 16 "$CODEC_FILES/grey.tif" "$CODEC_FILES/grey-lzma-tiles.tif" &&
  tiffcp -c webp:p100 -r 8 "$CODEC_FILES/rgb.tif" "$CODEC_FILES/rgb-webp-lossless.tif" ||
  { echo "FAIL codec files: tiffcp failed"; failures=$((failures + 1)); }

# Old-style JPEG, SGILog and ThunderScan files, made by the native tests'
# script and by a small native helper built here with libtiff, each beside
# the Linux build's reading of it (NAME.bmp, none where that read fails),
# which the DLL's reading must equal.
NATIVE="${IXO_NATIVE_BUILD:-$SOURCE/build}"
NATIVE_READS="$BUILD/native-reads"
HELPER="$BUILD/write_log_thunder_files"
rm -rf "$NATIVE_READS"
mkdir -p "$NATIVE_READS"
if [ ! -x "$NATIVE/ixohost" ]; then
  echo "FAIL native reads: no Linux build at $NATIVE (build it, or set IXO_NATIVE_BUILD)"
  failures=$((failures + 1))
elif ! /usr/bin/python3 "$SOURCE/tests/extended/make_ojpeg_fixtures.py" "$NATIVE_READS" ||
     ! /usr/bin/python3 - "$SOURCE/tests/extended" "$NATIVE_READS" <<'PY'
# Strips enough, and big enough, that the worker threads get some of them
# before the calling thread has decoded them all.
import sys
sys.dont_write_bytecode = True  # nothing into the source tree
sys.path.insert(0, sys.argv[1])
import make_ojpeg_fixtures
make_ojpeg_fixtures.table_strips(sys.argv[2] + '/oj-tables-many-strips.tif', 1500, 1000, (2, 2), 1)
PY
then
  echo "FAIL native reads: the old-style JPEG files were not written"
  failures=$((failures + 1))
elif ! ${CXX_NATIVE:-c++} -std=c++17 -O1 -o "$HELPER" \
       "$SOURCE/tests/win32/native/write_log_thunder_files.cpp" \
       $(pkg-config --cflags --libs libtiff-4) || ! "$HELPER" "$NATIVE_READS"; then
  echo "FAIL native reads: the SGILog and ThunderScan files were not written"
  failures=$((failures + 1))
else
  for tif in "$NATIVE_READS"/*.tif; do
    "$NATIVE/ixohost" decode "$tif" "${tif%.tif}.bmp" >/dev/null 2>&1 || rm -f "${tif%.tif}.bmp"
  done
fi

RUN_DIR="$BUILD"
RUN_ENV="IXO_CODEC_FILES=Z:$CODEC_FILES IXO_NATIVE_READS=Z:$NATIVE_READS"
run_host default display "${IXO_WINE_LANG:-en_US.UTF-8}"
RUN_ENV=""
run_host de_DE nodisplay de_DE.UTF-8 LoadStringAInTheProcessLanguage
# The Korean resources name the settings key differently; the Japanese dialog
# has its own layout and font.
run_host ko_KR display ko_KR.UTF-8 LoadStringAInTheProcessLanguage SaveOptions RefusedCompression
run_host ja_JP display ja_JP.UTF-8 LoadStringAInTheProcessLanguage SaveOptions RefusedCompression

# The codec libraries where the loader finds them: a host folder without
# them, first with no family folder (neither library loads, the module still
# does), then with both in the family folder under the Windows directory.
STAGE="$BUILD/wine-binding"
FAMILY="$WINEPREFIX/drive_c/windows/qelmora/ixo"
rm -rf "$STAGE" "$FAMILY"
mkdir -p "$STAGE"
cp "$HOST" "$DLL" "$STAGE/"
RUN_DIR="$STAGE"
RUN_ENV="IXO_EXPECT_CODECS=none"
run_host no-codecs nodisplay en_US.UTF-8 CodecLibrariesFound FreshModule
if [ -f "$BUILD/zadave32.dll" ] && [ -f "$BUILD/zoru3432.dll" ]; then
  mkdir -p "$FAMILY"
  cp "$BUILD/zadave32.dll" "$BUILD/zoru3432.dll" "$FAMILY/"
  RUN_ENV="IXO_EXPECT_CODECS=fallback"
  run_host family-folder nodisplay en_US.UTF-8 CodecLibrariesFound RoundTrips
else
  echo "FAIL codec libraries missing from $BUILD"
  failures=$((failures + 1))
fi
rm -rf "$STAGE" "$FAMILY"

# The same saves from both builds: the Linux build (IXO_NATIVE_BUILD, by
# default the native tree "build" of the source) and this one write the host
# images of save_cases.h in every compression, and the files must be
# identical byte for byte.
CASES="$BUILD/save-cases"
rm -rf "$CASES"
mkdir -p "$CASES/linux" "$CASES/windows"
if [ ! -x "$NATIVE/tests/test_writing" ]; then
  echo "FAIL same bytes: no Linux build at $NATIVE (build it, or set IXO_NATIVE_BUILD)"
  failures=$((failures + 1))
elif ! IXO_BUILD_DIR="$NATIVE" IXO_SOURCE_DIR="$SOURCE" IXO_SAVE_CASES_DIR="$CASES/linux" \
       timeout "$TIME_LIMIT" "$NATIVE/tests/test_writing" \
       --gtest_filter='EveryCompression/SaveCases.*' >"$CASES/linux.log" 2>&1; then
  echo "FAIL same bytes: the Linux build's saves failed (see $CASES/linux.log)"
  failures=$((failures + 1))
else
  RUN_DIR="$BUILD"
  RUN_ENV="IXO_SAVE_CASES_DIR=Z:$CASES/windows"
  run_host save-cases nodisplay en_US.UTF-8 SaveCases
  compared=0
  differing=0
  for linux in "$CASES/linux"/*.tif; do
    [ -f "$linux" ] || continue
    name="$(basename "$linux")"
    windows="$CASES/windows/$name"
    compared=$((compared + 1))
    if [ ! -f "$windows" ]; then
      echo "FAIL same bytes: $name: not written by the Windows build"
      differing=$((differing + 1))
    elif ! cmp -s "$linux" "$windows"; then
      echo "FAIL same bytes: $name: $(cmp "$linux" "$windows" 2>&1 | sed 's/^.*differ: //')," \
           "$(cmp -l "$linux" "$windows" 2>/dev/null | wc -l) bytes differ," \
           "sizes $(stat -c %s "$linux") and $(stat -c %s "$windows")"
      differing=$((differing + 1))
    fi
  done
  for windows in "$CASES/windows"/*.tif; do
    [ -f "$windows" ] || continue
    if [ ! -f "$CASES/linux/$(basename "$windows")" ]; then
      echo "FAIL same bytes: $(basename "$windows"): not written by the Linux build"
      differing=$((differing + 1))
    fi
  done
  if [ $compared -eq 0 ]; then
    echo "FAIL same bytes: the Linux build wrote no saves"
    failures=$((failures + 1))
  elif [ $differing -ne 0 ]; then
    failures=$((failures + 1))
  else
    echo "ok   same bytes: $compared saves identical in both builds"
  fi
fi

timeout 60 wineserver -k 2>/dev/null || true

if [ $failures -ne 0 ]; then
  echo "win32: $failures step(s) failed"
  exit 1
fi
echo "win32: all passed"
