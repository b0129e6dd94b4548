// The header exports: the ImageInfo record and palette each kind of image
// gets, the 32-bit and LZW rules of ixoReadHeader against ixoReadHeaderExt,
// ixoReadPalette and ixoIsCorrectHeader.
#include <gtest/gtest.h>

#include <vector>

#include "reader/directory.h"
#include "reader/lines.h"
#include "tiff_fixture.h"

using namespace fixture;

namespace {

// A null palette gives an empty vector. Otherwise the first GetPaletteEntries call, with no
// buffer, returns the entry count and the second fills the vector. The handle stays with the
// caller, who must still delete it.
std::vector<PALETTEENTRY> Entries(HPALETTE palette) {
  std::vector<PALETTEENTRY> out;
  if (!palette) return out;
  out.resize(GetPaletteEntries(palette, 0, 0, nullptr));
  GetPaletteEntries(palette, 0, (UINT)out.size(), out.data());
  return out;
}

void ExpectColour(const PALETTEENTRY &e, int r, int g, int b) {
  EXPECT_EQ(e.peRed, r);
  EXPECT_EQ(e.peGreen, g);
  EXPECT_EQ(e.peBlue, b);
  EXPECT_EQ(e.peFlags, 0);
}

// An image of samples x bits with the given photometric, optional ColorMap.
std::vector<Entry> ImageEntries(uint32_t samples, uint32_t bits, uint32_t photometric,
                                uint32_t width = 10, uint32_t compression = 1) {
  // BitsPerSample carries one value per sample, so three samples of 8 bits are written as {8, 8,
  // 8}.
  std::vector<uint32_t> bitList(samples, bits);
  // The tags are listed in rising order, as TIFF asks of a directory. Height is fixed at 3, and
  // the single strip claims one byte at offset 8, since these tests look at the header and not at
  // pixels.
  std::vector<Entry> entries = {Long(256, {width}),        Short(257, {3}),
                                Short(258, bitList),       Short(259, {compression}),
                                Short(262, {photometric}), Long(273, {8}),
                                Short(277, {samples}),     Long(279, {1}),
                                Rational(282, 72, 1),      Rational(283, 144, 1)};
  return entries;
}

// The palette handle inside info belongs to whoever receives this struct. Nothing here deletes it,
// so a test that asks for a palette has to.
struct HeaderRead {
  int32_t result;
  ImageInfo info;
};

HeaderRead ReadHeaderOf(std::vector<Entry> entries, int32_t wantPalette, bool big = false) {
  TempDir dir;
  TiffFile tiff;
  tiff.bigEndian = big;
  tiff.pages = {entries};
  WriteFile(dir.File("h.tif"), tiff.Build());
  ReadOnlyFile file(dir.File("h.tif"));
  HeaderRead read;
  // The fill pattern shows which fields the reader writes: one it leaves alone reads back as
  // 0x5A5A5A5A, and one expected to be zero or null cannot pass by chance.
  memset(&read.info, 0x5A, sizeof read.info);
  read.result = ixoReadHeader(file.fd, &read.info, wantPalette);
  return read;
}

// The first three numbers go into the file and the last three are what the record must say. They
// can differ: four samples of 8 bits are 32 bits in the file but are reported with a bitCount of
// 24.
struct TypeCase {
  const char *name;
  uint32_t samples, bits, photometric;
  int16_t type, bitCount;
  int32_t paletteSize;
};

class HeaderType : public ::testing::TestWithParam<TypeCase> {};

TEST_P(HeaderType, FillsTheRecord) {
  const TypeCase &c = GetParam();
  HeaderRead read = ReadHeaderOf(ImageEntries(c.samples, c.bits, c.photometric), 1);
  // Success is not one single value: the four-sample case returns 3 where the others return 1, so
  // this accepts both.
  ASSERT_GE(read.result, 1);
  const ImageInfo &info = read.info;
  EXPECT_EQ(info.type, c.type);
  EXPECT_EQ(info.bitCount, c.bitCount);
  EXPECT_EQ(info.width, 10);
  EXPECT_EQ(info.height, 3);
  // Rows are padded to whole 4-byte units, counted from the reported bitCount. Ten pixels of 1 bit
  // take 41 / 32 * 4 = 4 bytes, and of 24 bits 271 / 32 * 4 = 32 bytes, also when the file stores
  // 32 bits per pixel.
  EXPECT_EQ(info.lineBytes, (c.bitCount * 10 + 31) / 32 * 4);
  EXPECT_EQ(info.xResolution, 72);
  EXPECT_EQ(info.yResolution, 144);
  EXPECT_EQ(info.presetA, -1);
  EXPECT_EQ(info.presetB, -1);
  EXPECT_EQ(info.formatNumber, 6);
  EXPECT_EQ(info.presetC, 1);
  EXPECT_EQ(info.reserved, 0x5A5A5A5Au);  // never touched
  std::vector<PALETTEENTRY> palette = Entries(info.palette);
  EXPECT_EQ((int32_t)palette.size(), c.paletteSize);
  if (info.palette) DeleteObject(info.palette);
}

// Each row asks for a palette and expects one, even for RGB and 16-bit grey, where 256 entries
// come back. Both bilevel polarities share type 0, while at 4 bits photometric separates grey (4)
// from palette (2).
INSTANTIATE_TEST_SUITE_P(
    Images, HeaderType,
    ::testing::Values(TypeCase{"Bilevel", 1, 1, 0, 0, 1, 2}, TypeCase{"BilevelBlackIsZero", 1, 1, 1, 0, 1, 2},
                      TypeCase{"Grey4", 1, 4, 0, 4, 4, 16}, TypeCase{"Palette4", 1, 4, 3, 2, 4, 16},
                      TypeCase{"Grey8", 1, 8, 1, 5, 8, 256},
                      TypeCase{"Grey16", 1, 16, 1, 10, 16, 256}, TypeCase{"Rgb24", 3, 8, 2, 1, 24, 256},
                      TypeCase{"Rgba32", 4, 8, 2, 1, 24, 256}, TypeCase{"Rgb48", 3, 16, 2, 9, 48, 256}),
    [](const auto &info) { return std::string(info.param.name); });

// Layouts no host picture can be made of are refused before the host
// allocates for them.
TEST(HeaderType, NoPictureIsRefused) {
  // It is the combination that gets refused, not one value alone: three samples of 8 bits pass as
  // RGB with photometric 2 in FillsTheRecord, but not with 1 or 8 here.
  struct Case {
    const char *name;
    uint16_t samples, bits, photometric;
  } cases[] = {{"TwoBit", 1, 2, 1}, {"Rgb8OneSample", 1, 8, 2}, {"Cmyk64", 4, 16, 5},
               {"ThreeGreySamples", 3, 8, 1}, {"Lab", 3, 8, 8}};
  for (const Case &c : cases) {
    HeaderRead read = ReadHeaderOf(ImageEntries(c.samples, c.bits, c.photometric), 1);
    EXPECT_EQ(read.result, 0) << c.name;
    EXPECT_EQ(ErrorCode, 7) << c.name;
    EXPECT_EQ(LastError, 4) << c.name;
  }
}

TEST(HeaderPalettes, DefaultsByType) {
  // Photometric 0 means that zero is white in the file, yet the palette still starts with black.
  HeaderRead bilevel = ReadHeaderOf(ImageEntries(1, 1, 0), 1);
  auto bw = Entries(bilevel.info.palette);
  ASSERT_EQ(bw.size(), 2u);
  ExpectColour(bw[0], 0, 0, 0);
  ExpectColour(bw[1], 255, 255, 255);

  HeaderRead grey4 = ReadHeaderOf(ImageEntries(1, 4, 0), 1);
  auto g4 = Entries(grey4.info.palette);
  ASSERT_EQ(g4.size(), 16u);
  // Grey levels rise in steps of 16, so entry 14 is 224. The last entry breaks the pattern and is
  // full white, not 240.
  for (int i = 0; i < 15; ++i) ExpectColour(g4[i], i * 16, i * 16, i * 16);
  ExpectColour(g4[15], 255, 255, 255);

  HeaderRead colour8 = ReadHeaderOf(ImageEntries(1, 8, 3), 1);
  auto c8 = Entries(colour8.info.palette);
  ASSERT_EQ(c8.size(), 256u);
  // Without a ColorMap, 8-bit colour gets fixed colours first, then a 6 x 6 x 6 cube from entry
  // 16, then greys.
  ExpectColour(c8[1], 0, 0, 128);
  ExpectColour(c8[7], 192, 192, 192);
  ExpectColour(c8[16], 0, 0, 0);
  ExpectColour(c8[17], 0, 0, 50);
  // The cube index is 16 + 36 * red + 6 * green + blue. Levels 2, 5 and 3 give entry 121, and
  // level * 254 / 5 rounded down gives 101, 254 and 152.
  ExpectColour(c8[16 + 36 * 2 + 6 * 5 + 3], 101, 254, 152);
  ExpectColour(c8[231], 254, 254, 254);
  // Greys above the cube rise by 11 per entry: 233 is 11 and 254 is 22 * 11 = 242. Entry 255 is
  // pure white instead of the next step.
  ExpectColour(c8[233], 11, 11, 11);
  ExpectColour(c8[254], 242, 242, 242);
  ExpectColour(c8[255], 255, 255, 255);

  HeaderRead palette4 = ReadHeaderOf(ImageEntries(1, 4, 3), 1);
  auto p4 = Entries(palette4.info.palette);
  ASSERT_EQ(p4.size(), 16u);
  ExpectColour(p4[4], 128, 0, 0);
  ExpectColour(p4[14], 255, 255, 0);

  HeaderRead grey16 = ReadHeaderOf(ImageEntries(1, 16, 1), 1);
  auto g16 = Entries(grey16.info.palette);
  ASSERT_EQ(g16.size(), 256u);
  ExpectColour(g16[200], 200, 200, 200);

  for (HeaderRead *r : {&bilevel, &grey4, &colour8, &palette4, &grey16}) {
    DeleteObject(r->info.palette);
  }
}

TEST(HeaderPalettes, ColorMapIsHandedOverAndNoneWithoutRequest) {
  std::vector<Entry> entries = ImageEntries(1, 8, 3);
  std::vector<uint32_t> map(768, 0);
  // A ColorMap holds all reds, then all greens, then all blues, as 16-bit values. Multiplying by
  // 257 repeats the byte in both halves, so entry 0 is 255 * 257 = 65535 and comes back as red
  // 255.
  for (int i = 0; i < 256; ++i) map[i] = (uint32_t)(255 - i) * 257;
  entries.push_back(Short(320, map));
  HeaderRead read = ReadHeaderOf(entries, 1, true);
  ASSERT_EQ(read.result, 1);
  EXPECT_EQ(read.info.type, 3);
  auto p = Entries(read.info.palette);
  ASSERT_EQ(p.size(), 256u);
  ExpectColour(p[0], 255, 0, 0);
  ExpectColour(p[255], 0, 0, 0);
  DeleteObject(read.info.palette);

  // The same file still has its ColorMap, but no palette was requested. The null must have been
  // written by the reader, because the record was filled with 0x5A beforehand.
  HeaderRead none = ReadHeaderOf(entries, 0);
  ASSERT_EQ(none.result, 1);
  EXPECT_EQ(none.info.palette, nullptr);
}

// The 32-bit report and the LZW refusal belong to ixoReadHeader only.
TEST(HeaderExports, Rgba32AndLzwRules) {
  TempDir dir;
  TiffFile rgba;
  // The picture starts 16 bytes into the file, which is the offset passed to ixoReadHeaderExt
  // below.
  rgba.prefix = Bytes(16, 0);
  rgba.pages = {ImageEntries(4, 8, 2, 7)};
  WriteFile(dir.File("rgba.tif"), rgba.Build());
  TiffFile lzw;
  lzw.pages = {ImageEntries(3, 8, 2, 7, 5)};
  WriteFile(dir.File("lzw.tif"), lzw.Build());
  ImageInfo info;

  ReadOnlyFile rgbaFile(dir.File("rgba.tif"));
  EXPECT_EQ(ixoReadHeaderExt(rgbaFile.fd, &info, 0, 16), 1);
  EXPECT_EQ(info.bitCount, 24);
  // Seven pixels of 24 bits are 168 bits, and 199 / 32 * 4 = 24 bytes.
  EXPECT_EQ(info.lineBytes, 24);
  EXPECT_EQ(info.type, 1);
  EXPECT_EQ(ixoReadHeader(rgbaFile.fd, &info, 0), 0);  // no header at 0

  ReadOnlyFile lzwFile(dir.File("lzw.tif"));
  // The marker values prove that refusing LZW sets neither error variable, unlike the refusals in
  // NoPictureIsRefused.
  LastError = 77;
  ErrorCode = 77;
  EXPECT_EQ(ixoReadHeader(lzwFile.fd, &info, 1), 0);
  EXPECT_EQ(LastError, 77);
  EXPECT_EQ(ErrorCode, 77);
  EXPECT_EQ(ixoReadHeaderExt(lzwFile.fd, &info, 0, 0), 1);
  HPALETTE palette = ixoReadPalette(lzwFile.fd);
  EXPECT_EQ(Entries(palette).size(), 256u);
  DeleteObject(palette);

  // The same 32-bit layout that gives 1 through ixoReadHeaderExt gives 3 here, though both report
  // 24 bits.
  HeaderRead direct = ReadHeaderOf(ImageEntries(4, 8, 2, 7), 0);
  EXPECT_EQ(direct.result, 3);
  EXPECT_EQ(direct.info.bitCount, 24);
}

// ixoReadHeader starts the line position afresh, ixoReadHeaderExt does not.
TEST(HeaderExports, LinePosition) {
  TempDir dir;
  TiffFile tiff;
  tiff.pages = {ImageEntries(1, 8, 1)};
  WriteFile(dir.File("g.tif"), tiff.Build());
  ReadOnlyFile file(dir.File("g.tif"));
  ImageInfo info;
  // Stands for a position left over from an earlier read.
  CurrentLine = 5;
  ASSERT_EQ(ixoReadHeaderExt(file.fd, &info, 0, 0), 1);
  EXPECT_EQ(CurrentLine, 5u);
  ASSERT_EQ(ixoReadHeader(file.fd, &info, 0), 1);
  EXPECT_EQ(CurrentLine, 0u);
}

// Rows beyond 32,767 bytes are reported in full; a row no 32-bit size holds
// makes the header fail rather than report a wrong size.
TEST(HeaderExports, RowSizes) {
  // 20000 pixels of 3 bytes make 60000, already a multiple of 4 and too large for a signed 16-bit
  // value.
  HeaderRead wide = ReadHeaderOf(ImageEntries(3, 8, 2, 20000), 0);
  ASSERT_EQ(wide.result, 1);
  EXPECT_EQ(wide.info.lineBytes, 60000);
  // At 6 bytes per pixel this width needs almost 12.9 billion bytes per row.
  HeaderRead huge = ReadHeaderOf(ImageEntries(3, 16, 2, 0x7FFFFFF0), 0);
  EXPECT_EQ(huge.result, 0);
  EXPECT_EQ(ErrorCode, 7);
  EXPECT_EQ(LastError, 4);
}

TEST(HeaderExports, IsCorrectHeader) {
  TempDir dir;
  TiffFile tiff;
  tiff.bigEndian = true;
  tiff.pages = {ImageEntries(1, 8, 1)};
  WriteFile(dir.File("ok.tif"), tiff.Build());
  // A PNG signature: its first two bytes are neither II nor MM, one of which opens a TIFF.
  WriteFile(dir.File("x.png"), Bytes{0x89, 'P', 'N', 'G', 13, 10, 26, 10, 0, 0, 0, 13});
  EXPECT_EQ(ixoIsCorrectHeader(dir.File("ok.tif").c_str()), 1);
  // The check also leaves the byte order of the file in MotorolaOrder, 1 for this big-endian one.
  EXPECT_EQ(MotorolaOrder, 1);
  EXPECT_EQ(ixoIsCorrectHeader(dir.File("missing.tif").c_str()), 0);
  EXPECT_EQ(ixoIsCorrectHeader(dir.File("x.png").c_str()), 0);
  EXPECT_EQ(ErrorCode, 1);
  EXPECT_EQ(LastError, 4);
  // The handle is closed again: many checks leave no descriptor behind.
  for (int i = 0; i < 2000; ++i) ASSERT_EQ(ixoIsCorrectHeader(dir.File("ok.tif").c_str()), 1);
}

}  // namespace
