#!/usr/bin/python3
"""Writes the files of the JPEG row tests into the folder given: JPEG tiles
(tiffcp -c jpeg, YCbCr; -c jpeg:r, RGB) of a photo-like picture whose tiles
reach past the image's right and bottom edges, tiles that fit it exactly,
grey tiles, RGB strips (which the chunk reader takes), a large photo for
the heap bound, and damaged copies: a tile cut short, a tile whose offset
lies past the file, a tile whose scan ends early in an end-of-image marker and noise.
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
        v = x * (s + 1) * 0.4 + y * 0.6 + 50 * np.sin((x + s * 13) / 19.0) * np.cos(y / 27.0)
        v = v + rng.normal(0, 4, size=v.shape)
        planes.append(np.clip(v, 0, 255))
    image = np.stack(planes, axis=-1).astype(np.uint8)
    return image[:, :, 0] if samples == 1 else image


def jpeg(name, pixels, options, tile=None, rows=None):
    plain = os.path.join(folder, name + '.plain.tif')
    tifffile.imwrite(plain, pixels, photometric='rgb' if pixels.ndim == 3 else 'minisblack')
    out = os.path.join(folder, name + '.tif')
    shape = ['-t', '-w', str(tile), '-l', str(tile)] if tile else ['-r', str(rows)]
    subprocess.run(['tiffcp', '-c', options] + shape + [plain, out], check=True)
    os.remove(plain)
    return out


def chunk_tags(path):
    """Where the chunk offsets and counts are, and their values."""
    with tifffile.TiffFile(path) as tif:
        page = tif.pages[0]
        tiled = page.is_tiled
        offsets = page.tags['TileOffsets' if tiled else 'StripOffsets']
        counts = page.tags['TileByteCounts' if tiled else 'StripByteCounts']
        return (offsets.valueoffset, list(offsets.value), counts.valueoffset, list(counts.value),
                tif.byteorder)


def patched(source, name, change):
    data = bytearray(open(source, 'rb').read())
    change(data, *chunk_tags(source))
    out = os.path.join(folder, name + '.tif')
    open(out, 'wb').write(bytes(data))


def put32(data, at, value, order):
    data[at:at + 4] = struct.pack(order + 'I', value)


edge = jpeg('ycbcr_tiles_edge', photo(150, 200, 3), 'jpeg', tile=64)
jpeg('ycbcr_tiles_exact', photo(128, 192, 3), 'jpeg', tile=64)
jpeg('rgb_tiles_edge', photo(100, 120, 3), 'jpeg:r', tile=32)
jpeg('grey_tiles_edge', photo(90, 150, 1), 'jpeg', tile=64)
jpeg('rgb_strips', photo(70, 90, 3), 'jpeg:r', rows=16)
jpeg('ycbcr_tiles_large', photo(1024, 1024, 3), 'jpeg', tile=256)


def cut(data, offsetsAt, offsets, countsAt, counts, order):
    put32(data, countsAt + 4 * 4, counts[4] // 3, order)


def past(data, offsetsAt, offsets, countsAt, counts, order):
    put32(data, offsetsAt + 4 * 2, len(data) + 4096, order)


def garbled(data, offsetsAt, offsets, countsAt, counts, order):
    """An end-of-image marker a third of the way into the tile's scan, then
    noise: the scan ends before its rows."""
    start = offsets[5] + counts[5] // 3
    data[start:start + 2] = b'\xff\xd9'
    for i in range(start + 2, offsets[5] + counts[5] - 2):
        data[i] = (i * 37) & 0xFF


patched(edge, 'ycbcr_tile_cut', cut)
patched(edge, 'ycbcr_tile_past_file', past)
patched(edge, 'ycbcr_tile_garbled', garbled)
