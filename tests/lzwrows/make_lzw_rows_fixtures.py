#!/usr/bin/python3
"""Writes the files of the LZW row tests into the folder given: one-strip
LZW images (tiffcp -c lzw, -c lzw:2 with the predictor) of photo-like,
flat and narrow content in RGB, grey, 16-bit grey and bilevel, one of many
strips, a large photo for the heap bound, and damaged copies: a strip cut
short, a count past the file's end, a strip whose offset lies past the
file, garbled code in the middle of a strip. The same for one-strip Deflate
(tiffcp -c zip, -c zip:2), with a copy whose stream's checksum is wrong.
"""
import os
import struct
import subprocess
import sys
import zlib

import numpy as np
import tifffile

folder = sys.argv[1]
os.makedirs(folder, exist_ok=True)
rng = np.random.default_rng(7)


def photo(height, width, samples):
    """Smooth gradients, an edge, noise: strings short and long."""
    y, x = np.mgrid[0:height, 0:width]
    planes = []
    for s in range(samples):
        v = (x * (s + 1) * 0.3 + y * 0.5 + 40 * np.sin((x + s * 17) / 23.0) * np.cos(y / 31.0))
        v = v + rng.normal(0, 3 + 2 * s, size=v.shape)
        v[(x > width // 2) & (y < height // 3)] = 200 - 30 * s  # a flat block
        planes.append(np.clip(v, 0, 255))
    image = np.stack(planes, axis=-1).astype(np.uint8)
    return image[:, :, 0] if samples == 1 else image


def flat(height, width, samples):
    """Nearly uniform: long strings, and no clear code in a strip."""
    image = np.full((height, width, samples), 90, np.uint8)
    image[height // 2: height // 2 + 3] = 17
    image[:, width // 3] = 250
    return image[:, :, 0] if samples == 1 else image


def lzw(name, pixels, options, photometric=None, rows=None, tile=None, colormap=None):
    plain = os.path.join(folder, name + '.plain.tif')
    kwargs = {}
    if photometric:
        kwargs['photometric'] = photometric
    if colormap is not None:
        kwargs['colormap'] = colormap
    tifffile.imwrite(plain, pixels, **kwargs)
    out = os.path.join(folder, name + '.tif')
    height = pixels.shape[0]
    layout = (['-t', '-w', str(tile[0]), '-l', str(tile[1])] if tile
              else ['-r', str(rows or height)])
    subprocess.run(['tiffcp', '-c', options] + layout + [plain, out], check=True)
    os.remove(plain)
    return out


def lzw_old_style(data):
    """The bit-reversed code of the first TIFF LZW writers: codes least
    significant bit first, the width growing when the decoder's table needs
    it (one code later than TIFF 6.0), a clear code when the table is full."""
    out, acc, held = bytearray(), 0, 0
    state = {'width': 9, 'next': 258, 'prev': False}

    def emit(code):
        nonlocal acc, held
        acc |= code << held
        held += state['width']
        while held >= 8:
            out.append(acc & 0xFF)
            acc >>= 8
            held -= 8
        # What the decoder does after reading the code.
        if code == 256:
            state.update(width=9, next=258, prev=False)
            return
        if state['prev'] and state['next'] < 4096:
            state['next'] += 1
            if state['next'] == 1 << state['width'] and state['width'] < 12:
                state['width'] += 1
        state['prev'] = True

    def fresh():
        return {bytes([i]): i for i in range(256)}

    emit(256)
    table, following, word = fresh(), 258, b''
    for c in data:
        longer = word + bytes([c])
        if longer in table:
            word = longer
            continue
        emit(table[word])
        if following < 4093:
            table[longer] = following
            following += 1
        else:
            emit(256)
            table, following = fresh(), 258
        word = bytes([c])
    if word:
        emit(table[word])
    emit(257)
    if held:
        out.append(acc & 0xFF)
    return bytes(out)


def old_style(name, pixels):
    """One strip of old-style LZW: the strip of an LZW file replaced."""
    path = lzw(name, pixels, 'lzw')
    data = bytearray(open(path, 'rb').read())
    place, width, _ = tag_value_place(path, 'StripOffsets')
    count_place, count_width, _ = tag_value_place(path, 'StripByteCounts')
    coded = lzw_old_style(pixels.tobytes())
    data[place:place + 4] = struct.pack('<I', len(data))
    data[count_place:count_place + 4] = struct.pack('<I', len(coded))
    open(path, 'wb').write(data + coded)


def tag_value_place(path, tag, index=0):
    with tifffile.TiffFile(path) as tif:
        t = tif.pages[0].tags[tag]
        values = t.value if isinstance(t.value, tuple) else (t.value,)
        width = 2 if t.dtype == 3 else 4
        return t.valueoffset + index * width, width, values[index]


def patch(path, out, tag, change, index=0):
    place, width, value = tag_value_place(path, tag, index)
    data = bytearray(open(path, 'rb').read())
    new = change(value, len(data))
    data[place:place + width] = struct.pack('<H' if width == 2 else '<I', new)
    open(out, 'wb').write(data)


def garble(path, out):
    place, width, offset = tag_value_place(path, 'StripOffsets')
    _, _, count = tag_value_place(path, 'StripByteCounts')
    data = bytearray(open(path, 'rb').read())
    at = offset + count // 3
    data[at:at + 48] = bytes(rng.integers(0, 256, 48, dtype=np.uint8))
    open(out, 'wb').write(data)


rgb = lzw('rgb_photo', photo(520, 601, 3), 'lzw')
lzw('rgb_photo_pred', photo(520, 601, 3), 'lzw:2')
lzw('rgb_flat', flat(520, 601, 3), 'lzw')
lzw('grey_photo', photo(900, 1001, 1), 'lzw')
lzw('grey_photo_pred', photo(900, 1001, 1), 'lzw:2')
lzw('grey_narrow_flat', flat(120000, 7, 1), 'lzw')
grey16 = (photo(900, 500, 1).astype(np.uint16) * 257 + rng.integers(0, 200, (900, 500))).astype(np.uint16)
lzw('grey16_pred', grey16, 'lzw:2')
lzw('bilevel_white', photo(2000, 4001, 1) > 128, 'lzw', photometric='miniswhite')
strips = lzw('rgb_strips', photo(520, 601, 3), 'lzw', rows=64)
lzw('large_photo', photo(1536, 2048, 3), 'lzw')
old_style('grey_old_style', photo(800, 1001, 1))

patch(rgb, os.path.join(folder, 'rgb_cut.tif'), 'StripByteCounts', lambda v, n: v // 2)
patch(rgb, os.path.join(folder, 'rgb_count_past_end.tif'), 'StripByteCounts',
      lambda v, n: v + 100000)
patch(rgb, os.path.join(folder, 'rgb_missing.tif'), 'StripOffsets', lambda v, n: n + 1000)
garble(rgb, os.path.join(folder, 'rgb_garbled.tif'))
patch(strips, os.path.join(folder, 'strips_one_cut.tif'), 'StripByteCounts',
      lambda v, n: v // 3, index=3)
patch(strips, os.path.join(folder, 'strips_one_missing.tif'), 'StripOffsets',
      lambda v, n: n + 64, index=5)


def bad_checksum(path, out):
    """The stream whole, its Adler-32 (the strip's last 4 bytes) changed."""
    _, _, offset = tag_value_place(path, 'StripOffsets')
    _, _, count = tag_value_place(path, 'StripByteCounts')
    data = bytearray(open(path, 'rb').read())
    data[offset + count - 1] ^= 0x5A
    open(out, 'wb').write(data)


zip_rgb = lzw('zip_rgb', photo(520, 601, 3), 'zip')
zip_rgb_pred = lzw('zip_rgb_pred', photo(520, 601, 3), 'zip:2')
lzw('zip_grey', photo(900, 1001, 1), 'zip')
lzw('zip_grey_pred', photo(900, 1001, 1), 'zip:2')
lzw('zip_grey_even', photo(700, 1024, 1), 'zip:2')
lzw('zip_grey16_pred', grey16, 'zip:2')
lzw('zip_bilevel_white', photo(2000, 4001, 1) > 128, 'zip', photometric='miniswhite')
lzw('zip_large_pred', photo(1536, 2048, 3), 'zip:2')
# Rows made the host's as they move: tails of every length after the 16-byte
# windows, rows too narrow for one, an odd number of rows (the middle one
# moves onto itself), one row, a palette, and rows too long to be held aside.
lzw('zip_rgb_narrow_pred', photo(301, 7, 3), 'zip:2')
lzw('zip_rgb_tiny_pred', photo(5, 1, 3), 'zip:2')
lzw('zip_rgb_one_row_pred', photo(1, 1003, 3), 'zip:2')
lzw('zip_grey_narrow_pred', photo(333, 17, 1), 'zip:2')
ramp = np.arange(256, dtype=np.uint16)
lzw('zip_palette_pred', photo(257, 333, 1), 'zip:2', photometric='palette',
    colormap=np.stack([ramp * 257, (255 - ramp) * 257, (ramp * 7 % 256) * 257]))
lzw('zip_grey_wide_pred', photo(3, 262200, 1), 'zip:2')
patch(zip_rgb_pred, os.path.join(folder, 'zip_cut.tif'), 'StripByteCounts', lambda v, n: v // 2)
patch(zip_rgb, os.path.join(folder, 'zip_count_past_end.tif'), 'StripByteCounts',
      lambda v, n: v + 100000)
patch(zip_rgb, os.path.join(folder, 'zip_missing.tif'), 'StripOffsets', lambda v, n: n + 1000)
garble(zip_rgb_pred, os.path.join(folder, 'zip_garbled.tif'))
bad_checksum(zip_rgb_pred, os.path.join(folder, 'zip_bad_checksum.tif'))

# After the others, so that their random bytes stay as they were.
lzw('row_strips_pred', photo(520, 601, 3), 'lzw:2', rows=1)

tiles = lzw('tiles_rgb', photo(300, 1010, 3), 'lzw', tile=(64, 64))
lzw('tiles_rgb_pred', photo(300, 1010, 3), 'lzw:2', tile=(64, 64))
lzw('tiles_grey_pred', photo(700, 1201, 1), 'lzw:2', tile=(48, 32))
lzw('tiles_grey16_pred', grey16, 'lzw:2', tile=(64, 64))
lzw('tiles_bilevel_white', photo(300, 1000, 1) > 128, 'lzw', photometric='miniswhite',
    tile=(128, 64))
lzw('tiles_flat', flat(200, 333, 3), 'lzw', tile=(128, 128))
lzw('tiles_exact', photo(256, 384, 3), 'lzw:2', tile=(128, 128))
lzw('tiles_wider_than_image', photo(100, 50, 3), 'lzw', tile=(64, 64))
lzw('large_tiles', photo(1536, 2048, 3), 'lzw', tile=(1024, 1024))
# Tile 8 lies inside the image; tile 15 is the first band's edge tile.
patch(tiles, os.path.join(folder, 'tiles_one_cut.tif'), 'TileByteCounts',
      lambda v, n: v // 3, index=8)
patch(tiles, os.path.join(folder, 'tiles_edge_cut.tif'), 'TileByteCounts',
      lambda v, n: v // 4, index=15)
patch(tiles, os.path.join(folder, 'tiles_one_missing.tif'), 'TileOffsets',
      lambda v, n: n + 64, index=10)

# After the others, so that their random bytes stay as they were: RGB in
# three planes, one strip to a plane and in strips of a
# few rows, 16-bit planes in both byte orders, RGBA planes, and damaged
# copies of a one-strip file: its green plane cut short, its blue plane past
# the file's end.


def planes(name, pixels, options, rows=None, extra=()):
    plain = os.path.join(folder, name + '.plain.tif')
    # Written in planes already: tiffcp separates only 8-bit samples.
    tifffile.imwrite(plain, np.moveaxis(pixels, -1, 0), photometric='rgb',
                     planarconfig='separate')
    out = os.path.join(folder, name + '.tif')
    layout = ['-r', str(rows or pixels.shape[0])]
    subprocess.run(['tiffcp', '-c', options] + layout + list(extra) +
                   [plain, out], check=True)
    os.remove(plain)
    return out


rgb16 = (photo(300, 470, 3).astype(np.uint16) * 257 +
         rng.integers(0, 200, (300, 470, 3))).astype(np.uint16)
one_strip = planes('planes_rgb', photo(520, 601, 3), 'lzw')
planes('planes_rgb_pred', photo(520, 601, 3), 'lzw:2')
planes('planes_rgb_strips_pred', photo(520, 601, 3), 'lzw:2', rows=3)
planes('planes_rgb_flat', flat(520, 601, 3), 'lzw', rows=40)
planes('planes_rgb16_pred', rgb16, 'lzw:2', rows=16)
planes('planes_rgb16_pred_mm', rgb16, 'lzw:2', rows=16, extra=['-B'])
planes('planes_rgba', np.dstack([photo(200, 301, 3), photo(200, 301, 1)]), 'lzw:2', rows=8)
planes('planes_large', photo(1024, 1536, 3), 'lzw')
patch(one_strip, os.path.join(folder, 'planes_green_cut.tif'), 'StripByteCounts',
      lambda v, n: v // 3, index=1)
patch(one_strip, os.path.join(folder, 'planes_blue_missing.tif'), 'StripOffsets',
      lambda v, n: n + 1000, index=2)
strips_planes = os.path.join(folder, 'planes_rgb_strips_pred.tif')
# Strip 40 of 174 in a plane: the green plane's band 40.
patch(strips_planes, os.path.join(folder, 'planes_strip_cut.tif'), 'StripByteCounts',
      lambda v, n: v // 2, index=174 + 40)
patch(strips_planes, os.path.join(folder, 'planes_strip_missing.tif'), 'StripOffsets',
      lambda v, n: n + 64, index=2 * 174 + 90)

# After the others, so that their random bytes stay as they were:
# uncompressed tiles, read straight into the rows: edge tiles past the right
# and bottom edges, bilevel, 16-bit grey, a tile wider than the image, one
# tile cut short, the edge tile cut, one past the file.
none_tiles = lzw('none_tiles_rgb', photo(300, 1010, 3), 'none', tile=(64, 64))
lzw('none_tiles_bilevel_white', photo(300, 1000, 1) > 128, 'none', photometric='miniswhite',
    tile=(128, 64))
lzw('none_tiles_grey16', grey16, 'none', tile=(64, 48))
lzw('none_tiles_wider_than_image', photo(100, 50, 3), 'none', tile=(64, 64))
patch(none_tiles, os.path.join(folder, 'none_tiles_one_cut.tif'), 'TileByteCounts',
      lambda v, n: v // 3, index=8)
patch(none_tiles, os.path.join(folder, 'none_tiles_edge_cut.tif'), 'TileByteCounts',
      lambda v, n: v // 4, index=15)
patch(none_tiles, os.path.join(folder, 'none_tiles_one_missing.tif'), 'TileOffsets',
      lambda v, n: n + 64, index=10)

def restream(path, out, rows):
    """The strip replaced by a stream of the image's first rows rows (fewer
    than the strip holds: the stream ends early; more: it goes on past the
    strip), differenced as the predictor wants, put at the file's end."""
    pixels = tifffile.imread(path)
    if rows > pixels.shape[0]:
        more = rows - pixels.shape[0]
        pixels = np.concatenate([pixels, pixels[:more]])
    pixels = pixels[:rows].astype(np.int16)
    differences = (np.diff(pixels, axis=1, prepend=0) & 0xFF).astype(np.uint8)
    stream = zlib.compress(differences.tobytes(), 6)
    data = bytearray(open(path, 'rb').read())
    offset_place, _, _ = tag_value_place(path, 'StripOffsets')
    count_place, _, _ = tag_value_place(path, 'StripByteCounts')
    data[offset_place:offset_place + 4] = struct.pack('<I', len(data))
    data[count_place:count_place + 4] = struct.pack('<I', len(stream))
    open(out, 'wb').write(data + stream)


restream(zip_rgb_pred, os.path.join(folder, 'zip_stream_short.tif'), 300)
restream(zip_rgb_pred, os.path.join(folder, 'zip_stream_long.tif'), 570)

# After the others, so that their random bytes stay as they were: PackBits
# tiles and a PackBits strip, unpacked row by row into their places, and
# damaged copies (a tile cut short inside a run, one past the file).
packbits_tiles = lzw('packbits_tiles_rgb', photo(300, 1010, 3), 'packbits', tile=(64, 64))
lzw('packbits_strip_grey', photo(310, 777, 1), 'packbits', rows=310)
lzw('packbits_tiles_bilevel_white', photo(300, 1000, 1) > 128, 'packbits',
    photometric='miniswhite', tile=(128, 64))
patch(packbits_tiles, os.path.join(folder, 'packbits_tiles_one_cut.tif'), 'TileByteCounts',
      lambda v, n: v // 3, index=8)
patch(packbits_tiles, os.path.join(folder, 'packbits_tiles_one_missing.tif'), 'TileOffsets',
      lambda v, n: n + 64, index=10)
# PackBits strips larger than the stream holds whole, in strips of a few
# rows, and cut short inside the large strip.
packbits_large = lzw('packbits_large_rgb', photo(800, 1500, 3), 'packbits', rows=800)
lzw('packbits_strips_rgb', photo(300, 601, 3), 'packbits', rows=16)
patch(packbits_large, os.path.join(folder, 'packbits_large_cut.tif'), 'StripByteCounts',
      lambda v, n: v * 2 // 3)
