#!/usr/bin/python3
"""Writes the files of the PackBits stream tests into the folder given.

Each strip is packed as one PackBits stream, as some writers pack it: runs
run on across the ends of rows. tifffile decodes every file back to the
pixels it was made from, or the script fails. Beside each file X.tif lies
X-rowrule.tif, uncompressed: the rows a reader gets that unpacks each row on
its own from the file, cutting a run at the row's end and going on at the
next byte. Pillow (through libtiff) writes PackBits of its own too.
"""
import os
import struct
import sys

import numpy as np
import tifffile
from PIL import Image


def pack(data):
    """One PackBits stream for all of data: repeats of three or more, the rest
    as literals of up to 128 bytes."""
    out, i, n = bytearray(), 0, len(data)
    while i < n:
        run = 1
        while i + run < n and run < 128 and data[i + run] == data[i]:
            run += 1
        if run >= 3:
            out += struct.pack('b', 1 - run) + data[i:i + 1]
            i += run
            continue
        start = i
        while i < n and i - start < 128:
            if i + 2 < n and data[i] == data[i + 1] == data[i + 2]:
                break
            i += 1
        out += struct.pack('b', i - start - 1) + data[start:i]
    return bytes(out)


def row_rule(file_bytes, offsets, rows_per_strip, height, row_bytes):
    """Rows as a reader gets them that unpacks each row from the file alone,
    up to the first that runs off the end of the file."""
    rows = []
    for r in range(height):
        if r % rows_per_strip == 0:
            at = offsets[r // rows_per_strip]
        row = bytearray()
        while len(row) < row_bytes:
            if at >= len(file_bytes):
                return b''.join(rows)
            header = struct.unpack_from('b', file_bytes, at)[0]
            at += 1
            left = row_bytes - len(row)
            if header == -128:
                continue
            if header >= 0:
                take = min(header + 1, left)
                row += file_bytes[at:at + take]
                at += take
            else:
                row += file_bytes[at:at + 1] * min(1 - header, left)
                at += 1
        rows.append(bytes(row))
    return b''.join(rows)


def tiff(path, order, entries, strips):
    """A classic TIFF: the strips first, then the directory and its values."""
    e = '<' if order == 'II' else '>'
    data = bytearray(order.encode() + struct.pack(e + 'HI', 42, 0))
    offsets = []
    for strip in strips:
        offsets.append(len(data))
        data += strip
        if len(data) % 2:
            data += b'\0'
    entries = entries + [(273, 4, offsets), (279, 4, [len(s) for s in strips])]
    entries.sort(key=lambda x: x[0])
    directory = len(data)
    outside_at = directory + 2 + 12 * len(entries) + 4
    body, outside = struct.pack(e + 'H', len(entries)), bytearray()
    for tag, typ, values in entries:
        raw = struct.pack(e + {3: 'H', 4: 'I'}[typ] * len(values), *values)
        if len(raw) <= 4:
            body += struct.pack(e + 'HHI', tag, typ, len(values)) + raw.ljust(4, b'\0')
        else:
            body += struct.pack(e + 'HHII', tag, typ, len(values), outside_at + len(outside))
            outside += raw
    struct.pack_into(e + 'I', data, 4, directory)
    data += body + b'\0\0\0\0' + outside
    with open(path, 'wb') as f:
        f.write(data)
    return bytes(data), offsets


def pixels(height, row_bytes, seed):
    """Bytes with runs of every length, many of them across the rows' ends,
    and stretches of noise between them."""
    rng = np.random.default_rng(seed)
    out = bytearray()
    total = height * row_bytes
    while len(out) < total:
        if rng.random() < 0.5:
            out += bytes([int(rng.integers(256))]) * int(rng.integers(3, 300))
        else:
            out += rng.integers(0, 256, int(rng.integers(1, 200)), dtype=np.uint8).tobytes()
    return bytes(out[:total])


# name, byte order, photometric, bits, samples, width, height, rows per strip
CASES = [
    ('grey8', 'II', 1, 8, 1, 37, 23, 8),
    ('grey8-be-one-strip', 'MM', 1, 8, 1, 37, 23, 23),
    ('rgb24', 'II', 2, 8, 3, 29, 17, 6),
    ('rgb24-be', 'MM', 2, 8, 3, 29, 17, 5),
    ('bilevel', 'II', 0, 1, 1, 70, 40, 13),
    ('bilevel-be', 'MM', 1, 1, 1, 300, 9, 4),
    ('grey16-be', 'MM', 1, 16, 1, 21, 15, 4),
    ('grey16', 'II', 1, 16, 1, 21, 15, 6),
    ('rgba32', 'II', 2, 8, 4, 19, 14, 5),
    ('rgba32-be', 'MM', 2, 8, 4, 19, 14, 14),
]


def write_case(folder, name, order, photometric, bits, samples, width, height, rps, seed):
    row_bytes = (width * bits * samples + 7) // 8
    image = pixels(height, row_bytes, seed)
    entries = [(256, 4, [width]), (257, 4, [height]), (258, 3, [bits] * samples),
               (259, 3, [32773]), (262, 3, [photometric]), (277, 3, [samples]),
               (278, 4, [rps])]
    if samples == 4:
        entries.append((338, 3, [2]))
    strips = [pack(image[s * row_bytes:(s + rps) * row_bytes]) for s in range(0, height, rps)]
    path = os.path.join(folder, 'pb-' + name + '.tif')
    file_bytes, offsets = tiff(path, order, entries, strips)

    decoded = tifffile.imread(path)
    if bits == 1:
        # The bits past the width are no pixel.
        rows = np.frombuffer(image, np.uint8).reshape(height, row_bytes)
        same = (np.unpackbits(rows, axis=1)[:, :width] == decoded).all()
    else:
        dtype = np.dtype(('<' if order == 'II' else '>') + ('u2' if bits == 16 else 'u1'))
        same = decoded.astype(dtype).tobytes() == image
    if not same:
        raise SystemExit(name + ': tifffile decodes other pixels')

    # The rows the row rule gives whole; a file of fewer rows than the image
    # says that the rule ran off the end of the file.
    rowrule = row_rule(file_bytes, offsets, rps, height, row_bytes)
    whole = len(rowrule) // row_bytes
    plain = [e for e in entries if e[0] not in (257, 259)] + [(257, 4, [whole]), (259, 3, [1])]
    tiff(os.path.join(folder, 'pb-' + name + '-rowrule.tif'), order, plain,
         [rowrule[s * row_bytes:(s + rps) * row_bytes] for s in range(0, whole, rps)])


def main():
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    for seed, case in enumerate(CASES):
        write_case(folder, *case, seed=seed)
    rng = np.random.default_rng(99)
    grey = np.repeat(rng.integers(0, 256, (31, 9), dtype=np.uint8), 5, axis=1)[:, :41]
    Image.fromarray(grey).save(os.path.join(folder, 'pil-grey8-packbits.tif'),
                               compression='packbits')
    rgb = np.repeat(rng.integers(0, 256, (23, 8, 3), dtype=np.uint8), 4, axis=1)[:, :27]
    Image.fromarray(rgb).save(os.path.join(folder, 'pil-rgb24-packbits.tif'),
                              compression='packbits')


if __name__ == '__main__':
    main()
