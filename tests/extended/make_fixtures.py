#!/usr/bin/python3
"""Writes the TIFF files the extended-reading tests decode, into the folder given.

tifffile, Pillow and ImageMagick write the base images; tiffcp turns them into
LZW, Deflate, predictors, tiles, separate planes, BigTIFF, the other byte
order and the other fill order. Subsampled YCbCr (which none of the tools
writes) comes from the few lines below, uncompressed, and from libtiff's own
encoders for LZW and Deflate; the old bit-reversed LZW code stream, which no
tool writes any more, from a small encoder below. Damaged files are sound files with a few bytes changed.
libtiff decodes every sound file as the oracle.
"""
import ctypes
import os
import struct
import subprocess
import sys

import numpy as np
import tifffile
from PIL import Image

# Odd sizes: every DIB row has pad bytes, and 64 x 48 tiles leave partial
# tiles at the right and at the bottom.
WIDTH, HEIGHT = 37, 23
TILED_WIDTH, TILED_HEIGHT = 101, 77
CONVERT = '/usr/bin/convert'


def pattern(height, width, channels=None, bits=8, seed=1):
    rng = np.random.default_rng(seed)
    shape = (height, width) if channels is None else (height, width, channels)
    top = (1 << bits) - 1
    data = rng.integers(0, top + 1, size=shape, dtype=np.uint64)
    # Runs as well as noise, so that the coders have repeats to find.
    ramp = np.arange(width) // 5 * 37 % (top + 1)
    data[: height // 3] = ramp[:, None] if channels else ramp
    dtype = np.uint8 if bits <= 8 else np.uint16 if bits <= 16 else np.uint32
    return data.astype(dtype)


def colormap(entries):
    rng = np.random.default_rng(7)
    return rng.integers(0, 65536, size=(3, entries), dtype=np.uint16)


# ---------------------------------------------------------------- patching

TYPE_SIZES = {1: 1, 2: 1, 3: 2, 4: 4, 5: 8, 6: 1, 7: 1, 8: 2, 9: 4, 10: 8, 11: 4, 12: 8}


class ClassicTiff:
    """The first directory of a classic TIFF, for changing a few bytes."""

    def __init__(self, path):
        self.path = path
        self.data = bytearray(open(path, 'rb').read())
        self.order = '<' if self.data[:2] == b'II' else '>'
        (ifd,) = struct.unpack_from(self.order + 'I', self.data, 4)
        (count,) = struct.unpack_from(self.order + 'H', self.data, ifd)
        self.entries = {}
        for i in range(count):
            at = ifd + 2 + 12 * i
            tag, typ, n = struct.unpack_from(self.order + 'HHI', self.data, at)
            self.entries[tag] = (at, typ, n)

    def values_at(self, tag):
        at, typ, n = self.entries[tag]
        size = TYPE_SIZES[typ] * n
        if size <= 4:
            return at + 8
        return struct.unpack_from(self.order + 'I', self.data, at + 8)[0]

    def array(self, tag):
        at, typ, n = self.entries[tag]
        fmt = {3: 'H', 4: 'I'}[typ]
        return list(struct.unpack_from(self.order + fmt * n, self.data, self.values_at(tag)))

    def set_array(self, tag, values):
        at, typ, n = self.entries[tag]
        fmt = {3: 'H', 4: 'I'}[typ]
        struct.pack_into(self.order + fmt * n, self.data, self.values_at(tag), *values)

    def junk_in_unused_bytes(self, tag):
        """A SHORT of count 1 keeps its value; the two bytes beside it become FF FF."""
        at, typ, n = self.entries[tag]
        assert typ == 3 and n == 1, (tag, typ, n)
        self.data[at + 10:at + 12] = b'\xff\xff'

    def set_short(self, tag, value):
        at, typ, n = self.entries[tag]
        assert typ == 3 and n == 1
        struct.pack_into(self.order + 'H', self.data, at + 8, value)

    def save(self, path):
        with open(path, 'wb') as f:
            f.write(self.data)


# ---------------------------------------------------------------- YCbCr

def ycbcr_units(width, height, h, v, rows_per_strip, seed):
    """Random data units (h x v luma samples, Cb, Cr) strip by strip."""
    rng = np.random.default_rng(seed)
    strips = []
    for top in range(0, height, rows_per_strip):
        rows = min(rows_per_strip, height - top)
        units = -(-width // h) * -(-rows // v)
        strip = rng.integers(0, 256, size=units * (h * v + 2), dtype=np.uint8)
        # Some saturated chroma, so that clamping is exercised.
        strip[h * v::h * v + 2][::3] = 255
        strip[h * v + 1::h * v + 2][1::4] = 0
        strips.append(strip.tobytes())
    return strips


def ycbcr_tiff(path, width, height, h, v, rows_per_strip, order='<', seed=5, rationals=()):
    """rationals: (tag, [(numerator, denominator), ...]) entries to add, such as
    YCbCrCoefficients (529) and ReferenceBlackWhite (532); (tag, [n, ...], 3 or 4)
    writes whole numbers as SHORT or LONG values, as some writers do."""
    strips = ycbcr_units(width, height, h, v, rows_per_strip, seed)
    entries = [(256, 4, [width]), (257, 4, [height]), (258, 3, [8, 8, 8]), (259, 3, [1]),
               (262, 3, [6]), (273, 4, None), (277, 3, [3]), (278, 4, [rows_per_strip]),
               (279, 4, [len(s) for s in strips]), (284, 3, [1]), (530, 3, [h, v])]
    entries += [(r[0], r[2] if len(r) > 2 else 5, r[1]) for r in rationals]
    entries.sort(key=lambda e: e[0])
    ifd_size = 2 + 12 * len(entries) + 4
    outside = bytearray()
    # Room for the arrays and the rationals.
    data_start = 8 + ifd_size + 6 + 8 * len(strips) + 8 + sum(8 * len(r[1]) for r in rationals)
    offsets, at = [], data_start
    for s in strips:
        offsets.append(at)
        at += len(s)
    out_entries = []
    for tag, typ, values in entries:
        values = offsets if values is None else values
        if typ == 5:
            payload = b''.join(struct.pack(order + 'II', *x) for x in values)
        else:
            fmt = 'H' if typ == 3 else 'I'
            payload = b''.join(struct.pack(order + fmt, x) for x in values)
        if len(payload) <= 4:
            field = payload.ljust(4, b'\0')
        else:
            field = struct.pack(order + 'I', 8 + ifd_size + len(outside))
            outside += payload
        out_entries.append(struct.pack(order + 'HHI', tag, typ, len(values)) + field)
    head = (b'II' if order == '<' else b'MM') + struct.pack(order + 'HI', 42, 8)
    body = head + struct.pack(order + 'H', len(entries)) + b''.join(out_entries)
    body += struct.pack(order + 'I', 0) + outside
    assert len(body) <= data_start
    body = body.ljust(data_start, b'\0') + b''.join(strips)
    with open(path, 'wb') as f:
        f.write(body)


def lzw_old_style(data):
    """LZW as the first TIFF LZW writers coded it: codes packed least
    significant bit first, and each code width taken one code later than in
    TIFF 6.0. libtiff still decodes it (its 'compat' decoder)."""
    table = {bytes([i]): i for i in range(256)}
    codes, word, following = [256], b'', 258
    for c in data:
        longer = word + bytes([c])
        if longer in table:
            word = longer
            continue
        codes.append(table[word])
        table[longer] = following
        following += 1
        word = bytes([c])
    if word:
        codes.append(table[word])
    codes.append(257)
    assert following < 4094  # small images never fill the table
    out, acc, held = bytearray(), 0, 0
    for j, code in enumerate(codes):
        # The decoder's next free entry when it reads code j.
        free = 258 + max(0, j - 2)
        width = 9
        while free >= (1 << width):
            width += 1
        acc |= code << held
        held += width
        while held >= 8:
            out.append(acc & 0xFF)
            acc >>= 8
            held -= 8
    if held:
        out.append(acc & 0xFF)
    return bytes(out)


def old_style_lzw_copy(source, target):
    """An uncompressed file's strips coded as old-style LZW, appended."""
    tiff = ClassicTiff(source)
    offsets, counts = tiff.array(273), tiff.array(279)
    coded = [lzw_old_style(bytes(tiff.data[o:o + n])) for o, n in zip(offsets, counts)]
    moved = []
    for strip in coded:
        moved.append(len(tiff.data))
        tiff.data += strip
    tiff.set_array(273, moved)
    tiff.set_array(279, [len(s) for s in coded])
    tiff.set_short(259, 5)
    tiff.save(target)


def libtiff_ycbcr(path, width, height, h, v, rows_per_strip, compression, order, seed,
                  reference=None):
    """The same data units, compressed by libtiff itself (tiffcp will not copy
    subsampled data); reference: the six ReferenceBlackWhite values."""
    lib = ctypes.CDLL('libtiff.so.6')
    lib.TIFFOpen.restype = ctypes.c_void_p
    tif = ctypes.c_void_p(lib.TIFFOpen(path.encode(), b'wb' if order == '>' else b'wl'))
    assert tif.value
    for tag, *values in ((256, width), (257, height), (258, 8), (277, 3), (259, compression),
                         (262, 6), (284, 1), (278, rows_per_strip), (530, h, v)):
        assert lib.TIFFSetField(tif, ctypes.c_uint32(tag), *[ctypes.c_int(x) for x in values])
    if reference:
        assert lib.TIFFSetField(tif, ctypes.c_uint32(532), (ctypes.c_float * 6)(*reference))
    for i, strip in enumerate(ycbcr_units(width, height, h, v, rows_per_strip, seed)):
        assert lib.TIFFWriteEncodedStrip(tif, ctypes.c_uint32(i), strip,
                                         ctypes.c_ssize_t(len(strip))) == len(strip)
    lib.TIFFClose(tif)


def rewrite_chunks(source, target, change):
    """Every strip (or tile) of a classic TIFF through change(index, bytes),
    appended at the end, the positions and counts set to match."""
    tiff = ClassicTiff(source)
    offsets_tag, counts_tag = (324, 325) if 324 in tiff.entries else (273, 279)
    offsets, counts = tiff.array(offsets_tag), tiff.array(counts_tag)
    chunks = [change(i, bytes(tiff.data[o:o + n])) for i, (o, n) in enumerate(zip(offsets, counts))]
    moved = []
    for chunk in chunks:
        moved.append(len(tiff.data))
        tiff.data += chunk
    tiff.set_array(offsets_tag, moved)
    tiff.set_array(counts_tag, [len(c) for c in chunks])
    tiff.save(target)


# A JFIF APP0 segment (version 1.01, no density, no thumbnail), as GIMP and
# libjpeg's own tools write it after the start-of-image marker.
JFIF_APP0 = b'\xff\xe0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00'


def with_jfif_marker(index, datastream):
    assert datastream[:2] == b'\xff\xd8'
    return datastream[:2] + JFIF_APP0 + datastream[2:]


def junk_before(code):
    """Bytes that belong to no segment before the first marker FF code: libjpeg
    skips them with a warning."""
    def change(index, datastream):
        at = datastream.rfind(bytes([0xFF, code])) if code == 0xD9 else \
            datastream.find(bytes([0xFF, code]))
        assert at > 0
        return datastream[:at] + b'\x5a' * 7 + datastream[at:]
    return change


# ReferenceBlackWhite of studio-range codes (luma 16 to 235, chroma 16 to 240
# about 128), as video-derived files carry it, and the JFIF values.
STUDIO_RANGE = [(16, 1), (235, 1), (128, 1), (240, 1), (128, 1), (240, 1)]
JFIF_RANGE = [(0, 1), (255, 1), (128, 1), (255, 1), (128, 1), (255, 1)]
JFIF_COEFFICIENTS = [(299, 1000), (587, 1000), (114, 1000)]
REC709_COEFFICIENTS = [(2126, 10000), (7152, 10000), (722, 10000)]


# ---------------------------------------------------------------- the files

def run(*command):
    subprocess.run(command, check=True)


def make(folder):
    j = lambda name: os.path.join(folder, name)

    def tiffcp(source, target, *options):
        run('tiffcp', *options, *[j(s) for s in ([source] if isinstance(source, str) else source)],
            j(target))

    def imwrite(name, data, **options):
        options.setdefault('metadata', None)
        tifffile.imwrite(j(name), data, **options)

    def convert(source, target, *options):
        run(CONVERT, j(source), *options, j(target))

    # Base images, uncompressed, several strips, at the strip size and at the
    # size that gives partial tiles.
    for prefix, (w, h) in (('tf', (WIDTH, HEIGHT)), ('tw', (TILED_WIDTH, TILED_HEIGHT))):
        strips = dict(rowsperstrip=5)
        imwrite(f'{prefix}-grey8.tif', pattern(h, w), photometric='minisblack', **strips)
        imwrite(f'{prefix}-grey8-white.tif', pattern(h, w, seed=9), photometric='miniswhite',
                **strips)
        imwrite(f'{prefix}-grey16.tif', pattern(h, w, bits=16, seed=4), photometric='minisblack',
                **strips)
        imwrite(f'{prefix}-palette8.tif', pattern(h, w, seed=3), photometric='palette',
                colormap=colormap(256), **strips)
        imwrite(f'{prefix}-rgb24.tif', pattern(h, w, 3), photometric='rgb', **strips)
        imwrite(f'{prefix}-rgb48.tif', pattern(h, w, 3, bits=16, seed=3), photometric='rgb',
                **strips)
        imwrite(f'{prefix}-rgba32.tif', pattern(h, w, 4, seed=2), photometric='rgb',
                extrasamples=[2], **strips)
        # tifffile and Pillow leave out BitsPerSample for bilevel images;
        # ImageMagick writes it.
        convert(f'{prefix}-grey8.tif', f'{prefix}-bilevel.tif', '-threshold', '50%', '-depth', '1',
                '-type', 'bilevel', '-compress', 'none', '-define', 'tiff:rows-per-strip=5')
    imwrite('tf-cmyk8.tif', pattern(HEIGHT, WIDTH, 4, seed=11), photometric='separated',
            rowsperstrip=6, extratags=[(332, 'H', 1, 1, True)])
    imwrite('tf-cmyk16.tif', pattern(HEIGHT, WIDTH, 4, bits=16, seed=12), photometric='separated',
            rowsperstrip=6)
    imwrite('tf-ga8.tif', pattern(HEIGHT, WIDTH, 2, seed=13), photometric='minisblack',
            planarconfig='contig', extrasamples=[0], rowsperstrip=6)
    imwrite('tf-ga16-be.tif', pattern(HEIGHT, WIDTH, 2, bits=16, seed=14),
            photometric='minisblack', planarconfig='contig', extrasamples=[2], byteorder='>',
            rowsperstrip=6)
    imwrite('tf-grey8x3.tif', pattern(HEIGHT, WIDTH, 3, seed=15), photometric='minisblack',
            planarconfig='contig', rowsperstrip=6)
    imwrite('tf-lab8.tif', pattern(HEIGHT, WIDTH, 3, seed=16), photometric='cielab',
            rowsperstrip=6)
    imwrite('tf-int16.tif', pattern(HEIGHT, WIDTH, bits=16, seed=17).astype(np.int16),
            photometric='minisblack', rowsperstrip=6)
    imwrite('tf-float32.tif', pattern(HEIGHT, WIDTH, seed=18).astype(np.float32) / 255,
            photometric='minisblack', rowsperstrip=6)
    imwrite('tf-rgb24-zip-pred.tif', pattern(HEIGHT, WIDTH, 3, seed=19), photometric='rgb',
            rowsperstrip=4, compression='zlib', predictor=True)
    imwrite('tf-grey16-deflate32946-be.tif', pattern(HEIGHT, WIDTH, bits=16, seed=20),
            photometric='minisblack', rowsperstrip=7, compression=32946, byteorder='>')
    imwrite('tf-rgb24-tiles.tif', pattern(TILED_HEIGHT, TILED_WIDTH, 3, seed=21),
            photometric='rgb', tile=(48, 64))

    # ImageMagick: depths no other tool writes, its own LZW, Deflate and tiles.
    Image.fromarray(pattern(HEIGHT, WIDTH, 3, seed=22), 'RGB').save(j('source.png'))
    for depth in (1, 2, 4, 12, 32):
        convert('source.png', f'im-grey{depth}.tif', '-colorspace', 'gray', '-depth', str(depth),
                '-compress', 'none')
    convert('source.png', 'im-palette4.tif', '-colors', '16', '-type', 'Palette', '-depth', '4',
            '-compress', 'none')
    convert('source.png', 'im-rgb24-lzw.tif', '-compress', 'LZW')
    convert('source.png', 'im-grey8-zip.tif', '-colorspace', 'gray', '-compress', 'Zip')
    convert('source.png', 'im-cmyk8-lzw.tif', '-colorspace', 'CMYK', '-compress', 'LZW')
    convert('source.png', 'im-ga8-lzw.tif', '-colorspace', 'gray', '-alpha', 'set', '-depth', '8',
            '-compress', 'LZW')
    convert('source.png', 'im-ga16-zip.tif', '-colorspace', 'gray', '-alpha', 'set', '-depth',
            '16', '-compress', 'Zip')
    convert('source.png', 'im-rgb24-jpeg.tif', '-compress', 'JPEG')
    convert('tw-rgb24.tif', 'im-rgb24-tiles-zip.tif', '-compress', 'Zip', '-define',
            'tiff:tile-geometry=64x48')

    # Pillow.
    rgb = pattern(HEIGHT, WIDTH, 3, seed=23)
    Image.fromarray(rgb, 'RGB').save(j('pil-rgb24-lzw.tif'), compression='tiff_lzw')
    Image.fromarray(rgb, 'RGB').save(j('pil-rgb24-zip.tif'), compression='tiff_adobe_deflate')
    Image.fromarray(rgb, 'RGB').save(j('pil-rgb24-jpeg.tif'), compression='jpeg')
    Image.fromarray(pattern(HEIGHT, WIDTH, 4, seed=24), 'RGBA').save(j('pil-rgba32-lzw.tif'),
                                                                     compression='tiff_lzw')

    # tiffcp: LZW and Deflate with and without the predictor, both byte orders.
    tiffcp('tf-grey8.tif', 'cp-grey8-lzw.tif', '-c', 'lzw', '-r', '5')
    tiffcp('tf-grey8.tif', 'cp-grey8-lzw2-be.tif', '-c', 'lzw:2', '-B', '-r', '4')
    tiffcp('tf-grey8-white.tif', 'cp-grey8-white-zip.tif', '-c', 'zip', '-r', '6')
    tiffcp('tf-bilevel.tif', 'cp-bilevel-lzw.tif', '-c', 'lzw', '-r', '7')
    tiffcp('im-grey4.tif', 'cp-grey4-zip-be.tif', '-c', 'zip', '-B', '-r', '5')
    tiffcp('tf-palette8.tif', 'cp-palette8-zip2.tif', '-c', 'zip:2', '-r', '9')
    tiffcp('tf-grey16.tif', 'cp-grey16-zip2.tif', '-c', 'zip:2', '-L', '-r', '5')
    tiffcp('tf-grey16.tif', 'cp-grey16-lzw2-be.tif', '-c', 'lzw:2', '-B', '-r', '8')
    tiffcp('tf-rgb24.tif', 'cp-rgb24-lzw2.tif', '-c', 'lzw:2', '-r', '4')
    tiffcp('tf-rgb24.tif', 'cp-rgb24-zip-be.tif', '-c', 'zip', '-B', '-r', '5')
    tiffcp('tf-rgb24.tif', 'cp-rgb24-zip2.tif', '-c', 'zip:2', '-r', '4')
    tiffcp('tf-rgb48.tif', 'cp-rgb48-lzw2-be.tif', '-c', 'lzw:2', '-B', '-r', '6')
    tiffcp('tf-rgb48.tif', 'cp-rgb48-zip2.tif', '-c', 'zip:2', '-r', '6')
    tiffcp('tf-rgba32.tif', 'cp-rgba32-lzw2.tif', '-c', 'lzw:2', '-r', '5')
    tiffcp('tf-rgba32.tif', 'cp-rgba32-zip-be.tif', '-c', 'zip', '-B', '-r', '3')
    tiffcp('tf-cmyk8.tif', 'cp-cmyk8-zip-be.tif', '-c', 'zip', '-B', '-r', '4')
    tiffcp('tf-ga8.tif', 'cp-ga8-lzw2.tif', '-c', 'lzw:2', '-r', '4')
    tiffcp('tf-ga16-be.tif', 'cp-ga16-zip2-le.tif', '-c', 'zip:2', '-L', '-r', '5')
    old_style_lzw_copy(j('tf-grey8.tif'), j('own-grey8-oldlzw.tif'))
    old_style_lzw_copy(j('tf-rgb24.tif'), j('own-rgb24-oldlzw.tif'))
    # Separate planes.
    tiffcp('tf-rgb24.tif', 'cp-rgb24-separate-lzw.tif', '-p', 'separate', '-c', 'lzw', '-r', '6')
    # tiffcp separates only 8-bit samples: tifffile writes the 16-bit planes.
    imwrite('tf-rgb48-separate.tif', np.moveaxis(pattern(HEIGHT, WIDTH, 3, bits=16, seed=25), 2, 0),
            photometric='rgb', planarconfig='separate', rowsperstrip=5)
    tiffcp('tf-rgb48-separate.tif', 'cp-rgb48-separate-zip2-be.tif', '-c', 'zip:2', '-B')
    tiffcp('tf-rgba32.tif', 'cp-rgba32-separate-lzw2.tif', '-p', 'separate', '-c', 'lzw:2', '-r',
           '4')
    tiffcp('tf-ga8.tif', 'cp-ga8-separate-zip.tif', '-p', 'separate', '-c', 'zip', '-r', '5')
    imwrite('tf-ga16-separate-be.tif', np.moveaxis(pattern(HEIGHT, WIDTH, 2, bits=16, seed=26), 2, 0),
            photometric='minisblack', planarconfig='separate', extrasamples=[0], byteorder='>',
            rowsperstrip=5)
    # BigTIFF.
    tiffcp('tf-grey8.tif', 'cp-grey8-big.tif', '-8', '-r', '5')
    tiffcp('tf-rgb24.tif', 'cp-rgb24-lzw-big-be.tif', '-8', '-c', 'lzw', '-B', '-r', '4')
    tiffcp('tw-rgba32.tif', 'cp-rgba32-tiles-zip-big.tif', '-8', '-c', 'zip', '-t', '-w', '64',
           '-l', '48')
    tiffcp(['cp-grey8-lzw.tif', 'tw-rgb24.tif', 'tf-grey16.tif'], 'cp-pages3-big.tif', '-8')
    # Values outside their entries at 8-byte positions: ColorMap, JPEGTables.
    tiffcp('tf-palette8.tif', 'cp-palette8-big-be.tif', '-8', '-B', '-r', '6')
    tiffcp('tf-rgb24.tif', 'cp-rgb24-jpeg-big.tif', '-8', '-c', 'jpeg', '-r', '16')
    # JPEG of RGB (photometric 2), strips and separate planes.
    tiffcp('tf-rgb24.tif', 'cp-rgb24-jpeg-rgb.tif', '-c', 'jpeg:r', '-r', '8')
    tiffcp('tf-rgb24.tif', 'cp-rgb24-jpeg-rgb-separate.tif', '-c', 'jpeg:r', '-p', 'separate',
           '-r', '8')
    # Tiles of 64 x 48 of every compression the module reads.
    tile = ('-t', '-w', '64', '-l', '48')
    tiffcp('tw-rgb24.tif', 'cp-rgb24-tiles.tif', *tile)
    tiffcp('tw-rgb24.tif', 'cp-rgb24-tiles-packbits-be.tif', '-c', 'packbits', '-B', *tile)
    tiffcp('tw-grey8.tif', 'cp-grey8-tiles-lzw.tif', '-c', 'lzw', *tile)
    tiffcp('tw-grey8-white.tif', 'cp-grey8-white-tiles-lzw2-be.tif', '-c', 'lzw:2', '-B', *tile)
    tiffcp('tw-grey16.tif', 'cp-grey16-tiles-zip2.tif', '-c', 'zip:2', *tile)
    tiffcp('tw-palette8.tif', 'cp-palette8-tiles-zip.tif', '-c', 'zip', *tile)
    tiffcp('tw-rgb48.tif', 'cp-rgb48-tiles-lzw2-be.tif', '-c', 'lzw:2', '-B', *tile)
    tiffcp('tw-rgba32.tif', 'cp-rgba32-tiles-lzw.tif', '-c', 'lzw', *tile)
    tiffcp('tw-rgb24.tif', 'cp-rgb24-tiles-separate-zip.tif', '-c', 'zip', '-p', 'separate', *tile)
    tiffcp('tw-rgb24.tif', 'cp-rgb24-tiles-jpeg.tif', '-c', 'jpeg', *tile)
    tiffcp('tw-rgb24.tif', 'cp-rgb24-tiles-jpeg-rgb.tif', '-c', 'jpeg:r', *tile)
    tiffcp('tw-grey8.tif', 'cp-grey8-tiles-jpeg.tif', '-c', 'jpeg', *tile)
    tiffcp('tw-bilevel.tif', 'cp-bilevel-tiles-g4.tif', '-c', 'g4', *tile)
    tiffcp('tw-bilevel.tif', 'cp-bilevel-tiles-g3-be.tif', '-c', 'g3:2d', '-B', *tile)
    tiffcp('tw-bilevel.tif', 'cp-bilevel-tiles-packbits.tif', '-c', 'packbits', *tile)
    tiffcp('tw-bilevel.tif', 'cp-bilevel-tiles.tif', *tile)
    # Two pages: LZW strips, then Deflate tiles.
    tiffcp('tw-rgb24.tif', 'cp-rgb24-tiles-zip.tif', '-c', 'zip', *tile)
    tiffcp(['cp-grey8-lzw.tif', 'cp-rgb24-tiles-zip.tif'], 'cp-pages-lzw-tiles.tif')

    # Subsampled YCbCr: uncompressed, then LZW and Deflate by libtiff.
    # (Vertical subsampling never exceeds horizontal in TIFF 6.0.)
    for h, v, order in ((1, 1, '<'), (2, 2, '<'), (4, 2, '>'), (2, 1, '<'), (4, 4, '<')):
        ycbcr_tiff(j(f'own-ycbcr{h}{v}.tif'), WIDTH, HEIGHT, h, v, 4 * v, order,
                   seed=30 + 4 * h + v)
    libtiff_ycbcr(j('lt-ycbcr22-lzw.tif'), WIDTH, HEIGHT, 2, 2, 6, 5, '<', 40)
    libtiff_ycbcr(j('lt-ycbcr42-lzw-be.tif'), WIDTH, HEIGHT, 4, 2, 4, 5, '>', 41)
    libtiff_ycbcr(j('lt-ycbcr11-zip.tif'), WIDTH, HEIGHT, 1, 1, 5, 8, '<', 42)
    libtiff_ycbcr(j('lt-ycbcr44-zip-be.tif'), WIDTH, HEIGHT, 4, 4, 8, 8, '>', 43)
    # The same units with ReferenceBlackWhite and YCbCrCoefficients: studio
    # range, other coefficients, both, and the JFIF values written out.
    for name, h, v, order, rationals in (
            ('ycbcr22-studio', 2, 2, '<', [(532, STUDIO_RANGE)]),
            ('ycbcr22-studio-long', 2, 2, '<', [(532, [n for n, _ in STUDIO_RANGE], 4)]),
            ('ycbcr21-studio-short-be', 2, 1, '>', [(532, [n for n, _ in STUDIO_RANGE], 3)]),
            ('ycbcr21-studio-be', 2, 1, '>', [(532, STUDIO_RANGE)]),
            ('ycbcr11-rec709', 1, 1, '<', [(529, REC709_COEFFICIENTS)]),
            ('ycbcr42-studio-rec709-be', 4, 2, '>',
             [(529, REC709_COEFFICIENTS), (532, STUDIO_RANGE)]),
            ('ycbcr22-jfif-tags', 2, 2, '<', [(529, JFIF_COEFFICIENTS), (532, JFIF_RANGE)]),
            ('ycbcr21-jfif-tags', 2, 1, '<', [(529, JFIF_COEFFICIENTS), (532, JFIF_RANGE)])):
        ycbcr_tiff(j(f'own-{name}.tif'), WIDTH, HEIGHT, h, v, 4 * v, order,
                   seed=30 + 4 * h + v, rationals=rationals)
    libtiff_ycbcr(j('lt-ycbcr22-lzw-studio.tif'), WIDTH, HEIGHT, 2, 2, 6, 5, '<', 40,
                  reference=[16, 235, 128, 240, 128, 240])

    # JPEG of RGB whose datastreams carry JFIF markers (GIMP writes them so):
    # the markers would make the components YCbCr, the photometric
    # interpretation says they are R, G, B.
    rewrite_chunks(j('cp-rgb24-jpeg-rgb.tif'), j('own-rgb24-jpeg-rgb-jfif.tif'), with_jfif_marker)
    rewrite_chunks(j('cp-rgb24-tiles-jpeg-rgb.tif'), j('own-rgb24-tiles-jpeg-rgb-jfif.tif'),
                   with_jfif_marker)
    # Grey JPEG strips that say PlanarConfiguration 2.
    tiffcp('tf-grey8.tif', 'cp-grey8-jpeg-separate.tif', '-c', 'jpeg', '-p', 'separate', '-r',
           '8')
    # JPEG strips with bytes before a marker, which libjpeg skips with a
    # warning: before the end of the image, before the start of the scan.
    tiffcp('tf-rgb24.tif', 'cp-rgb24-jpeg.tif', '-c', 'jpeg', '-r', '16')
    tiffcp('tf-grey8.tif', 'cp-grey8-jpeg.tif', '-c', 'jpeg', '-r', '8')
    rewrite_chunks(j('cp-rgb24-jpeg.tif'), j('own-rgb24-jpeg-junk-before-eoi.tif'),
                   junk_before(0xD9))
    rewrite_chunks(j('cp-grey8-jpeg.tif'), j('own-grey8-jpeg-junk-before-sos.tif'),
                   junk_before(0xDA))
    rewrite_chunks(j('cp-rgb24-tiles-jpeg.tif'), j('own-rgb24-tiles-jpeg-junk-before-eoi.tif'),
                   junk_before(0xD9))

    # Soundness of the baseline: fill order 2, SHORT fields with junk beside
    # the value.
    for base in ('bilevel', 'grey8'):
        tiffcp(f'tf-{base}.tif', f'cp-{base}-lsb2msb.tif', '-f', 'lsb2msb', '-r', '4')
        tiffcp(f'tf-{base}.tif', f'cp-{base}-lsb2msb-packbits.tif', '-f', 'lsb2msb', '-c',
               'packbits', '-r', '4')
    tiffcp('tf-bilevel.tif', 'cp-bilevel-lsb2msb-lzw.tif', '-f', 'lsb2msb', '-c', 'lzw', '-r', '4')
    tiffcp('tf-grey8.tif', 'cp-grey8-r2.tif', '-r', '2')
    tiffcp('tf-grey8.tif', 'cp-grey8-r2-be.tif', '-r', '2', '-B')
    tiffcp('tf-rgb24.tif', 'cp-rgb24-r2.tif', '-r', '2')
    tiffcp('tf-grey8.tif', 'cp-grey8-r2-lzw.tif', '-r', '2', '-c', 'lzw')
    tiffcp('tf-bilevel.tif', 'cp-bilevel-r2-g4.tif', '-r', '2', '-c', 'g4')
    # Strips stored last first: a reader that takes the whole image for one
    # strip runs off the end of the file.
    tiff = ClassicTiff(j('cp-grey8-r2.tif'))
    offsets, counts = tiff.array(273), tiff.array(279)
    blobs = [bytes(tiff.data[o:o + n]) for o, n in zip(offsets, counts)]
    moved = [0] * len(blobs)
    for i in reversed(range(len(blobs))):
        moved[i] = len(tiff.data)
        tiff.data += blobs[i]
    tiff.set_array(273, moved)
    tiff.save(j('cp-grey8-r2-reversed.tif'))
    for source, tag, name in (('cp-grey8-r2', 278, 'rowsperstrip'),
                              ('cp-grey8-r2-be', 278, 'rowsperstrip'),
                              ('cp-grey8-r2-lzw', 278, 'rowsperstrip'),
                              ('cp-grey8-r2-reversed', 278, 'rowsperstrip'),
                              ('cp-bilevel-r2-g4', 278, 'rowsperstrip'),
                              ('cp-grey8-r2', 256, 'width'), ('cp-grey8-r2', 257, 'height'),
                              ('cp-grey8-r2', 258, 'bitspersample'),
                              ('cp-grey8-r2', 259, 'compression'),
                              ('cp-grey8-r2', 262, 'photometric'),
                              ('cp-rgb24-r2', 277, 'samplesperpixel'),
                              ('cp-rgb24-r2', 284, 'planarconfig'),
                              ('cp-rgb24-r2', 278, 'rowsperstrip')):
        tiff = ClassicTiff(j(source + '.tif'))
        tiff.junk_in_unused_bytes(tag)
        tiff.save(j(f'{source}-junk-{name}.tif'))

    # Damaged: strips past the end of the file, strips cut short.
    tiffcp('tf-grey8.tif', 'cp-grey8-packbits.tif', '-c', 'packbits', '-r', '4')
    for source in ('tf-grey8', 'cp-grey8-packbits', 'tf-rgb24', 'cp-grey8-lzw', 'cp-rgb24-zip2'):
        tiff = ClassicTiff(j(source + '.tif'))
        size = len(tiff.data)
        offsets = tiff.array(273)
        offsets[-1] = size + 4096
        tiff.set_array(273, offsets)
        tiff.save(j(f'bad-{source}-past-end.tif'))
        # The last strip starts where only half of it is left in the file.
        tiff = ClassicTiff(j(source + '.tif'))
        offsets, counts = tiff.array(273), tiff.array(279)
        offsets[-1] = size - counts[-1] // 2
        tiff.set_array(273, offsets)
        tiff.save(j(f'bad-{source}-runs-off.tif'))
    # tifffile writes the directory first: cutting the file cuts the last strip.
    data = open(j('tf-grey8.tif'), 'rb').read()
    open(j('bad-tf-grey8-cut.tif'), 'wb').write(data[:len(data) - WIDTH * 3 - 5])
    # Compressed strips whose byte counts leave out part of the code stream.
    for source in ('cp-grey8-lzw', 'cp-rgb24-zip2', 'cp-rgb48-lzw2-be', 'lt-ycbcr22-lzw',
                   'tf-rgb24-zip-pred', 'cp-rgb24-jpeg', 'cp-grey8-jpeg', 'cp-rgb24-jpeg-rgb'):
        tiff = ClassicTiff(j(source + '.tif'))
        counts = tiff.array(279)
        counts[len(counts) // 2] = max(1, counts[len(counts) // 2] // 2)
        tiff.set_array(279, counts)
        tiff.save(j(f'bad-{source}-cut-stream.tif'))
    # Tiles beyond the end of the file: one, and all of them.
    for source in ('cp-grey8-tiles-lzw', 'cp-rgb24-tiles-zip', 'cp-rgb24-tiles',
                   'cp-bilevel-tiles-g4', 'cp-rgb24-tiles-jpeg'):
        tiff = ClassicTiff(j(source + '.tif'))
        size = len(tiff.data)
        offsets = tiff.array(324)
        one = list(offsets)
        one[-1] = size + 100
        tiff.set_array(324, one)
        tiff.save(j(f'bad-{source}-one-past-end.tif'))
        tiff.set_array(324, [size + 1000 * (i + 1) for i in range(len(offsets))])
        tiff.save(j(f'bad-{source}-all-past-end.tif'))
        tiff = ClassicTiff(j(source + '.tif'))
        counts = tiff.array(325)
        counts[0] = max(1, counts[0] // 3)
        tiff.set_array(325, counts)
        tiff.save(j(f'bad-{source}-cut-tile.tif'))

    # ZSTD, LZMA and WebP from these base images.
    import make_codec_fixtures
    make_codec_fixtures.make(folder)


if __name__ == '__main__':
    make(sys.argv[1])
