#!/usr/bin/python3
"""Writes old-style JPEG TIFF files (compression 6) into the folder given.

Pillow writes the JPEG datastreams; the few lines below lay them out in the
shapes such files have: a whole interchange-format stream, its markers before
strips that carry the coded data (restart markers between them), or only the
tables in JPEGQTables / JPEGDCTables / JPEGACTables with coded strips or tiles.
A stream with restart intervals is made of separately coded pieces of one
picture with the same tables: each piece's coded data is what the interval's
would be, since a restart resets what coding carries from one MCU to the next.
Damaged files are sound files with a few bytes changed. libtiff decodes every
sound file as the oracle.
"""
import io
import struct
import sys

import numpy as np
from PIL import Image

QUALITY = 80
SAMPLING = {(1, 1): 0, (2, 1): 1, (2, 2): 2}


def picture(height, width, seed, grey=False):
    rng = np.random.default_rng(seed)
    y, x = np.mgrid[0:height, 0:width]
    base = np.stack([(x * 255 // max(width - 1, 1)), (y * 255 // max(height - 1, 1)),
                     ((x + y) * 3) % 256], axis=-1)
    noise = rng.integers(-40, 41, size=base.shape)
    data = np.clip(base + noise, 0, 255).astype(np.uint8)
    return data[:, :, 1] if grey else data


def encode(pixels, sampling):
    image = Image.fromarray(pixels, 'L' if pixels.ndim == 2 else 'RGB')
    out = io.BytesIO()
    if pixels.ndim == 2:
        image.save(out, 'JPEG', quality=QUALITY)
    else:
        image.save(out, 'JPEG', quality=QUALITY, subsampling=SAMPLING[sampling])
    return out.getvalue()


def segments(stream):
    """The marker segments before the coded data, and the coded data."""
    at, found = 2, []
    while True:
        marker = stream[at + 1]
        (length,) = struct.unpack_from('>H', stream, at + 2)
        found.append((marker, stream[at:at + 2 + length]))
        at += 2 + length
        if marker == 0xDA:
            break
    assert stream[-2:] == b'\xff\xd9'
    return found, stream[at:-2]


def pieces(pixels, sampling, rows):
    """Coded data of every band of rows rows, each coded on its own."""
    return [segments(encode(pixels[top:top + rows], sampling))[1]
            for top in range(0, pixels.shape[0], rows)]


def header_of(pixels, sampling, restart=0, keep=(0xDB, 0xC4, 0xC0, 0xDA)):
    """SOI, the segments kept, and a restart interval, for the whole picture."""
    found, _ = segments(encode(pixels, sampling))
    out = b'\xff\xd8'
    for marker, segment in found:
        if marker == 0xDA and restart:
            out += b'\xff\xdd' + struct.pack('>HH', 4, restart)
        if marker in keep:
            out += segment
    return out


def rst(n):
    return bytes([0xFF, 0xD0 + n % 8])


def mcus_across(width, sampling):
    return -(-width // (8 * sampling[0]))


def tables_of(pixels, sampling):
    """The quantisation, DC and AC tables as the table tags hold them, and
    each component's selectors, from the datastream's segments."""
    found, _ = segments(encode(pixels, sampling))
    quant, dc, ac = {}, {}, {}
    for marker, segment in found:
        body = segment[4:]
        if marker == 0xDB:
            while body:
                assert body[0] >> 4 == 0
                quant[body[0] & 15] = body[1:65]
                body = body[65:]
        elif marker == 0xC4:
            while body:
                count = sum(body[1:17])
                table = body[1:17 + count]
                (ac if body[0] >> 4 else dc)[body[0] & 15] = table
                body = body[17 + count:]
        elif marker == 0xC0:
            comps = [body[6 + 3 * i:9 + 3 * i] for i in range(body[5])]
            qsel = [c[2] for c in comps]
        elif marker == 0xDA:
            hsel = [body[2 + 2 * i] for i in range(body[0])]
    return ([quant[q] for q in qsel], [dc[h >> 4] for h in hsel], [ac[h & 15] for h in hsel])


class Tiff:
    """A one-directory classic TIFF: entries and the data blocks they point at."""

    TYPES = {3: 'H', 4: 'I', 5: 'II'}

    def __init__(self, order='<'):
        self.order = order
        self.data = bytearray(b'II*\x00' if order == '<' else b'MM\x00*') + b'\0\0\0\0'
        self.entries = {}

    def blob(self, content):
        if len(self.data) % 2:
            self.data += b'\0'
        at = len(self.data)
        self.data += content
        return at

    def tag(self, tag, type_, values):
        self.entries[tag] = (type_, list(values))

    def write(self, path):
        packed = []
        for tag in sorted(self.entries):
            type_, values = self.entries[tag]
            count = len(values) // 2 if type_ == 5 else len(values)
            raw = struct.pack(self.order + self.TYPES[type_][-1] * len(values), *values)
            if len(raw) <= 4:
                field = raw.ljust(4, b'\0')
            else:
                field = struct.pack(self.order + 'I', self.blob(raw))
            packed.append(struct.pack(self.order + 'HHI', tag, type_, count) + field)
        ifd = self.blob(struct.pack(self.order + 'H', len(packed)) + b''.join(packed) + b'\0\0\0\0')
        struct.pack_into(self.order + 'I', self.data, 4, ifd)
        open(path, 'wb').write(self.data)


def base_tags(tiff, width, height, grey=False, samples=True, subsampling=None):
    tiff.tag(256, 4, [width])
    tiff.tag(257, 4, [height])
    tiff.tag(258, 3, [8] if grey else [8, 8, 8])
    tiff.tag(259, 3, [6])
    tiff.tag(262, 3, [1 if grey else 6])
    if samples:
        tiff.tag(277, 3, [1 if grey else 3])
    tiff.tag(284, 3, [1])
    tiff.tag(512, 3, [1])
    if subsampling:
        tiff.tag(530, 3, list(subsampling))


def strips(tiff, chunks, rows_per_strip):
    offsets = [tiff.blob(c) for c in chunks]
    tiff.tag(273, 4, offsets)
    tiff.tag(278, 4, [rows_per_strip])
    tiff.tag(279, 4, [len(c) for c in chunks])


def table_tags(tiff, tables):
    for tag, listed in zip((519, 520, 521), tables):
        where = {}
        for table in listed:
            if table not in where:
                where[table] = tiff.blob(table)
        tiff.tag(tag, 4, [where[t] for t in listed])


def whole_stream(path, width, height, sampling, grey=False, order='<', seed=1):
    """One strip that is the interchange-format stream, which both name."""
    pixels = picture(height, width, seed, grey)
    stream = encode(pixels, sampling)
    tiff = Tiff(order)
    base_tags(tiff, width, height, grey, subsampling=None if grey else sampling)
    at = tiff.blob(stream)
    tiff.tag(273, 4, [at])
    tiff.tag(278, 4, [height])
    tiff.tag(279, 4, [len(stream)])
    tiff.tag(513, 4, [at])
    tiff.tag(514, 4, [len(stream)])
    tiff.write(path)


def interchange_strips(path, width, height, sampling, strip_mcu_rows, interval_mcu_rows,
                       order='<', rst_first=False, scan_in_strip=False, rationals=None,
                       tag_sampling=None, markers=True, seed=2):
    """The stream's markers at JPEGInterchangeFormat, its coded data in strips
    of strip_mcu_rows MCU rows, restart intervals of interval_mcu_rows, the
    restart markers ending each interval (or, rst_first, starting the next
    strip)."""
    pixels = picture(height, width, seed)
    mcu_rows = 8 * sampling[1]
    interval = mcus_across(width, sampling) * interval_mcu_rows
    keep = (0xDB, 0xC4, 0xC0) if scan_in_strip else (0xDB, 0xC4, 0xC0, 0xDA)
    header = header_of(pixels, sampling, 0 if rst_first else interval, keep)
    parts = pieces(pixels, sampling, mcu_rows * interval_mcu_rows)
    per_strip = strip_mcu_rows // interval_mcu_rows
    chunks, n = [], 0
    for first in range(0, len(parts), per_strip):
        chunk = b''
        for i, part in enumerate(parts[first:first + per_strip]):
            last = first + i == len(parts) - 1
            if not markers:
                chunk += part
            elif rst_first:
                chunk += (rst(n - 1) if i == 0 and n else b'') + part
            else:
                chunk += part + (b'' if last else rst(n))
            n += 1
        chunks.append(chunk)
    chunks[-1] += b'\xff\xd9'
    if scan_in_strip:
        scan = [s for m, s in segments(encode(pixels, sampling))[0] if m == 0xDA][0]
        chunks[0] = scan + chunks[0]
    tiff = Tiff(order)
    base_tags(tiff, width, height, subsampling=tag_sampling or sampling)
    jif = tiff.blob(header)
    tiff.tag(513, 4, [jif])
    tiff.tag(514, 4, [len(header)])
    strips(tiff, chunks, mcu_rows * strip_mcu_rows)
    if rationals:
        tiff.tag(532, 5, rationals)
    tiff.write(path)


def table_strips(path, width, height, sampling, strip_mcu_rows, interval_mcu_rows=0,
                 grey=False, samples=True, tag_sampling=True, order='<', seed=3,
                 change=None):
    """No stream: the table tags, and strips of coded data that each begin
    afresh, with JPEGRestartInterval and restart markers inside them when
    interval_mcu_rows is given."""
    pixels = picture(height, width, seed, grey)
    mcu_rows = 8 if grey else 8 * sampling[1]
    across = -(-width // 8) if grey else mcus_across(width, sampling)
    rows = mcu_rows * (interval_mcu_rows or strip_mcu_rows)
    parts = pieces(pixels, sampling, rows)
    per_strip = strip_mcu_rows // (interval_mcu_rows or strip_mcu_rows)
    chunks, n = [], 0
    for first in range(0, len(parts), per_strip):
        chunk = b''
        group = parts[first:first + per_strip]
        for i, part in enumerate(group):
            chunk += part
            if i < len(group) - 1:
                chunk += rst(n)
            n += 1
        # The marker after a strip's last interval is left out, and the
        # numbering runs on through the image, as one datastream's would.
        chunks.append(chunk)
    tiff = Tiff(order)
    base_tags(tiff, width, height, grey, samples,
              subsampling=sampling if tag_sampling and not grey else None)
    table_tags(tiff, tables_of(pixels, sampling))
    if interval_mcu_rows:
        tiff.tag(515, 3, [across * interval_mcu_rows])
    strips(tiff, chunks, mcu_rows * strip_mcu_rows)
    if change:
        change(tiff)
    tiff.write(path)


def table_tiles(path, width, height, sampling, tile, seed=4):
    """No stream: the table tags, and tiles each coded on its own (the image
    edge replicated into the partial tiles)."""
    pixels = picture(height, width, seed)
    padded = np.pad(pixels, ((0, -height % tile), (0, -width % tile), (0, 0)), mode='edge')
    tiles = [segments(encode(padded[r:r + tile, c:c + tile], sampling))[1]
             for r in range(0, padded.shape[0], tile) for c in range(0, padded.shape[1], tile)]
    tiff = Tiff()
    base_tags(tiff, width, height)
    table_tags(tiff, tables_of(pixels, sampling))
    offsets = [tiff.blob(t) for t in tiles]
    tiff.tag(322, 3, [tile])
    tiff.tag(323, 3, [tile])
    tiff.tag(324, 4, offsets)
    tiff.tag(325, 4, [len(t) for t in tiles])
    tiff.write(path)


STUDIO = [16, 1, 235, 1, 128, 1, 240, 1, 128, 1, 240, 1]


def single_tiles(prefix, width, height, sampling, tile, seed=4):
    """Each tile of table_tiles' file as a file of one tile, which libtiff
    reads (it gives too many rows for files of several old-style tiles)."""
    pixels = picture(height, width, seed)
    padded = np.pad(pixels, ((0, -height % tile), (0, -width % tile), (0, 0)), mode='edge')
    tables = tables_of(pixels, sampling)
    index = 0
    for r in range(0, padded.shape[0], tile):
        for c in range(0, padded.shape[1], tile):
            data = segments(encode(padded[r:r + tile, c:c + tile], sampling))[1]
            tiff = Tiff()
            base_tags(tiff, tile, tile)
            table_tags(tiff, tables)
            tiff.tag(322, 3, [tile])
            tiff.tag(323, 3, [tile])
            tiff.tag(324, 4, [tiff.blob(data)])
            tiff.tag(325, 4, [len(data)])
            tiff.write('%s-%d.tif' % (prefix, index))
            index += 1


def make(folder):
    def at(name):
        return folder + '/' + name

    # libtiff reads these: restart markers are left implicit at the strips'
    # starts, where it puts them itself.
    whole_stream(at('oj-whole-22.tif'), 75, 53, (2, 2))
    whole_stream(at('oj-whole-11-be.tif'), 41, 30, (1, 1), order='>')
    whole_stream(at('oj-whole-grey.tif'), 45, 21, None, grey=True)
    interchange_strips(at('oj-jif-strips.tif'), 75, 70, (2, 2), 2, 2, markers=False)
    interchange_strips(at('oj-jif-strips-be.tif'), 75, 70, (2, 2), 2, 2, markers=False,
                       order='>')
    interchange_strips(at('oj-jif-scan-in-strip.tif'), 50, 40, (2, 1), 1, 1, markers=False,
                       rst_first=True, scan_in_strip=True)
    interchange_strips(at('oj-jif-studio.tif'), 75, 70, (2, 2), 2, 2, markers=False,
                       rationals=STUDIO)
    interchange_strips(at('oj-jif-sampling-tag-21.tif'), 64, 48, (2, 2), 1, 1, markers=False,
                       tag_sampling=(2, 1))
    table_strips(at('oj-tables-22.tif'), 75, 53, (2, 2), 2)
    table_strips(at('oj-tables-interval-strips.tif'), 61, 93, (2, 1), 1, 1)
    table_strips(at('oj-tables-no-samples.tif'), 40, 35, (2, 2), 1, samples=False)
    table_strips(at('oj-tables-default-sampling.tif'), 40, 35, (2, 2), 1, tag_sampling=False)
    table_strips(at('oj-tables-grey.tif'), 45, 30, None, 1, grey=True)
    table_tiles(at('oj-tile-one.tif'), 30, 20, (2, 2), 32)

    # The same coded data with the restart markers written out, which
    # libtiff does not read, or in the other byte order, where it gives too
    # many rows of these files: each must decode as its pair above does.
    interchange_strips(at('oj-jif-strips-rst-end.tif'), 75, 70, (2, 2), 2, 2)
    interchange_strips(at('oj-jif-strips-rst-first.tif'), 75, 70, (2, 2), 2, 2, rst_first=True)
    table_strips(at('oj-tables-inner-rst.tif'), 61, 93, (2, 1), 2, 1, order='>')
    # Several tiles, and each of them alone.
    table_tiles(at('oj-tiles-22.tif'), 75, 53, (2, 2), 32)
    single_tiles(at('oj-tiles-22-tile'), 75, 53, (2, 2), 32)

    # Damaged: a strip cut to half its bytes, a DC table of more than 256
    # values, table positions past the end of the file, a lossless process.
    def cut_strip(tiff):
        type_, counts = tiff.entries[279]
        tiff.tag(279, type_, [counts[0] // 2] + counts[1:])

    def bad_dc_table(tiff):
        first = tiff.entries[520][1][0]
        tiff.data[first:first + 16] = b'\xff' * 16

    def tables_past_end(tiff):
        tiff.tag(519, 4, [10 ** 8] * 3)

    def lossless(tiff):
        tiff.tag(512, 3, [14])

    table_strips(at('oj-bad-cut-strip.tif'), 75, 53, (2, 2), 2, change=cut_strip)
    table_strips(at('oj-bad-dc-table.tif'), 75, 53, (2, 2), 2, change=bad_dc_table)
    table_strips(at('oj-bad-tables-past-end.tif'), 75, 53, (2, 2), 2, change=tables_past_end)
    table_strips(at('oj-lossless.tif'), 75, 53, (2, 2), 2, change=lossless)


if __name__ == '__main__':
    make(sys.argv[1])
