#!/usr/bin/python3
"""The sample-family files of the extended-reading tests, written into the
folder given: signed and floating-point samples, depths other than 1, 4, 8
and 16 bits, 16-bit RGBA, 16-bit CMYK, CMYK and palette with an extra
sample, CIELab and ICCLab.

tifffile writes what it can (signed, float, half, 16-bit RGBA, CMYK, 32- and
64-bit grey), ImageMagick the 2-, 10-, 12- and 14-bit images and Lab; depths
that neither writes come from the small writer below, which packs samples
most significant bit first with numpy. tiffcp turns them into LZW, Deflate
and ZSTD with the predictors, tiles, separate planes and the other byte
order. Damaged files are sound files with a strip or a ColorMap moved past
the end of the file.
"""
import os
import struct
import subprocess
import sys

import numpy as np
import tifffile

WIDTH, HEIGHT = 37, 23  # odd: every host row has pad bytes, the last byte of a packed row bits to spare
CONVERT = '/usr/bin/convert'


def rng(seed):
    return np.random.default_rng(seed)


def samples(bits, shape, seed):
    """Noise with a ramp across the top rows, every value of the depth."""
    top = (1 << bits) - 1 if bits < 64 else (1 << 64) - 1
    data = rng(seed).integers(0, top, size=shape, dtype=np.uint64, endpoint=True)
    ramp = (np.arange(shape[1], dtype=np.uint64) * (top // max(1, shape[1] - 1))).astype(np.uint64)
    if len(shape) == 3:
        data[: shape[0] // 3] = ramp[:, None]
    else:
        data[: shape[0] // 3] = ramp
    return data


def pack_rows(values, bits):
    """Rows of samples packed most significant bit first, each row starting
    on a byte (values: height x samples-in-row, integers below 2**bits)."""
    rows = []
    for row in values:
        bitrow = ((row[:, None].astype(np.uint64) >> np.arange(bits - 1, -1, -1, dtype=np.uint64)) & 1)
        rows.append(np.packbits(bitrow.astype(np.uint8).ravel()).tobytes())
    return rows


def raw_tiff(path, width, height, bits, spp, photometric, strips, extra=(), order='<',
             planar=1, sample_format=1):
    """A classic TIFF of uncompressed strips (bytes each): one for chunky
    data, one per plane for planar data, each of the whole image height."""
    fmt = {1: 'B', 3: 'H', 4: 'I', 11: 'f', 12: 'd'}
    entries = [(256, 4, [width]), (257, 4, [height]), (258, 3, [bits] * spp), (259, 3, [1]),
               (262, 3, [photometric]), (273, 4, 'offsets'), (277, 3, [spp]), (278, 4, [height]),
               (279, 4, [len(s) for s in strips]), (284, 3, [planar]),
               (339, 3, [sample_format] * spp)] + list(extra)
    entries.sort(key=lambda e: e[0])
    ifd = 8
    values_at = ifd + 2 + 12 * len(entries) + 4
    # The strips' positions are known once the values outside the entries are.
    outside = sum((lambda n: n + (n & 1))(struct.calcsize(order + fmt[t] * len(v)))
                  for _, t, v in entries if v != 'offsets' and struct.calcsize(fmt[t] * len(v)) > 4)
    offsets_bytes = 4 * len(strips) if len(strips) > 1 else 0
    at = values_at + outside + offsets_bytes
    offsets = []
    for strip in strips:
        offsets.append(at)
        at += len(strip)
    blobs, fields = [], []
    at = values_at
    for tag, typ, values in entries:
        if values == 'offsets':
            values = offsets
            typ = 4
        data = struct.pack(order + fmt[typ] * len(values), *values)
        if len(data) <= 4:
            fields.append((typ, len(values), data.ljust(4, b'\0')))
            continue
        if tag == 273:
            fields.append((typ, len(values), struct.pack(order + 'I', values_at + outside)))
            continue
        fields.append((typ, len(values), struct.pack(order + 'I', at)))
        blobs.append(data + b'\0' * (len(data) & 1))
        at += len(blobs[-1])
    if offsets_bytes:
        blobs.append(struct.pack(order + 'I' * len(offsets), *offsets))
    out = (b'II' if order == '<' else b'MM') + struct.pack(order + 'HI', 42, ifd)
    out += struct.pack(order + 'H', len(entries))
    for (tag, _, _), (typ, count, field) in zip(entries, fields):
        out += struct.pack(order + 'HHI', tag, typ, count) + field
    out += struct.pack(order + 'I', 0)
    out += b''.join(blobs) + b''.join(strips)
    with open(path, 'wb') as f:
        f.write(out)


def packed_file(path, bits, spp, photometric, seed, planar=1, extra=(), order='<'):
    """Samples of any depth below 32 bits, chunky or planar, in one strip."""
    data = samples(bits, (HEIGHT, WIDTH, spp), seed)
    if planar == 1:
        strips = [b''.join(pack_rows(data.reshape(HEIGHT, WIDTH * spp), bits))]
    else:
        strips = [b''.join(pack_rows(data[:, :, p], bits)) for p in range(spp)]
    if order == '>' or bits % 8:
        raw_tiff(path, WIDTH, HEIGHT, bits, spp, photometric, strips, extra, order, planar)
        return
    # Whole-byte samples of a little-endian file: low byte first.
    words = data.astype(np.uint32)
    planes = [words.reshape(HEIGHT, WIDTH * spp)] if planar == 1 else [words[:, :, p] for p in range(spp)]
    strips = [b''.join(int(v).to_bytes(bits // 8, 'little') for v in p.ravel()) for p in planes]
    raw_tiff(path, WIDTH, HEIGHT, bits, spp, photometric, strips, extra, order, planar)


def tiffcp(folder, source, target, *options):
    subprocess.run(['tiffcp', *options, os.path.join(folder, source), os.path.join(folder, target)],
                   check=True)


def signed(j):
    r = rng(3)
    for bits, dtype in ((8, np.int8), (16, np.int16), (32, np.int32)):
        info = np.iinfo(dtype)
        grey = r.integers(info.min, info.max, size=(HEIGHT, WIDTH), dtype=dtype, endpoint=True)
        grey[0, :4] = [info.min, -1, 0, info.max]
        tifffile.imwrite(j(f'tf-s{bits}.tif'), grey)
        rgb = r.integers(info.min, info.max, size=(HEIGHT, WIDTH, 3), dtype=dtype, endpoint=True)
        tifffile.imwrite(j(f'tf-s{bits}-rgb.tif'), rgb, photometric='rgb')
        tifffile.imwrite(j(f'tf-s{bits}-rgb-planar.tif'), np.moveaxis(rgb, 2, 0),
                         photometric='rgb', planarconfig='separate')
    tifffile.imwrite(j('tf-s16-white.tif'), r.integers(-32768, 32767, size=(HEIGHT, WIDTH),
                                                       dtype=np.int16), photometric='miniswhite')


def depths(j, folder):
    for depth in (2, 10, 12, 14):
        subprocess.run([CONVERT, '-size', f'{WIDTH}x{HEIGHT}', 'gradient:black-white', '-depth',
                        str(depth), j(f'im-grey{depth}.tif')], check=True)
    for depth in (10, 12):
        subprocess.run([CONVERT, '-seed', '5', '-size', f'{WIDTH}x{HEIGHT}', 'plasma:fractal',
                        '-depth', str(depth), j(f'im-rgb{depth}.tif')], check=True)
    for bits in (3, 5, 6, 7, 9, 24):
        packed_file(j(f'own-grey{bits}.tif'), bits, 1, 1, seed=bits)
    packed_file(j('own-grey3-white.tif'), 3, 1, 0, seed=30)
    packed_file(j('own-grey12-white.tif'), 12, 1, 0, seed=31)
    packed_file(j('own-rgb5.tif'), 5, 3, 2, seed=32)
    packed_file(j('own-rgb12-planar.tif'), 12, 3, 2, seed=33, planar=2)
    packed_file(j('own-rgb2-planar.tif'), 2, 3, 2, seed=34, planar=2)
    packed_file(j('own-rgb24-planar-be.tif'), 24, 3, 2, seed=35, planar=2, order='>')
    tifffile.imwrite(j('tf-grey32.tif'), samples(32, (HEIGHT, WIDTH), 36).astype(np.uint32))
    tifffile.imwrite(j('tf-grey64.tif'), samples(64, (HEIGHT, WIDTH), 37))
    tifffile.imwrite(j('tf-rgb32-planar.tif'),
                     np.moveaxis(samples(32, (HEIGHT, WIDTH, 3), 38).astype(np.uint32), 2, 0),
                     photometric='rgb', planarconfig='separate')
    # Palettes: 2-bit indices, and 16-bit ones through a map of 65536 entries.
    cmap = rng(39).integers(0, 65536, size=(3, 4), dtype=np.uint16)
    packed_file(j('own-palette2.tif'), 2, 1, 3, seed=40,
                extra=[(320, 3, [int(v) for v in cmap.ravel()])])
    big = rng(41).integers(0, 65536, size=(3, 65536), dtype=np.uint16)
    tifffile.imwrite(j('tf-palette16.tif'), samples(16, (HEIGHT, WIDTH), 42).astype(np.uint16),
                     photometric='palette', colormap=big)


def rgba_cmyk_palette(j):
    rgba = samples(16, (HEIGHT, WIDTH, 4), 50).astype(np.uint16)
    tifffile.imwrite(j('tf-rgba64-unassoc.tif'), rgba, photometric='rgb', extrasamples=[2])
    tifffile.imwrite(j('tf-rgba64-assoc.tif'), rgba, photometric='rgb', extrasamples=[1])
    tifffile.imwrite(j('tf-rgba64-planar.tif'), np.moveaxis(rgba, 2, 0), photometric='rgb',
                     planarconfig='separate', extrasamples=[2])
    tifffile.imwrite(j('tf-cmyk16.tif'), samples(16, (HEIGHT, WIDTH, 4), 51).astype(np.uint16),
                     photometric='separated')
    tifffile.imwrite(j('tf-cmyk16-planar.tif'),
                     np.moveaxis(samples(16, (HEIGHT, WIDTH, 4), 52).astype(np.uint16), 2, 0),
                     photometric='separated', planarconfig='separate')
    tifffile.imwrite(j('tf-cmyka8.tif'), samples(8, (HEIGHT, WIDTH, 5), 53).astype(np.uint8),
                     photometric='separated', extrasamples=[0])
    cmap = rng(54).integers(0, 65536, size=(3, 256), dtype=np.uint16)
    pa = samples(8, (HEIGHT, WIDTH, 2), 55).astype(np.uint8)
    raw_tiff(j('own-palette8-extra.tif'), WIDTH, HEIGHT, 8, 2, 3, [pa.tobytes()],
             [(320, 3, [int(v) for v in cmap.ravel()]), (338, 3, [2])])


def lab(j):
    subprocess.run([CONVERT, '-seed', '7', '-size', f'{WIDTH}x{HEIGHT}', 'plasma:fractal',
                    '-colorspace', 'Lab', '-depth', '8', j('im-lab8.tif')], check=True)
    subprocess.run([CONVERT, '-seed', '8', '-size', f'{WIDTH}x{HEIGHT}', 'plasma:fractal',
                    '-colorspace', 'Lab', '-depth', '16', j('im-lab16.tif')], check=True)
    lab8 = samples(8, (HEIGHT, WIDTH, 3), 60).astype(np.uint8)
    raw_tiff(j('own-icclab8.tif'), WIDTH, HEIGHT, 8, 3, 9, [lab8.tobytes()])
    lab16 = samples(16, (HEIGHT, WIDTH, 3), 61).astype(np.uint16)
    raw_tiff(j('own-icclab16-be.tif'), WIDTH, HEIGHT, 16, 3, 9, [lab16.astype('>u2').tobytes()],
             order='>')


def floats(j):
    r = rng(70)
    unit = r.random((HEIGHT, WIDTH), dtype=np.float32)
    tifffile.imwrite(j('tf-float32.tif'), unit)
    wide = (r.random((HEIGHT, WIDTH)) * 40 - 12).astype(np.float32)
    wide[1, :3] = [np.nan, np.inf, -np.inf]
    tifffile.imwrite(j('tf-float32-wide.tif'), wide)
    tifffile.imwrite(j('tf-float64-rgb.tif'), r.random((HEIGHT, WIDTH, 3)) * 1000 - 1,
                     photometric='rgb')
    tifffile.imwrite(j('tf-float16.tif'), (r.random((HEIGHT, WIDTH)) * 3).astype(np.float16))
    tifffile.imwrite(j('tf-float32-range.tif'), (r.random((HEIGHT, WIDTH)) * 9).astype(np.float32),
                     extratags=[(340, 12, 1, -2.0, False), (341, 12, 1, 6.5, False)])
    tifffile.imwrite(j('tf-float32-rgb-planar.tif'),
                     np.moveaxis(r.random((HEIGHT, WIDTH, 3), dtype=np.float32), 2, 0),
                     photometric='rgb', planarconfig='separate')
    # 24-bit floats (sign, 7 exponent bits biased by 63, 16 mantissa bits),
    # which only own writers make: from half floats' values, exactly.
    half = (r.random((HEIGHT, WIDTH)) * 2 - 0.5).astype(np.float16)
    bits = half.view(np.uint16).astype(np.uint32)
    sign, exponent, mantissa = bits >> 15, (bits >> 10) & 31, bits & 1023
    fp24 = np.where(exponent == 0, 0, (sign << 23) | ((exponent - 15 + 63) << 16) | (mantissa << 6))
    fp24 = np.where((exponent == 0) & (mantissa == 0), sign << 23, fp24).astype(np.uint32)
    strip = b''.join(int(v).to_bytes(3, 'little') for v in fp24.ravel())
    raw_tiff(j('own-float24.tif'), WIDTH, HEIGHT, 24, 1, 1, [strip], sample_format=3)


def compressed(folder):
    cp = lambda *a: tiffcp(folder, *a)
    tile = ('-t', '-w', '16', '-l', '16')
    cp('tf-s16.tif', 'cp-s16-lzw2.tif', '-c', 'lzw:2', '-r', '5')
    cp('tf-s16.tif', 'cp-s16-be.tif', '-B')
    cp('tf-s32-rgb.tif', 'cp-s32-rgb-tiles-zstd2.tif', '-c', 'zstd:2', *tile)
    cp('tf-s8-rgb-planar.tif', 'cp-s8-rgb-planar-zip.tif', '-c', 'zip', '-r', '7')
    cp('im-grey12.tif', 'cp-grey12-lzw-be.tif', '-c', 'lzw', '-B', '-r', '4')
    cp('im-rgb10.tif', 'cp-rgb10-tiles.tif', *tile)
    cp('own-rgb12-planar.tif', 'cp-rgb12-planar-lzw.tif', '-c', 'lzw', '-r', '5')
    cp('im-grey2.tif', 'cp-grey2-zip.tif', '-c', 'zip', '-r', '3')
    cp('tf-grey32.tif', 'cp-grey32-lzw2.tif', '-c', 'lzw:2')
    cp('tf-grey64.tif', 'cp-grey64-zip2-be.tif', '-c', 'zip:2', '-B')
    cp('tf-palette16.tif', 'cp-palette16-lzw-be.tif', '-c', 'lzw', '-B')
    cp('tf-rgba64-unassoc.tif', 'cp-rgba64-lzw2-be.tif', '-c', 'lzw:2', '-B', '-r', '6')
    cp('tf-rgba64-planar.tif', 'cp-rgba64-planar-tiles-zip.tif', '-c', 'zip', *tile)
    cp('tf-cmyk16.tif', 'cp-cmyk16-zip2.tif', '-c', 'zip:2')
    cp('im-lab16.tif', 'cp-lab16-lzw2-be.tif', '-c', 'lzw:2', '-B')
    # One LZW strip whose file rows are as long as the host's rows.
    cp('im-lab8.tif', 'cp-lab8-lzw.tif', '-c', 'lzw')
    cp('tf-float32-wide.tif', 'cp-float32-lzw3.tif', '-c', 'lzw:3', '-r', '4')
    cp('tf-float32.tif', 'cp-float32-zip3-be.tif', '-c', 'zip:3', '-B')
    cp('tf-float64-rgb.tif', 'cp-float64-rgb-zip3-tiles.tif', '-c', 'zip:3', *tile)
    cp('tf-float64-rgb.tif', 'cp-float64-rgb-lzw2-be.tif', '-c', 'lzw:2', '-B')
    cp('tf-float16.tif', 'cp-float16-lzw3-be.tif', '-c', 'lzw:3', '-B', '-r', '3')
    cp('tf-float16.tif', 'cp-float16-zstd2.tif', '-c', 'zstd:2')
    cp('tf-float32-rgb-planar.tif', 'cp-float32-rgb-planar-lzw3.tif', '-c', 'lzw:3')
    cp('tf-float32-range.tif', 'cp-float32-range-zip3.tif', '-c', 'zip:3')


def damaged(folder):
    j = lambda name: os.path.join(folder, name)

    def move_past_end(source, target, tag):
        data = bytearray(open(j(source), 'rb').read())
        order = '<' if data[:2] == b'II' else '>'
        (ifd,) = struct.unpack_from(order + 'I', data, 4)
        (count,) = struct.unpack_from(order + 'H', data, ifd)
        for i in range(count):
            at = ifd + 2 + 12 * i
            found, typ, n = struct.unpack_from(order + 'HHI', data, at)
            if found != tag:
                continue
            if n == 1:
                struct.pack_into(order + 'I', data, at + 8, len(data) + 4096)
            else:
                (values,) = struct.unpack_from(order + 'I', data, at + 8)
                fmt = order + ('I' if typ == 4 else 'H')
                size = 4 if typ == 4 else 2
                last = values + size * (n - 1)
                if tag == 320:
                    # The first values are there, the rest of the map is not.
                    struct.pack_into(order + 'I', data, at + 8, len(data) - 64)
                else:
                    struct.pack_into(fmt, data, last, len(data) + 4096)
        open(j(target), 'wb').write(bytes(data))

    move_past_end('cp-float32-lzw3.tif', 'bad-float32-lzw3-past-end.tif', 273)
    move_past_end('cp-s16-lzw2.tif', 'bad-s16-lzw2-past-end.tif', 273)
    move_past_end('tf-palette16.tif', 'bad-palette16-map-past-end.tif', 320)


def make(folder):
    os.makedirs(folder, exist_ok=True)
    j = lambda name: os.path.join(folder, name)
    signed(j)
    depths(j, folder)
    rgba_cmyk_palette(j)
    lab(j)
    floats(j)
    compressed(folder)
    damaged(folder)


if __name__ == '__main__':
    make(sys.argv[1])
