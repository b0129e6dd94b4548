#!/usr/bin/python3
"""Writes the seed files the fuzz tests damage, into the folder given.

Every kind of file the module reads, and LZW, which it must refuse: Pillow
and ImageMagick write the base images, tiffcp recompresses them, splits
planes, changes the byte order and the strip size, and joins pages. The
images are small, so that every damage lands near something that matters.
"""
import os
import subprocess
import sys

from PIL import Image, ImageDraw

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'reading'))
import make_fixtures as fixtures  # noqa: E402

W, H = 19, 11


def run(*command):
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def make(folder):
    j = lambda name: os.path.join(folder, name)

    def tiffcp(source, target, *options):
        run('tiffcp', *options, j(source), j(target))

    rgb = Image.new('RGB', (W, H))
    for y in range(H):
        for x in range(W):
            rgb.putpixel((x, y), ((x * 13) % 256, (y * 23) % 256, ((x + y) * 7) % 256))
    draw = ImageDraw.Draw(rgb)
    draw.rectangle([2, 2, 9, 6], fill=(250, 10, 10))
    grey = rgb.convert('L')
    bilevel = grey.point(lambda v: 255 if v > 100 else 0).convert('1')
    rgba = rgb.copy()
    rgba.putalpha(grey)

    # Bilevel: plain, PackBits and every CCITT coding, one strip and several.
    bilevel.save(j('bw.tif'))
    tiffcp('bw.tif', 'bw-packbits.tif', '-c', 'packbits', '-r', '4')
    tiffcp('bw.tif', 'bw-g3.tif', '-c', 'g3')
    tiffcp('bw.tif', 'bw-g3-2d.tif', '-c', 'g3:2d', '-r', '4')
    tiffcp('bw.tif', 'bw-g3-fill.tif', '-c', 'g3:fill', '-f', 'lsb2msb')
    tiffcp('bw.tif', 'bw-g4.tif', '-c', 'g4')
    tiffcp('bw.tif', 'bw-g4-strips.tif', '-c', 'g4', '-r', '3')
    bilevel.save(j('bw-mh.tif'), compression='tiff_ccitt')
    tiffcp('bw-g4.tif', 'bw-g4-be.tif', '-B')
    tiffcp('bw-mh.tif', 'bw-mh-strips.tif', '-r', '4')

    # Grey and palette.
    grey.save(j('grey8.tif'))
    tiffcp('grey8.tif', 'grey8-packbits.tif', '-c', 'packbits', '-r', '3')
    tiffcp('grey8.tif', 'grey8-jpeg.tif', '-c', 'jpeg', '-r', '8')
    tiffcp('grey8.tif', 'grey8-lzw.tif', '-c', 'lzw')
    tiffcp('grey8.tif', 'grey8-strips-be.tif', '-r', '2', '-B')
    grey.convert('P').save(j('palette8.tif'))
    tiffcp('palette8.tif', 'palette8-be.tif', '-B', '-c', 'packbits')
    rgb.save(j('source.png'))
    run('/usr/bin/convert', j('source.png'), '-colorspace', 'gray', '-depth', '4', '-compress', 'none',
        j('grey4.tif'))
    run('/usr/bin/convert', j('source.png'), '-colors', '16', '-type', 'Palette', '-depth', '4',
        '-compress', 'none', j('palette4.tif'))
    run('/usr/bin/convert', j('source.png'), '-colorspace', 'gray', '-depth', '16', '-compress',
        'none', j('grey16.tif'))
    tiffcp('grey16.tif', 'grey16-be.tif', '-B', '-r', '5')

    # Colour: plain, PackBits, JPEG (YCbCr and RGB), planes, both byte orders.
    rgb.save(j('rgb24.tif'))
    tiffcp('rgb24.tif', 'rgb24-packbits.tif', '-c', 'packbits', '-r', '4')
    tiffcp('rgb24.tif', 'rgb24-jpeg.tif', '-c', 'jpeg', '-r', '16')
    tiffcp('rgb24.tif', 'rgb24-jpeg-rgb.tif', '-c', 'jpeg:r', '-r', '8')
    rgb.resize((W, 40)).save(j('tall.tif'))
    tiffcp('tall.tif', 'rgb24-jpeg-strips.tif', '-c', 'jpeg', '-r', '16')
    os.remove(j('tall.tif'))
    tiffcp('rgb24.tif', 'rgb24-planar.tif', '-p', 'separate', '-r', '5')
    tiffcp('rgb24.tif', 'rgb24-be.tif', '-B', '-r', '3')
    tiffcp('rgb24.tif', 'rgb24-lzw.tif', '-c', 'lzw')
    run('/usr/bin/convert', j('source.png'), '-depth', '16', '-compress', 'none', j('rgb48.tif'))
    tiffcp('rgb48.tif', 'rgb48-be.tif', '-B')
    run('/usr/bin/convert', j('source.png'), '-depth', '16', '-interlace', 'plane', '-compress',
        'none', j('rgb48-planar.tif'))
    rgba.save(j('rgba32.tif'))
    tiffcp('rgba32.tif', 'rgba32-packbits.tif', '-c', 'packbits', '-r', '3')
    tiffcp('rgba32.tif', 'rgba32-planar-be.tif', '-p', 'separate', '-B')

    # Pages, both byte orders; the last one a compressed page.
    run('tiffcp', j('bw.tif'), j('grey8.tif'), j('rgb24-packbits.tif'), j('multi.tif'))
    run('tiffcp', '-B', j('rgba32.tif'), j('bw-g4.tif'), j('palette8.tif'), j('multi-be.tif'))

    # Layouts those tools do not write, by the reading tests' own writer:
    # 2 x 1 YCbCr (plain and PackBits), four one-bit planes, SHORT strip
    # positions inside the entry.
    fixtures.own_tiff(j('ycbcr.tif'), W, H, 8, 3, 6, [fixtures.ycbcr_rows(H, W)], rows_per_strip=4,
                      extra=[(530, (2, 1))])
    fixtures.own_tiff(j('ycbcr-packbits.tif'), W, H, 8, 3, 6, [fixtures.ycbcr_rows(H, W)],
                      rows_per_strip=6, extra=[(530, (2, 1))], compression=32773)
    planes = [fixtures.packed_rows(fixtures.pattern(H, W, bits=1, seed=10 + p), 1) for p in range(4)]
    fixtures.own_tiff(j('planes4x1-be.tif'), W, H, 1, 4, 1, planes, '>', rows_per_strip=4,
                      planar=2, extra=[(338, (0, 0, 0))])
    fixtures.own_tiff(j('short2.tif'), W, H, 8, 1, 1, [fixtures.packed_rows(fixtures.pattern(H, W), 8)],
                      rows_per_strip=6, strip_type=3)

    # What only extended reading takes: LZW and Deflate with the predictor,
    # tiles of every compression, planes, BigTIFF, CMYK and grey with alpha.
    tiffcp('grey8.tif', 'ext-grey8-lzw2.tif', '-c', 'lzw:2', '-r', '4')
    tiffcp('rgb24.tif', 'ext-rgb24-zip2-be.tif', '-c', 'zip:2', '-B', '-r', '5')
    tiffcp('rgb24.tif', 'ext-rgb24-tiles.tif', '-t', '-w', '16', '-l', '16')
    tiffcp('rgb24.tif', 'ext-rgb24-tiles-lzw.tif', '-t', '-w', '16', '-l', '16', '-c', 'lzw')
    tiffcp('rgb24.tif', 'ext-rgb24-tiles-jpeg.tif', '-t', '-w', '16', '-l', '16', '-c', 'jpeg')
    tiffcp('grey8.tif', 'ext-grey8-tiles-zip.tif', '-t', '-w', '16', '-l', '16', '-c', 'zip')
    tiffcp('bw.tif', 'ext-bw-tiles-g4.tif', '-t', '-w', '16', '-l', '16', '-c', 'g4')
    tiffcp('rgba32.tif', 'ext-rgba32-planar-lzw.tif', '-p', 'separate', '-c', 'lzw', '-r', '6')
    tiffcp('rgb24.tif', 'ext-rgb24-big.tif', '-8', '-c', 'lzw', '-r', '4')
    tiffcp('rgb24.tif', 'ext-rgb24-jpeg-rgb-tiles.tif', '-t', '-w', '16', '-l', '16', '-c', 'jpeg:r')
    rgb.convert('CMYK').save(j('ext-cmyk.tif'), compression='tiff_lzw')
    grey.convert('LA').save(j('ext-grey-alpha.tif'), compression='tiff_adobe_deflate')

    os.remove(j('source.png'))


if __name__ == '__main__':
    make(sys.argv[1])
