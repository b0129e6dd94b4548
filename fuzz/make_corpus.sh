#!/bin/bash
# Writes tool-made TIFF files into the folder given, as a seed corpus for the
# fuzz harnesses: Pillow and tifffile write the base pictures (bilevel, grey,
# 16-bit grey, palette, RGB, 48-bit RGB, RGBA, CMYK, grey with alpha) in both
# byte orders, and tiffcp recompresses them (none, PackBits, CCITT, LZW and
# Deflate with and without the predictor, JPEG, ZSTD, LZMA, WebP), tiles them
# with edge tiles, splits their planes, writes them as BigTIFF and with the reversed fill
# order. Every file is a sound file libtiff decodes; the fuzzer damages them.
# Files over 20 KB are dropped, so that a mutation lands near something that
# matters.
#
#   fuzz/make_corpus.sh OUT_DIR
set -euo pipefail
out=${1:?usage: make_corpus.sh OUT_DIR}
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# 37 x 23: odd sizes, and wider and taller than one 16 x 16 tile so that the
# right and bottom tiles are partial.
/usr/bin/python3 - "$work" <<'EOF'
import os
import sys

import numpy
import tifffile
from PIL import Image

folder = sys.argv[1]
W, H = 37, 23
j = lambda name: os.path.join(folder, name)

y, x = numpy.mgrid[0:H, 0:W]
red = (x * 7 + y * 3) % 256
green = (y * 11) % 256
blue = ((x ^ y) * 5) % 256
rgb = numpy.dstack([red, green, blue]).astype(numpy.uint8)
grey = ((x * 5 + y * 9) % 256).astype(numpy.uint8)
alpha = ((x * 13 + 40) % 256).astype(numpy.uint8)
grey16 = (x * 1771 + y * 2897 + 3).astype(numpy.uint16)
rgb48 = numpy.dstack([grey16, grey16[::-1, :], grey16[:, ::-1]]).astype(numpy.uint16)

picture = Image.fromarray(rgb, 'RGB')
picture.save(j('pil-rgb.tif'))
picture.convert('L').save(j('pil-grey.tif'))
picture.convert('L').point(lambda v: 255 if v > 110 else 0).convert('1').save(j('pil-bw.tif'))
picture.convert('P', palette=Image.ADAPTIVE, colors=200).save(j('pil-palette.tif'))
with_alpha = picture.copy()
with_alpha.putalpha(Image.fromarray(alpha, 'L'))
with_alpha.save(j('pil-rgba.tif'))
picture.convert('CMYK').save(j('pil-cmyk.tif'))
grey_alpha = picture.convert('L')
grey_alpha.putalpha(Image.fromarray(alpha, 'L'))
grey_alpha.save(j('pil-greyalpha.tif'))
Image.fromarray(grey16).save(j('pil-grey16.tif'))

# tifffile in both byte orders; the big-endian ones are the only writer here
# that gives big-endian 16-bit data straight from a library.
for order, tag in (('<', 'le'), ('>', 'be')):
    tifffile.imwrite(j('tf-grey-%s.tif' % tag), grey, byteorder=order)
    tifffile.imwrite(j('tf-grey16-%s.tif' % tag), grey16, byteorder=order)
    tifffile.imwrite(j('tf-rgb-%s.tif' % tag), rgb, byteorder=order, photometric='rgb')
    tifffile.imwrite(j('tf-rgb48-%s.tif' % tag), rgb48, byteorder=order, photometric='rgb')
    tifffile.imwrite(j('tf-rgba-%s.tif' % tag), numpy.dstack([rgb, alpha]), byteorder=order,
                     photometric='rgb', extrasamples=['unassalpha'])
    tifffile.imwrite(j('tf-bw-%s.tif' % tag), grey > 110, byteorder=order,
                     photometric='minisblack')
    tifffile.imwrite(j('tf-miniswhite-%s.tif' % tag), grey, byteorder=order,
                     photometric='miniswhite')
    tifffile.imwrite(j('tf-palette-%s.tif' % tag), grey, byteorder=order, photometric='palette',
                     colormap=numpy.array([numpy.arange(256) * 257, numpy.arange(256)[::-1] * 257,
                                           (numpy.arange(256) * 3 % 256) * 257], numpy.uint16))
    tifffile.imwrite(j('tf-rgb-planar-%s.tif' % tag), numpy.moveaxis(rgb, 2, 0), byteorder=order,
                     photometric='rgb', planarconfig='separate')
    tifffile.imwrite(j('tf-rgb-tiles-%s.tif' % tag), rgb, byteorder=order, photometric='rgb',
                     tile=(16, 16))
    tifffile.imwrite(j('tf-grey16-deflate-%s.tif' % tag), grey16, byteorder=order,
                     compression='zlib', predictor=True)
    tifffile.imwrite(j('tf-greyalpha-%s.tif' % tag), numpy.dstack([grey, alpha]), byteorder=order,
                     photometric='minisblack', extrasamples=['unassalpha'])
    tifffile.imwrite(j('tf-rgb48-planar-%s.tif' % tag), numpy.moveaxis(rgb48, 2, 0),
                     byteorder=order, photometric='rgb', planarconfig='separate', rowsperstrip=9)
    tifffile.imwrite(j('tf-greyalpha16-planar-%s.tif' % tag),
                     numpy.stack([grey16, grey16[::-1, ::-1]]), byteorder=order,
                     photometric='minisblack', planarconfig='separate', extrasamples=['assocalpha'])
    tifffile.imwrite(j('tf-rgb-bigtiff-%s.tif' % tag), rgb, byteorder=order, photometric='rgb',
                     bigtiff=True, rowsperstrip=8)
EOF

cd "$work"
cp_() { tiffcp "$@" 2>/dev/null || echo "make_corpus: tiffcp $* failed" >&2; }

for base in pil-rgb pil-grey pil-grey16 pil-palette pil-rgba pil-cmyk pil-greyalpha tf-rgb48-le \
            tf-miniswhite-le; do
  cp_ -c none -r 5 "$base.tif" "tc-$base-strips.tif"
  cp_ -c packbits -B "$base.tif" "tc-$base-packbits-be.tif"
  cp_ -c lzw "$base.tif" "tc-$base-lzw.tif"
  cp_ -c lzw:2 -r 7 "$base.tif" "tc-$base-lzw2.tif"
  cp_ -c zip:2 -B "$base.tif" "tc-$base-zip2-be.tif"
  cp_ -c zip "$base.tif" "tc-$base-zip.tif"
  cp_ -t -w 16 -l 16 "$base.tif" "tc-$base-tiles.tif"
  cp_ -c lzw:2 -t -w 16 -l 16 -B "$base.tif" "tc-$base-tiles-lzw2-be.tif"
  cp_ -8 -c packbits "$base.tif" "tc-$base-bigtiff.tif"
  cp_ -8 -B -c zip:2 -t -w 16 -l 16 "$base.tif" "tc-$base-bigtiff-tiles-be.tif"
done
# Planes of every multi-sample picture, plain and compressed.
# (tiffcp splits 8-bit samples only; tifffile writes the 16-bit planes.)
for base in pil-rgb pil-rgba pil-greyalpha pil-cmyk; do
  cp_ -p separate -r 6 "$base.tif" "tc-$base-planar.tif"
  cp_ -p separate -c lzw:2 -B "$base.tif" "tc-$base-planar-lzw2-be.tif"
  cp_ -p separate -t -w 16 -l 16 -c zip "$base.tif" "tc-$base-planar-tiles.tif"
done
# Bilevel: every CCITT coding, tiles of it, the reversed fill order.
for base in pil-bw tf-bw-be; do
  cp_ -c none -f lsb2msb "$base.tif" "tc-$base-lsb2msb.tif"
  cp_ -c packbits -f lsb2msb -r 4 "$base.tif" "tc-$base-packbits-lsb2msb.tif"
  cp_ -c g3 "$base.tif" "tc-$base-g3.tif"
  cp_ -c g3:2d -r 8 "$base.tif" "tc-$base-g3-2d.tif"
  cp_ -c g3:2d:fill -f lsb2msb "$base.tif" "tc-$base-g3-fill-lsb2msb.tif"
  cp_ -c g4 "$base.tif" "tc-$base-g4.tif"
  cp_ -c g4 -f lsb2msb -r 5 "$base.tif" "tc-$base-g4-lsb2msb.tif"
  cp_ -c g4 -t -w 16 -l 16 "$base.tif" "tc-$base-g4-tiles.tif"
  cp_ -c lzw -8 "$base.tif" "tc-$base-lzw-bigtiff.tif"
done
cp_ -c none -f lsb2msb pil-grey.tif tc-pil-grey-lsb2msb.tif
# JPEG: grey, YCbCr (tiffcp's default), RGB, tiles.
cp_ -c jpeg -r 8 pil-grey.tif tc-pil-grey-jpeg.tif
cp_ -c jpeg -r 16 pil-rgb.tif tc-pil-rgb-jpeg.tif
cp_ -c jpeg:r -r 8 pil-rgb.tif tc-pil-rgb-jpeg-rgb.tif
cp_ -c jpeg -t -w 16 -l 16 pil-rgb.tif tc-pil-rgb-jpeg-tiles.tif
cp_ -c jpeg:r -t -w 16 -l 16 -B pil-grey.tif tc-pil-grey-jpeg-tiles-be.tif
# ZSTD, LZMA and WebP, strips and tiles, with the
# predictor where the codec takes it.
for base in pil-rgb pil-grey pil-rgba tf-grey16-le; do
  cp_ -c zstd -r 7 "$base.tif" "tc-$base-zstd.tif"
  cp_ -c zstd:2 -t -w 16 -l 16 -B "$base.tif" "tc-$base-zstd2-tiles-be.tif"
  cp_ -c lzma:2 -r 9 "$base.tif" "tc-$base-lzma2.tif"
  cp_ -c lzma -t -w 16 -l 16 "$base.tif" "tc-$base-lzma-tiles.tif"
done
for base in pil-rgb pil-rgba; do
  cp_ -c webp -r 8 "$base.tif" "tc-$base-webp.tif"
  cp_ -c webp -t -w 16 -l 16 "$base.tif" "tc-$base-webp-tiles.tif"
done

kept=0
for f in *.tif; do
  if [ "$(stat -c %s "$f")" -le 20480 ]; then
    cp "$f" "$out/$f"
    kept=$((kept + 1))
  fi
done
echo "make_corpus: $kept files in $out"
