#!/bin/bash
# Builds the libFuzzer harness of the read paths with clang: the module and
# its Linux layer, and the two codec libraries beside it, all with coverage,
# AddressSanitizer and UndefinedBehaviorSanitizer. `make test` does not run it.
#
#   fuzz/build.sh [OUT]            (default /tmp/ixo-fuzz-build)
#   OUT/fuzz_read -max_len=65536 -timeout=20 -dict=fuzz/tiff.dict CORPUS_DIR
#   OUT/fuzz_read FILE             (replays one file)
#   OUT/fuzz_ccitt -max_len=4096 CORPUS_DIR   (the CCITT library alone)
#
# OUT/seeds holds the seed files of the GoogleTest fuzz program, a corpus to
# start from.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-/tmp/ixo-fuzz-build}
mkdir -p "$out/obj" "$out/gen" "$out/seeds"
CXX=${CXX:-clang++}
CC=${CC:-clang}
san="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
cov="-fsanitize=fuzzer-no-link"
flags="-g -O1 $san $cov -fPIC"
inc="-I$here -I$here/include -I$here/platform/linux/include -I$out/gen"

/usr/bin/python3 "$here/resources/generate.py" "$out/gen" >/dev/null

objects=()
compile() {
  local src=$1 obj=$out/obj/$(echo "${1#$here/}" | tr '/' '_').o
  if [ ! -f "$obj" ] || [ "$src" -nt "$obj" ]; then
    $CXX -std=c++17 $flags -fvisibility=hidden $inc -c "$src" -o "$obj"
  fi
  objects+=("$obj")
}
export -f compile 2>/dev/null || true
for src in "$here"/interface/*.cpp "$here"/reader/*.cpp "$here"/writer/*.cpp "$here"/codecs/*.cpp \
           "$here"/options/*.cpp "$here"/platform/linux/*.cpp "$out/gen/resource_tables.cpp" \
           "$here/tests/fuzz/fuzz_driver.cpp"; do
  compile "$src" &
  while [ "$(jobs -rp | wc -l)" -ge 8 ]; do wait -n; done
done
wait
objects=()
for src in "$here"/interface/*.cpp "$here"/reader/*.cpp "$here"/writer/*.cpp "$here"/codecs/*.cpp \
           "$here"/options/*.cpp "$here"/platform/linux/*.cpp "$out/gen/resource_tables.cpp" \
           "$here/tests/fuzz/fuzz_driver.cpp"; do
  objects+=("$out/obj/$(echo "${src#$here/}" | tr '/' '_').o")
done

# The codec libraries, found by the module's binding beside the harness.
$CXX -std=c++17 $flags -fvisibility=hidden -shared -I"$here" "$here"/codecs/ccitt/*.cpp \
  -o "$out/libzoru3432.so"
$CC -std=c99 $flags -fvisibility=hidden -shared -I"$here" "$here"/codecs/jpeg/*.c -ljpeg \
  -o "$out/libzadave32.so"

$CXX -std=c++17 -g -O1 $san -fsanitize=fuzzer $inc "$here/fuzz/read_harness.cpp" "${objects[@]}" \
  -ldl -Wl,-rpath,'$ORIGIN' -o "$out/fuzz_read"

# The CCITT library's expansion alone, its sources linked in.
$CXX -std=c++17 -g -O1 $san -fsanitize=fuzzer -I"$here" "$here/fuzz/ccitt_harness.cpp" \
  "$here"/codecs/ccitt/*.cpp -o "$out/fuzz_ccitt"

/usr/bin/python3 "$here/tests/fuzz/make_seeds.py" "$out/seeds"
echo "built $out/fuzz_read and $out/fuzz_ccitt; seeds in $out/seeds"
