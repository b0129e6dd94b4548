#!/usr/bin/python3
"""ZSTD, LZMA and WebP files for the extended-reading tests, written into the
folder given after make_fixtures.py has written its base images there.

tiffcp writes them from the base images (strips, tiles, separate planes,
predictor, both byte orders, BigTIFF, several pages); libtiff itself writes
WebP strips whose images hold other channels than the directory's samples.
Damaged files are sound ones with a chunk cut short or its first bytes
changed; the two bomb files hold a single small strip whose stream would
give gigabytes.
"""
import ctypes
import io
import os
import struct
import sys
import zlib

import numpy as np
from PIL import Image

import make_fixtures as base

TILE = ('-t', '-w', '64', '-l', '48')


def webp_bytes(pixels, mode):
    out = io.BytesIO()
    Image.fromarray(pixels, mode).save(out, 'WEBP', lossless=True)
    return out.getvalue()


def libtiff_webp(path, pixels, samples, image_mode, rows_per_strip):
    """RGB (samples 3) or RGBA (samples 4) strips, each a lossless WebP image
    of image_mode, written raw through libtiff."""
    lib = ctypes.CDLL('libtiff.so.6')
    lib.TIFFOpen.restype = ctypes.c_void_p
    tif = ctypes.c_void_p(lib.TIFFOpen(path.encode(), b'wl'))
    assert tif.value
    height, width = pixels.shape[:2]
    for tag, *values in ((256, width), (257, height), (258, 8), (277, samples), (259, 50001),
                         (262, 2), (284, 1), (278, rows_per_strip)):
        assert lib.TIFFSetField(tif, ctypes.c_uint32(tag), *[ctypes.c_int(x) for x in values])
    if samples == 4:
        extra = (ctypes.c_uint16 * 1)(2)
        assert lib.TIFFSetField(tif, ctypes.c_uint32(338), ctypes.c_int(1), extra)
    channels = len(image_mode)
    for i, top in enumerate(range(0, height, rows_per_strip)):
        strip = webp_bytes(np.ascontiguousarray(pixels[top:top + rows_per_strip, :, :channels]),
                           image_mode)
        assert lib.TIFFWriteRawStrip(tif, ctypes.c_uint32(i), strip,
                                     ctypes.c_ssize_t(len(strip))) == len(strip)
    lib.TIFFClose(tif)


def one_strip_tiff(path, width, height, compression, strip):
    """8-bit grey, one strip of the given bytes."""
    entries = [(256, 3, width), (257, 3, height), (258, 3, 8), (259, 3, compression),
               (262, 3, 1), (273, 4, 0), (277, 3, 1), (278, 3, height), (279, 4, len(strip))]
    ifd = 8
    data_at = ifd + 2 + 12 * len(entries) + 4
    out = b'II' + struct.pack('<HI', 42, ifd) + struct.pack('<H', len(entries))
    for tag, typ, value in entries:
        value = data_at if tag == 273 else value
        field = struct.pack('<H', value).ljust(4, b'\0') if typ == 3 else struct.pack('<I', value)
        out += struct.pack('<HHI', tag, typ, 1) + field
    out += struct.pack('<I', 0)
    with open(path, 'wb') as f:
        f.write(out + strip)


def zstd_bomb(gigabytes):
    """One zstd frame of RLE blocks of 128 KiB each, no content size."""
    block = 128 << 10
    header = struct.pack('<I', 0xFD2FB528) + bytes([0x00, (17 - 10) << 3])
    count = (gigabytes << 30) // block
    rle = struct.pack('<I', (block << 3) | (1 << 1))[:3] + b'\x7f'
    last = struct.pack('<I', (block << 3) | (1 << 1) | 1)[:3] + b'\x7f'
    return header + rle * (count - 1) + last


def xz_bomb(gigabytes):
    """An .xz stream whose one block repeats the first LZMA2 chunk of almost
    2 MiB of zeros with a state reset each time; its index is left out, for
    no decoder that stops at the chunk's end gets there."""
    import lzma
    raw = lzma.compress(b'\0' * (2 << 20), format=lzma.FORMAT_RAW,
                        filters=[{'id': lzma.FILTER_LZMA2, 'preset': 0, 'dict_size': 1 << 20}])
    control = raw[0]
    assert control >= 0xE0, hex(control)  # dictionary reset, new properties
    packed = struct.unpack('>H', raw[3:5])[0] + 1
    first = raw[:6 + packed]
    unpacked = ((control & 0x1F) << 16 | struct.unpack('>H', raw[1:3])[0]) + 1
    assert unpacked > 1 << 20, unpacked
    again = bytes([0xA0 | (control & 0x1F)]) + raw[1:5] + raw[6:6 + packed]
    stream_flags = b'\x00\x00'
    header = b'\xfd7zXZ\x00' + stream_flags + struct.pack('<I', zlib.crc32(stream_flags))
    block = bytes([2, 0, 0x21, 1, 16, 0, 0, 0])  # one LZMA2 filter, 1 MiB dictionary
    block += struct.pack('<I', zlib.crc32(block))
    count = (gigabytes << 30) // unpacked
    return header + block + first + again * (count - 1) + b'\x00'


def make(folder):
    j = lambda name: os.path.join(folder, name)

    def tiffcp(source, target, *options):
        sources = [source] if isinstance(source, str) else source
        base.run('tiffcp', *options, *[j(s) for s in sources], j(target))

    # ZSTD.
    tiffcp('tf-grey8.tif', 'cp-grey8-zstd.tif', '-c', 'zstd', '-r', '5')
    tiffcp('tf-bilevel.tif', 'cp-bilevel-zstd-be.tif', '-c', 'zstd', '-B', '-r', '7')
    tiffcp('tf-palette8.tif', 'cp-palette8-zstd2.tif', '-c', 'zstd:2', '-r', '9')
    tiffcp('tf-grey16.tif', 'cp-grey16-zstd2-be.tif', '-c', 'zstd:2', '-B', '-r', '5')
    tiffcp('tf-rgb24.tif', 'cp-rgb24-zstd2.tif', '-c', 'zstd:2', '-r', '4')
    tiffcp('tf-rgb48.tif', 'cp-rgb48-zstd2-be.tif', '-c', 'zstd:2', '-B', '-r', '6')
    tiffcp('tf-rgba32.tif', 'cp-rgba32-zstd.tif', '-c', 'zstd', '-r', '5')
    tiffcp('tf-ga8.tif', 'cp-ga8-zstd2.tif', '-c', 'zstd:2', '-r', '4')
    tiffcp('tf-rgb24.tif', 'cp-rgb24-separate-zstd2.tif', '-p', 'separate', '-c', 'zstd:2',
           '-r', '6')
    tiffcp('tw-grey8.tif', 'cp-grey8-tiles-zstd2.tif', '-c', 'zstd:2', *TILE)
    tiffcp('tw-rgba32.tif', 'cp-rgba32-tiles-zstd-be.tif', '-c', 'zstd', '-B', *TILE)
    tiffcp('tf-rgb24.tif', 'cp-rgb24-zstd-big.tif', '-8', '-c', 'zstd', '-r', '5')
    # LZMA.
    tiffcp('tf-grey8.tif', 'cp-grey8-lzma2-be.tif', '-c', 'lzma:2', '-B', '-r', '4')
    tiffcp('tf-grey16.tif', 'cp-grey16-lzma.tif', '-c', 'lzma', '-r', '5')
    tiffcp('tf-rgb24.tif', 'cp-rgb24-lzma-be.tif', '-c', 'lzma', '-B', '-r', '5')
    tiffcp('tf-rgb48.tif', 'cp-rgb48-lzma2.tif', '-c', 'lzma:2', '-r', '6')
    tiffcp('tf-rgba32.tif', 'cp-rgba32-lzma2-be.tif', '-c', 'lzma:2', '-B', '-r', '3')
    tiffcp('tf-cmyk8.tif', 'cp-cmyk8-lzma.tif', '-c', 'lzma', '-r', '4')
    tiffcp('tf-rgba32.tif', 'cp-rgba32-separate-lzma.tif', '-p', 'separate', '-c', 'lzma',
           '-r', '4')
    tiffcp('tw-rgb24.tif', 'cp-rgb24-tiles-lzma2.tif', '-c', 'lzma:2', *TILE)
    tiffcp('tw-grey16.tif', 'cp-grey16-tiles-lzma-be-big.tif', '-8', '-c', 'lzma', '-B', *TILE)
    # WebP, lossy and lossless (tiffcp's level 100), strips with a short last
    # strip, and tiles.
    tiffcp('tf-rgb24.tif', 'cp-rgb24-webp.tif', '-c', 'webp', '-r', '5')
    tiffcp('tf-rgb24.tif', 'cp-rgb24-webp-lossless-be.tif', '-c', 'webp:p100', '-B', '-r', '4')
    tiffcp('tf-rgba32.tif', 'cp-rgba32-webp.tif', '-c', 'webp', '-r', '6')
    tiffcp('tf-rgba32.tif', 'cp-rgba32-webp-lossless.tif', '-c', 'webp:p100', '-r', '5')
    tiffcp('tw-rgb24.tif', 'cp-rgb24-tiles-webp.tif', '-c', 'webp', *TILE)
    tiffcp('tw-rgba32.tif', 'cp-rgba32-tiles-webp-lossless-big.tif', '-8', '-c', 'webp:p100',
           *TILE)
    rgba = base.pattern(base.HEIGHT, base.WIDTH, 4, seed=50)
    libtiff_webp(j('lt-rgb24-webp-of-rgba.tif'), rgba, 3, 'RGBA', 6)
    libtiff_webp(j('lt-rgba32-webp-of-rgb.tif'), rgba, 4, 'RGB', 6)
    # Three pages, one of each.
    tiffcp(['cp-grey8-zstd.tif', 'cp-rgb24-tiles-webp.tif', 'cp-rgb48-lzma2.tif'],
           'cp-pages-zstd-webp-lzma.tif')

    # Damaged: a strip or tile cut short, its first bytes changed.
    strips, tiles = (273, 279), (324, 325)
    for source, (offsets_tag, counts_tag) in (
            ('cp-grey8-zstd', strips), ('cp-rgb24-zstd2', strips), ('cp-rgb24-lzma-be', strips),
            ('cp-grey16-lzma', strips), ('cp-rgb24-webp', strips),
            ('cp-rgba32-webp-lossless', strips), ('cp-grey8-tiles-zstd2', tiles),
            ('cp-rgb24-tiles-lzma2', tiles), ('cp-rgb24-tiles-webp', tiles)):
        tiff = base.ClassicTiff(j(source + '.tif'))
        counts = tiff.array(counts_tag)
        middle = len(counts) // 2
        counts[middle] = max(1, counts[middle] // 2)
        tiff.set_array(counts_tag, counts)
        tiff.save(j(f'bad-{source}-cut.tif'))
        tiff = base.ClassicTiff(j(source + '.tif'))
        at = tiff.array(offsets_tag)[middle]
        tiff.data[at:at + 8] = b'\x5a' * 8
        tiff.save(j(f'bad-{source}-changed.tif'))
    # A WebP image of five rows for the last strip, which has three.
    tiff = base.ClassicTiff(j('cp-rgb24-webp.tif'))
    offsets, counts = tiff.array(273), tiff.array(279)
    offsets[-1], counts[-1] = offsets[0], counts[0]
    tiff.set_array(273, offsets)
    tiff.set_array(279, counts)
    tiff.save(j('bad-cp-rgb24-webp-other-size.tif'))

    # A strip of 64 x 64 grey pixels whose stream would give 16 GiB (ZSTD) or
    # 4 GiB (LZMA).
    one_strip_tiff(j('own-grey8-zstd-bomb.tif'), 64, 64, 50000, zstd_bomb(16))
    one_strip_tiff(j('own-grey8-lzma-bomb.tif'), 64, 64, 34925, xz_bomb(4))


if __name__ == '__main__':
    make(sys.argv[1])
