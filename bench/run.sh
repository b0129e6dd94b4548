#!/usr/bin/env bash
# Runs every benchmark program of the build side by side with libtiff, twice:
# held to one processor, where the ratio is the work each side does, and on
# all of them, where the module's workers show. The heap column is the same
# in both.
set -euo pipefail
build="${1:-build}"
one="$(taskset -pc $$ 2>/dev/null | sed "s/.*: //" | cut -d, -f1 | cut -d- -f1)"
[ -n "$one" ] || one=0
for program in "$build"/bench/*; do
  [ -f "$program" ] && [ -x "$program" ] || continue
  echo "== $(basename "$program"), one core (taskset -c $one)"
  taskset -c "$one" "$program" --plugin "$build/libridoru32.so"
  echo "== $(basename "$program"), all $(nproc) cores"
  "$program" --plugin "$build/libridoru32.so"
done
