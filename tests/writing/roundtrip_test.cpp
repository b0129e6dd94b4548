// Every compression the writer produces, from DIBs made here, read back by
// libtiff (and for the colour and grey layouts by PIL and tifffile too) and
// compared pixel for pixel.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>

#include <tiffio.h>

#include "writing_util.h"
#include "writer/writer.h"

namespace {

// One save to make and read back. compressType is the CompressType value put in the settings file,
// not the TIFF tag value; CompressionOf translates it. The 16-entry palette is used for depths
// other than 8 bits.
struct RoundTripCase {
  const char *name;
  int32_t bitCount;
  int16_t type;
  int32_t compressType;
  int32_t width;
  int32_t height;
  bool palette;
  bool python;  // also read back with PIL / tifffile
};

class RoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

// Gives the TIFF Compression tag value expected for a CompressType setting: 1 is PackBits (32773),
// 2 is LZW (5), and anything else is taken as uncompressed (1). A new case with another setting
// needs its own branch here.
uint16_t CompressionOf(int32_t compressType) {
  switch (compressType) {
    case 1:
      return 32773;
    case 2:
      return 5;
    default:
      return 1;
  }
}

// Saves a generated DIB, then checks the file in three ways: decoded pixels against
// ExpectedTiffRows, the strip fields against the file's length, and outside readers. The ASSERTs
// guard later steps that would mean nothing without a decoded image.
TEST_P(RoundTrip, LibtiffReadsThePixelsBack) {
  const RoundTripCase &c = GetParam();
  TempDir dir;
  UseCompressType(dir, c.compressType);
  // The seed comes from depth and width, so a case gets the same pixels on each run; 24 bits at
  // width 13 gives 24 * 31 + 13 = 757.
  Dib dib = MakeDib(c.bitCount, c.width, c.height, (uint32_t)c.bitCount * 31 + c.width);
  HPALETTE palette = c.palette ? MakePalette(c.bitCount == 8 ? 256 : 16, 9) : nullptr;
  std::string path = dir.File("rt.tif");
  SaveResult saved = SaveDib(path, dib, c.type, palette);
  ASSERT_EQ(saved.header, 1);
  ASSERT_EQ(saved.image, 1) << "ErrorCode " << ErrorCode;

  LibtiffImage image = ReadWithLibtiff(path);
  ASSERT_TRUE(image.opened);
  EXPECT_EQ(image.width, (uint32_t)c.width);
  EXPECT_EQ(image.height, (uint32_t)c.height);
  EXPECT_EQ(image.compression, CompressionOf(c.compressType));
  ASSERT_TRUE(image.rowsRead);
  // Both sides are top row first and without DIB padding, so the vectors can be compared whole.
  std::vector<uint8_t> expected = ExpectedTiffRows(dib);
  ASSERT_EQ(image.rows.size(), expected.size());
  EXPECT_TRUE(image.rows == expected) << "pixels differ";

  // The strip's byte count is what the data takes up to the end of file.
  std::vector<uint8_t> file = ReadFileBytes(path);
  // The directory starts at byte 8 with a 2-byte count, so the value field of entry i is at 18 +
  // 12 * i. Byte 90 is entry 6, the strip offset, and byte 126 is entry 9, the strip byte count.
  // Adding a tag before either one moves these positions.
  uint32_t offset = Le32(file, 90), count = Le32(file, 126);
  EXPECT_EQ((size_t)offset + count, file.size());
  // Uncompressed rows are stored without the DIB's padding: 33 bilevel pixels take 5 bytes a row,
  // so 7 rows give 35 bytes, not the 56 of the DIB.
  if (c.compressType == 0) {
    EXPECT_EQ(count, (uint32_t)(PackedRowBytes(dib) * c.height));
  }

  std::string out;
  EXPECT_EQ(RunCommand("tiffinfo -D '" + path + "' >/dev/null", &out), 0) << out;
  EXPECT_EQ(out.find("rror"), std::string::npos) << out;

  if (c.python) {
    std::string raw = dir.File("expected.raw");
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the script opens the file.
    std::ofstream(raw, std::ios::binary)
        .write(reinterpret_cast<const char *>(expected.data()), (std::streamsize)expected.size());
    std::string command = "/usr/bin/python3 '" + SourceDir() + "/tests/writing/readback.py' '" +
                          path + "' '" + raw + "'";
    EXPECT_EQ(RunCommand(command, &out), 0) << out;
  }
  if (palette) DeleteObject(palette);
}

// Several widths end off a byte or 4-byte boundary: 13 RGB pixels take 39 bytes of a 40-byte DIB
// row. The 32-bit cases pass kImageRgb24 too, so bitCount is what sets them apart from the 24-bit
// ones.
INSTANTIATE_TEST_SUITE_P(
    Compressions, RoundTrip,
    ::testing::Values(
        RoundTripCase{"bilevel_none_w33", 1, kImageBilevel, 0, 33, 7, false, false},
        RoundTripCase{"bilevel_packbits", 1, kImageBilevel, 1, 203, 41, false, false},
        RoundTripCase{"bilevel_packbits_w8", 1, kImageBilevel, 1, 8, 3, false, false},
        RoundTripCase{"palette4_none", 4, kImagePalette4, 0, 13, 6, true, false},
        RoundTripCase{"palette4_lzw", 4, kImagePalette4, 2, 77, 19, true, false},
        RoundTripCase{"grey4_lzw", 4, kImageGrey4, 2, 31, 9, false, false},
        RoundTripCase{"palette8_none", 8, kImagePalette8, 0, 29, 11, true, true},
        RoundTripCase{"palette8_lzw", 8, kImagePalette8, 2, 301, 97, true, true},
        RoundTripCase{"grey8_lzw", 8, kImageGrey8, 2, 257, 200, false, true},
        RoundTripCase{"grey16_none", 16, kImageGrey16, 0, 15, 8, false, true},
        RoundTripCase{"grey16_lzw", 16, kImageGrey16, 2, 99, 40, false, true},
        RoundTripCase{"rgb24_none_w13", 24, kImageRgb24, 0, 13, 9, false, true},
        RoundTripCase{"rgb24_lzw", 24, kImageRgb24, 2, 640, 200, false, true},
        RoundTripCase{"rgba32_none", 32, kImageRgb24, 0, 21, 10, false, true},
        RoundTripCase{"rgba32_lzw", 32, kImageRgb24, 2, 123, 45, false, true},
        RoundTripCase{"rgb48_none", 48, kImageRgb48, 0, 17, 6, false, true},
        RoundTripCase{"rgb48_lzw", 48, kImageRgb48, 2, 111, 33, false, true}),
    [](const ::testing::TestParamInfo<RoundTripCase> &info) {
      // GoogleTest accepts only letters, digits and underscores here, and the names must be unique
      // within the suite.
      return std::string(info.param.name);
    });

// Y, Y, Cb, Cr per pixel pair, chroma from the first pixel.
TEST(Ycbcr, PairsAsWritten) {
  // The image has 257 rows: the coloured row on top, then one row for each grey from 0 to 255.
  TempDir dir;
  UseCompressType(dir, 6);
  // Top row: white pair, red pair, grey 77 pair; a 3rd row of greys.
  Dib dib = MakeDib(24, 6, 257, 1);
  for (int32_t y = 0; y < dib.height; ++y) {
    // DIB rows run bottom up, so image row y is stored at height - 1 - y.
    uint8_t *row = dib.Row(dib.height - 1 - y);
    for (int32_t x = 0; x < 6; ++x) {
      uint8_t *p = row + 3 * x;  // B, G, R
      if (y == 0) {
        uint8_t r = x < 2 ? 255 : x < 4 ? 255 : 77;
        uint8_t g = x < 2 ? 255 : x < 4 ? 0 : 77;
        p[0] = g;
        p[1] = g;
        p[2] = r;
      } else {
        // Row 1 is grey 0 and row 256 is grey 255, so the cast loses nothing.
        p[0] = p[1] = p[2] = (uint8_t)(y - 1);
      }
    }
  }
  std::string path = dir.File("y.tif");
  ASSERT_EQ(SaveDib(path, dib, kImageRgb24).image, 1);
  std::vector<uint8_t> file = ReadFileBytes(path);
  uint32_t data = Le32(file, 90);
  EXPECT_EQ(data, 228u);
  // Six pixels make three pairs of 4 bytes, 12 bytes a row with no padding.
  EXPECT_EQ(Le32(file, 126), 12u * dib.height);
  // For red, Y is 0.299 * 255 = 76, Cb is about 85, and Cr comes to 255.5 and is stored as 255.
  // White and grey have neutral chroma, 128.
  const uint8_t top[12] = {255, 255, 128, 128, 76, 76, 85, 255, 77, 77, 128, 128};
  EXPECT_EQ(0, memcmp(file.data() + data, top, 12));
  for (int32_t v = 0; v < 256; ++v) {
    // The + 1 skips the coloured top row. The first pair stands for its row, as the whole row has
    // one grey.
    const uint8_t *row = file.data() + data + 12 * (v + 1);
    EXPECT_EQ(row[0], v);
    EXPECT_EQ(row[1], v);
    EXPECT_EQ(row[2], 128);
    EXPECT_EQ(row[3], 128);
  }
  // libtiff's own YCbCr conversion gives back colours close to the source.
  std::vector<uint32_t> rgba = ReadRgbaWithLibtiff(path);
  ASSERT_EQ(rgba.size(), 6u * dib.height);
  EXPECT_NEAR((int)TIFFGetR(rgba[0]), 255, 3);
  EXPECT_NEAR((int)TIFFGetR(rgba[2]), 255, 3);
  EXPECT_NEAR((int)TIFFGetG(rgba[2]), 0, 3);
  // Row 101 holds grey 100, because the greys start at row 1.
  EXPECT_NEAR((int)TIFFGetG(rgba[6 * 101]), 100, 2);
}

// Three pixels still take two full pairs, 8 bytes. The last pair has no second pixel: its second Y
// is written as 0, and its chroma comes from the pixel that exists.
TEST(Ycbcr, OddWidthEndsWithOnePixelPair) {
  TempDir dir;
  UseCompressType(dir, 6);
  Dib dib = MakeDib(24, 3, 1, 1);
  for (int i = 0; i < 9; ++i) dib.bits[i] = 200;
  std::string path = dir.File("odd.tif");
  ASSERT_EQ(SaveDib(path, dib, kImageRgb24).image, 1);
  std::vector<uint8_t> file = ReadFileBytes(path);
  const uint8_t expected[8] = {200, 200, 128, 128, 200, 0, 128, 128};
  ASSERT_EQ(Le32(file, 126), 8u);
  EXPECT_EQ(0, memcmp(file.data() + Le32(file, 90), expected, 8));
}

// CCITT Group 3 and 4 through the codec library; libtiff decodes them.
class Ccitt : public ::testing::TestWithParam<int32_t> {
 protected:
  // A skip raised in SetUp keeps the test body from running, so the body can rely on the codec
  // being bound.
  void SetUp() override {
    if (!BindCcittForTest()) GTEST_SKIP() << "the CCITT codec library cannot be bound yet";
  }
};

TEST_P(Ccitt, LibtiffDecodesTheStrip) {
  int32_t compressType = GetParam();
  TempDir dir;
  UseCompressType(dir, compressType);
  // Both palette orders use the same DIB bits and the same path; OpenForWriting truncates the file
  // between rounds.
  for (bool whiteFirst : {false, true}) {
    Dib dib = MakeDib(1, 203, 57, 11);
    HPALETTE palette = MakeBilevelPalette(whiteFirst);
    std::string path = dir.File("fax.tif");
    SaveResult saved = SaveDib(path, dib, kImageBilevel, palette);
    ASSERT_EQ(saved.header, 1);
    ASSERT_EQ(saved.image, 1) << "ErrorCode " << ErrorCode;
    LibtiffImage image = ReadWithLibtiff(path);
    EXPECT_EQ(image.compression, compressType == 3 ? 3 : 4);
    // Photometric 0 means that 0 is white. It is expected for both palette orders, so the pixel
    // check below is what shows whether the bits were given the right polarity.
    EXPECT_EQ(image.photometric, 0);
    // Colour by colour: a DIB bit of 1 is white unless the palette has white
    // first.
    std::vector<uint32_t> rgba = ReadRgbaWithLibtiff(path);
    ASSERT_EQ(rgba.size(), (size_t)203 * 57);
    int wrong = 0;
    for (int32_t y = 0; y < 57; ++y)
      for (int32_t x = 0; x < 203; ++x) {
        // The leftmost pixel is the highest bit of its byte: x = 10 is in byte 1, shifted right by
        // 5. Row 56 - y turns the bottom-up DIB to match the top-down raster.
        int bit = (dib.Row(56 - y)[x / 8] >> (7 - x % 8)) & 1;
        bool white = whiteFirst ? bit == 0 : bit == 1;
        if ((TIFFGetR(rgba[(size_t)y * 203 + x]) == 255) != white) ++wrong;
      }
    EXPECT_EQ(wrong, 0) << "palette white first: " << whiteFirst;
    std::vector<uint8_t> file = ReadFileBytes(path);
    EXPECT_EQ((size_t)Le32(file, 90) + Le32(file, 126), file.size());
    DeleteObject(palette);
  }
}

INSTANTIATE_TEST_SUITE_P(Fax, Ccitt, ::testing::Values(3, 4));

// With the compress entry point missing, the header still succeeds and the pixel save fails,
// leaving a file that ends where the strip would begin, with a byte count of 0.
TEST(CcittUnbound, RefusedBeforeAnythingIsWritten) {
  // The entry points are shared by the whole process. The full set is copied here and put back
  // right after the save, before any check, so that later CCITT tests still find the codec.
  CcittEntryPoints saved = CcittEntries;
  CcittEntries.compressData = nullptr;
  TempDir dir;
  UseCompressType(dir, 4);
  Dib dib = MakeDib(1, 16, 4, 1);
  std::string path = dir.File("g4.tif");
  SaveResult result = SaveDib(path, dib, kImageBilevel);
  CcittEntries = saved;
  EXPECT_EQ(result.header, 1);
  EXPECT_EQ(result.image, 0);
  EXPECT_EQ(ErrorCode, 16387);
  std::vector<uint8_t> file = ReadFileBytes(path);
  EXPECT_EQ(file.size(), 198u) << "only the directory";
  EXPECT_EQ(Le32(file, 90), 198u);
  EXPECT_EQ(Le32(file, 126), 0u);
}

}  // namespace

namespace {

// The JPEG group of the directory, and libtiff decoding what the JPEG codec
// library wrote, close to the source.
class Jpeg : public ::testing::Test {
 protected:
  // Binding has to be tried before JpegBound is asked, and a failed binding skips the test rather
  // than failing it.
  void SetUp() override {
    BindCodecLibraries();
    if (!JpegBound()) GTEST_SKIP() << "the JPEG codec library cannot be bound yet";
  }
};

TEST_F(Jpeg, ColourDirectoryAndPixels) {
  TempDir dir;
  UseSettings(dir, "5", "90");
  Dib dib = MakeDib(24, 64, 48, 1);
  for (int32_t y = 0; y < dib.height; ++y)
    for (int32_t x = 0; x < dib.width; ++x) {
      uint8_t *p = dib.Row(y) + 3 * x;
      // Smooth ramps that stay in byte range: blue reaches 63 * 4 = 252, green 47 * 5 = 235, and
      // red runs from 81 to 191. A wrap from 255 to 0 would make a hard edge that JPEG blurs
      // beyond the tolerance below.
      p[0] = (uint8_t)(x * 4), p[1] = (uint8_t)(y * 5), p[2] = (uint8_t)(128 + x - y);
    }
  std::string path = dir.File("j.tif");
  SaveResult saved = SaveDib(path, dib, kImageRgb24);
  ASSERT_EQ(saved.header, 1);
  ASSERT_EQ(saved.image, 1) << ErrorCode;
  std::vector<uint8_t> file = ReadFileBytes(path);
  EXPECT_EQ(EntryTags(file, 8), (std::vector<uint16_t>{254, 256, 257, 258, 259, 262, 273, 277, 278,
                                                       279, 282, 283, 284, 296, 347, 530, 532}));
  EXPECT_EQ(FindEntry(file, 8, 262).value, 6u);
  // Three 16-bit values do not fit in the entry, so it holds an offset. The 17 entries end at 8 +
  // 2 + 17 * 12 + 4 = 218; 6 bytes of sample depths lead to 224, and two 8-byte resolutions to
  // 240, where the JPEG tables start.
  EXPECT_EQ(FindEntry(file, 8, 258).value, 218u);
  EXPECT_EQ(FindEntry(file, 8, 282).value, 224u);
  RawEntry tables = FindEntry(file, 8, 347);
  EXPECT_EQ(tables.value, 240u);
  RawEntry reference = FindEntry(file, 8, 532);
  EXPECT_EQ(reference.type, 4);
  EXPECT_EQ(reference.value, 240u + tables.count);
  // Black and white levels in pairs for Y, Cb and Cr. Stored as six 4-byte values they take 24
  // bytes, which is why the strip starts at 264 plus the size of the tables.
  const uint32_t blackWhite[6] = {0, 255, 128, 255, 128, 255};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(Le32(file, reference.value + 4 * i), blackWhite[i]);
  EXPECT_EQ(Le32(file, 90), 264u + tables.count);
  EXPECT_EQ((size_t)Le32(file, 90) + Le32(file, 126), file.size());
  // Two 16-bit values packed in one field: chroma is halved both across and down.
  EXPECT_EQ(FindEntry(file, 8, 530).value, 0x00020002u);

  std::vector<uint32_t> rgba = ReadRgbaWithLibtiff(path);
  ASSERT_EQ(rgba.size(), (size_t)64 * 48);
  // The largest difference in any channel of any pixel. JPEG is lossy, so this is held under a
  // limit instead of being compared exactly.
  int worst = 0;
  for (int32_t y = 0; y < 48; ++y)
    for (int32_t x = 0; x < 64; ++x) {
      const uint8_t *p = dib.Row(47 - y) + 3 * x;
      uint32_t got = rgba[(size_t)y * 64 + x];
      worst = std::max({worst, std::abs((int)TIFFGetR(got) - p[2]),
                        std::abs((int)TIFFGetG(got) - p[1]), std::abs((int)TIFFGetB(got) - p[0])});
    }
  EXPECT_LT(worst, 40);
}

TEST_F(Jpeg, GreyDirectoryHasNoReferenceBlackWhite) {
  TempDir dir;
  UseCompressType(dir, 5);
  Dib dib = MakeDib(8, 40, 16, 2);
  std::string path = dir.File("g.tif");
  SaveResult saved = SaveDib(path, dib, kImageGrey8);
  ASSERT_EQ(saved.image, 1) << ErrorCode;
  std::vector<uint8_t> file = ReadFileBytes(path);
  std::vector<uint16_t> tags = EntryTags(file, 8);
  // This has to be an ASSERT, as the next checks index entries 14 and 15. With 530 last of the 16,
  // there is no room for tag 532.
  ASSERT_EQ(tags.size(), 16u);
  EXPECT_EQ(tags[14], 347);
  EXPECT_EQ(tags[15], 530);
  EXPECT_EQ(FindEntry(file, 8, 262).value, 1u);
  EXPECT_EQ(FindEntry(file, 8, 530).value, 0x00010001u);
  LibtiffImage image = ReadWithLibtiff(path);
  // The pixels need only decode; their values are not compared.
  EXPECT_TRUE(image.rowsRead);
}

}  // namespace
