#!/bin/bash
# Builds the libFuzzer harnesses of the read paths with clang: the module and
# its Linux layer, and the two codec libraries beside it, all with coverage,
# AddressSanitizer and UndefinedBehaviorSanitizer. `make test` does not run it.
#
#   fuzz/build.sh [OUT]            (default /tmp/ixo-fuzz-build)
#   OUT/fuzz_read -max_len=65536 -timeout=20 -dict=fuzz/tiff.dict CORPUS_DIR
#   OUT/fuzz_read FILE             (replays one file)
#   OUT/fuzz_diff -timeout=20 -dict=fuzz/tiff.dict CORPUS_DIR OUT/seeds
#                                  (the module against libtiff's pixels;
#                                   IXO_DIFF_EXTENDED=1 for extended reading)
#   OUT/fuzz_ccitt -max_len=4096 CORPUS_DIR   (the CCITT library alone)
#
# OUT/seeds holds the seed files of the GoogleTest fuzz program and the
# tool-written files of fuzz/make_corpus.sh, a corpus to start from.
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

# The module's sources and the driver, JOBS compilers at a time (default 2:
# the machine is shared); an object newer than its source is kept (headers
# are not tracked: remove OUT/obj after changing one).
jobs=${JOBS:-2}
sources=("$here"/interface/*.cpp "$here"/reader/*.cpp "$here"/reader/*/*.cpp "$here"/writer/*.cpp
         "$here"/options/*.cpp "$here"/platform/linux/*.cpp "$out/gen/resource_tables.cpp"
         "$here/tests/fuzz/fuzz_driver.cpp")
objects=()
module_objects=()
for src in "${sources[@]}"; do
  obj=$out/obj/$(echo "${src#$here/}" | tr '/' '_').o
  objects+=("$obj")
  case $src in */tests/fuzz/*) ;; *) module_objects+=("$obj") ;; esac
  if [ ! -f "$obj" ] || [ "$src" -nt "$obj" ]; then
    $CXX -std=c++17 $flags -fvisibility=hidden $inc -c "$src" -o "$obj" &
    while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n; done
  fi
done
# A compiler that failed fails the build here.
while [ "$(jobs -rp | wc -l)" -gt 0 ]; do wait -n; done

# The codec libraries, found by the module's binding beside the harness.
$CXX -std=c++17 $flags -fvisibility=hidden -shared -I"$here" "$here"/codecs/ccitt/*.cpp \
  -o "$out/libzoru3432.so"
$CC -std=c99 $flags -fvisibility=hidden -shared -I"$here" "$here"/codecs/jpeg/*.c -ljpeg \
  -o "$out/libzadave32.so"

# The module links libdeflate and zlib for Deflate, and libzstd, liblzma and
# libwebp for ZSTD, LZMA and WebP strips and tiles.
$CXX -std=c++17 -g -O1 $san -fsanitize=fuzzer $inc "$here/fuzz/read_harness.cpp" "${objects[@]}" \
  -ldeflate -lz -lzstd -llzma -lwebp -ldl -pthread -Wl,-rpath,'$ORIGIN' -o "$out/fuzz_read"

# The differential harness: libtiff is its oracle and is linked here only,
# never into the module's objects.
$CXX -std=c++17 -g -O1 $san -fsanitize=fuzzer $inc "$here/fuzz/diff_harness.cpp" \
  "${module_objects[@]}" -ltiff -ldeflate -lz -lzstd -llzma -lwebp -ldl -pthread \
  -Wl,-rpath,'$ORIGIN' -o "$out/fuzz_diff"

# The CCITT library's expansion alone, its sources linked in.
$CXX -std=c++17 -g -O1 $san -fsanitize=fuzzer -I"$here" "$here/fuzz/ccitt_harness.cpp" \
  "$here"/codecs/ccitt/*.cpp -o "$out/fuzz_ccitt"

/usr/bin/python3 "$here/tests/fuzz/make_seeds.py" "$out/seeds"
"$here/fuzz/make_corpus.sh" "$out/seeds"
echo "built $out/fuzz_read, $out/fuzz_diff and $out/fuzz_ccitt; seeds in $out/seeds"
