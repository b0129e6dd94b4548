#!/usr/bin/python3
"""Writes the files of the cost tests into the folder given: images whose
directories promise far more than the file holds or the image shows.

The files are packed by hand (little-endian classic TIFF, the chunks first,
then the directory); tiffcp codes the LZW strips and zlib the Deflate tiles.
Beside each file that libtiff cannot read as it stands lies what it can: the
same strips with their byte counts, or the image's pixels uncompressed.
"""
import os
import struct
import subprocess
import sys
import zlib

import numpy as np

FORMATS = {3: 'H', 4: 'I'}


def tiff(path, entries, chunks):
    """entries: (tag, type, values); values may be a function of the chunks'
    positions."""
    data = bytearray(b'II*\0\0\0\0\0')
    positions = []
    for chunk in chunks:
        positions.append(len(data))
        data += chunk
        if len(data) % 2:
            data += b'\0'
    entries = [(tag, typ, list(values(positions) if callable(values) else values))
               for tag, typ, values in sorted(entries, key=lambda e: e[0])]
    directory = len(data)
    outside_at = directory + 2 + 12 * len(entries) + 4
    body, outside = struct.pack('<H', len(entries)), bytearray()
    for tag, typ, values in entries:
        raw = struct.pack('<' + FORMATS[typ] * len(values), *values)
        if len(raw) <= 4:
            body += struct.pack('<HHI', tag, typ, len(values)) + raw.ljust(4, b'\0')
        else:
            body += struct.pack('<HHII', tag, typ, len(values), outside_at + len(outside))
            outside += raw
    struct.pack_into('<I', data, 4, directory)
    with open(path, 'wb') as f:
        f.write(data + body + b'\0\0\0\0' + outside)


def grey(width, height, samples=1):
    return [(256, 4, [width]), (257, 4, [height]), (258, 3, [8] * samples), (277, 3, [samples])]


def strips_of(path):
    """The stored strips of a file tiffcp wrote, in strip order."""
    data = open(path, 'rb').read()
    (directory,) = struct.unpack_from('<I', data, 4)
    (count,) = struct.unpack_from('<H', data, directory)
    arrays = {}
    for i in range(count):
        at = directory + 2 + 12 * i
        tag, typ, n, field = struct.unpack_from('<HHII', data, at)
        if tag in (273, 279):
            size = {3: 2, 4: 4}[typ]
            where = at + 8 if n * size <= 4 else field
            arrays[tag] = struct.unpack_from('<' + FORMATS[typ] * n, data, where)
    return [data[o:o + n] for o, n in zip(arrays[273], arrays[279])]


def lzw_strips_without_counts(j):
    """1500 one-row LZW strips and no StripByteCounts: stored in row order,
    and in the reverse order, so that a strip's end is the next position
    above its own, not the next entry of the array."""
    side = 1500
    pixels = np.random.default_rng(3).integers(0, 256, size=(side, side), dtype=np.uint8)
    tiff(j('plain-1500.tif'), grey(side, side) + [(259, 3, [1]), (262, 3, [1]), (278, 4, [side]),
         (273, 4, lambda at: at), (279, 4, [side * side])], [pixels.tobytes()])
    subprocess.run(['tiffcp', '-c', 'lzw', '-r', '1', j('plain-1500.tif'), j('lzw-1500-counted.tif')],
                   check=True)
    strips = strips_of(j('lzw-1500-counted.tif'))
    for name, order in (('lzw-1500-no-counts.tif', list(range(side))),
                        ('lzw-1500-no-counts-reversed.tif', list(range(side))[::-1])):
        def offsets(at, order=order):
            placed = [0] * side
            for k, strip in enumerate(order):
                placed[strip] = at[k]
            return placed
        tiff(j(name), grey(side, side) + [(259, 3, [5]), (262, 3, [1]), (278, 4, [1]),
             (273, 4, offsets)], [strips[i] for i in order])


def deflate_tiles_of_one_row(j):
    """One 262,144-pixel row in 64 Deflate tiles of 4096 x 4096. In the
    first file each tile is whole (its row, then zeros; libtiff reads it);
    in the second each tile's stream ends after the row the image shows."""
    side, tiles = 4096, 64
    rows = [bytes(((x * 7 + t * 31) // 3) & 0xFF for x in range(side)) for t in range(tiles)]
    # The zeros below the row: one raw deflate tail, shared by every tile;
    # a full flush ends each row's blocks on a byte, so the two join.
    rest = side * side - side
    coder = zlib.compressobj(9, zlib.DEFLATED, -15)
    tail = coder.compress(bytes(rest)) + coder.flush()
    whole, short = [], []
    for row in rows:
        coder = zlib.compressobj(9, zlib.DEFLATED, -15)
        head = coder.compress(row) + coder.flush(zlib.Z_FULL_FLUSH)
        check = zlib.adler32(row)
        low, high = check & 0xFFFF, check >> 16
        high = (high + rest % 65521 * low) % 65521
        whole.append(b'\x78\xda' + head + tail + struct.pack('>I', high << 16 | low))
        short.append(zlib.compress(row, 9))
    for name, chunks in (('deflate-row-whole-tiles.tif', whole), ('deflate-row-short-tiles.tif', short)):
        tiff(j(name), grey(side * tiles, 1) + [(259, 3, [8]), (262, 3, [1]), (322, 3, [side]),
             (323, 3, [side]), (324, 4, lambda at: at), (325, 4, [len(c) for c in chunks])], chunks)
    tiff(j('deflate-row-expected.tif'), grey(side * tiles, 1) + [(259, 3, [1]), (262, 3, [1]),
         (278, 4, [1]), (273, 4, lambda at: at), (279, 4, [side * tiles])], [b''.join(rows)])


def lzw_strips_of_one_entry(j):
    """1 x 2,000,000 in one-row LZW strips, of which the file places one:
    its single row is 0x80 (clear, 0x80, end of information)."""
    codes, bits, held, coded = [256, 0x80, 257], 0, 0, bytearray()
    for code in codes:
        bits, held = bits << 9 | code, held + 9
        while held >= 8:
            coded.append(bits >> (held - 8) & 0xFF)
            held -= 8
    if held:
        coded.append(bits << (8 - held) & 0xFF)
    tiff(j('lzw-tall-one-entry.tif'), grey(1, 2000000) + [(259, 3, [5]), (262, 3, [1]),
         (278, 4, [1]), (273, 4, lambda at: at), (279, 4, [len(coded)])], [bytes(coded)])


def lzw_literals(data):
    """data as LZW codes of single bytes, a clear code every 250 of them so
    that the code width stays at 9 bits."""
    codes = [256]
    for i, byte in enumerate(data):
        if i and i % 250 == 0:
            codes.append(256)
        codes.append(byte)
    codes.append(257)
    bits, held, coded = 0, 0, bytearray()
    for code in codes:
        bits, held = bits << 9 | code, held + 9
        while held >= 8:
            coded.append(bits >> (held - 8) & 0xFF)
            held -= 8
    if held:
        coded.append(bits << (8 - held) & 0xFF)
    return bytes(coded)


def ycbcr(width, height):
    return [(256, 4, [width]), (257, 4, [height]), (258, 3, [8, 8, 8]), (259, 3, [5]),
            (262, 3, [6]), (277, 3, [3]), (284, 3, [1]), (530, 3, [2, 1])]


def ycbcr_lzw_few_chunks(j):
    """2:1 YCbCr in LZW: 19 x 100,000 in strips of 4 rows of which the file
    places 2, and 19 x 65,536 in 65,520 x 16 tiles of which it places one,
    whose data gives two units. Beside each, the strips of the same picture
    with zero bytes wherever the damaged file has no data: every strip is
    there, the zero ones sharing one stored strip."""
    width, units = 19, 10
    rng = np.random.default_rng(12)
    placed = [rng.integers(0, 256, size=units * 4 * 4, dtype=np.uint8).tobytes() for _ in range(2)]
    zero = lzw_literals(bytes(units * 4 * 4))
    height = 100000
    coded = [lzw_literals(strip) for strip in placed]
    tiff(j('ycbcr-lzw-two-strips.tif'), ycbcr(width, height) + [(278, 4, [4]),
         (273, 4, lambda at: at), (279, 4, [len(c) for c in coded])], coded)
    strips = height // 4
    tiff(j('ycbcr-lzw-two-strips-zeros.tif'), ycbcr(width, height) + [(278, 4, [4]),
         (273, 4, lambda at: at[:2] + [at[2]] * (strips - 2)),
         (279, 4, [len(coded[0]), len(coded[1])] + [len(zero)] * (strips - 2))], coded + [zero])

    height, tile = 65536, 65520
    given = rng.integers(0, 256, size=8, dtype=np.uint8).tobytes()
    tiff(j('ycbcr-lzw-wide-tiles.tif'), ycbcr(width, height) + [(322, 4, [tile]), (323, 3, [16]),
         (324, 4, lambda at: at), (325, 4, [len(lzw_literals(given))])], [lzw_literals(given)])
    first = lzw_literals(given + bytes(units * 16 * 4 - len(given)))
    zero = lzw_literals(bytes(units * 16 * 4))
    strips = height // 16
    tiff(j('ycbcr-lzw-wide-tiles-zeros.tif'), ycbcr(width, height) + [(278, 4, [16]),
         (273, 4, lambda at: at[:1] + [at[1]] * (strips - 1)),
         (279, 4, [len(first)] + [len(zero)] * (strips - 1))], [first, zero])


def deflate_tiles_wider_than_the_image(j):
    """19 x 262,144 grey in Deflate tiles of 1,048,576 x 16 (16 MB each),
    of which the file places two: the first whole, the second cut short.
    The picture: the first tile's 16 rows, then zeros."""
    width, height, tile, rows = 19, 262144, 1 << 20, 16
    shown = np.array([[(x * 13 + y * 7 + 1) & 0xFF for x in range(width)] for y in range(rows)],
                     np.uint8)
    whole = np.zeros((rows, tile), np.uint8)
    whole[:, :width] = shown
    first = zlib.compress(whole.tobytes(), 9)
    cut = zlib.compress(whole.tobytes(), 9)[:len(first) // 2]
    tiff(j('deflate-wide-tiles.tif'), grey(width, height) + [(259, 3, [8]), (262, 3, [1]),
         (322, 4, [tile]), (323, 3, [rows]), (324, 4, lambda at: at),
         (325, 4, [len(first), len(cut)])], [first, cut])
    strips = height // rows
    tiff(j('deflate-wide-tiles-expected.tif'), grey(width, height) + [(259, 3, [1]), (262, 3, [1]),
         (278, 4, [rows]), (273, 4, lambda at: at[:1] + [at[1]] * (strips - 1)),
         (279, 4, [width * rows] * strips)], [shown.tobytes(), bytes(width * rows)])


def short_tiles_wider_than_the_image(j):
    """19 x 262,144 grey in uncompressed tiles of 1,048,576 x 16, all 16,384
    placed, each holding only the first row's 19 bytes (every tile the same
    bytes). The picture: that row atop every 16 rows of zeros."""
    width, height, tile, rows = 19, 262144, 1 << 20, 16
    row = bytes((x * 11 + 5) & 0xFF for x in range(width))
    tiles = height // rows
    tiff(j('plain-short-wide-tiles.tif'), grey(width, height) + [(259, 3, [1]), (262, 3, [1]),
         (322, 4, [tile]), (323, 3, [rows]), (324, 4, lambda at: at * tiles),
         (325, 4, [width] * tiles)], [row])
    tiff(j('plain-short-wide-tiles-expected.tif'), grey(width, height) + [(259, 3, [1]),
         (262, 3, [1]), (278, 4, [rows]), (273, 4, lambda at: at * tiles),
         (279, 4, [width * rows] * tiles)], [row + bytes(width * (rows - 1))])


def undefined_sample_format(j):
    """SampleFormat 4 (undefined data) in tiles and in strips: 8-bit RGB in
    LZW, 8-bit grey uncompressed."""
    width, height, side = 37, 23, 16
    rng = np.random.default_rng(9)
    for name, samples, compression in (('rgb-lzw', 3, 'lzw'), ('grey', 1, 'none')):
        pixels = rng.integers(0, 256, size=(height, width, samples), dtype=np.uint8)
        common = grey(width, height, samples) + [(259, 3, [1]), (262, 3, [2 if samples == 3 else 1]),
                                                 (284, 3, [1]), (339, 3, [4] * samples)]
        tiles = []
        for y in range(0, height, side):
            for x in range(0, width, side):
                tile = np.zeros((side, side, samples), np.uint8)
                part = pixels[y:y + side, x:x + side]
                tile[:part.shape[0], :part.shape[1]] = part
                tiles.append(tile.tobytes())
        strips = [pixels[y:y + 8].tobytes() for y in range(0, height, 8)]
        layouts = (('tiles', tiles, [(322, 3, [side]), (323, 3, [side]), (324, 4, lambda at: at),
                                     (325, 4, [len(t) for t in tiles])]),
                   ('strips', strips, [(278, 3, [8]), (273, 4, lambda at: at),
                                       (279, 4, [len(s) for s in strips])]))
        for kind, chunks, arrays in layouts:
            plain = j(f'format4-{name}-{kind}-plain.tif')
            tiff(plain, common + arrays, chunks)
            subprocess.run(['tiffcp', '-c', compression, plain, j(f'format4-{name}-{kind}.tif')],
                           check=True)


def values_past_the_end(source, target, tag):
    """source with the values of tag's entry (which lie outside the entry)
    pointed past the end of the file: the directory can be read only up to
    that entry."""
    data = bytearray(open(source, 'rb').read())
    (directory,) = struct.unpack_from('<I', data, 4)
    (count,) = struct.unpack_from('<H', data, directory)
    for i in range(count):
        at = directory + 2 + 12 * i
        if struct.unpack_from('<H', data, at)[0] == tag:
            struct.pack_into('<I', data, at + 8, len(data) + 4096)
            break
    else:
        raise SystemExit(f'{source}: no tag {tag}')
    with open(target, 'wb') as f:
        f.write(data)


def undefined_samples_read_in_part(j):
    """The undefined-sample files with a directory that can be read only up
    to its byte counts (which come before SampleFormat), and RGBA ones whose
    four SampleFormat values lie past the end of the file."""
    for name in ('rgb-lzw-tiles', 'grey-tiles', 'grey-strips'):
        values_past_the_end(j(f'format4-{name}.tif'), j(f'format4-{name}-counts-gone.tif'),
                            325 if 'tiles' in name else 279)
    width, height, side = 37, 23, 16
    pixels = np.random.default_rng(10).integers(0, 256, size=(height, width, 4), dtype=np.uint8)
    common = grey(width, height, 4) + [(259, 3, [1]), (262, 3, [2]), (284, 3, [1]), (338, 3, [2]),
                                       (339, 3, [4] * 4)]
    tiles = []
    for y in range(0, height, side):
        for x in range(0, width, side):
            tile = np.zeros((side, side, 4), np.uint8)
            part = pixels[y:y + side, x:x + side]
            tile[:part.shape[0], :part.shape[1]] = part
            tiles.append(tile.tobytes())
    strips = [pixels[y:y + 8].tobytes() for y in range(0, height, 8)]
    for kind, chunks, arrays in (
            ('tiles', tiles, [(322, 3, [side]), (323, 3, [side]), (324, 4, lambda at: at),
                              (325, 4, [len(t) for t in tiles])]),
            ('strips', strips, [(278, 3, [8]), (273, 4, lambda at: at),
                                (279, 4, [len(s) for s in strips])])):
        whole = j(f'format4-rgba-{kind}.tif')
        tiff(whole, common + arrays, chunks)
        values_past_the_end(whole, j(f'format4-rgba-{kind}-format-gone.tif'), 339)


def cmyk_with_many_extra_samples(j):
    """8-bit CMYK claiming 4,000 samples a pixel (3,996 extra) on 2400 x 50,
    one LZW strip whose data gives the first pixel's eight samples and ends:
    the rest is what no data gives. The oracle holds the same picture in four
    samples, uncompressed and whole."""
    width, height, spp = 2400, 50, 4000
    coded = lzw_literals(bytes([10, 200, 30, 40, 1, 2, 3, 4]))
    tiff(j('cmyk-many-extra-samples.tif'),
         [(256, 4, [width]), (257, 4, [height]), (258, 3, [8] * spp), (277, 3, [spp]),
          (259, 3, [5]), (262, 3, [5]), (278, 4, [height]), (338, 3, [0] * (spp - 4)),
          (273, 4, lambda at: at), (279, 4, [len(coded)])], [coded])
    pixels = bytearray(width * height * 4)
    pixels[0:4] = bytes([10, 200, 30, 40])
    tiff(j('cmyk-many-extra-samples-expected.tif'),
         [(256, 4, [width]), (257, 4, [height]), (258, 3, [8] * 4), (277, 3, [4]),
          (259, 3, [1]), (262, 3, [5]), (278, 4, [height]), (273, 4, lambda at: at),
          (279, 4, [len(pixels)])], [bytes(pixels)])


def main(folder):
    os.makedirs(folder, exist_ok=True)
    j = lambda name: os.path.join(folder, name)
    lzw_strips_without_counts(j)
    deflate_tiles_of_one_row(j)
    lzw_strips_of_one_entry(j)
    ycbcr_lzw_few_chunks(j)
    deflate_tiles_wider_than_the_image(j)
    short_tiles_wider_than_the_image(j)
    undefined_sample_format(j)
    undefined_samples_read_in_part(j)
    cmyk_with_many_extra_samples(j)


if __name__ == '__main__':
    main(sys.argv[1])
