// The streaming decoder against libtiff: files written by libtiff, tiffcp and
// ImageMagick in every layout the decoder takes, decoded row by row and
// compared with libtiff's own decoding, turned into the host's layout.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <tiffio.h>

#include "stream_support.h"

namespace {

// A table of cases drives one parameterised test: each entry names a layout and the tool that
// writes it, MakeFixture turns it into a file, and that file is decoded twice, by libtiff for the
// expected rows and by the streaming decoder. Both results have their pad bits cleared before they
// are compared. A second parameterised test does the same with ready-made pictures, and one plain
// test covers a refused layout. A global environment binds the CCITT library before the first test
// runs, and fax cases are skipped when that did not succeed.
enum Maker { kLibtiff, kTiffcp, kMagick };

struct DecodeCase {
  // Serves as the stem of the fixture's file names and as the googletest parameter name, so it
  // must be unique in the table and hold only letters, digits and underscores.
  const char *name;
  ImageLayout layout;
  Maker maker;
  // Pasted unquoted into a shell command, so that several words become separate arguments. It has
  // no effect for kLibtiff.
  const char *options;  // tiffcp options, or ImageMagick's
  bool ccitt;
};

// The defaults describe chunky samples without alpha or compression. Width and height are not set
// here and keep ImageLayout's own values.
ImageLayout Layout(int32_t bits, int32_t samples, int32_t photometric, int32_t planar = 1,
               int32_t rowsPerStrip = 0, bool alpha = false, int32_t compression = 1) {
  ImageLayout layout;
  layout.bitsPerSample = bits;
  layout.samplesPerPixel = samples;
  layout.photometric = photometric;
  layout.planar = planar;
  layout.rowsPerStrip = rowsPerStrip;
  layout.alpha = alpha;
  layout.compression = compression;
  return layout;
}

// googletest finds this by argument-dependent lookup and prints the case's name in its messages
// instead of a dump of the struct's bytes.
void PrintTo(const DecodeCase &c, std::ostream *out) { *out << c.name; }

// For tiffcp and ImageMagick entries the layout describes only the input given to the tool; the
// options may change strips, planes, byte order, depth or compression. rgb24_planes, for example,
// is first written chunky and then split by "-p separate", and magick_grey16 starts from 8-bit
// samples.
const DecodeCase kCases[] = {
    {"bilevel_black_is_zero", Layout(1, 1, 1), kLibtiff, "", false},
    {"bilevel_white_is_zero", Layout(1, 1, 0), kLibtiff, "", false},
    {"bilevel_packbits_strips", Layout(1, 1, 0), kTiffcp, "-c packbits -r 5", false},
    {"grey4_packbits", Layout(4, 1, 1), kTiffcp, "-c packbits", false},
    {"palette4_big_endian", Layout(4, 1, 3), kTiffcp, "-B", false},
    {"grey8_white_is_zero", Layout(8, 1, 0), kLibtiff, "", false},
    {"grey8_strips_big_endian", Layout(8, 1, 1), kTiffcp, "-B -r 4", false},
    {"palette8_packbits_strips", Layout(8, 1, 3), kTiffcp, "-c packbits -r 6", false},
    {"grey16", Layout(16, 1, 1), kLibtiff, "", false},
    {"grey16_big_endian_packbits", Layout(16, 1, 1), kTiffcp, "-B -c packbits", false},
    {"rgb24", Layout(8, 3, 2), kLibtiff, "", false},
    {"rgb24_packbits_strips", Layout(8, 3, 2), kTiffcp, "-c packbits -r 3", false},
    {"rgb24_planes", Layout(8, 3, 2), kTiffcp, "-p separate -r 7", false},
    {"rgb24_planes_packbits_big_endian", Layout(8, 3, 2), kTiffcp, "-p separate -c packbits -B",
     false},
    {"rgb48", Layout(16, 3, 2), kLibtiff, "", false},
    {"rgb48_big_endian", Layout(16, 3, 2), kTiffcp, "-B -r 8", false},
    {"rgb48_planes", Layout(16, 3, 2, 2, 10), kLibtiff, "", false},
    {"rgba32", Layout(8, 4, 2, 1, 0, true), kLibtiff, "", false},
    {"four_bit_planes", Layout(1, 4, 5, 2, 9), kLibtiff, "", false},
    {"magick_grey8_packbits", Layout(8, 1, 1), kMagick, "-compress RLE", false},
    {"magick_rgb24", Layout(8, 3, 2), kMagick, "-compress None", false},
    {"magick_grey16", Layout(8, 1, 1), kMagick, "-depth 16 -compress None", false},
    {"modified_huffman_strips", Layout(1, 1, 0, 1, 7, false, 2), kLibtiff, "", true},
    {"modified_huffman_black_is_zero", Layout(1, 1, 1, 1, 0, false, 2), kLibtiff, "", true},
    {"g3_1d", Layout(1, 1, 0), kTiffcp, "-c g3:1d", true},
    {"g3_2d_strips", Layout(1, 1, 0), kTiffcp, "-c g3:2d -r 5", true},
    {"g3_2d_aligned_eols", Layout(1, 1, 0), kTiffcp, "-c g3:2d:fill", true},
    {"g3_black_is_zero", Layout(1, 1, 1), kTiffcp, "-c g3:1d -r 8", true},
    {"g3_lsb_first", Layout(1, 1, 0), kTiffcp, "-c g3:2d -f lsb2msb", true},
    {"g4", Layout(1, 1, 0), kTiffcp, "-c g4", true},
    {"g4_strips", Layout(1, 1, 0), kTiffcp, "-c g4 -r 7", true},
    {"g4_black_is_zero", Layout(1, 1, 1), kTiffcp, "-c g4", true},
    {"g4_lsb_first", Layout(1, 1, 0), kTiffcp, "-c g4 -f lsb2msb", true},
    {"magick_group4", Layout(1, 1, 1), kMagick, "-compress Group4", true},
    {"magick_fax", Layout(1, 1, 1), kMagick, "-compress Fax", true},
};

// Set once in SetUp, after the parameter tables are built, so it can be tested inside a test body
// but not used to leave cases out of the table.
bool ccittReady = false;

class StreamEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { ccittReady = BindCcittForTest(); }
};
// The initialiser registers the environment before main runs the tests. googletest takes ownership
// of the object, so it must not be deleted here.
const ::testing::Environment *const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new StreamEnvironment);

// Writes the case's file into dir; empty when a tool failed.
std::string MakeFixture(const TempDir &dir, const DecodeCase &c) {
  const ImageLayout &layout = c.layout;
  // Separate planes are stored one after another, so the pattern needs a full set of rows for
  // each: 23 rows in 4 planes make 92 rows.
  int32_t planes = layout.planar == 2 ? layout.samplesPerPixel : 1;
  std::vector<uint8_t> rows =
      PatternRows(LayoutRowBytes(layout), layout.height * planes, 11, layout.bitsPerSample == 1);
  std::string base = dir.File(std::string(c.name) + "-base.tif");
  std::string out = dir.File(std::string(c.name) + ".tif");
  if (c.maker == kMagick) {
    std::string pnm = dir.File(std::string(c.name) + ".pnm");
    if (!WriteNetpbm(pnm, layout, rows)) return "";
    // Asks convert for a one-bit image, which the Group4 and Fax compressions work on.
    std::string type = layout.bitsPerSample == 1 ? "-type bilevel " : "";
    return RunCommand("/usr/bin/convert '" + pnm + "' " + type + c.options + " '" + out + "'") == 0
               ? out
               : "";
  }
  // With kLibtiff this is already the final file; for tiffcp it is only the source that the
  // command below rewrites into out.
  if (!WriteWithLibtiff(c.maker == kLibtiff ? out : base, layout, rows)) return "";
  if (c.maker == kLibtiff) return out;
  return RunCommand(std::string("tiffcp ") + c.options + " '" + base + "' '" + out + "'") == 0 ? out
                                                                                              : "";
}

// Sample sizes the host has no layout for are refused, not streamed as
// bytes that are no picture.
TEST(StreamDecoderLayouts, TwoBitGreyIsRefusedWithAReason) {
  TempDir dir;
  DecodeCase c = {"grey2", Layout(2, 1, 1), kLibtiff, "", false};
  std::string path = MakeFixture(dir, c);
  ASSERT_FALSE(path.empty());
  Decoded decoded = DecodeFile(path, 4);
  EXPECT_EQ(decoded.result, 0);
  EXPECT_TRUE(decoded.indexes.empty());
  // The same pair of values that the YCbCr layout test expects for a refused sampling.
  EXPECT_EQ(ErrorCode, 7);
  EXPECT_EQ(LastError, 4);
}

class DecodeAgainstLibtiff : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeAgainstLibtiff, RowsMatchLibtiffInHostLayout) {
  const DecodeCase &c = GetParam();
  // Checked before the fixture is made, so a skipped case runs no outside tool.
  if (c.ccitt && !ccittReady) GTEST_SKIP() << "the CCITT library is not built";
  TempDir dir;
  std::string path = MakeFixture(dir, c);
  ASSERT_FALSE(path.empty()) << "the tool did not write " << c.name;
  LibtiffImage image = ReadWithLibtiff(path);
  ASSERT_TRUE(image.ok);
  // Row size and expected rows come from the file as libtiff reads it back, not from c.layout,
  // because the tool's options may have changed the layout.
  int32_t rowBytes = HostRowBytes(image);
  std::vector<uint8_t> expected = HostRows(image);

  Decoded decoded = DecodeFile(path, rowBytes);
  ASSERT_EQ(decoded.result, 1) << "ErrorCode " << ErrorCode;
  ASSERT_EQ(decoded.indexes.size(), image.height);
  // Rows must arrive from top to bottom, each index once; the comparison below relies on this, as
  // it finds row y by its offset in the buffer.
  for (size_t i = 0; i < decoded.indexes.size(); ++i) ASSERT_EQ(decoded.indexes[i], (int32_t)i);
  EXPECT_TRUE(decoded.argumentsOk);
  int32_t bits = image.bitsPerSample * image.samplesPerPixel;
  // Bits after the last pixel of a row are not part of the picture and may differ between the
  // decoders. A bilevel row of 37 pixels takes 5 bytes, which leaves 3 such bits.
  ClearPadBits(expected, rowBytes, (int32_t)image.width, bits);
  ClearPadBits(decoded.rows, rowBytes, (int32_t)image.width, bits);
  // Comparing one row at a time lets a failure name the first row that differs.
  for (uint32_t y = 0; y < image.height; ++y) {
    ASSERT_EQ(0, memcmp(decoded.rows.data() + (size_t)y * rowBytes,
                        expected.data() + (size_t)y * rowBytes, rowBytes))
        << "row " << y;
  }
}

INSTANTIATE_TEST_SUITE_P(Files, DecodeAgainstLibtiff, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<DecodeCase> &info) {
                           return std::string(info.param.name);
                         });

// libtiff's own sample pictures of the layouts the decoder takes.
class DecodeCorpus : public ::testing::TestWithParam<const char *> {};

TEST_P(DecodeCorpus, RowsMatchLibtiff) {
  const char *corpus = getenv("IXO_CORPUS_DIR");
  // A std::string must not be built from a null pointer, so an unset variable is replaced by an
  // empty string; the next line then skips the test.
  std::string path = std::string(corpus ? corpus : "") + "/libtiffpic/" + GetParam();
  if (!corpus || access(path.c_str(), R_OK) != 0) GTEST_SKIP() << path << " is not there";
  LibtiffImage image = ReadWithLibtiff(path);
  ASSERT_TRUE(image.ok);
  // These entries are bare file names without a ccitt flag, so the need for the library is read
  // from the picture's own compression tag.
  if ((image.compression == COMPRESSION_CCITTFAX3 || image.compression == COMPRESSION_CCITTFAX4 ||
       image.compression == COMPRESSION_CCITTRLE) &&
      !ccittReady) {
    GTEST_SKIP() << "the CCITT library is not built";
  }
  int32_t rowBytes = HostRowBytes(image);
  std::vector<uint8_t> expected = HostRows(image);
  Decoded decoded = DecodeFile(path, rowBytes);
  ASSERT_EQ(decoded.result, 1) << "ErrorCode " << ErrorCode;
  ASSERT_EQ(decoded.indexes.size(), image.height);
  int32_t bits = image.bitsPerSample * image.samplesPerPixel;
  ClearPadBits(expected, rowBytes, (int32_t)image.width, bits);
  ClearPadBits(decoded.rows, rowBytes, (int32_t)image.width, bits);
  // A plain comparison inside EXPECT_TRUE keeps a mismatch from printing two whole pictures.
  EXPECT_TRUE(decoded.rows == expected);
}

INSTANTIATE_TEST_SUITE_P(Pictures, DecodeCorpus,
                         ::testing::Values("fax2d.tif", "g3test.tif", "jim___ah.tif",
                                           "jim___cg.tif", "jim___dg.tif", "pc260001.tif"),
                         [](const ::testing::TestParamInfo<const char *> &info) {
                           std::string name = info.param;
                           // googletest does not accept a dot in a parameter name, so "fax2d.tif"
                           // becomes "fax2d_tif". The cast is needed because isalnum is undefined
                           // for negative char values.
                           for (char &ch : name)
                             if (!isalnum((unsigned char)ch)) ch = '_';
                           return name;
                         });

}  // namespace
