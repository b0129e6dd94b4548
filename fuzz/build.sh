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

# The module's sources and the driver, eight compilers at a time; an object
# newer than its source is kept (headers are not tracked: remove OUT/obj
# after changing one).
sources=("$here"/interface/*.cpp "$here"/reader/*.cpp "$here"/writer/*.cpp "$here"/codecs/*.cpp
         "$here"/options/*.cpp "$here"/platform/linux/*.cpp "$out/gen/resource_tables.cpp"
         "$here/tests/fuzz/fuzz_driver.cpp")
objects=()
for src in "${sources[@]}"; do
  obj=$out/obj/$(echo "${src#$here/}" | tr '/' '_').o
  objects+=("$obj")
  if [ ! -f "$obj" ] || [ "$src" -nt "$obj" ]; then
    $CXX -std=c++17 $flags -fvisibility=hidden $inc -c "$src" -o "$obj" &
    while [ "$(jobs -rp | wc -l)" -ge 8 ]; do wait -n; done
  fi
done
# A compiler that failed fails the build here.
while [ "$(jobs -rp | wc -l)" -gt 0 ]; do wait -n; done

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
