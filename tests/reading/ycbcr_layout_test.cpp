// Uncompressed YCbCr is placed by a 2 x 1 row conversion; any other sampling
// (including the format's 2 x 2 default when the tag is absent) is refused
// rather than read into a wrong picture.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <string>
#include <vector>

#include "reading_support.h"

namespace {

// A 16 x 4 YCbCr image of one strip, its sampling factors written as given
// (0: the tag left out), the strip's bytes raw.
std::string YCbCrFile(const std::string &name, uint16_t h, uint16_t v) {
  std::string path = ScratchPath(name);
  TIFF *tif = TIFFOpen(path.c_str(), "w");
  EXPECT_NE(tif, nullptr);
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 16);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 4);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_YCBCR);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 4);
  if (h) TIFFSetField(tif, TIFFTAG_YCBCRSUBSAMPLING, h, v);
  // Units of h x v luma samples and two chroma samples.
  uint32_t units = (16 / (h ? h : 2)) * (4 / (v ? v : 2));
  std::vector<uint8_t> bytes(units * ((h ? h : 2) * (v ? v : 2) + 2), 128);
  TIFFWriteRawStrip(tif, 0, bytes.data(), (tmsize_t)bytes.size());
  TIFFClose(tif);
  return path;
}

// Other samplings are refused by the header, before the host allocates.
TEST(YCbCrLayout, OnlyTwoByOneIsRead) {
  struct Case {
    const char *name;
    uint16_t h, v;
    int32_t result;
  } cases[] = {{"ycbcr21.tif", 2, 1, 1},
               {"ycbcr22.tif", 2, 2, 0},
               {"ycbcr11.tif", 1, 1, 0},
               {"ycbcr-default.tif", 0, 0, 0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ModuleRead read = ReadWithModule(YCbCrFile(c.name, c.h, c.v), kKindAddress);
    EXPECT_EQ(read.header, c.result);
    if (c.result) {
      EXPECT_EQ(read.result, 1);
    } else {
      EXPECT_EQ(read.errorCode, 7);
      EXPECT_EQ(read.lastError, 4);
    }
  }
}

}  // namespace
