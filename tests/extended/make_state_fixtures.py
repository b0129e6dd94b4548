#!/usr/bin/python3
"""Writes the files of the directory-state tests into the folder given.

Tiles and LZW strips for changing the extended-reading switch between a
header call and a pixel call; BigTIFF and classic files packed here field by
field, with bytes beside short values and without a Compression entry, which
no tool writes; RGBA BigTIFF strips (PackBits, planes) from tiffcp. libtiff
decodes every file as the oracle.
"""
import os
import struct
import subprocess
import sys

import numpy as np
import tifffile

SHORT, LONG, LONG8 = 3, 4, 16
FORMATS = {SHORT: 'H', LONG: 'I', LONG8: 'Q'}
JUNK = bytes([0xAB, 0xCD, 0xEF, 0x12, 0x34, 0x56, 0x78])


def noise(shape, seed):
    return np.random.default_rng(seed).integers(0, 256, size=shape, dtype=np.uint8)


def pack_tiff(path, entries, data, order='<', big=False, junk=b''):
    """A one-directory TIFF: entries are (tag, type, values), the data follow
    the directory; the value 'DATA' stands for the data's position. The
    bytes of a value field that its values leave unused hold junk."""
    field = 8 if big else 4
    entry_bytes = 20 if big else 12
    first = 16 if big else 8
    count_bytes = 8 if big else 2
    directory_end = first + count_bytes + entry_bytes * len(entries) + field
    data_at = directory_end + 8
    out = bytearray()
    for tag, typ, values in sorted(entries):
        values = [data_at if v == 'DATA' else v for v in values]
        raw = b''.join(struct.pack(order + FORMATS[typ], v) for v in values)
        assert len(raw) <= field, 'values outside the entry are not needed here'
        raw += (junk + bytes(field))[:field - len(raw)]
        count = struct.pack(order + ('Q' if big else 'I'), len(values))
        out += struct.pack(order + 'HH', tag, typ) + count + raw
    mark = b'II' if order == '<' else b'MM'
    if big:
        head = mark + struct.pack(order + 'HHHQ', 43, 8, 0, first) + struct.pack(order + 'Q', len(entries))
    else:
        head = mark + struct.pack(order + 'HI', 42, first) + struct.pack(order + 'H', len(entries))
    body = head + out + bytes(field)
    body += bytes(data_at - len(body))
    with open(path, 'wb') as f:
        f.write(body + data)


def rgb_strip(path, order, big, junk, compression, arrays):
    """64 x 64 RGB in one uncompressed strip, every small value a SHORT."""
    width = height = 64
    pixels = noise((height, width, 3), 3).tobytes()
    entries = [(256, SHORT, [width]), (257, SHORT, [height]), (258, SHORT, [8, 8, 8]),
               (262, SHORT, [2]), (273, arrays, ['DATA']), (277, SHORT, [3]),
               (278, SHORT, [height]), (279, arrays, [len(pixels)]), (284, SHORT, [1])]
    if compression is not None:
        entries.append((259, SHORT, [compression]))
    pack_tiff(path, entries, pixels, order, big, junk)


def grey_strip(path, order, junk, compression):
    """A classic 37 x 23 grey image in one strip."""
    width, height = 37, 23
    pixels = noise((height, width), 4).tobytes()
    entries = [(256, SHORT, [width]), (257, SHORT, [height]), (258, SHORT, [8]),
               (262, SHORT, [1]), (273, LONG, ['DATA']), (277, SHORT, [1]),
               (278, SHORT, [height]), (279, LONG, [len(pixels)])]
    if compression is not None:
        entries.append((259, SHORT, [compression]))
    pack_tiff(path, entries, pixels, order, False, junk)


def grey_tile_with_strip_arrays(path):
    """40 x 40 grey in one 64 x 64 tile whose position is given as
    StripOffsets too, as old writers did."""
    tile = noise((64, 64), 5).tobytes()
    entries = [(256, SHORT, [40]), (257, SHORT, [40]), (258, SHORT, [8]), (259, SHORT, [1]),
               (262, SHORT, [1]), (273, LONG, ['DATA']), (277, SHORT, [1]),
               (279, LONG, [len(tile)]), (322, SHORT, [64]), (323, SHORT, [64]),
               (324, LONG, ['DATA']), (325, LONG, [len(tile)])]
    pack_tiff(path, entries, tile)


def make(folder):
    j = lambda name: os.path.join(folder, name)

    def tiffcp(source, target, *options):
        subprocess.run(['tiffcp', *options, j(source), j(target)], check=True)

    # The switch changed between the header and the pixels.
    tifffile.imwrite(j('st-grey8-tile64.tif'), noise((40, 40), 1), photometric='minisblack',
                     tile=(64, 64), metadata=None)
    tifffile.imwrite(j('st-rgba32-tile64.tif'), noise((40, 40, 4), 2), photometric='rgb',
                     extrasamples=[2], tile=(64, 64), metadata=None)
    grey_tile_with_strip_arrays(j('st-grey8-tile64-strip-arrays.tif'))
    tifffile.imwrite(j('st-grey8.tif'), noise((23, 37), 6), photometric='minisblack',
                     rowsperstrip=5, metadata=None)
    tiffcp('st-grey8.tif', 'st-grey8-lzw.tif', '-c', 'lzw', '-r', '5')
    tifffile.imwrite(j('st-grey16.tif'), noise((23, 37), 8).astype(np.uint16) << 8 | noise((23, 37), 9),
                     photometric='minisblack', rowsperstrip=5, metadata=None)
    tiffcp('st-grey16.tif', 'st-grey16-be.tif', '-B', '-r', '5')

    # BigTIFF with bytes beside short values, most without Compression.
    for name, order, arrays in (('le', '<', LONG8), ('be', '>', LONG8), ('le-long', '<', LONG)):
        rgb_strip(j(f'big-rgb24-junk-nocompression-{name}.tif'), order, True, JUNK, None, arrays)
    rgb_strip(j('big-rgb24-junk-be.tif'), '>', True, JUNK, 1, SHORT)
    rgb_strip(j('big-rgb24-nocompression-le.tif'), '<', True, b'', None, LONG8)
    # Classic files: a short value with junk in the other half of its field.
    grey_strip(j('classic-grey8-junk-le.tif'), '<', JUNK, 1)
    grey_strip(j('classic-grey8-junk-be.tif'), '>', JUNK, 1)
    grey_strip(j('classic-grey8-nocompression.tif'), '<', b'', None)

    # RGBA BigTIFF strips of every kind the pixel exports read.
    tifffile.imwrite(j('st-rgba32.tif'), noise((23, 37, 4), 7), photometric='rgb',
                     extrasamples=[2], rowsperstrip=5, metadata=None)
    tiffcp('st-rgba32.tif', 'big-rgba32-packbits.tif', '-8', '-c', 'packbits', '-r', '5')
    tiffcp('st-rgba32.tif', 'big-rgba32-packbits-be.tif', '-8', '-B', '-c', 'packbits', '-r', '4')
    tiffcp('st-rgba32.tif', 'big-rgba32-separate.tif', '-8', '-p', 'separate', '-r', '5')
    tiffcp('st-rgba32.tif', 'big-rgba32-separate-packbits.tif', '-8', '-p', 'separate', '-c',
           'packbits', '-r', '6')
    tiffcp('st-rgba32.tif', 'cp-rgba32-packbits.tif', '-c', 'packbits', '-r', '5')
    tiffcp('st-rgba32.tif', 'cp-rgba32-separate.tif', '-p', 'separate', '-r', '5')
    tiffcp('st-rgba32.tif', 'big-rgba32.tif', '-8', '-r', '5')


if __name__ == '__main__':
    make(sys.argv[1])
