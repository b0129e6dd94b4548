#!/usr/bin/python3
"""Writes the files of the LZW stream tests into the folder given: one-strip
LZW images larger than the stream's history (a 4096 x 4096 RGB photo, a
photo with the predictor, one of FillOrder 2), damaged copies of a large
strip (cut, garbled late in the strip), a code stream that never clears its
table (so that the strings of early entries are long gone from any history
when later codes name them), cut as well, and a one-strip Deflate photo.
"""
import os
import struct
import subprocess
import sys

import numpy as np
import tifffile

folder = sys.argv[1]
os.makedirs(folder, exist_ok=True)
rng = np.random.default_rng(11)


def photo(height, width, samples):
    y, x = np.mgrid[0:height, 0:width]
    planes = []
    for s in range(samples):
        v = x * (s + 1) * 0.05 + y * 0.04 + 40 * np.sin((x + s * 17) / 23.0) * np.cos(y / 31.0)
        v = v + rng.normal(0, 2 + s, size=v.shape)
        v[(x > width // 2) & (y < height // 3)] = 200 - 30 * s
        planes.append(np.clip(v, 0, 255))
    return np.stack(planes, axis=-1).astype(np.uint8) if samples > 1 else planes[0].astype(np.uint8)


def coded(name, pixels, options, extra=()):
    plain = os.path.join(folder, name + '.plain.tif')
    tifffile.imwrite(plain, pixels)
    out = os.path.join(folder, name + '.tif')
    subprocess.run(['tiffcp', '-c', options, *extra, '-r', str(pixels.shape[0]), plain, out],
                   check=True)
    os.remove(plain)
    return out


def strip_place(path):
    with tifffile.TiffFile(path) as tif:
        tags = tif.pages[0].tags
        offset = tags['StripOffsets']
        count = tags['StripByteCounts']
        assert offset.count == 1 and count.dtype == 4, 'one strip, a 4-byte count'
        first = lambda v: v[0] if isinstance(v, tuple) else v
        return offset.valueoffset, first(offset.value), count.valueoffset, first(count.value)


def replace_strip(path, data_out, code):
    """The file at path with its one strip replaced by code."""
    data = bytearray(open(path, 'rb').read())
    offset_place, _, count_place, _ = strip_place(path)
    data[offset_place:offset_place + 4] = struct.pack('<I', len(data))
    data[count_place:count_place + 4] = struct.pack('<I', len(code))
    open(data_out, 'wb').write(data + code)


def damaged(path, out, change):
    data = bytearray(open(path, 'rb').read())
    _, offset, count_place, count = strip_place(path)
    change(data, offset, count, count_place)
    open(out, 'wb').write(data)


def cut(data, offset, count, count_place):
    data[count_place:count_place + 4] = struct.pack('<I', count * 2 // 3)


def garble(data, offset, count, count_place):
    at = offset + count * 3 // 4
    data[at:at + 64] = bytes(rng.integers(0, 256, 64, dtype=np.uint8))


def lzw_without_clear(data):
    """TIFF 6.0 code (most significant bit first, the width growing one code
    early) with one clear code at the start and none after: once the table
    is full every later code names an entry made at the strip's start."""
    out, acc, held = bytearray(), 0, 0
    state = {'width': 9, 'next': 258, 'prev': False}

    def emit(code):
        nonlocal acc, held
        acc = acc << state['width'] | code
        held += state['width']
        while held >= 8:
            out.append((acc >> (held - 8)) & 0xFF)
            held -= 8
        acc &= (1 << held) - 1
        if code == 256:
            state.update(width=9, next=258, prev=False)
            return
        if state['prev'] and state['next'] < 4096:
            state['next'] += 1
            if state['next'] == (1 << state['width']) - 1 and state['width'] < 12:
                state['width'] += 1
        state['prev'] = True

    emit(256)
    table = {bytes([i]): i for i in range(256)}
    following, word = 258, b''
    for c in data:
        longer = word + bytes([c])
        if longer in table:
            word = longer
            continue
        emit(table[word])
        if following < 4096:
            table[longer] = following
            following += 1
        word = bytes([c])
    if word:
        emit(table[word])
    emit(257)
    if held:
        out.append((acc << (8 - held)) & 0xFF)
    return bytes(out)


big = coded('photo_4096', photo(4096, 4096, 3), 'lzw')
large = coded('large_grey', photo(2400, 1500, 1), 'lzw')
coded('large_rgb_pred', photo(700, 1100, 3), 'lzw:2')
coded('large_reversed', photo(1200, 1000, 1), 'lzw', ['-f', 'lsb2msb'])
damaged(large, os.path.join(folder, 'large_cut.tif'), cut)
damaged(large, os.path.join(folder, 'large_garbled.tif'), garble)

# A repeating picture, so that the frozen table's strings keep matching.
tile = photo(40, 700, 1)
flat = np.tile(tile, (80, 1))
base = coded('no_clear', flat, 'lzw')
replace_strip(base, base, lzw_without_clear(flat.tobytes()))
# libtiff wants a clear code once the table is full: the picture itself is
# the oracle.
open(os.path.join(folder, 'no_clear.raw'), 'wb').write(flat.tobytes())
damaged(base, os.path.join(folder, 'no_clear_cut.tif'), cut)

coded('zip_4096', photo(4096, 4096, 3), 'zip:2')
