// The image reader's frame: progress, damaged and short files, very tall
// images and large RowsPerStrip values, layouts it refuses, embedded TIFFs,
// LZW, stores too small for the image, and YCbCr.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <tiffio.h>

#include <vector>

#include "reader/chunks/strip_lookup.h"
#include "reading_support.h"
#include "ridoru32.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Grey rows whose bytes tell the row: byte x of row r is (r * 7 + x) & 255.
std::vector<Bytes> GreyStrips(int32_t width, int32_t height, uint32_t rowsPerStrip) {
  std::vector<Bytes> strips;
  for (int32_t top = 0; top < height; top += (int32_t)rowsPerStrip) {
    Bytes strip;
    for (int32_t r = top; r < height && r < top + (int64_t)rowsPerStrip; ++r) {
      for (int32_t x = 0; x < width; ++x) strip.push_back((uint8_t)(r * 7 + x));
    }
    strips.push_back(strip);
  }
  return strips;
}

Bytes GreyRow(int32_t width, int32_t r) {
  Bytes row;
  for (int32_t x = 0; x < width; ++x) row.push_back((uint8_t)(r * 7 + x));
  return row;
}

std::string Save(const std::string &name, const Bytes &bytes) {
  std::string path = ScratchPath(name);
  WriteWholeFile(path, bytes);
  return path;
}

// ---------------------------------------------------------------- progress

struct ProgressLog {
  std::vector<std::vector<int32_t>> calls;
  int32_t stopAt = -1;
};
ProgressLog *progressLog;

int32_t WINAPI RecordProgress(int32_t first, int32_t last, int32_t current) {
  progressLog->calls.push_back({first, last, current});
  return current == progressLog->stopAt ? 1 : 0;
}

struct ProgressRun {
  int32_t result;
  int32_t errorCode;
  Bytes bits;
};

ProgressRun ReadWithProgress(const std::string &path, int32_t storeSize, ProgressLog *log) {
  int fd = open(path.c_str(), O_RDONLY);
  ImageInfo info = ImageInfo();
  EXPECT_EQ(ixoReadHeader(fd, &info, 0), 1);
  Bytes store((size_t)storeSize, 0);
  PixelStore pixels = {storeSize, kKindAddress, (uintptr_t)store.data()};
  progressLog = log;
  ixoSetWaitingCallback(RecordProgress);
  ProgressRun run;
  run.result = ixoReadDIBImg(fd, &pixels, 0);
  run.errorCode = ErrorCode;
  ixoSetWaitingCallback(nullptr);
  run.bits = store;
  close(fd);
  return run;
}

TEST(ReadImageProgress, StepsEveryEighthRowAndStops) {
  TiffLayout layout;
  layout.width = 4;
  layout.height = 20;
  layout.rowsPerStrip = 20;
  std::string path = Save("progress.tif", BuildTiff(layout, GreyStrips(4, 20, 20)));

  ProgressLog quiet;
  ProgressRun small = ReadWithProgress(path, 786432, &quiet);
  EXPECT_EQ(small.result, 1);
  EXPECT_TRUE(quiet.calls.empty());

  ProgressLog log;
  ProgressRun big = ReadWithProgress(path, 786433, &log);
  EXPECT_EQ(big.result, 1);
  std::vector<std::vector<int32_t>> expected = {
      {0, 19, 0}, {0, 19, 0}, {0, 19, 8}, {0, 19, 16}, {0, 19, 19}};
  EXPECT_EQ(log.calls, expected);

  ProgressLog stop;
  stop.stopAt = 8;
  ProgressRun stopped = ReadWithProgress(path, 786433, &stop);
  EXPECT_EQ(stopped.result, 0);
  EXPECT_EQ(stopped.errorCode, 8);
  EXPECT_EQ(stop.calls.back(), (std::vector<int32_t>{0, 19, 19}));
  // Rows 0 to 7 are stored (the DIB is bottom-up, 4-byte rows), row 8 is not.
  for (int32_t r = 0; r < 8; ++r) {
    Bytes row(stopped.bits.begin() + (19 - r) * 4, stopped.bits.begin() + (20 - r) * 4);
    EXPECT_EQ(row, GreyRow(4, r));
  }
  EXPECT_EQ(Bytes(stopped.bits.begin() + 11 * 4, stopped.bits.begin() + 12 * 4), Bytes(4, 0));

  // Into a DIB file: the rows before the stop reach it.
  int fd = open(path.c_str(), O_RDONLY);
  ImageInfo info = ImageInfo();
  ASSERT_EQ(ixoReadHeader(fd, &info, 0), 1);
  std::string target = ScratchPath("progress-dib.bin");
  int out = open(target.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
  PixelStore file = {80, kKindFile, (uintptr_t)out};
  ProgressLog fileStop;
  fileStop.stopAt = 8;
  progressLog = &fileStop;
  ixoSetWaitingCallback(RecordProgress);
  EXPECT_EQ(ixoReadDIBImg(fd, &file, 0), 0);
  EXPECT_EQ(ErrorCode, 8);
  close(out);
  close(fd);
  Bytes written = ReadWholeFile(target);
  ASSERT_EQ(written.size(), 80u);
  for (int32_t r = 0; r < 8; ++r) {
    EXPECT_EQ(Bytes(written.begin() + (19 - r) * 4, written.begin() + (20 - r) * 4), GreyRow(4, r));
  }
  EXPECT_EQ(Bytes(written.begin(), written.begin() + 48), Bytes(48, 0));
}

// ---------------------------------------------------------------- short and damaged files

// A copy of a fixture cut to keep bytes.
std::string Truncated(const std::string &fixture, double keep) {
  Bytes bytes = ReadWholeFile(Fixture(fixture));
  TIFFSetWarningHandler(nullptr);
  TIFF *tif = TIFFOpen(Fixture(fixture).c_str(), "r");
  uint64_t *offsets = nullptr;
  TIFFGetField(tif, TIFFTAG_STRIPOFFSETS, &offsets);
  uint32_t strips = TIFFNumberOfStrips(tif);
  // Cut inside the last strip but one: the strips before it are whole.
  uint64_t cut = offsets[strips - 2] + (uint64_t)((double)(offsets[strips - 1] - offsets[strips - 2]) * keep);
  TIFFClose(tif);
  // The directory of these files comes before the strips, so it survives.
  bytes.resize((size_t)cut);
  return Save("cut-" + fixture, bytes);
}

class ShortFile : public ::testing::TestWithParam<const char *> {};

TEST_P(ShortFile, StoresWhatCouldBeReadAndFailsWithReadError) {
  Dib expected;
  std::string why;
  ASSERT_TRUE(OracleDib(Fixture(GetParam()), false, &expected, &why)) << why;
  std::string path = Truncated(GetParam(), 0.5);
  TIFFSetWarningHandler(nullptr);
  TIFF *tif = TIFFOpen(Fixture(GetParam()).c_str(), "r");
  uint32_t rowsPerStrip = 0;
  TIFFGetField(tif, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
  uint32_t strips = TIFFNumberOfStrips(tif);
  TIFFClose(tif);
  for (StoreKind kind : {kKindHandle, kKindFile}) {
    ModuleRead read = ReadWithModule(path, kind);
    ASSERT_NE(read.header, 0);
    EXPECT_EQ(read.result, 0);
    EXPECT_EQ(read.errorCode, 1);
    for (uint32_t r = 0; r < (strips - 2) * rowsPerStrip; ++r) {
      ASSERT_EQ(TopRow(read.dib, (int32_t)r), TopRow(expected, (int32_t)r)) << "row " << r;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Files, ShortFile,
                         ::testing::Values("tf-rgb24.tif", "own-rgb24-packbits.tif",
                                           "own-bilevel-packbits.tif",
                                           "own-rgba32-packbits.tif", "tf-rgb48.tif"));

// Offset of the value field of the directory entry with the tag, in a file
// from BuildTiff (little-endian, directory at 8).
size_t ValueField(const Bytes &file, uint16_t tag) {
  uint16_t count = (uint16_t)(file[8] | file[9] << 8);
  for (size_t e = 0; e < count; ++e) {
    size_t at = 10 + 12 * e;
    if ((file[at] | file[at + 1] << 8) == tag) return at + 8;
  }
  return 0;
}

TEST(DamagedStrips, MissingStripsFailWithReadError) {
  struct Case {
    const char *name;
    Bytes file;
    int32_t goodRows;
  };
  std::vector<Case> cases;
  TiffLayout layout;
  layout.width = 6;
  layout.height = 12;
  layout.rowsPerStrip = 4;
  {
    // The third strip's position lies past the end of the file.
    Bytes f = BuildTiff(layout, GreyStrips(6, 12, 4));
    uint32_t arrayAt;
    memcpy(&arrayAt, f.data() + ValueField(f, 273), 4);
    uint32_t beyond = 0x00FFFFFF;
    memcpy(f.data() + arrayAt + 8, &beyond, 4);
    cases.push_back({"offset past the end", f, 8});
  }
  {
    // Fewer strips than the rows need: 12 rows of 4 per strip in 2 strips.
    std::vector<Bytes> strips = GreyStrips(6, 12, 4);
    strips.pop_back();
    cases.push_back({"too few strips", BuildTiff(layout, strips), 8});
  }
  {
    // The file ends inside the StripOffsets array, after the part the
    // directory reader looks at: the last two strips have no position.
    TiffLayout rows = layout;
    rows.rowsPerStrip = 1;
    Bytes f = BuildTiff(rows, GreyStrips(6, 12, 1));
    f.resize(f.size() - 8);
    cases.push_back({"array cut short", f, 10});
  }
  for (const Case &c : cases) {
    std::string path = Save("damaged.tif", c.file);
    for (StoreKind kind : {kKindAddress, kKindFile}) {
      ModuleRead read = ReadWithModule(path, kind);
      ASSERT_EQ(read.header, 1) << c.name;
      EXPECT_EQ(read.result, 0) << c.name;
      EXPECT_EQ(read.errorCode, 1) << c.name;
      for (int32_t r = 0; r < c.goodRows; ++r) EXPECT_EQ(TopRow(read.dib, r), GreyRow(6, r)) << c.name;
      // A DIB file gets nothing of the rows before for the rows it missed.
      if (kind == kKindFile) {
        for (int32_t r = c.goodRows; r < 12; ++r) EXPECT_EQ(TopRow(read.dib, r), Bytes(6, 0)) << c.name;
      }
    }
  }
}

// A single strip whose RowsPerStrip says fewer rows than the image has: the
// image reader finds no strip for the rows after them, the line reader takes
// the lines one after the other from the strip's start.
TEST(StripLookup, OneStripOfFewerRowsThanTheImage) {
  TiffLayout layout;
  layout.width = 6;
  layout.height = 12;
  layout.rowsPerStrip = 4;
  std::string path = Save("onestrip.tif", BuildTiff(layout, GreyStrips(6, 12, 12)));
  ModuleRead read = ReadWithModule(path, kKindAddress);
  EXPECT_EQ(read.result, 0);
  EXPECT_EQ(read.errorCode, 1);
  for (int32_t r = 0; r < 4; ++r) EXPECT_EQ(TopRow(read.dib, r), GreyRow(6, r));
  int fd = open(path.c_str(), O_RDONLY);
  ImageInfo info = ImageInfo();
  ASSERT_EQ(ixoReadHeader(fd, &info, 0), 1);
  ASSERT_EQ(ixoSkipDIBImgLine(fd, 9), 1);
  Bytes line(8, 0);
  ASSERT_EQ(ixoReadCurDIBImgLine(fd, line.data()), 1);
  EXPECT_EQ(Bytes(line.begin(), line.begin() + 6), GreyRow(6, 9));
  close(fd);
}

// ---------------------------------------------------------------- tall images

struct TallCase {
  const char *name;
  uint32_t rowsPerStrip;  // 0: no RowsPerStrip tag
  uint32_t stripRows;     // rows in each strip as written
};

class TallImage : public ::testing::TestWithParam<TallCase> {};

TEST_P(TallImage, ReadsEveryRow) {
  const int32_t width = 8, height = 40000;
  TiffLayout layout;
  layout.width = width;
  layout.height = height;
  layout.rowsPerStrip = GetParam().rowsPerStrip;
  std::string path = Save("tall.tif", BuildTiff(layout, GreyStrips(width, height, GetParam().stripRows)));
  for (StoreKind kind : {kKindHandle, kKindFile}) {
    ModuleRead read = ReadWithModule(path, kind);
    ASSERT_EQ(read.header, 1);
    ASSERT_EQ(read.result, 1) << "ErrorCode " << read.errorCode;
    for (int32_t r = 0; r < height; ++r) ASSERT_EQ(TopRow(read.dib, r), GreyRow(width, r)) << r;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, TallImage,
                         ::testing::Values(TallCase{"strips_of_1000", 1000, 1000},
                                           TallCase{"one_strip_of_40000", 40000, 40000},
                                           TallCase{"strips_of_32768", 32768, 32768},
                                           TallCase{"tiff_default", 0xFFFFFFFFu, 40000},
                                           TallCase{"no_tag", 0, 40000}),
                         [](const ::testing::TestParamInfo<TallCase> &info) {
                           return std::string(info.param.name);
                         });

// ---------------------------------------------------------------- refused layouts

TEST(RefusedLayouts, WrongPicturesAreNotReported) {
  struct Case {
    const char *name;
    int32_t bits, samples, photometric, planar;
  } cases[] = {
      {"32-bit WhiteIsZero", 8, 4, 0, 1},
      {"CMYK", 8, 4, 5, 1},
      {"two 16-bit samples", 16, 2, 1, 1},
      {"planar 4-bit RGB", 4, 3, 2, 2},
      {"planar 1-bit RGB", 1, 3, 2, 2},
      {"planar YCbCr", 8, 3, 6, 2},
      {"16-bit YCbCr", 8, 2, 6, 1},
  };
  for (const Case &c : cases) {
    TiffLayout layout;
    layout.width = 4;
    layout.height = 3;
    layout.bits = c.bits;
    layout.samples = c.samples;
    layout.photometric = c.photometric;
    layout.planar = c.planar;
    layout.rowsPerStrip = 3;
    int32_t planes = c.planar == 2 ? c.samples : 1;
    int32_t bytes = (4 * c.bits * (c.planar == 2 ? 1 : c.samples) + 7) / 8 * 3;
    std::vector<Bytes> strips((size_t)planes, Bytes((size_t)bytes, 0x5A));
    std::string path = Save("refused.tif", BuildTiff(layout, strips));
    // The header already says no: the host never allocates for them.
    ModuleRead read = ReadWithModule(path, kKindAddress);
    EXPECT_EQ(read.header, 0) << c.name;
    EXPECT_EQ(read.errorCode, 7) << c.name;
    EXPECT_EQ(read.lastError, 4) << c.name;
  }
}

// ---------------------------------------------------------------- store and file checks

TEST(ReadImageStores, TooSmallOrUnreachableStoresAreRefused) {
  std::string path = Fixture("tf-grey8.tif");
  int fd = open(path.c_str(), O_RDONLY);
  ImageInfo info = ImageInfo();
  ASSERT_EQ(ixoReadHeader(fd, &info, 0), 1);
  int32_t need = 40 + info.lineBytes * info.height;
  Bytes memory((size_t)need, 0);
  PixelStore small = {need - 1, kKindAddress, (uintptr_t)memory.data()};
  EXPECT_EQ(ixoReadDIBImg(fd, &small, 40), 0);
  EXPECT_EQ(ErrorCode, 3);
  EXPECT_EQ(LastError, 1);
  EXPECT_EQ(memory, Bytes(memory.size(), 0));
  // A movable block is held to its real size whatever the size field says.
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, (SIZE_T)need - 40);
  PixelStore lying = {need, kKindHandle, (uintptr_t)block};
  EXPECT_EQ(ixoReadDIBImg(fd, &lying, 40), 0);
  EXPECT_EQ(ErrorCode, 3);
  GlobalFree(block);
  PixelStore negative = {need, kKindAddress, (uintptr_t)memory.data()};
  EXPECT_EQ(ixoReadDIBImg(fd, &negative, -4), 0);
  PixelStore fits = {need, kKindAddress, (uintptr_t)memory.data()};
  EXPECT_EQ(ixoReadDIBImg(fd, &fits, 40), 1);
  // ixoReadImg puts the bits at the store's start.
  Bytes plain((size_t)need - 40, 0);
  PixelStore start = {need - 40, kKindAddress, (uintptr_t)plain.data()};
  EXPECT_EQ(ixoReadImg(fd, &start), 1);
  EXPECT_TRUE(std::equal(plain.begin(), plain.end(), memory.begin() + 40));

  // The invalid handle: nothing done, and the failure says so, whatever an
  // earlier call left.
  using ReadExport = int32_t (*)(int32_t, PixelStore *);
  ReadExport exports[] = {
      [](int32_t f, PixelStore *s) { return ixoReadImg(f, s); },
      [](int32_t f, PixelStore *s) { return ixoReadDIBImg(f, s, 40); },
      [](int32_t f, PixelStore *s) { return ixoReadDIBImgExt(f, s, 40, 0, 0); },
      [](int32_t f, PixelStore *s) { return ixoReadImageWithAlpha(f, s, 40, nullptr, 0); }};
  for (ReadExport read : exports) {
    ErrorCode = 77;
    LastError = 66;
    EXPECT_EQ(read(-1, &fits), 0);
    EXPECT_EQ(ErrorCode, 0);
    EXPECT_EQ(LastError, 2);
  }
  close(fd);
}

TEST(ReadImageStores, PadBytesAreLeftAloneAndFailedWritesFail) {
  // Width 5, 8-bit: rows of 8 bytes, the first file row in the last DIB row.
  TiffLayout layout;
  layout.width = 5;
  layout.height = 3;
  layout.rowsPerStrip = 3;
  std::string path = Save("pads.tif", BuildTiff(layout, GreyStrips(5, 3, 3)));
  int fd = open(path.c_str(), O_RDONLY);
  ImageInfo info = ImageInfo();
  ASSERT_EQ(ixoReadHeader(fd, &info, 0), 1);
  Bytes memory(40 + 24, 0xEE);
  PixelStore store = {(int32_t)memory.size(), kKindAddress, (uintptr_t)memory.data()};
  ASSERT_EQ(ixoReadDIBImg(fd, &store, 40), 1);
  for (int32_t r = 0; r < 3; ++r) {
    size_t row = 40 + (size_t)(2 - r) * 8;
    EXPECT_EQ(Bytes(memory.begin() + row, memory.begin() + row + 5), GreyRow(5, r));
    EXPECT_EQ(Bytes(memory.begin() + row + 5, memory.begin() + row + 8), Bytes(3, 0xEE));
  }
  // A DIB file that cannot be written.
  std::string target = ScratchPath("readonly.bin");
  WriteWholeFile(target, Bytes(64, 0));
  int readOnly = open(target.c_str(), O_RDONLY);
  PixelStore file = {64, kKindFile, (uintptr_t)readOnly};
  EXPECT_EQ(ixoReadDIBImg(fd, &file, 40), 0);
  EXPECT_EQ(ErrorCode, 2);
  EXPECT_EQ(LastError, 3);
  close(readOnly);
  close(fd);
}

// The header's refusal of LZW leaves both values as they were; a pixel
// export asked for the pixels anyway says why it cannot.
TEST(ReadImageLzw, HeaderRefusesWithoutATracePixelsWithAReason) {
  std::string path = ScratchPath("lzw.tif");
  ASSERT_TRUE(RunCommand("tiffcp -c lzw " + Fixture("tf-grey8.tif") + " " + path));
  int fd = open(path.c_str(), O_RDONLY);
  ImageInfo info = ImageInfo();
  ErrorCode = 55;
  LastError = 44;
  EXPECT_EQ(ixoReadHeader(fd, &info, 0), 0);
  EXPECT_EQ(ErrorCode, 55);
  EXPECT_EQ(LastError, 44);
  Bytes memory(4096, 0);
  PixelStore store = {4096, kKindAddress, (uintptr_t)memory.data()};
  EXPECT_EQ(ixoReadDIBImg(fd, &store, 40), 0);
  EXPECT_EQ(ErrorCode, 5);
  EXPECT_EQ(LastError, 4);
  EXPECT_EQ(memory, Bytes(4096, 0));
  close(fd);
}

TEST(ReadImageEmbedded, PositionsAreRelativeToTheBase) {
  for (const char *name : {"tf-rgb24.tif", "cp-rgb24-packbits.tif", "own-short2-be.tif"}) {
    Dib expected;
    std::string why;
    ASSERT_TRUE(OracleDib(Fixture(name), false, &expected, &why)) << why;
    Bytes tiff = ReadWholeFile(Fixture(name));
    Bytes file(100 + tiff.size() + 50, 0xEE);
    std::copy(tiff.begin(), tiff.end(), file.begin() + 100);
    std::string path = Save("embedded.tif", file);
    int fd = open(path.c_str(), O_RDONLY);
    ImageInfo info = ImageInfo();
    ASSERT_EQ(ixoReadHeaderExt(fd, &info, 0, 100), 1) << name;
    int32_t size = 40 + expected.stride * expected.height;
    Bytes memory((size_t)size, 0);
    PixelStore store = {size, kKindAddress, (uintptr_t)memory.data()};
    ASSERT_EQ(ixoReadDIBImgExt(fd, &store, 40, 100, (int32_t)tiff.size()), 1) << name;
    Dib got = expected;
    got.pixels.assign(memory.begin() + 40, memory.end());
    for (int32_t r = 0; r < expected.height; ++r) ASSERT_EQ(TopRow(got, r), TopRow(expected, r)) << name;
    close(fd);
  }
}

// Strips without StripByteCounts run to the end of the data: the embedded
// TIFF's end, or the end of the file.
TEST(StripLookup, ByteCountsWithoutTheTag) {
  TiffLayout layout;
  layout.width = 5;
  layout.height = 6;
  layout.rowsPerStrip = 3;
  layout.byteCounts = false;
  Bytes tiff = BuildTiff(layout, GreyStrips(5, 6, 3));
  std::string path = Save("nocounts.tif", tiff);
  int fd = open(path.c_str(), O_RDONLY);
  ImageInfo info = ImageInfo();
  ASSERT_EQ(ixoReadHeader(fd, &info, 0), 1);
  int64_t first = SeekStrip(fd, 0, 0, 0);
  EXPECT_EQ(StripByteCount(fd, 0, 0, 0, 0), (int64_t)tiff.size() - first);
  EXPECT_EQ(StripByteCount(fd, 1, 0, 0, 0), (int64_t)tiff.size() - first - 15);
  EXPECT_EQ(StripByteCount(fd, 1, 1, 0, 200), 200 - first - 15);
  EXPECT_EQ(StripByteCount(fd, 2, 0, 0, 0), -1);  // no such strip
  EXPECT_EQ(ErrorCode, 1);
  // LoadStrip cuts a count that runs past the file to what it holds.
  ErrorCode = 0;
  EXPECT_EQ(LoadStrip(fd, 1, 1, 0, 100000), (int32_t)tiff.size() - first - 15);
  EXPECT_EQ(ErrorCode, 1);
  Bytes strip(64, 0xAA);
  EXPECT_EQ(ReadStripBytes(fd, 1, strip.data(), 15, 0, 0), 15);
  EXPECT_EQ(Bytes(strip.begin(), strip.begin() + 5), GreyRow(5, 3));
  // A short read is filled with zeros after what came.
  int32_t rest = (int32_t)(tiff.size() - first - 15);
  EXPECT_EQ(ReadStripBytes(fd, 1, strip.data(), rest + 10, 0, 0), -1);
  EXPECT_EQ(Bytes(strip.begin() + rest, strip.begin() + rest + 10), Bytes(10, 0));
  StripBuffer.Release();
  FlushIo();
  close(fd);
}

TEST(ReadChunked, PiecesAndShortReads) {
  Bytes data(25000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = (uint8_t)(i * 13);
  std::string path = Save("chunks.bin", data);
  int fd = open(path.c_str(), O_RDONLY);
  Bytes buffer(30000, 0);
  EXPECT_EQ(ReadChunked(fd, buffer.data(), 25000), 25000);
  EXPECT_TRUE(std::equal(data.begin(), data.end(), buffer.begin()));
  SeekFile(fd, 0, 0);
  int32_t got = 0;
  EXPECT_EQ(ReadChunked(fd, buffer.data(), 30000, &got), -1);
  EXPECT_EQ(got, 25000);
  EXPECT_EQ(ReadChunked(fd, buffer.data(), 0), 0);
  EXPECT_EQ(ReadChunked(fd, buffer.data(), -1), -1);
  FlushIo();
  close(fd);
}

// ---------------------------------------------------------------- YCbCr

TEST(ReadImageYCbCr, MatchesLibtiffWithinRounding) {
  for (const char *name : {"own-ycbcr-37.tif", "own-ycbcr-36.tif", "own-ycbcr-packbits.tif"}) {
    std::string path = Fixture(name);
    TIFFSetWarningHandler(nullptr);
    TIFF *tif = TIFFOpen(path.c_str(), "r");
    ASSERT_NE(tif, nullptr);
    uint32_t width = 0, height = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
    std::vector<uint32_t> rgba((size_t)width * height);
    ASSERT_TRUE(TIFFReadRGBAImageOriented(tif, width, height, rgba.data(), ORIENTATION_TOPLEFT, 0));
    TIFFClose(tif);
    for (StoreKind kind : {kKindHandle, kKindFile}) {
      ModuleRead read = ReadWithModule(path, kind);
      ASSERT_EQ(read.result, 1) << name;
      EXPECT_EQ(read.dib.bits, 24);
      for (uint32_t y = 0; y < height; ++y) {
        Bytes row = TopRow(read.dib, (int32_t)y);
        for (uint32_t x = 0; x < width; ++x) {
          uint32_t p = rgba[(size_t)y * width + x];
          int want[3] = {(int)TIFFGetB(p), (int)TIFFGetG(p), (int)TIFFGetR(p)};
          for (int c = 0; c < 3; ++c) {
            ASSERT_NEAR(row[3 * x + c], want[c], 2) << name << " pixel " << x << "," << y;
          }
        }
      }
    }
  }
}

}  // namespace
