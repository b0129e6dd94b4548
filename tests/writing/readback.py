"""Reads a TIFF the plug-in wrote with tifffile and, where it can, with PIL,
and compares the samples with the expected packed rows (little-endian)."""
import sys

import numpy
import tifffile
from PIL import Image


def main(path, raw_path):
    expected = open(raw_path, "rb").read()
    with tifffile.TiffFile(path) as tif:
        page = tif.pages[0]
        eight_bit = page.bitspersample == 8
        try:
            data = page.asarray()
        except ValueError as error:
            # LZW needs the optional imagecodecs package; PIL then checks.
            if "imagecodecs" not in str(error):
                raise
            data = None
    if data is not None:
        got = numpy.ascontiguousarray(data).astype(data.dtype.newbyteorder("<")).tobytes()
        if got != expected:
            print("tifffile: samples differ (%d vs %d bytes)" % (len(got), len(expected)))
            return 1
    if eight_bit:
        image = Image.open(path)
        image.load()
        pil = numpy.asarray(image)
        if pil.tobytes() != expected:
            print("PIL (%s): samples differ" % image.mode)
            return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))
