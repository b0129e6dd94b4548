#!/usr/bin/env bash
# Pictures of the save-options dialog (4008) as the Windows build shows it:
#
#   tools/dialog_screenshots.sh [BUILD_DIR [OUT_DIR]]
#
# BUILD_DIR (default: build-win32 of the source tree) is a built 32-bit
# Windows tree with ixohost.exe and ridoru32.dll; this script builds nothing.
# `ixohost.exe options` opens the dialog under Wine on a private virtual X
# display, once in an English and once in a Japanese locale; each window is
# captured on its own to OUT_DIR/dialog-en.png and OUT_DIR/dialog-ja.png
# (default: docs/ of the source tree) and closed with Cancel, so no settings
# are written.
#
# Wine runs in its own prefix, BUILD_DIR/wineprefix-dialog, apart from the one
# the Windows tests use: there Wine draws the window frame itself (no window
# manager runs on the virtual display, so without that the caption would be
# missing), and the Japanese dialog font is replaced by an installed Japanese
# font (fonts-ipafont-gothic or fonts-noto-cjk). Every step has a time limit.
set -uo pipefail

if [ $# -gt 2 ]; then
  echo "usage: $0 [BUILD_DIR [OUT_DIR]]" >&2
  exit 2
fi
SOURCE="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="$(cd "${1:-$SOURCE/build-win32}" && pwd)" || exit 2
OUT="${2:-$SOURCE/docs}"
HOST="$BUILD/ixohost.exe"
STEP_LIMIT="${IXO_WINE_TIMEOUT:-120}"
WINDOW_LIMIT=60

for f in "$HOST" "$BUILD/ridoru32.dll"; do
  if [ ! -f "$f" ]; then
    echo "missing $f (build the Windows tree first)" >&2
    exit 1
  fi
done
for tool in wine wineserver Xvfb xdotool import convert; do
  if ! command -v "$tool" >/dev/null; then
    echo "missing $tool" >&2
    exit 1
  fi
done
mkdir -p "$OUT" || exit 1

export WINEPREFIX="$BUILD/wineprefix-dialog"
export WINEDEBUG=-all
export WINEARCH=win32
export WINEDLLOVERRIDES="mscoree=;mshtml="

WORK="$(mktemp -d)" || exit 1
XVFB_PID=""
HOST_PID=""
cleanup() {
  [ -n "$HOST_PID" ] && kill "$HOST_PID" 2>/dev/null
  timeout 30 wineserver -k 2>/dev/null
  if [ -n "$XVFB_PID" ]; then
    kill "$XVFB_PID" 2>/dev/null
    wait "$XVFB_PID" 2>/dev/null
  fi
  rm -rf "$WORK"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

# ---------------------------------------------------------------- prefix
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  echo "creating Wine prefix $WINEPREFIX"
  timeout "$STEP_LIMIT" wineboot -i >/dev/null 2>&1 || true
  timeout 60 wineserver -w 2>/dev/null || true
fi

# The Japanese font the dialog asks for is a Windows font; the first installed
# Japanese Gothic stands in for it (the proportional one first, as the
# dialog's font is proportional).
ja_font=""
for family in "IPAPGothic" "IPAGothic" "Noto Sans CJK JP" "Noto Sans JP" "VL PGothic" "Takao PGothic"; do
  if fc-list ":family=$family" family | grep -q .; then
    ja_font="$family"
    break
  fi
done
if [ -z "$ja_font" ]; then
  ja_font="$(fc-list ':lang=ja' family | head -n 1 | cut -d, -f1)"
fi
if [ -z "$ja_font" ]; then
  echo "warning: no Japanese font installed (fonts-ipafont-gothic); Japanese text will draw as boxes" >&2
fi

{
  echo "Windows Registry Editor Version 5.00"
  echo
  echo '[HKEY_CURRENT_USER\Software\Wine\X11 Driver]'
  echo '"Decorated"="N"'
  if [ -n "$ja_font" ]; then
    echo
    echo '[HKEY_CURRENT_USER\Software\Wine\Fonts\Replacements]'
    for name in "ＭＳ Ｐゴシック" "MS PGothic" "ＭＳ ゴシック" "MS Gothic" "MS UI Gothic"; do
      echo "\"$name\"=\"$ja_font\""
    done
  fi
} | sed 's/$/\r/' >"$WORK/settings.utf8"
# A version 5 registry file is UTF-16 with its byte-order mark.
{ printf '\xff\xfe'; iconv -f UTF-8 -t UTF-16LE "$WORK/settings.utf8"; } >"$WORK/settings.reg"
cp "$WORK/settings.reg" "$WINEPREFIX/drive_c/dialog-shots.reg"
if ! LANG=C.UTF-8 LC_ALL=C.UTF-8 timeout "$STEP_LIMIT" wine reg import 'C:\dialog-shots.reg' >/dev/null 2>&1; then
  echo "could not write the prefix's registry" >&2
  exit 1
fi
rm -f "$WINEPREFIX/drive_c/dialog-shots.reg"
timeout 60 wineserver -w 2>/dev/null || true

# ---------------------------------------------------------------- display
exec 3>"$WORK/display"
Xvfb -displayfd 3 -screen 0 640x480x24 -nolisten tcp >"$WORK/xvfb.log" 2>&1 &
XVFB_PID=$!
exec 3>&-
for _ in $(seq 1 100); do
  [ -s "$WORK/display" ] && break
  sleep 0.1
done
if [ ! -s "$WORK/display" ]; then
  echo "Xvfb did not start:" >&2
  cat "$WORK/xvfb.log" >&2
  exit 1
fi
DISPLAY=":$(head -n 1 "$WORK/display")"
export DISPLAY

# ---------------------------------------------------------------- pictures
failures=0
shoot() {  # name, locale
  local name="$1" locale="$2" png="$OUT/dialog-$1.png" id
  local ini="$WINEPREFIX/drive_c/dialog-shots.ini"
  rm -f "$ini"
  (cd "$BUILD" && exec env LANG="$locale" LC_ALL="$locale" \
     timeout "$STEP_LIMIT" wine "$HOST" --settings 'C:\dialog-shots.ini' options) \
    >"$WORK/host-$name.log" 2>&1 &
  HOST_PID=$!
  # The dialog is the only visible top-level window whose name starts with
  # the caption's "TIFF" in both languages.
  id=""
  for _ in $(seq 1 $((WINDOW_LIMIT * 4))); do
    id="$(timeout 10 xdotool search --onlyvisible --name '^TIFF' 2>/dev/null | head -n 1)"
    [ -n "$id" ] && break
    kill -0 "$HOST_PID" 2>/dev/null || break
    sleep 0.25
  done
  if [ -z "$id" ]; then
    echo "FAIL $name: no dialog window (waited at most ${WINDOW_LIMIT}s)"
    sed "s/^/  [$name] /" "$WORK/host-$name.log"
    failures=$((failures + 1))
  else
    # Time to paint. Without a window manager Wine never makes the dialog the
    # foreground window, so its caption is drawn in the inactive colours.
    sleep 2
    if timeout 30 import -window "$id" "$WORK/$name.png" &&
       timeout 30 convert "$WORK/$name.png" -strip "$png"; then
      echo "ok   $name: $(xdotool getwindowname "$id" 2>/dev/null) -> $png ($(identify -format '%wx%h' "$png"))"
    else
      echo "FAIL $name: could not capture window $id"
      failures=$((failures + 1))
    fi
    # Cancel, so that the dialog writes nothing.
    timeout 10 xdotool key --window "$id" Escape 2>/dev/null || true
  fi
  if ! timeout 30 tail --pid="$HOST_PID" -f /dev/null; then
    echo "FAIL $name: the host did not end after the dialog closed"
    failures=$((failures + 1))
  fi
  kill "$HOST_PID" 2>/dev/null
  wait "$HOST_PID" 2>/dev/null
  HOST_PID=""
  timeout 30 wineserver -k 2>/dev/null
  timeout 30 wineserver -w 2>/dev/null
  rm -f "$ini"
}

shoot en en_US.UTF-8
shoot ja ja_JP.UTF-8

if [ $failures -ne 0 ]; then
  echo "dialog screenshots: $failures step(s) failed"
  exit 1
fi
