// The library decodes the strips of JPEG TIFFs written by tiffcp and
// ImageMagick exactly as libtiff (over libjpeg) decodes them.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include "kov_client.h"
#include "tiff_oracle.h"

namespace {

struct DecodeCase {
  const char *name;
  uint32_t width, height, components;
  const char *tool;  // %s in, %s out
  uint16_t linesPerCall;
};

const DecodeCase kDecodeCases[] = {
    {"tiffcp_ycbcr_q75", 61, 45, 3, "tiffcp -c jpeg:75 -r 16 %s %s", 8},
    {"tiffcp_grey_q75", 61, 45, 1, "tiffcp -c jpeg:75 -r 16 %s %s", 3},
    {"tiffcp_ycbcr_one_strip_q95", 64, 48, 3, "tiffcp -c jpeg:95 -r 48 %s %s", 1},
    {"tiffcp_ycbcr_odd_size", 37, 29, 3, "tiffcp -c jpeg:50 -r 16 %s %s", 7},
    {"tiffcp_grey_wide", 1500, 40, 1, "tiffcp -c jpeg:80 -r 32 %s %s", 6},
    {"magick_rgb", 50, 33, 3, "/usr/bin/convert %s -compress JPEG -quality 85 %s", 8},
    {"magick_grey", 50, 33, 1, "/usr/bin/convert %s -compress JPEG %s", 2},
};

class LibraryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    lib_ = LoadKovLibrary(&why);
    ASSERT_NE(lib_, nullptr) << why;
  }
  const KovLibrary *lib_ = nullptr;
};

// Decodes every strip of a file and joins the rows; fails the test when a
// strip disagrees with the file. With keep, the library is told that more
// strips follow, as the module does, and serves them with one decoder.
Bytes DecodeFile(const KovLibrary &lib, const TiffJpegFile &file, uint16_t linesPerCall,
                 bool dibOrder, bool keep = false) {
  Bytes image;
  ExpandOptions options;
  options.linesPerCall = linesPerCall;
  options.dibOrder = dibOrder;
  for (size_t s = 0; s < file.strips.size(); ++s) {
    options.keepDecoder = keep && s + 1 < file.strips.size();
    Expanded e = ExpandStrip(lib, file.tables, file.strips[s], options);
    uint32_t expected = file.height - (uint32_t)s * file.rowsPerStrip;
    if (expected > file.rowsPerStrip) expected = file.rowsPerStrip;
    EXPECT_EQ(e.result, 0) << "strip " << s << " stage " << e.stage;
    EXPECT_EQ(e.width, file.width);
    EXPECT_EQ(e.rows, expected) << "strip " << s;
    EXPECT_EQ(e.rowBytes, file.width * file.samples);
    EXPECT_EQ(e.pixels.size(), (size_t)expected * e.rowBytes);
    image.insert(image.end(), e.pixels.begin(), e.pixels.end());
  }
  return image;
}

class DecodeOracleTest : public LibraryTest,
                         public ::testing::WithParamInterface<DecodeCase> {};

TEST_P(DecodeOracleTest, StripsMatchLibtiffExactly) {
  const DecodeCase &c = GetParam();
  std::string dir = ScratchDir();
  std::string plain = dir + "/" + c.name + "-plain.tif";
  std::string packed = dir + "/" + c.name + ".tif";
  Bytes pixels = TestPattern(c.width, c.height, c.components, 7);
  ASSERT_TRUE(WritePlainTiff(plain, pixels, c.width, c.height, c.components));
  char command[512];
  snprintf(command, sizeof command, c.tool, plain.c_str(), packed.c_str());
  ASSERT_TRUE(RunTool(command)) << command;

  TiffJpegFile file = ReadTiffJpeg(packed);
  ASSERT_TRUE(file.ok);
  ASSERT_FALSE(file.tables.empty()) << "the tools write JPEGTables";
  uint32_t components = 0;
  Bytes oracle = DecodeWithLibtiff(packed, &components);
  ASSERT_FALSE(oracle.empty());
  ASSERT_EQ(components, c.components);

  for (bool keep : {false, true}) {
    SCOPED_TRACE(keep ? "one decoder for all strips" : "a decoder per strip");
    Bytes dib = DecodeFile(*lib_, file, c.linesPerCall, true, keep);
    if (c.components == 3) {
      EXPECT_TRUE(SwapRedBlue(dib) == oracle) << "blue-green-red rows differ from libtiff";
      Bytes rgb = DecodeFile(*lib_, file, c.linesPerCall, false, keep);
      EXPECT_TRUE(rgb == oracle) << "red-green-blue rows differ from libtiff";
    } else {
      EXPECT_TRUE(dib == oracle) << "grey rows differ from libtiff";
    }
  }
  EXPECT_GT(Psnr(pixels, oracle), 25.0) << "the fixture itself is broken";
}

INSTANTIATE_TEST_SUITE_P(Tools, DecodeOracleTest, ::testing::ValuesIn(kDecodeCases),
                         [](const ::testing::TestParamInfo<DecodeCase> &info) {
                           return std::string(info.param.name);
                         });

TEST_F(LibraryTest, CorpusQuadJpegMatchesLibtiff) {
  const char *corpus = getenv("IXO_CORPUS_DIR");
  std::string path = std::string(corpus ? corpus : "") + "/libtiffpic/quad-jpeg.tif";
  struct stat st;
  if (!corpus || stat(path.c_str(), &st) != 0) GTEST_SKIP() << "no corpus";
  TiffJpegFile file = ReadTiffJpeg(path);
  ASSERT_TRUE(file.ok);
  uint32_t components = 0;
  Bytes oracle = DecodeWithLibtiff(path, &components);
  ASSERT_EQ(components, 3u);
  EXPECT_TRUE(SwapRedBlue(DecodeFile(*lib_, file, 8, true)) == oracle);
}

// A JFIF APP0 segment, as GIMP writes it after the start-of-image marker:
// with it libjpeg takes three components for YCbCr.
Bytes WithJfifMarker(const Bytes &datastream) {
  static const uint8_t kApp0[] = {0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0x00, 0x01,
                                  0x01, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00};
  Bytes out(datastream.begin(), datastream.begin() + 2);
  out.insert(out.end(), kApp0, kApp0 + sizeof kApp0);
  out.insert(out.end(), datastream.begin() + 2, datastream.end());
  return out;
}

// TIFF takes the colour space from the photometric interpretation: with
// flag 0x1000 three components are R, G, B as stored, whatever the markers,
// as libtiff decodes a photometric RGB file; without it the JFIF marker
// makes them YCbCr.
TEST_F(LibraryTest, StoredRgbIsTakenAsStoredWhateverTheMarkers) {
  std::string dir = ScratchDir();
  Bytes pixels = TestPattern(40, 32, 3, 9);
  ASSERT_TRUE(WritePlainTiff(dir + "/rgb.tif", pixels, 40, 32, 3));
  ASSERT_TRUE(RunTool("tiffcp -c jpeg:r -r 16 " + dir + "/rgb.tif " + dir + "/rgb-j.tif"));
  TiffJpegFile file = ReadTiffJpeg(dir + "/rgb-j.tif");
  ASSERT_TRUE(file.ok);
  ASSERT_EQ(file.photometric, 2);
  for (Bytes &strip : file.strips) strip = WithJfifMarker(strip);
  ASSERT_TRUE(WriteTiffJpeg(dir + "/rgb-jfif.tif", file));
  uint32_t components = 0;
  Bytes oracle = DecodeWithLibtiff(dir + "/rgb-jfif.tif", &components);
  ASSERT_EQ(components, 3u);
  ASSERT_GT(Psnr(pixels, oracle), 25.0) << "libtiff does not take the components as stored";

  for (bool storedRgb : {true, false}) {
    Bytes image;
    ExpandOptions options;
    options.dibOrder = false;
    options.storedRgb = storedRgb;
    for (const Bytes &strip : file.strips) {
      Expanded e = ExpandStrip(*lib_, file.tables, strip, options);
      ASSERT_EQ(e.result, 0);
      EXPECT_EQ(e.colour, storedRgb ? 2 : 3);
      image.insert(image.end(), e.pixels.begin(), e.pixels.end());
    }
    if (storedRgb) {
      EXPECT_TRUE(image == oracle) << "not libtiff's rows";
    } else {
      EXPECT_LT(Psnr(pixels, image), 15.0) << "the marker made no difference: the test shows nothing";
    }
  }
}

TEST_F(LibraryTest, HeaderReportsFormatAndSizes) {
  std::string dir = ScratchDir();
  Bytes pixels = TestPattern(100, 20, 3, 3);
  ASSERT_TRUE(WritePlainTiff(dir + "/hdr.tif", pixels, 100, 20, 3));
  ASSERT_TRUE(RunTool("tiffcp -c jpeg:75 -r 16 " + dir + "/hdr.tif " + dir + "/hdr-j.tif"));
  TiffJpegFile file = ReadTiffJpeg(dir + "/hdr-j.tif");
  ASSERT_TRUE(file.ok);
  ASSERT_EQ(file.strips.size(), 2u);
  Expanded last = ExpandStrip(*lib_, file.tables, file.strips[1]);
  EXPECT_EQ(last.result, 0);
  EXPECT_EQ(last.width, 100);
  EXPECT_EQ(last.rows, 4);  // the last strip holds the remaining rows only
  EXPECT_EQ(last.colour, 3);  // YCbCr
  EXPECT_EQ(last.lineBytes, 300u);
  EXPECT_GT(last.workSize, 0u);
}

}  // namespace
