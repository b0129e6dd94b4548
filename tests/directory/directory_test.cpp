// The directory reader on directories written byte by byte: what each entry
// rule leaves in TiffDirInfo in both byte orders, the failures with their
// error values, the ColorMap palette, embedded TIFFs and the strip arrays as
// the strip lookup reads them back.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "reader/directory.h"
#include "reader/chunks/strip_lookup.h"
#include "tiff_fixture.h"

using namespace fixture;

namespace {

const int32_t kUnchanged = 99;

struct DirCase {
  const char *name;
  bool bigEndian;
  std::vector<Entry> entries;
  int32_t wantPalette;
  std::function<void(const TiffDirRecord &)> check;
};

// Writes the file and reads its directory; the file stays open for lookups.
struct ReadResult {
  TempDir dir;
  std::unique_ptr<ReadOnlyFile> file;
  int32_t result = 0;
};

std::unique_ptr<ReadResult> ReadBuilt(TiffFile tiff, int32_t wantPalette, int32_t useBase = 0,
                                      uint32_t base = 0) {
  auto read = std::make_unique<ReadResult>();
  std::string path = read->dir.File("t.tif");
  WriteFile(path, tiff.Build());
  read->file = std::make_unique<ReadOnlyFile>(path);
  LastError = kUnchanged;
  ErrorCode = kUnchanged;
  IoScope io;
  read->result = ReadTiffDir(read->file->fd, wantPalette, useBase, base);
  return read;
}

std::vector<Entry> With(std::vector<Entry> entries, std::vector<Entry> more) {
  entries.insert(entries.end(), more.begin(), more.end());
  return entries;
}

std::vector<Entry> Without(std::vector<Entry> entries, uint16_t tag) {
  std::vector<Entry> out;
  for (const Entry &e : entries) {
    if (e.tag != tag) out.push_back(e);
  }
  return out;
}

// Palette-colour entries of an 8-bit image with a ColorMap of values values.
std::vector<Entry> PaletteEntries(uint16_t photometric, uint32_t values) {
  std::vector<uint32_t> map(values);
  for (uint32_t i = 0; i < values; ++i) map[i] = (i % 256) * 257;
  return {Short(256, {4}), Short(257, {4}), Short(258, {8}),       Short(259, {1}),
          Short(262, {photometric}), Long(273, {8}), Long(279, {16}), Short(320, map)};
}

class DirectoryRecord : public ::testing::TestWithParam<DirCase> {};

TEST_P(DirectoryRecord, HoldsWhatTheEntriesSay) {
  const DirCase &c = GetParam();
  TiffFile tiff;
  tiff.bigEndian = c.bigEndian;
  tiff.pages = {c.entries};
  auto read = ReadBuilt(tiff, c.wantPalette);
  ASSERT_EQ(read->result, 1) << "ErrorCode " << ErrorCode;
  EXPECT_EQ(MotorolaOrder, c.bigEndian ? 1 : 0);
  c.check(TiffDirInfo);
  if (TiffDirInfo.palette) DeleteObject(TiffDirInfo.palette);
}

std::vector<DirCase> RecordCases() {
  std::vector<DirCase> cases;
  for (bool big : {false, true}) {
    cases.push_back({big ? "GreyBigEndian" : "GreyLittleEndian", big, GreyEntries(640, 480), 0,
                     [](const TiffDirRecord &d) {
                       EXPECT_EQ(d.width, 640);
                       EXPECT_EQ(d.height, 480);
                       EXPECT_EQ(d.bitsPerSample, 8);
                       EXPECT_EQ(d.compression, 1);
                       EXPECT_EQ(d.photometric, 1);
                       EXPECT_EQ(d.stripCount, 1);
                       EXPECT_EQ(d.rowsPerStrip, 480);
                       EXPECT_EQ(d.samplesPerPixel, 1);
                       EXPECT_EQ(d.planarConfig, 0);
                       EXPECT_EQ(d.fillOrder, 0);
                       EXPECT_EQ(d.bitsPerPixel, 0);
                       EXPECT_EQ(d.stripOffsetsRef, 8u);
                       EXPECT_EQ(d.stripByteCountsRef, 640u * 480u);
                       EXPECT_EQ(d.hasStripByteCounts, 1);
                       EXPECT_EQ(TiffStripArrays.rowsPerStrip, 480u);
                     }});
    // Two values in the entry: the first is the value, in either byte order.
    cases.push_back({big ? "TwoInlineBitsBigEndian" : "TwoInlineBitsLittleEndian", big,
                     With(GreyEntries(8, 8), {Short(258, {8, 16})}), 0,
                     [](const TiffDirRecord &d) { EXPECT_EQ(d.bitsPerSample, 8); }});
    cases.push_back({big ? "ThreeBitsBigEndian" : "ThreeBitsLittleEndian", big,
                     With(GreyEntries(8, 8),
                          {Short(258, {16, 8, 8}), Short(277, {3}), Short(262, {2})}),
                     0,
                     [](const TiffDirRecord &d) {
                       EXPECT_EQ(d.bitsPerSample, 16);
                       EXPECT_EQ(d.samplesPerPixel, 3);
                     }});
    cases.push_back({big ? "ResolutionsBigEndian" : "ResolutionsLittleEndian", big,
                     With(GreyEntries(8, 8), {Rational(282, 300, 1), Rational(283, 720, 7)}), 0,
                     [](const TiffDirRecord &d) {
                       EXPECT_EQ(d.xResolution, 300);
                       EXPECT_EQ(d.yResolution, 102);
                     }});
    cases.push_back({big ? "WideShortBigEndian" : "WideShortLittleEndian", big,
                     With(GreyEntries(8, 8), {Short(256, {40000}), Long(257, {70000})}), 0,
                     [](const TiffDirRecord &d) {
                       EXPECT_EQ(d.width, 40000);
                       EXPECT_EQ(d.height, 70000);
                     }});
    cases.push_back({big ? "LongRowsPerStripBigEndian" : "LongRowsPerStripLittleEndian", big,
                     With(GreyEntries(8, 100000), {Long(257, {100000}), Long(278, {70000})}), 0,
                     [](const TiffDirRecord &d) {
                       EXPECT_EQ(d.rowsPerStrip, (int16_t)70000);
                       EXPECT_EQ(TiffStripArrays.rowsPerStrip, 70000u);
                     }});
    cases.push_back({big ? "OtherFieldsBigEndian" : "OtherFieldsLittleEndian", big,
                     With(GreyEntries(8, 8),
                          {Short(259, {3}), Short(266, {2}), Short(284, {1}), Long(292, {5}),
                           Short(317, {2}), Raw(347, kUndefined, 300, 8),
                           Short(277, {0})}),
                     0, [](const TiffDirRecord &d) {
                       EXPECT_EQ(d.compression, 3);
                       EXPECT_EQ(d.fillOrder, 2);
                       EXPECT_EQ(d.planarConfig, 1);
                       EXPECT_EQ(d.t4Options, 5);
                       EXPECT_EQ(d.predictor, 2);
                       EXPECT_EQ(d.jpegTablesOffset, 8u);
                       EXPECT_EQ(d.jpegTablesCount, 300u);
                       EXPECT_EQ(d.samplesPerPixel, 1);
                     }});
  }
  cases.push_back({"RowsPerStripFromStrips", false,
                   With(GreyEntries(8, 100), {Short(278, {0}), Long(273, {8, 9, 10})}), 0,
                   [](const TiffDirRecord &d) {
                     EXPECT_EQ(d.stripCount, 3);
                     EXPECT_EQ(d.rowsPerStrip, 33);
                     EXPECT_EQ(TiffStripArrays.rowsPerStrip, 33u);
                   }});
  cases.push_back({"BilevelWithoutBitsPerSample", true, Without(GreyEntries(8, 8), 258), 0,
                   [](const TiffDirRecord &d) { EXPECT_EQ(d.bitsPerSample, 1); }});
  cases.push_back({"ZeroDenominatorAndInlineResolution", false,
                   With(GreyEntries(8, 8), {Rational(282, 300, 0), Long(283, {96})}), 0,
                   [](const TiffDirRecord &d) {
                     EXPECT_EQ(d.xResolution, 0);
                     EXPECT_EQ(d.yResolution, 96);
                   }});
  // An unknown type has no size: its value field is its value, and no read
  // happens however large the count.
  cases.push_back({"UnknownTypeAndLaterTagWins", false,
                   With(GreyEntries(8, 8), {Raw(700, 13, 100000, 0xFFFFFF00), Short(257, {9})}),
                   0, [](const TiffDirRecord &d) { EXPECT_EQ(d.height, 9); }});
  cases.push_back({"ColorMapWithPalette", false, PaletteEntries(3, 768), 1,
                   [](const TiffDirRecord &d) {
                     EXPECT_EQ(d.hasColorMap, 1);
                     ASSERT_NE(d.palette, nullptr);
                     EXPECT_EQ(GetPaletteEntries(d.palette, 0, 0, nullptr), 256u);
                   }});
  cases.push_back({"ColorMapWithoutPalette", false, PaletteEntries(3, 768), 0,
                   [](const TiffDirRecord &d) {
                     EXPECT_EQ(d.hasColorMap, 1);
                     EXPECT_EQ(d.palette, nullptr);
                   }});
  cases.push_back({"OddColorMapWithoutPalette", false, PaletteEntries(3, 771), 0,
                   [](const TiffDirRecord &d) { EXPECT_EQ(d.hasColorMap, 1); }});
  cases.push_back({"ColorMapOnGrey", false, PaletteEntries(1, 768), 1,
                   [](const TiffDirRecord &d) {
                     EXPECT_EQ(d.hasColorMap, 0);
                     EXPECT_EQ(d.palette, nullptr);
                   }});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Entries, DirectoryRecord, ::testing::ValuesIn(RecordCases()),
                         [](const auto &info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- failures

struct FailCase {
  const char *name;
  std::function<Bytes()> file;
  int32_t wantPalette;
  int32_t errorCode;
  int32_t lastError;  // kUnchanged: left as it was
};

Bytes Built(bool big, std::vector<Entry> entries) {
  TiffFile tiff;
  tiff.bigEndian = big;
  tiff.pages = {entries};
  return tiff.Build();
}


class DirectoryFailure : public ::testing::TestWithParam<FailCase> {};

TEST_P(DirectoryFailure, GivesTheErrorValues) {
  const FailCase &c = GetParam();
  TempDir dir;
  WriteFile(dir.File("f.tif"), c.file());
  ReadOnlyFile file(dir.File("f.tif"));
  LastError = kUnchanged;
  ErrorCode = kUnchanged;
  IoScope io;
  EXPECT_EQ(ReadTiffDir(file.fd, c.wantPalette, 0, 0), 0);
  EXPECT_EQ(ErrorCode, c.errorCode);
  EXPECT_EQ(LastError, c.lastError);
  // A failed read keeps no palette.
  EXPECT_EQ(TiffDirInfo.palette, nullptr);
}

std::vector<FailCase> FailCases() {
  auto grey = [] { return Built(false, GreyEntries(8, 8)); };
  return {
      {"NoStripOffsets", [] { return Built(false, Without(GreyEntries(8, 8), 273)); }, 0, 4, 4},
      {"EmptyDirectory", [] { return Built(true, {}); }, 0, 4, 4},
      {"CompressionSix", [] { return Built(true, With(GreyEntries(8, 8), {Short(259, {6})})); },
       0, 5, 4},
      {"CompressionUnknown",
       [] { return Built(false, With(GreyEntries(8, 8), {Short(259, {34712})})); }, 0, 5, 4},
      {"OddColorMapWithPalette", [] { return Built(false, PaletteEntries(3, 771)); }, 1, 4, 4},
      {"HugeColorMapWithPalette",
       [] { return Built(false, With(PaletteEntries(3, 768), {Raw(320, kShort, 65535, 8)})); },
       1, 4, 4},
      {"MixedByteOrderMark",
       [] {
         Bytes b = Built(false, GreyEntries(8, 8));
         b[1] = 'M';
         return b;
       },
       0, 1, 4},
      {"PngSignature", [] { return Bytes{0x89, 'P', 'N', 'G', 13, 10, 26, 10, 0, 0}; }, 0, 1, 4},
      {"EmptyFile", [] { return Bytes{}; }, 0, 1, 4},
      {"ShortHeader", [] { return Bytes{'I', 'I', 42, 0, 8, 0, 0}; }, 0, 1, 4},
      {"DirectoryBeyondEnd",
       [grey] {
         Bytes b = grey();
         b[4] = 0xF0;
         b[5] = 0xFF;
         return b;
       },
       0, 1, kUnchanged},
      {"DirectoryBeyondFilePositions",
       [grey] {
         Bytes b = grey();
         b[4] = b[5] = b[6] = b[7] = 0xFF;
         return b;
       },
       0, 1, kUnchanged},
      {"EntryCountBeyondEnd",
       [grey] {
         Bytes b = grey();
         b[8] = 0xF4;
         b[9] = 0x01;
         return b;
       },
       0, 1, kUnchanged},
      {"LargestEntryCount",
       [grey] {
         Bytes b = grey();
         b[8] = b[9] = 0xFF;
         return b;
       },
       0, 1, kUnchanged},
      {"DirectoryAtZero",
       [grey] {
         Bytes b = grey();
         b[4] = 0;
         return b;
       },
       0, 1, kUnchanged},
      {"DirectoryCutInTheCount", [] { return Bytes{'M', 'M', 0, 42, 0, 0, 0, 8, 0}; }, 0, 1,
       kUnchanged},
      {"UnknownTagValuesBeyondEnd",
       [] { return Built(false, With(GreyEntries(8, 8), {Raw(700, kLong, 20, 100000)})); }, 0, 1,
       kUnchanged},
      {"ResolutionBeyondFilePositions",
       [] { return Built(true, With(GreyEntries(8, 8), {Raw(282, kRational, 1, 0xFFFFFFF8)})); },
       0, 1, kUnchanged},
      // The entry's first 40 bytes are there, the whole ColorMap is not.
      {"ColorMapBeyondEnd",
       [] {
         size_t size = Built(false, With(PaletteEntries(3, 768), {Raw(320, kShort, 768, 0)})).size();
         return Built(false,
                      With(PaletteEntries(3, 768), {Raw(320, kShort, 768, (uint32_t)size - 50)}));
       },
       1, 1, kUnchanged},
  };
}

INSTANTIATE_TEST_SUITE_P(Files, DirectoryFailure, ::testing::ValuesIn(FailCases()),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(DirectoryFailure, InvalidHandle) {
  LastError = kUnchanged;
  ErrorCode = kUnchanged;
  EXPECT_EQ(ReadTiffDir(-1, 0, 0, 0), 0);
  EXPECT_EQ(ErrorCode, 0);
  EXPECT_EQ(LastError, 2);
}

// A palette built by an earlier ColorMap entry is not lost when a later
// entry fails the read (the reader deletes it), and a second ColorMap
// replaces the first.
TEST(DirectoryPalette, SecondColorMapReplacesTheFirst) {
  std::vector<Entry> entries = PaletteEntries(3, 768);
  std::vector<uint32_t> map(48, 0);
  for (int i = 0; i < 16; ++i) map[i] = 0xFF00;  // red
  entries.push_back(Short(320, map));
  TiffFile tiff;
  tiff.pages = {entries};
  auto read = ReadBuilt(tiff, 1);
  ASSERT_EQ(read->result, 1);
  ASSERT_NE(TiffDirInfo.palette, nullptr);
  PALETTEENTRY colours[256];
  ASSERT_EQ(GetPaletteEntries(TiffDirInfo.palette, 0, 256, colours), 16u);
  EXPECT_EQ(colours[3].peRed, 255);
  EXPECT_EQ(colours[3].peGreen, 0);
  DeleteObject(TiffDirInfo.palette);
}

// Each component is the high byte of its value, or the low byte when the
// high one is 0, in either byte order.
TEST(DirectoryPalette, ComponentsFromTheStoredBytes) {
  for (bool big : {false, true}) {
    std::vector<uint32_t> map(12, 0);
    map[0] = 18 * 256 + 52;  // stored 52, 18 little-endian
    map[4] = 171;            // 171, 0
    map[8] = 0xFFFF;
    map[1] = 0x4000;
    TiffFile tiff;
    tiff.bigEndian = big;
    tiff.pages = {With(PaletteEntries(3, 768), {Short(320, map)})};
    auto read = ReadBuilt(tiff, 1);
    ASSERT_EQ(read->result, 1);
    PALETTEENTRY colours[4];
    ASSERT_EQ(GetPaletteEntries(TiffDirInfo.palette, 0, 4, colours), 4u);
    EXPECT_EQ(colours[0].peRed, 18);
    EXPECT_EQ(colours[0].peGreen, 171);
    EXPECT_EQ(colours[0].peBlue, 255);
    EXPECT_EQ(colours[1].peRed, 64);
    EXPECT_EQ(colours[0].peFlags, 0);
    DeleteObject(TiffDirInfo.palette);
  }
}

// A ColorMap of BYTE values (one byte each) is read without stepping past
// its values.
TEST(DirectoryPalette, ByteColorMap) {
  std::vector<Entry> entries = PaletteEntries(3, 768);
  Entry bytes{320, kByte, 48, std::vector<uint32_t>(48, 7)};
  entries.push_back(bytes);
  TiffFile tiff;
  tiff.pages = {entries};
  auto read = ReadBuilt(tiff, 1);
  ASSERT_EQ(read->result, 1);
  PALETTEENTRY colours[16];
  ASSERT_EQ(GetPaletteEntries(TiffDirInfo.palette, 0, 16, colours), 16u);
  EXPECT_EQ(colours[15].peBlue, 7);
  DeleteObject(TiffDirInfo.palette);
}

// An embedded TIFF: every position in it counts from its header.
TEST(DirectoryBase, PositionsCountFromTheHeader) {
  for (bool big : {false, true}) {
    TiffFile tiff;
    tiff.bigEndian = big;
    tiff.prefix = Bytes(1000, 0xAB);
    tiff.pages = {With(GreyEntries(8, 8), {Rational(282, 600, 2), Short(258, {8, 8, 8}),
                                           Short(277, {3}), Short(262, {2})})};
    auto read = ReadBuilt(tiff, 1, 1, 1000);
    ASSERT_EQ(read->result, 1) << ErrorCode;
    EXPECT_EQ(TiffDirInfo.xResolution, 300);
    EXPECT_EQ(TiffDirInfo.samplesPerPixel, 3);
    EXPECT_EQ(TiffDirInfo.stripOffsetsRef, 8u);  // kept as stored
    auto plain = ReadBuilt(tiff, 0, 0, 1000);
    EXPECT_EQ(plain->result, 0);
  }
}

// ---------------------------------------------------------------- strip arrays
// What the reader records of StripOffsets and StripByteCounts is what the
// strip lookup needs to find each strip, for every type and count that
// stores the values in the entry or outside it.

struct StripCase {
  const char *name;
  uint16_t offsetsType;
  std::vector<uint32_t> offsets;
  uint16_t countsType;
  std::vector<uint32_t> counts;
};

class StripArrays : public ::testing::TestWithParam<StripCase> {};

TEST_P(StripArrays, LookUpEveryStrip) {
  const StripCase &c = GetParam();
  for (bool big : {false, true}) {
    SCOPED_TRACE(big ? "big-endian" : "little-endian");
    TiffFile tiff;
    tiff.bigEndian = big;
    std::vector<Entry> entries = Without(Without(GreyEntries(4, 12), 273), 279);
    entries.push_back(Entry{273, c.offsetsType, (uint32_t)c.offsets.size(), c.offsets});
    entries.push_back(Entry{279, c.countsType, (uint32_t)c.counts.size(), c.counts});
    entries.push_back(Short(278, {(uint32_t)(12 / c.offsets.size())}));
    tiff.pages = {entries};
    Bytes bytes = tiff.Build();
    bytes.resize(70000, 0);  // every offset is a position in the file
    TempDir dir;
    WriteFile(dir.File("s.tif"), bytes);
    ReadOnlyFile file(dir.File("s.tif"));
    IoScope io;
    ASSERT_EQ(ReadTiffDir(file.fd, 0, 0, 0), 1);
    EXPECT_EQ(TiffDirInfo.stripCount, (int16_t)c.offsets.size());
    EXPECT_EQ(TiffStripArrays.offsetsType, (int16_t)c.offsetsType);
    EXPECT_EQ(TiffStripArrays.offsetsCount, c.offsets.size());
    EXPECT_EQ(TiffStripArrays.byteCountsCount, c.counts.size());
    for (size_t i = 0; i < c.offsets.size(); ++i) {
      EXPECT_EQ(SeekStrip(file.fd, (int32_t)i, 0, 0), (int64_t)c.offsets[i]) << "strip " << i;
      EXPECT_EQ(StripByteCount(file.fd, (int32_t)i, 0, 0, 0), (int64_t)c.counts[i]);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Types, StripArrays,
    ::testing::Values(StripCase{"OneLong", kLong, {60000}, kLong, {48}},
                      StripCase{"OneShort", kShort, {60000}, kShort, {48}},
                      StripCase{"TwoShortsInTheEntry", kShort, {1000, 60000}, kShort, {24, 7}},
                      StripCase{"ThreeShorts", kShort, {100, 200, 65535}, kShort, {16, 17, 18}},
                      StripCase{"ThreeLongsShortCounts", kLong, {100, 200, 300}, kShort,
                                {16, 16, 16}},
                      StripCase{"TwoLongs", kLong, {100, 69999}, kLong, {24, 1}}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace
