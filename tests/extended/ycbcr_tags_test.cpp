// YCbCr of a file whose ReferenceBlackWhite or YCbCrCoefficients are not
// JFIF's (studio-range codes, Rec. 709 coefficients), read with extended
// reading: every path that reads rows gives libtiff's RGBA reader's picture
// within one level. The JFIF values written out, and the baseline reader
// whatever the file says, keep the JFIF conversion exactly.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <tiffio.h>

#include <string>
#include <vector>

#include "extended_support.h"
#include "interface/module.h"

namespace {

// libtiff's RGBA reader: top-down rows of B, G, R, as the host's rows hold
// them.
bool LibtiffRgba(const std::string &path, int32_t *width, int32_t *height,
                 std::vector<Bytes> *rows) {
  TIFF *tif = TIFFOpen(path.c_str(), "r");
  if (!tif) return false;
  uint32_t w = 0, h = 0;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
  std::vector<uint32_t> raster((size_t)w * h);
  bool ok = TIFFReadRGBAImageOriented(tif, w, h, raster.data(), ORIENTATION_TOPLEFT, 0) == 1;
  TIFFClose(tif);
  if (!ok) return false;
  rows->assign(h, Bytes((size_t)w * 3));
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      uint32_t p = raster[(size_t)y * w + x];
      uint8_t *to = (*rows)[y].data() + 3 * x;
      to[0] = (uint8_t)TIFFGetB(p), to[1] = (uint8_t)TIFFGetG(p), to[2] = (uint8_t)TIFFGetR(p);
    }
  }
  *width = (int32_t)w;
  *height = (int32_t)h;
  return true;
}

// The largest difference of one sample between two rows of equal size.
int32_t MostApart(const Bytes &a, const Bytes &b) {
  if (a.size() != b.size()) return 256;
  int32_t most = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    int32_t d = a[i] > b[i] ? a[i] - b[i] : b[i] - a[i];
    if (d > most) most = d;
  }
  return most;
}

void ExpectNearRows(const std::vector<Bytes> &expected, const std::vector<Bytes> &actual,
                    const std::string &what) {
  ASSERT_EQ(actual.size(), expected.size()) << what;
  for (size_t r = 0; r < expected.size(); ++r) {
    ASSERT_LE(MostApart(expected[r], actual[r]), 1) << what << ": row " << r;
  }
}

std::vector<Bytes> DibRows(const Dib &dib) {
  std::vector<Bytes> rows;
  for (int32_t r = 0; r < dib.height; ++r) rows.push_back(TopRow(dib, r));
  return rows;
}

// The module's DIB of a file, top row first.
std::vector<Bytes> ModuleRows(const std::string &file) {
  ModuleRead read = ReadWithModule(Fixture(file), ReadRequest());
  EXPECT_EQ(read.header, 1) << file;
  EXPECT_EQ(read.pixels.result, 1) << file << ": ErrorCode " << read.pixels.errorCode;
  return DibRows(read.dib);
}

class YCbCrTags : public ::testing::TestWithParam<const char *> {};

TEST_P(YCbCrTags, EveryPathGivesLibtiffsRgbaPicture) {
  UseExtendedRead(true);
  std::string path = Fixture(GetParam());
  int32_t width = 0, height = 0;
  std::vector<Bytes> expected;
  ASSERT_TRUE(LibtiffRgba(path, &width, &height, &expected));
  ExpectNearRows(expected, ModuleRows(GetParam()), "DIB");

  DecodedRows decoded = DecodeWithModule(path, 3 * width);
  ASSERT_EQ(decoded.outcome.result, 1);
  ExpectNearRows(expected, decoded.rows, "row stream");

  // Uncompressed 2 x 1 data is also read line by line.
  int fd = open(path.c_str(), O_RDONLY);
  ImageInfo info = ImageInfo();
  ASSERT_EQ(ixoReadHeader(fd, &info, 0), 1);
  if (ixoIsCompress() == 0) {
    std::vector<Bytes> lines;
    Bytes line((size_t)info.lineBytes, 0);
    for (int32_t r = 0; r < height; ++r) {
      ASSERT_EQ(ixoSkipDIBImgLine(fd, 0), 1);
      ASSERT_EQ(ixoReadCurDIBImgLine(fd, line.data()), 1) << "line " << r;
      lines.push_back(Bytes(line.begin(), line.begin() + 3 * width));
    }
    ExpectNearRows(expected, lines, "line reader");
  }
  close(fd);
}

INSTANTIATE_TEST_SUITE_P(Files, YCbCrTags,
                         ::testing::Values("own-ycbcr22-studio.tif", "own-ycbcr21-studio-be.tif",
                                           "own-ycbcr22-studio-long.tif",
                                           "own-ycbcr21-studio-short-be.tif",
                                           "own-ycbcr11-rec709.tif",
                                           "own-ycbcr42-studio-rec709-be.tif",
                                           "lt-ycbcr22-lzw-studio.tif"),
                         [](const ::testing::TestParamInfo<const char *> &info) {
                           return CaseName(info.param);
                         });

// The tags' JFIF values, written out, give the conversion of a file without
// them, byte for byte.
TEST(YCbCrJfifTags, SameAsWithoutTheTags) {
  UseExtendedRead(true);
  EXPECT_TRUE(ModuleRows("own-ycbcr22-jfif-tags.tif") == ModuleRows("own-ycbcr22.tif"));
  EXPECT_TRUE(ModuleRows("own-ycbcr21-jfif-tags.tif") == ModuleRows("own-ycbcr21.tif"));
}

// Without the setting the tags are not looked at: studio-range data reads
// as the same units without them.
TEST(YCbCrTagsBaseline, NotConsulted) {
  UseExtendedRead(false);
  std::vector<Bytes> studio = ModuleRows("own-ycbcr21-studio-be.tif");
  EXPECT_TRUE(studio == ModuleRows("own-ycbcr21.tif"));
  // With the setting, the same file reads otherwise.
  UseExtendedRead(true);
  EXPECT_FALSE(studio == ModuleRows("own-ycbcr21-studio-be.tif"));
}

}  // namespace
