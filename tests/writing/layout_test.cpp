// The file layout as written, byte for byte where it is fixed: the header,
// the directory at 8, the value area in order without alignment, the two
// strip slots, and the refusals that leave the file untouched.
#include <gtest/gtest.h>
#include <unistd.h>

#include "writing_util.h"
#include "writer/writer.h"

namespace {

// Checks saved TIFF files at fixed byte positions and checks that refused saves leave an empty
// file. Tests first write a compression setting into a scratch folder, because the save takes its
// compression from there, then save a generated DIB and parse the file's raw bytes. Two tables
// drive most of it: LayoutCase rows give the offsets a good save must produce, RefusalCase rows
// the error a bad combination must leave. ErrorCode, LastError and TiffDirInfo are globals shared
// with the writer, so tests that depend on their earlier value set it themselves.
struct LayoutCase {
  const char *name;
  int32_t bitCount;
  int16_t type;
  int32_t compressType;
  std::vector<uint16_t> tags;
  uint32_t bitsPerSampleAt;  // 0: in the entry
  uint32_t xResolutionAt;
  uint32_t colorMapAt;       // 0: none
  uint32_t dataAt;
  uint16_t photometric;
};

// Fourteen entries end the directory at 8 + 2 + 14 * 12 + 4 = 182, where the value area begins.
// Tags 273 and 279 are entries 6 and 9, which puts their value fields at 90 and 126.
const std::vector<uint16_t> kMain = {254, 256, 257, 258, 259, 262, 273,
                                     277, 278, 279, 282, 283, 284, 296};

// Tags are compared in file order, which TIFF wants ascending, so the added ones must be above
// 296. Coming last, they also leave the strip slots where they are.
std::vector<uint16_t> With(std::vector<uint16_t> tags, std::vector<uint16_t> more) {
  tags.insert(tags.end(), more.begin(), more.end());
  return tags;
}

class Layout : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(Layout, DirectoryValuesAndStripSlots) {
  const LayoutCase &c = GetParam();
  TempDir dir;
  UseCompressType(dir, c.compressType);
  Dib dib = MakeDib(c.bitCount, 13, 5, 1);
  // A palette is made just for the cases that expect a colour map, with as many entries as the bit
  // depth can index.
  HPALETTE palette = c.colorMapAt ? MakePalette(c.bitCount == 8 ? 256 : 16, 3) : nullptr;
  std::string path = dir.File("out.tif");
  SaveResult saved = SaveDib(path, dib, c.type, palette);
  ASSERT_EQ(saved.header, 1);
  ASSERT_EQ(saved.image, 1) << ErrorCode;
  std::vector<uint8_t> file = ReadFileBytes(path);

  const uint8_t header[8] = {'I', 'I', 42, 0, 8, 0, 0, 0};
  ASSERT_GE(file.size(), 8u);
  EXPECT_EQ(0, memcmp(file.data(), header, 8));
  EXPECT_EQ(EntryTags(file, 8), c.tags);
  size_t n = c.tags.size();
  // The link to the next directory follows the last entry: 8 + 2 + 12 * n.
  EXPECT_EQ(Le32(file, 10 + 12 * n), 0u) << "no next directory";

  RawEntry bits = FindEntry(file, 8, 258);
  // Three or four 16-bit values do not fit the 4-byte value field, so the entry holds an offset;
  // for one sample there is no offset to compare.
  if (c.bitsPerSampleAt) {
    EXPECT_EQ(bits.value, c.bitsPerSampleAt);
  }
  EXPECT_EQ(FindEntry(file, 8, 282).value, c.xResolutionAt);
  // Each resolution is a numerator and a denominator of 4 bytes each, so the vertical one starts 8
  // bytes later.
  EXPECT_EQ(FindEntry(file, 8, 283).value, c.xResolutionAt + 8);
  EXPECT_EQ(Le32(file, c.xResolutionAt), 300u);
  EXPECT_EQ(Le32(file, c.xResolutionAt + 4), 1u);
  EXPECT_EQ(Le32(file, c.xResolutionAt + 8), 200u);
  if (c.colorMapAt) {
    EXPECT_EQ(FindEntry(file, 8, 320).value, c.colorMapAt);
  }
  EXPECT_EQ(FindEntry(file, 8, 262).value, c.photometric);

  // The strip slots are the value fields at 90 and 126.
  EXPECT_EQ(Le32(file, 90), c.dataAt);
  uint32_t count = Le32(file, 126);
  // The strip is the last thing in the file, with nothing after it.
  EXPECT_EQ(c.dataAt + count, file.size());
  if (palette) DeleteObject(palette);
}

// The offsets follow from the entry count. For palette8, 15 entries end at 194, two resolutions
// take 16 bytes to 210, and 3 * 256 colour values of 2 bytes take 1536 to 1746. For rgb, three
// sample sizes take 182 to 188 and the resolutions go to 204. For ycbcr, 16 entries end at 206, so
// the data starts at 206 + 6 + 16 = 228.
INSTANTIATE_TEST_SUITE_P(
    Worked, Layout,
    ::testing::Values(
        LayoutCase{"bilevel_none", 1, kImageBilevel, 0, kMain, 0, 182, 0, 198, 1},
        LayoutCase{"bilevel_packbits", 1, kImageBilevel, 1, kMain, 0, 182, 0, 198, 1},
        LayoutCase{"rgb_none", 24, kImageRgb24, 0, kMain, 182, 188, 0, 204, 2},
        LayoutCase{"rgb_lzw", 24, kImageRgb24, 2, kMain, 182, 188, 0, 204, 2},
        LayoutCase{"palette8", 8, kImagePalette8, 0, With(kMain, {320}), 0, 194, 210, 1746, 3},
        LayoutCase{"palette4", 4, kImagePalette4, 2, With(kMain, {320}), 0, 194, 210, 306, 3},
        LayoutCase{"grey8", 8, kImageGrey8, 0, kMain, 0, 182, 0, 198, 1},
        LayoutCase{"rgba32", 32, kImageRgb24, 0, With(kMain, {338}), 194, 202, 0, 218, 2},
        LayoutCase{"ycbcr", 24, kImageRgb24, 6, With(kMain, {530, 531}), 206, 212, 0, 228, 6}),
    [](const ::testing::TestParamInfo<LayoutCase> &info) { return std::string(info.param.name); });

TEST(LayoutFields, ShortValuesAreSignExtended) {
  TempDir dir;
  UseCompressType(dir, 1);
  // 40,000 rows of 8 pixels: RowsPerStrip keeps the whole image in one strip.
  Dib dib = MakeDib(1, 8, 40000, 2);
  std::string path = dir.File("tall.tif");
  SaveResult saved = SaveDib(path, dib, kImageBilevel);
  ASSERT_EQ(saved.image, 1);
  std::vector<uint8_t> file = ReadFileBytes(path);
  // 40,000 is 0x9C40, whose top bit is set, so the upper half of the field fills with ones. A
  // reader of a 16-bit value in little-endian order takes the first two bytes, which is why
  // libtiff still sees 40,000 below.
  EXPECT_EQ(FindEntry(file, 8, 278).value, 0xFFFF9C40u);
  EXPECT_EQ(FindEntry(file, 8, 259).value, 0xFFFF8005u) << "PackBits as 05 80 FF FF";
  LibtiffImage image = ReadWithLibtiff(path);
  EXPECT_EQ(image.rowsPerStrip, 40000u);
  ASSERT_TRUE(image.rowsRead);
  EXPECT_EQ(image.rows, ExpectedTiffRows(dib));
}

TEST(LayoutFields, YcbcrGroupAndZeroResolution) {
  TempDir dir;
  UseCompressType(dir, 6);
  Dib dib = MakeDib(24, 4, 2, 3);
  ImageInfo info = InfoOf(dib, kImageRgb24);
  // A resolution of zero is written as 0/1, so the denominator stays valid.
  info.xResolution = 0;
  std::string path = dir.File("y.tif");
  int fd = OpenForWriting(path);
  // The header call alone writes the whole directory and value area, so no pixels are saved here.
  ASSERT_EQ(ixoSaveHeader(fd, &info, 0, 0), 1);
  close(fd);
  std::vector<uint8_t> file = ReadFileBytes(path);
  EXPECT_EQ(FindEntry(file, 8, 259).value, 1u);
  // Two 16-bit values share the field, the first in the low half: 2 across, 1 down.
  EXPECT_EQ(FindEntry(file, 8, 530).value, 0x00010002u);
  EXPECT_EQ(FindEntry(file, 8, 531).value, 2u);
  uint32_t x = FindEntry(file, 8, 282).value;
  EXPECT_EQ(Le32(file, x), 0u);
  EXPECT_EQ(Le32(file, x + 4), 1u);
}

TEST(LayoutFields, BilevelPhotometricFollowsThePalette) {
  struct {
    HPALETTE palette;
    // In TIFF, 0 means that zero bits are white and 1 that they are black. Without a palette the
    // writer uses 1.
    uint32_t photometric;
  } cases[] = {{MakeBilevelPalette(true), 0}, {MakeBilevelPalette(false), 1}, {nullptr, 1}};
  TempDir dir;
  UseCompressType(dir, 0);
  for (auto &c : cases) {
    Dib dib = MakeDib(1, 9, 3, 4);
    std::string path = dir.File("b.tif");
    ASSERT_EQ(SaveDib(path, dib, kImageBilevel, c.palette).image, 1);
    EXPECT_EQ(FindEntry(ReadFileBytes(path), 8, 262).value, c.photometric);
    if (c.palette) DeleteObject(c.palette);
  }
}

TEST(LayoutFields, ColorMapIsRedsGreensBluesWidened) {
  TempDir dir;
  UseCompressType(dir, 0);
  HPALETTE palette = MakePalette(16, 5);
  Dib dib = MakeDib(4, 6, 2, 5);
  std::string path = dir.File("p4.tif");
  ASSERT_EQ(SaveDib(path, dib, kImagePalette4, palette).image, 1);
  std::vector<uint8_t> file = ReadFileBytes(path);
  RawEntry map = FindEntry(file, 8, 320);
  EXPECT_EQ(map.count, 48u);
  PALETTEENTRY entries[16];
  ASSERT_EQ(GetPaletteEntries(palette, 0, 16, entries), 16u);
  for (int i = 0; i < 16; ++i) {
    // The map is three blocks of 16 two-byte values, so greens start 32 bytes in and blues 64.
    // Multiplying by 257 repeats the byte in both halves: 0x12 becomes 0x1212 and 255 becomes
    // 65535.
    EXPECT_EQ(Le16(file, map.value + 2 * i), entries[i].peRed * 257);
    EXPECT_EQ(Le16(file, map.value + 32 + 2 * i), entries[i].peGreen * 257);
    EXPECT_EQ(Le16(file, map.value + 64 + 2 * i), entries[i].peBlue * 257);
  }
  DeleteObject(palette);
}

struct RefusalCase {
  const char *name;
  int32_t bitCount;
  int16_t type;
  // Kept as text because it goes into the settings as it stands, so values such as -1 can be
  // tried.
  std::string compressType;
  int32_t errorCode;  // -1: left as it was
};

class Refusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(Refusal, NothingIsWritten) {
  const RefusalCase &c = GetParam();
  TempDir dir;
  UseSettings(dir, c.compressType);
  Dib dib = MakeDib(c.bitCount, 8, 4, 6);
  std::string path = dir.File("r.tif");
  // A marker no listed case expects as an error, so a refusal that leaves ErrorCode alone can be
  // told from one that sets it.
  ErrorCode = 1234;
  SaveResult saved = SaveDib(path, dib, c.type);
  EXPECT_EQ(saved.header, 0);
  EXPECT_EQ(ErrorCode, c.errorCode < 0 ? 1234 : c.errorCode);
  // The file is created by the save helper before the refusal, so it exists but is empty.
  EXPECT_EQ(ReadFileBytes(path).size(), 0u);
}

// The image type and the bit count are both judged: a bilevel type with 8 bits is refused for
// compression 3 just as a grey image is. Depths of 2 and 64 bits fail even with no compression.
INSTANTIATE_TEST_SUITE_P(
    Compressions, Refusal,
    ::testing::Values(RefusalCase{"packbits_rgb", 24, kImageRgb24, "1", 5},
                      RefusalCase{"lzw_bilevel", 1, kImageBilevel, "2", 5},
                      RefusalCase{"g3_grey", 8, kImageGrey8, "3", 5},
                      RefusalCase{"g4_rgb", 24, kImageRgb24, "4", 5},
                      RefusalCase{"jpeg_bilevel", 1, kImageBilevel, "5", -1},
                      RefusalCase{"ycbcr_grey", 8, kImageGrey8, "6", 4},
                      RefusalCase{"seven", 24, kImageRgb24, "7", 5},
                      RefusalCase{"negative", 24, kImageRgb24, "-1", 5},
                      RefusalCase{"g3_bilevel_type_8_bits", 8, kImageBilevel, "3", 5},
                      RefusalCase{"jpeg_rgb_type_48_bits", 48, kImageRgb24, "5", -1},
                      RefusalCase{"ycbcr_rgb_type_32_bits", 32, kImageRgb24, "6", 4},
                      RefusalCase{"bits_2", 2, 2, "0", 7},
                      RefusalCase{"bits_64", 64, 64, "0", 7}),
    [](const ::testing::TestParamInfo<RefusalCase> &info) { return std::string(info.param.name); });

TEST(LayoutFields, NotANumberReadsAsNoCompression) {
  TempDir dir;
  UseSettings(dir, "x");
  Dib dib = MakeDib(24, 5, 3, 7);
  std::string path = dir.File("x.tif");
  EXPECT_EQ(SaveDib(path, dib, kImageRgb24).image, 1);
  // The text reads as 0, and setting 0 is stored as TIFF compression 1, no compression.
  EXPECT_EQ(FindEntry(ReadFileBytes(path), 8, 259).value, 1u);
}

TEST(LayoutFields, ImagesThatCannotBeDescribedAreRefused) {
  TempDir dir;
  UseCompressType(dir, 0);
  Dib dib = MakeDib(8, 4, 4, 8);
  ImageInfo info = InfoOf(dib, kImageGrey8);
  int fd = OpenForWriting(dir.File("h.tif"));
  // The header call gets no pixels, so the sizes in info can be changed without a matching DIB.
  // One descriptor serves all the refusals, and the empty file at the end covers them together.
  info.height = 65536;  // more rows than one 16-bit strip holds
  EXPECT_EQ(ixoSaveHeader(fd, &info, 0, 0), 0);
  EXPECT_EQ(ErrorCode, 7);
  info.height = -4;  // top-down DIB
  EXPECT_EQ(ixoSaveHeader(fd, &info, 0, 0), 0);
  info.height = 4;
  info.width = 0x7FFFFFFF;  // a row of more bits than 32 bits count
  EXPECT_EQ(ixoSaveHeader(fd, &info, 0, 0), 0);
  EXPECT_EQ(ixoSaveHeader(fd, nullptr, 0, 0), 0);
  close(fd);
  EXPECT_EQ(ReadFileBytes(dir.File("h.tif")).size(), 0u);
}

TEST(LayoutFields, InvalidHandleAndShortPalette) {
  TempDir dir;
  UseCompressType(dir, 0);
  Dib dib = MakeDib(8, 4, 4, 9);
  ImageInfo info = InfoOf(dib, kImageGrey8);
  // Cleared first, so the 3 checked below must come from this call.
  LastError = 0;
  EXPECT_EQ(ixoSaveHeader(-1, &info, 0, 0), 0);
  EXPECT_EQ(ErrorCode, 2);
  EXPECT_EQ(LastError, 3);

  // An 8-bit palette image whose palette has 16 entries.
  HPALETTE shortPalette = MakePalette(16, 1);
  // An 8-bit index can reach 256 colours, so a palette of 16 cannot fill the colour map.
  ImageInfo palette = InfoOf(dib, kImagePalette8, shortPalette);
  int fd = OpenForWriting(dir.File("p.tif"));
  EXPECT_EQ(ixoSaveHeader(fd, &palette, 0, 0), 0);
  EXPECT_EQ(ErrorCode, 2);
  palette.palette = nullptr;
  EXPECT_EQ(ixoSaveHeader(fd, &palette, 0, 0), 0);
  close(fd);
  DeleteObject(shortPalette);
}

TEST(LayoutFields, ImageExportRefusesStaleDirectory) {
  // The image export after a directory that no header call made.
  memset(&TiffDirInfo, 0, sizeof TiffDirInfo);
  TempDir dir;
  Dib dib = MakeDib(8, 4, 4, 10);
  GlobalStore store(dib.bits);
  int fd = OpenForWriting(dir.File("s.tif"));
  EXPECT_EQ(ixoSaveImg(fd, &store.store), 0);
  EXPECT_EQ(ErrorCode, 7);
  EXPECT_EQ(ixoSaveImg(-1, &store.store), 0);
  close(fd);
  EXPECT_EQ(ReadFileBytes(dir.File("s.tif")).size(), 0u);
}

}  // namespace
