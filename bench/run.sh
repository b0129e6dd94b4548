#!/usr/bin/env bash
# Runs every benchmark program of the build side by side with libtiff.
set -euo pipefail
build="${1:-build}"
for program in "$build"/bench/*; do
  [ -f "$program" ] && [ -x "$program" ] || continue
  echo "== $(basename "$program")"
  "$program" --plugin "$build/libridoru32.so"
done
