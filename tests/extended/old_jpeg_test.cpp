// Old-style JPEG (compression 6) with extended reading, in the shapes files
// have it: a whole interchange-format stream, its markers before coded
// strips, the table tags without a stream, no SamplesPerPixel, tiles, grey.
// libtiff's RGBA reader decodes each file as the oracle; files that write
// out the restart markers libtiff leaves implicit (which it does not read),
// and files of several tiles (for which it gives too many rows), are held to
// libtiff's reading of the same coded data laid out the way it reads.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <tiffio.h>

#include <string>
#include <vector>

#include "extended_support.h"
#include "interface/module.h"

namespace {

const std::string &OldJpegDir() {
  static std::string dir = [] {
    std::string folder = ScratchPath("oldjpeg");
    const char *source = getenv("IXO_SOURCE_DIR");
    std::string script =
        std::string(source ? source : ".") + "/tests/extended/make_ojpeg_fixtures.py";
    std::string command = "mkdir -p " + folder + " && /usr/bin/python3 " + script + " " + folder;
    if (system(command.c_str()) != 0) fprintf(stderr, "the old-JPEG fixture script failed\n");
    return folder;
  }();
  return dir;
}

std::string OldJpeg(const std::string &name) { return OldJpegDir() + "/" + name; }

using Rows = std::vector<Bytes>;

// libtiff's RGBA reader, top row first, as the host's rows hold the pixels:
// B, G, R, or one grey byte.
bool LibtiffRows(const std::string &path, bool grey, Rows *rows) {
  TIFF *tif = TIFFOpen(path.c_str(), "r");
  if (!tif) return false;
  uint32_t w = 0, h = 0;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
  std::vector<uint32_t> raster((size_t)w * h);
  bool ok = TIFFReadRGBAImageOriented(tif, w, h, raster.data(), ORIENTATION_TOPLEFT, 0) == 1;
  TIFFClose(tif);
  if (!ok) return false;
  int32_t bytes = grey ? 1 : 3;
  rows->assign(h, Bytes((size_t)w * bytes));
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      uint32_t p = raster[(size_t)y * w + x];
      uint8_t *to = (*rows)[y].data() + bytes * x;
      if (grey) {
        to[0] = (uint8_t)TIFFGetR(p);
      } else {
        to[0] = (uint8_t)TIFFGetB(p), to[1] = (uint8_t)TIFFGetG(p), to[2] = (uint8_t)TIFFGetR(p);
      }
    }
  }
  return true;
}

int32_t MostApart(const Bytes &a, const Bytes &b) {
  if (a.size() != b.size()) return 256;
  int32_t most = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    int32_t d = a[i] > b[i] ? a[i] - b[i] : b[i] - a[i];
    if (d > most) most = d;
  }
  return most;
}

void ExpectNearRows(const Rows &expected, const Rows &actual, int32_t tolerance,
                    const std::string &what) {
  ASSERT_EQ(actual.size(), expected.size()) << what;
  for (size_t r = 0; r < expected.size(); ++r) {
    ASSERT_LE(MostApart(expected[r], actual[r]), tolerance) << what << ": row " << r;
  }
}

// The module's DIB of a file, top row first; its bits per pixel in *bits.
Rows ModuleRows(const std::string &path, int32_t *bits = nullptr) {
  ModuleRead read = ReadWithModule(path, ReadRequest());
  EXPECT_EQ(read.header, 1) << path;
  EXPECT_EQ(read.pixels.result, 1) << path << ": ErrorCode " << read.pixels.errorCode;
  if (bits) *bits = read.info.bitCount;
  Rows rows;
  for (int32_t r = 0; r < read.dib.height; ++r) rows.push_back(TopRow(read.dib, r));
  return rows;
}

struct ReadCase {
  const char *file;
  int32_t tolerance;  // the most a sample may differ from libtiff's
};

class OldJpegRead : public ::testing::TestWithParam<ReadCase> {};

// The DIB and the row stream both give libtiff's picture: studio-range
// codes (ReferenceBlackWhite) exactly, JFIF's within a level, grey exactly.
TEST_P(OldJpegRead, GivesLibtiffsPicture) {
  UseExtendedRead(true);
  std::string path = OldJpeg(GetParam().file);
  int32_t bits = 0;
  Rows actual = ModuleRows(path, &bits);
  Rows expected;
  ASSERT_TRUE(LibtiffRows(path, bits == 8, &expected));
  ExpectNearRows(expected, actual, GetParam().tolerance, "DIB");
  DecodedRows decoded = DecodeWithModule(path, (int32_t)expected[0].size());
  ASSERT_EQ(decoded.outcome.result, 1);
  ExpectNearRows(expected, decoded.rows, GetParam().tolerance, "row stream");
}

INSTANTIATE_TEST_SUITE_P(
    Files, OldJpegRead,
    ::testing::Values(ReadCase{"oj-whole-22.tif", 1}, ReadCase{"oj-whole-11-be.tif", 1},
                      ReadCase{"oj-whole-grey.tif", 0}, ReadCase{"oj-jif-strips.tif", 1},
                      ReadCase{"oj-jif-scan-in-strip.tif", 1},
                      ReadCase{"oj-jif-studio.tif", 0},
                      ReadCase{"oj-jif-sampling-tag-21.tif", 1},
                      ReadCase{"oj-tables-22.tif", 1},
                      ReadCase{"oj-tables-interval-strips.tif", 1},
                      ReadCase{"oj-tables-no-samples.tif", 1},
                      ReadCase{"oj-tables-default-sampling.tif", 1},
                      ReadCase{"oj-tables-grey.tif", 0}, ReadCase{"oj-tile-one.tif", 1}),
    [](const ::testing::TestParamInfo<ReadCase> &info) { return CaseName(info.param.file); });

struct PairCase {
  const char *file;
  const char *sameData;  // the same coded data as libtiff reads it
};

class OldJpegMarkers : public ::testing::TestWithParam<PairCase> {};

// Restart markers written out (ending a strip, beginning the next, or
// inside strips with the numbers of their place in the image), and the other
// byte order, decode as the same data without them: byte for byte as the
// module reads that, and so within a level of libtiff.
TEST_P(OldJpegMarkers, DecodeAsWithoutThem) {
  UseExtendedRead(true);
  Rows plain = ModuleRows(OldJpeg(GetParam().sameData));
  Rows expected;
  ASSERT_TRUE(LibtiffRows(OldJpeg(GetParam().sameData), false, &expected));
  ExpectNearRows(expected, plain, 1, "without markers");
  EXPECT_TRUE(ModuleRows(OldJpeg(GetParam().file)) == plain);
}

INSTANTIATE_TEST_SUITE_P(
    Files, OldJpegMarkers,
    ::testing::Values(PairCase{"oj-jif-strips-be.tif", "oj-jif-strips.tif"},
                      PairCase{"oj-jif-strips-rst-end.tif", "oj-jif-strips.tif"},
                      PairCase{"oj-jif-strips-rst-first.tif", "oj-jif-strips.tif"},
                      PairCase{"oj-tables-inner-rst.tif", "oj-tables-interval-strips.tif"}),
    [](const ::testing::TestParamInfo<PairCase> &info) { return CaseName(info.param.file); });

// Tiles, partial ones at the right and bottom among them: each tile as
// libtiff reads it alone.
TEST(OldJpegTiles, EachTileAsLibtiffReadsIt) {
  UseExtendedRead(true);
  const int32_t width = 75, height = 53, tile = 32, across = 3;
  Rows actual = ModuleRows(OldJpeg("oj-tiles-22.tif"));
  ASSERT_EQ((int32_t)actual.size(), height);
  Rows expected(height, Bytes((size_t)width * 3));
  for (int32_t t = 0; t < 6; ++t) {
    Rows part;
    ASSERT_TRUE(LibtiffRows(OldJpeg("oj-tiles-22-tile-" + std::to_string(t) + ".tif"), false,
                            &part));
    int32_t top = t / across * tile, left = t % across * tile;
    for (int32_t r = 0; r < tile && top + r < height; ++r) {
      int32_t pixels = width - left < tile ? width - left : tile;
      std::copy(part[r].begin(), part[r].begin() + 3 * pixels,
                expected[top + r].begin() + 3 * left);
    }
  }
  ExpectNearRows(expected, actual, 1, "tiles");
}

struct DamageCase {
  const char *file;
  int32_t errorCode;
};

class OldJpegDamage : public ::testing::TestWithParam<DamageCase> {};

// A cut strip and tables that cannot be read fail the read with 1, a
// lossless process with 5 (a compression the reader does not take); the
// header call has accepted the directory.
TEST_P(OldJpegDamage, FailsWithItsReason) {
  UseExtendedRead(true);
  ASSERT_TRUE(PoisonErrorValues());
  ModuleRead read = ReadWithModule(OldJpeg(GetParam().file), ReadRequest());
  EXPECT_EQ(read.header, 1);
  EXPECT_EQ(read.pixels.result, 0);
  EXPECT_EQ(read.pixels.errorCode, GetParam().errorCode);
  EXPECT_EQ(read.pixels.lastError, 4);
  ASSERT_TRUE(PoisonErrorValues());
  DecodedRows decoded = DecodeWithModule(OldJpeg(GetParam().file), 3 * 75);
  EXPECT_EQ(decoded.outcome.result, 0);
  EXPECT_EQ(decoded.outcome.errorCode, GetParam().errorCode);
  EXPECT_EQ(decoded.outcome.lastError, 4);
}

INSTANTIATE_TEST_SUITE_P(Files, OldJpegDamage,
                         ::testing::Values(DamageCase{"oj-bad-cut-strip.tif", 1},
                                           DamageCase{"oj-bad-dc-table.tif", 1},
                                           DamageCase{"oj-bad-tables-past-end.tif", 1},
                                           DamageCase{"oj-lossless.tif", 5}),
                         [](const ::testing::TestParamInfo<DamageCase> &info) {
                           return CaseName(info.param.file);
                         });

// Without the setting compression 6 is refused at the header, as it always
// was.
TEST(OldJpegBaseline, Refused) {
  UseExtendedRead(false);
  for (const char *file : {"oj-whole-22.tif", "oj-tables-22.tif", "oj-tables-grey.tif"}) {
    ModuleRead read = ReadWithModule(OldJpeg(file), ReadRequest());
    EXPECT_EQ(read.header, 0) << file;
    EXPECT_EQ(read.pixels.errorCode, 5) << file;
    EXPECT_EQ(read.pixels.lastError, 4) << file;
  }
}

}  // namespace

namespace {

// A JPEG library without the entry for samples as coded (the family's
// original one) leaves compression 6 refused at the header, switch or not.
TEST(OldJpegLibrary, RefusedWithoutRawEntry) {
  UseExtendedRead(true);
  KovJpegExpandEntry bound = JpegExpandRawOpen;
  ASSERT_NE(bound, nullptr);
  JpegExpandRawOpen = nullptr;
  ModuleRead read = ReadWithModule(OldJpeg("oj-whole-22.tif"), ReadRequest());
  JpegExpandRawOpen = bound;
  EXPECT_EQ(read.header, 0);
  EXPECT_EQ(read.pixels.errorCode, 5);
  EXPECT_EQ(read.pixels.lastError, 4);
  EXPECT_EQ(ReadWithModule(OldJpeg("oj-whole-22.tif"), ReadRequest()).header, 1);
}

}  // namespace
