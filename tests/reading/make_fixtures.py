#!/usr/bin/python3
"""Writes the TIFF files the reading tests decode, into the folder given.

Most files come from tools no one here wrote: tifffile, Pillow and
ImageMagick write the base images, and tiffcp turns them into PackBits,
separate planes and the other byte order. A few layouts those tools do not
write (4-bit samples, four one-bit planes, two SHORT strip positions inside
the entry, 2 x 1 YCbCr, no RowsPerStrip) come from the small writer below;
libtiff decodes every file as the oracle, so the writer only has to be valid
TIFF.
"""
import os
import struct
import subprocess
import sys

import numpy as np
import tifffile
from PIL import Image

WIDTH, HEIGHT = 37, 23  # odd width: every DIB row has pad bytes


def pattern(height, width, channels=None, bits=8, seed=1):
    rng = np.random.default_rng(seed)
    shape = (height, width) if channels is None else (height, width, channels)
    top = (1 << bits) - 1
    data = rng.integers(0, top + 1, size=shape, dtype=np.uint32)
    # Runs as well as noise, so PackBits has repeats to code.
    data[: height // 3] = (np.arange(width) // 5 * 37 % (top + 1))[:, None] if channels else (
        np.arange(width) // 5 * 37 % (top + 1))
    return data.astype(np.uint16 if bits > 8 else np.uint8)


def palette(entries):
    rng = np.random.default_rng(7)
    return rng.integers(0, 65536, size=(3, entries), dtype=np.uint16)


# ---------------------------------------------------------------- own writer

def packbits(row):
    """PackBits of one row: repeats of three or more, literals between."""
    out = bytearray()
    i = 0
    while i < len(row):
        run = 1
        while i + run < len(row) and run < 128 and row[i + run] == row[i]:
            run += 1
        if run >= 3:
            out += bytes([257 - run, row[i]])
            i += run
            continue
        start = i
        while i < len(row) and i - start < 128:
            if i + 2 < len(row) and row[i] == row[i + 1] == row[i + 2]:
                break
            i += 1
        out += bytes([i - start - 1]) + row[start:i]
    return bytes(out)


def own_tiff(path, width, height, bits, samples, photometric, planes, order='<',
             rows_per_strip=None, strip_type=4, planar=1, colormap=None, extra=(),
             compression=1):
    """planes: list (one per plane) of lists of packed row bytes."""
    rps = rows_per_strip or height
    if compression == 32773:
        planes = [[packbits(row) for row in plane] for plane in planes]
    strips = []
    for plane in planes:
        for top in range(0, height, rps):
            strips.append(b''.join(plane[top:top + rps]))
    entries = []  # (tag, type, count, payload bytes)

    def short(tag, *values):
        entries.append((tag, 3, len(values), b''.join(struct.pack(order + 'H', v) for v in values)))

    def long(tag, *values):
        entries.append((tag, 4, len(values), b''.join(struct.pack(order + 'I', v) for v in values)))

    long(256, width)
    long(257, height)
    short(258, *([bits] * samples))
    short(259, compression)
    short(262, photometric)
    entries.append((273, strip_type, len(strips), None))
    short(277, samples)
    if rows_per_strip is not None:
        long(278, rows_per_strip)
    entries.append((279, strip_type, len(strips), None))
    short(284, planar)
    if colormap is not None:
        short(320, *[int(v) for v in colormap.reshape(-1)])
    for tag, values in extra:
        short(tag, *values)
    entries.sort(key=lambda e: e[0])

    # Layout: header, directory, values outside the entries, then the strips,
    # so that a file cut inside its strips keeps everything else.
    fmt = 'H' if strip_type == 3 else 'I'
    size = 2 if strip_type == 3 else 4
    header = 8
    ifd_size = 2 + 12 * len(entries) + 4

    def payload_of(tag, payload, positions):
        if tag == 273:
            return b''.join(struct.pack(order + fmt, p) for p in positions)
        if tag == 279:
            return b''.join(struct.pack(order + fmt, len(s)) for s in strips)
        return payload

    placeholder = [0] * len(strips)
    outside = 0
    for tag, typ, count, payload in entries:
        length = len(payload_of(tag, payload, placeholder))
        if length > 4:
            outside += length + (length & 1)
    data_start = header + ifd_size + outside
    positions = []
    blobs = bytearray()
    for s_ in strips:
        positions.append(data_start + len(blobs))
        blobs += s_
        if len(blobs) % 2:
            blobs += b'\0'
    if strip_type == 3:
        assert max(positions) < 65536

    out_entries = []
    extra_data = bytearray()
    for tag, typ, count, payload in entries:
        payload = payload_of(tag, payload, positions)
        if len(payload) <= 4:
            value = payload.ljust(4, b'\0')
        else:
            value = struct.pack(order + 'I', header + ifd_size + len(extra_data))
            extra_data += payload
            if len(extra_data) % 2:
                extra_data += b'\0'
        out_entries.append(struct.pack(order + 'HHI', tag, typ, count) + value)
    with open(path, 'wb') as f:
        f.write((b'II' if order == '<' else b'MM') + struct.pack(order + 'HI', 42, header))
        f.write(struct.pack(order + 'H', len(out_entries)) + b''.join(out_entries))
        f.write(struct.pack(order + 'I', 0))
        f.write(extra_data)
        f.write(blobs)


def packed_rows(data, bits):
    rows = []
    for row in data:
        if bits == 8:
            rows.append(row.astype(np.uint8).tobytes())
        else:
            per = 8 // bits
            padded = np.zeros(((len(row) + per - 1) // per) * per, np.uint8)
            padded[: len(row)] = row
            grouped = padded.reshape(-1, per)
            value = np.zeros(len(grouped), np.uint8)
            for i in range(per):
                value |= (grouped[:, i] << (8 - bits * (i + 1))).astype(np.uint8)
            rows.append(value.tobytes())
    return rows


def ycbcr_rows(height, width):
    rng = np.random.default_rng(5)
    rows = []
    units = (width + 1) // 2
    for _ in range(height):
        rows.append(rng.integers(0, 256, size=units * 4, dtype=np.uint8).tobytes())
    return rows


# ---------------------------------------------------------------- the files

def tiffcp(folder, source, target, *options):
    subprocess.run(['tiffcp', *options, os.path.join(folder, source), os.path.join(folder, target)],
                   check=True)


def make(folder):
    j = lambda name: os.path.join(folder, name)
    rgb = pattern(HEIGHT, WIDTH, 3)
    rgba = pattern(HEIGHT, WIDTH, 4, seed=2)
    rgb48 = pattern(HEIGHT, WIDTH, 3, bits=16, seed=3)
    grey = pattern(HEIGHT, WIDTH)
    grey16 = pattern(HEIGHT, WIDTH, bits=16, seed=4)
    bilevel = pattern(HEIGHT, WIDTH, bits=1, seed=6).astype(bool)

    # tifffile: the base images, several strips each (StripByteCounts SHORT).
    common = dict(rowsperstrip=5, metadata=None)
    tifffile.imwrite(j('tf-bilevel.tif'), bilevel, photometric='minisblack', **common)
    tifffile.imwrite(j('tf-bilevel-white.tif'), bilevel, photometric='miniswhite', **common)
    tifffile.imwrite(j('tf-grey8.tif'), grey, photometric='minisblack', **common)
    tifffile.imwrite(j('tf-grey8-white.tif'), grey, photometric='miniswhite', **common)
    tifffile.imwrite(j('tf-palette8.tif'), grey, photometric='palette', colormap=palette(256),
                     **common)
    tifffile.imwrite(j('tf-grey16.tif'), grey16, photometric='minisblack', **common)
    tifffile.imwrite(j('tf-grey16-be.tif'), grey16, photometric='minisblack', byteorder='>',
                     **common)
    tifffile.imwrite(j('tf-rgb24.tif'), rgb, photometric='rgb', **common)
    tifffile.imwrite(j('tf-rgb24-be.tif'), rgb, photometric='rgb', byteorder='>', **common)
    tifffile.imwrite(j('tf-rgba32.tif'), rgba, photometric='rgb', extrasamples=[2], **common)
    tifffile.imwrite(j('tf-rgb48.tif'), rgb48, photometric='rgb', **common)
    tifffile.imwrite(j('tf-rgb48-be.tif'), rgb48, photometric='rgb', byteorder='>', **common)
    tifffile.imwrite(j('tf-rgb24-planar.tif'), np.moveaxis(rgb, 2, 0), photometric='rgb',
                     planarconfig='separate', **common)

    # tiffcp: PackBits, separate planes, the other byte order, one strip.
    for base in ['bilevel', 'bilevel-white', 'grey8', 'grey8-white', 'palette8', 'grey16',
                 'rgb24', 'rgba32', 'rgb48']:
        tiffcp(folder, f'tf-{base}.tif', f'cp-{base}-packbits.tif', '-c', 'packbits', '-r', '4')
    tiffcp(folder, 'tf-grey16.tif', 'cp-grey16-packbits-be.tif', '-c', 'packbits', '-B')
    tiffcp(folder, 'tf-rgb48.tif', 'cp-rgb48-packbits-be.tif', '-c', 'packbits', '-B', '-r', '7')
    tifffile.imwrite(j('tf-rgb48-planar-be.tif'), np.moveaxis(rgb48, 2, 0), photometric='rgb',
                     planarconfig='separate', byteorder='>', **common)
    for base in ['rgb24', 'rgba32']:
        tiffcp(folder, f'tf-{base}.tif', f'cp-{base}-separate.tif', '-p', 'separate', '-r', '6')
        tiffcp(folder, f'tf-{base}.tif', f'cp-{base}-separate-packbits.tif', '-p', 'separate',
               '-c', 'packbits', '-r', '6')
    tiffcp(folder, 'tf-rgb24.tif', 'cp-rgb24-onestrip-be.tif', '-B', '-r', str(HEIGHT))
    tiffcp(folder, 'tf-rgba32.tif', 'cp-rgba32-be.tif', '-B', '-r', '3')
    tiffcp(folder, 'tf-grey8.tif', 'cp-grey8-none.tif', '-c', 'none', '-r', '2')

    # Pillow and ImageMagick as further writers.
    Image.fromarray(rgb, 'RGB').save(j('pil-rgb24.tif'))
    Image.fromarray(rgb, 'RGB').save(j('pil-rgb24-packbits.tif'), compression='packbits')
    Image.fromarray(rgba, 'RGBA').save(j('pil-rgba32.tif'))
    Image.fromarray(grey, 'L').save(j('pil-grey8.tif'))
    Image.fromarray(bilevel).save(j('pil-bilevel.tif'))
    Image.fromarray(grey, 'L').convert('P').save(j('pil-palette8.tif'))
    Image.fromarray(grey16.astype('<u2'), 'I;16').save(j('pil-grey16.tif'))
    Image.fromarray(rgb, 'RGB').save(j('source.png'))
    im = ['/usr/bin/convert', j('source.png')]
    subprocess.run(im + ['-compress', 'none', j('im-rgb24.tif')], check=True)
    subprocess.run(im + ['-compress', 'RLE', j('im-rgb24-packbits.tif')], check=True)
    subprocess.run(im + ['-colorspace', 'gray', '-depth', '4', '-compress', 'none',
                         j('im-grey4.tif')], check=True)
    subprocess.run(im + ['-endian', 'MSB', '-compress', 'none', j('im-rgb24-be.tif')], check=True)

    # The own writer: layouts the tools above do not write.
    grey4 = pattern(HEIGHT, WIDTH, bits=4, seed=8)
    own_tiff(j('own-grey4.tif'), WIDTH, HEIGHT, 4, 1, 1, [packed_rows(grey4, 4)],
             rows_per_strip=6)
    own_tiff(j('own-palette4-be.tif'), WIDTH, HEIGHT, 4, 1, 3, [packed_rows(grey4, 4)], '>',
             rows_per_strip=6, colormap=palette(16))
    own_tiff(j('own-grey4-white.tif'), WIDTH, HEIGHT, 4, 1, 0, [packed_rows(grey4, 4)],
             rows_per_strip=10)
    planes = [packed_rows(pattern(HEIGHT, WIDTH, bits=1, seed=10 + p), 1) for p in range(4)]
    own_tiff(j('own-planes4x1.tif'), WIDTH, HEIGHT, 1, 4, 1, planes, rows_per_strip=6, planar=2,
             extra=[(338, (0, 0, 0))])
    own_tiff(j('own-planes4x1-be.tif'), WIDTH, HEIGHT, 1, 4, 1, planes, '>', rows_per_strip=9,
             planar=2, extra=[(338, (0, 0, 0))])
    grey_rows = packed_rows(grey, 8)
    for order, tag in (('<', 'le'), ('>', 'be')):
        # Two strips: both SHORT positions stand inside the entry.
        own_tiff(j(f'own-short2-{tag}.tif'), WIDTH, HEIGHT, 8, 1, 1, [grey_rows], order,
                 rows_per_strip=12, strip_type=3)
        own_tiff(j(f'own-short5-{tag}.tif'), WIDTH, HEIGHT, 8, 1, 1, [grey_rows], order,
                 rows_per_strip=5, strip_type=3)
        own_tiff(j(f'own-short1-{tag}.tif'), WIDTH, HEIGHT, 8, 1, 1, [grey_rows], order,
                 rows_per_strip=HEIGHT, strip_type=3)
    # PackBits with the directory before the strips, so that a cut file keeps it.
    own_tiff(j('own-rgb24-packbits.tif'), WIDTH, HEIGHT, 8, 3, 2, [[r.tobytes() for r in rgb]],
             rows_per_strip=5, compression=32773)
    own_tiff(j('own-rgba32-packbits.tif'), WIDTH, HEIGHT, 8, 4, 2, [[r.tobytes() for r in rgba]],
             rows_per_strip=5, compression=32773, extra=[(338, (2,))])
    own_tiff(j('own-bilevel-packbits.tif'), WIDTH, HEIGHT, 1, 1, 0,
             [packed_rows(bilevel.astype(np.uint8), 1)], rows_per_strip=5, compression=32773)
    own_tiff(j('own-bilevel.tif'), WIDTH, HEIGHT, 1, 1, 1,
             [packed_rows(bilevel.astype(np.uint8), 1)], rows_per_strip=5)
    own_tiff(j('own-bilevel-white-be.tif'), WIDTH, HEIGHT, 1, 1, 0,
             [packed_rows(bilevel.astype(np.uint8), 1)], '>', rows_per_strip=7)
    # No RowsPerStrip at all: one strip of every row.
    own_tiff(j('own-norps.tif'), WIDTH, HEIGHT, 8, 1, 1, [grey_rows], rows_per_strip=None)
    for width in (WIDTH, 36):
        own_tiff(j(f'own-ycbcr-{width}.tif'), width, HEIGHT, 8, 3, 6, [ycbcr_rows(HEIGHT, width)],
                 rows_per_strip=4, extra=[(530, (2, 1))])
    own_tiff(j('own-ycbcr-packbits.tif'), WIDTH, HEIGHT, 8, 3, 6, [ycbcr_rows(HEIGHT, WIDTH)],
             rows_per_strip=6, extra=[(530, (2, 1))], compression=32773)


if __name__ == '__main__':
    make(sys.argv[1])
