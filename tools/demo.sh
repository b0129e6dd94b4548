#!/usr/bin/env bash
# The main job on a sample made here: describe a TIFF, decode it to BMP, save
# the BMP back in every compression the plug-in writes, and let libtiff read
# each result.
set -euo pipefail
build="${1:-build}"
host="$build/ixohost"
out="$build/demo"
mkdir -p "$out"

# The sample: a 640x480 colour picture and a bilevel page, PackBits, written
# by ImageMagick so that what the plug-in reads comes from another hand.
convert -seed 7 -size 640x480 plasma:fractal -depth 8 -compress RLE "$out/sample.tif" 2>/dev/null ||
  convert -size 640x480 gradient:navy-orange -depth 8 -compress RLE "$out/sample.tif"
convert -size 1728x600 xc:white -fill black -draw "circle 860,300 860,40" \
  -font DejaVu-Sans -pointsize 120 -draw "text 80,200 'RIDORU32'" \
  -monochrome -compress Group4 "$out/page.tif" 2>/dev/null ||
  convert -size 1728x600 pattern:checkerboard -monochrome -compress Group4 "$out/page.tif"

echo "== ixohost info sample.tif"
"$host" info "$out/sample.tif"
echo "== ixohost decode sample.tif sample.bmp"
"$host" decode "$out/sample.tif" "$out/sample.bmp"
echo "== ixohost decode page.tif page.bmp (Group 4)"
"$host" decode "$out/page.tif" "$out/page.bmp"

# Colour takes none, LZW, JPEG and YCbCr; PackBits and fax coding are for
# bilevel pages.
for comp in none lzw jpeg ycbcr; do
  "$host" encode "$out/sample.bmp" "$out/sample-$comp.tif" --compress "$comp"
  printf '%-9s %8d bytes  ' "$comp" "$(stat -c %s "$out/sample-$comp.tif")"
  tiffinfo "$out/sample-$comp.tif" 2>&1 | grep -m1 "Compression Scheme" | sed 's/^ *//'
done
for comp in packbits g3 g4; do
  "$host" encode "$out/page.bmp" "$out/page-$comp.tif" --compress "$comp"
  printf '%-9s %8d bytes  ' "$comp" "$(stat -c %s "$out/page-$comp.tif")"
  tiffinfo "$out/page-$comp.tif" 2>&1 | grep -m1 "Compression Scheme" | sed 's/^ *//'
done
echo "== libtiff reads every file written back to the same pixels as the BMP:"
/usr/bin/python3 - "$out" <<'PY'
import sys
from PIL import Image, ImageChops
out = sys.argv[1]
def same(a, b):
    return ImageChops.difference(a.convert("RGB"), b.convert("RGB")).getbbox() is None
ref = Image.open(f"{out}/sample.bmp")
for comp in ["none", "lzw"]:
    print(f"  sample-{comp}.tif:", "identical" if same(ref, Image.open(f"{out}/sample-{comp}.tif")) else "DIFFERENT")
page = Image.open(f"{out}/page.bmp")
for comp in ["packbits", "g3", "g4"]:
    print(f"  page-{comp}.tif:", "identical" if same(page, Image.open(f"{out}/page-{comp}.tif")) else "DIFFERENT")
PY
/usr/bin/python3 - "$out" <<'PY'
import sys
from PIL import Image, ImageChops, ImageStat
out = sys.argv[1]
ref = Image.open(f"{out}/sample.bmp").convert("RGB")
# JPEG and 2 x 1 subsampled YCbCr are lossy: libtiff's decoding (tiff2rgba)
# is compared with the source by its mean difference.
import subprocess
for comp in ["jpeg", "ycbcr"]:
    rgba = f"{out}/sample-{comp}.rgba.tif"
    subprocess.run(["tiff2rgba", f"{out}/sample-{comp}.tif", rgba], check=True)
    got = Image.open(rgba).convert("RGB")
    diff = ImageStat.Stat(ImageChops.difference(ref, got))
    print(f"  sample-{comp}.tif: mean difference per channel", [round(v, 2) for v in diff.mean])
PY
echo "== a three-page file: two fax pages and the colour picture"
rm -f "$out/pages.tif"
"$host" encode "$out/page.bmp" "$out/pages.tif" --compress g4
"$host" encode "$out/page.bmp" "$out/pages.tif" --compress packbits --append
"$host" encode "$out/sample.bmp" "$out/pages.tif" --compress none --append
"$host" info "$out/pages.tif" | grep -E "^(pages|-- page|width|height|bitCount)" | paste -sd' ' | sed 's/-- /\n  /g'
echo
echo "  libtiff sees $(tiffinfo "$out/pages.tif" 2>/dev/null | grep -c 'TIFF Directory') directories"
"$host" decode "$out/pages.tif" "$out/pages-2.bmp" --page 2
echo "== an RGBA round trip through the alpha plane"
convert -size 320x240 gradient:red-blue \( -size 320x240 radial-gradient:white-black \) -alpha off \
  -compose CopyOpacity -composite -depth 8 -define tiff:alpha=unassociated "$out/rgba.tif"
"$host" decode "$out/rgba.tif" "$out/rgba.bmp" --alpha "$out/rgba-alpha.bmp"
"$host" encode "$out/rgba.bmp" "$out/rgba-back.tif" --alpha "$out/rgba-alpha.bmp"
/usr/bin/python3 - "$out" <<'PY'
import sys
from PIL import Image, ImageChops
out = sys.argv[1]
a = Image.open(f"{out}/rgba.tif").convert("RGBA")
b = Image.open(f"{out}/rgba-back.tif").convert("RGBA")
c = Image.open(f"{out}/pages-2.bmp").convert("RGB")
print("  rgba-back.tif:", "identical RGBA" if ImageChops.difference(a, b).getbbox() is None else "DIFFERENT")
print("  page 2 of pages.tif:", "identical" if ImageChops.difference(c, Image.open(f"{out}/sample.bmp").convert("RGB")).getbbox() is None else "DIFFERENT")
PY
echo "== extended reading (ixohost's default; --baseline refuses): LZW, Deflate and tiles by tiffcp"
tiffcp -c lzw:2 "$out/sample.tif" "$out/ext-lzw.tif"
tiffcp -c zip:2 "$out/sample.tif" "$out/ext-zip.tif"
tiffcp -t -w 128 -l 96 -c lzw "$out/sample.tif" "$out/ext-tiles.tif"
for name in lzw zip tiles; do
  "$host" decode "$out/ext-$name.tif" "$out/ext-$name.bmp"
  printf '  ext-%-6s ' "$name"
  tiffinfo "$out/ext-$name.tif" 2>&1 | grep -m1 -E "Compression Scheme" | sed 's/^ *//' | tr -d '\n'
  "$host" --baseline decode "$out/ext-$name.tif" "$out/ext-$name-baseline.bmp" >/dev/null 2>&1 &&
    echo "  (baseline read it too)" || echo "  (baseline: refused)"
done
/usr/bin/python3 - "$out" <<'PY'
import sys
from PIL import Image, ImageChops
out = sys.argv[1]
ref = Image.open(f"{out}/sample.bmp").convert("RGB")
for name in ["lzw", "zip", "tiles"]:
    got = Image.open(f"{out}/ext-{name}.bmp").convert("RGB")
    same = ImageChops.difference(ref, got).getbbox() is None
    print(f"  ext-{name}.bmp:", "identical to sample.bmp" if same else "DIFFERENT")
PY
echo "== extended reading of the sample families and of ZSTD: files by tifffile, ImageMagick, tiffcp"
/usr/bin/python3 - "$out" <<'PY'
import sys
import numpy
import tifffile
out = sys.argv[1]
y, x = numpy.mgrid[0:120, 0:160]
# Signed 16-bit samples around zero, and floating-point samples from 0 to 1.
tifffile.imwrite(f"{out}/fam-signed.tif", ((x - 80) * 400 + (y - 60) * 100).astype(numpy.int16))
tifffile.imwrite(f"{out}/fam-float.tif", (x / 159.0 * y / 119.0).astype(numpy.float32))
PY
convert "$out/sample.tif" -depth 12 -compress none "$out/fam-12bit.tif"
convert "$out/sample.tif" -colorspace Lab -compress none "$out/fam-lab.tif"
tiffcp -c zstd "$out/sample.tif" "$out/ext-zstd.tif"
for name in fam-signed fam-float fam-12bit fam-lab ext-zstd; do
  printf '  %-11s ' "$name"
  tiffinfo "$out/$name.tif" 2>/dev/null |
    grep -E "Bits/Sample|Sample Format|Photometric|Compression Scheme" | sed 's/^ *//' | paste -sd';' |
    tr -d '\n'
  if "$host" decode "$out/$name.tif" "$out/$name.bmp" >/dev/null 2>&1; then
    printf '  -> read, %s-bit DIB' "$("$host" info "$out/$name.tif" | sed -n 's/^bitCount //p')"
  else
    printf '  -> refused'
  fi
  "$host" --baseline decode "$out/$name.tif" "$out/$name-baseline.bmp" >/dev/null 2>&1 &&
    echo " (baseline read it too)" || echo " (baseline: refused)"
done
/usr/bin/python3 - "$out" <<'PY'
import sys
from PIL import Image, ImageChops
out = sys.argv[1]
same = ImageChops.difference(Image.open(f"{out}/sample.bmp").convert("RGB"),
                             Image.open(f"{out}/ext-zstd.bmp").convert("RGB")).getbbox() is None
print("  ext-zstd.bmp:", "identical to sample.bmp" if same else "DIFFERENT")
PY
echo "== extended writing: Deflate with the predictor, in strips coded on all processors"
"$host" encode "$out/sample.bmp" "$out/sample-deflate.tif" --compress deflate
printf '  sample-deflate.tif %8d bytes  ' "$(stat -c %s "$out/sample-deflate.tif")"
tiffinfo "$out/sample-deflate.tif" 2>&1 | grep -E "Compression Scheme|Predictor" | sed 's/^ *//' |
  paste -sd';'
/usr/bin/python3 - "$out" <<'PY'
import sys
from PIL import Image, ImageChops
out = sys.argv[1]
same = ImageChops.difference(Image.open(f"{out}/sample.bmp").convert("RGB"),
                             Image.open(f"{out}/sample-deflate.tif").convert("RGB")).getbbox() is None
print("  libtiff (through Pillow) reads it:", "identical to sample.bmp" if same else "DIFFERENT")
PY
echo "files are in $out"
