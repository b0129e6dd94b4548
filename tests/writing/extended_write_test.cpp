// Extended writing (ExtendedWrite=1): the predictor, Deflate and strips of
// about 64 KB compressed on the workers. Every compression and image type it
// takes, read back by libtiff's tools, Pillow and tifffile, accepted by
// checkit_tiff, the same bytes on one worker as on eight; progress, a host
// that stops and a failed write as a one-strip save has them.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

#include "interface/workers.h"
#include "writing_util.h"

namespace {

// The settings of a save: the compression, the switch as text (empty: no
// key), and further lines of the module's section.
void UseWriteSettings(const TempDir &dir, int32_t compressType, const std::string &extended,
                      const std::string &more = "") {
  std::string path = dir.File("DEDIZO.INI");
  std::ofstream ini(path, std::ios::trunc);
  ini << "[TIFF]\r\nCompressType=" << compressType << "\r\n";
  if (!extended.empty()) ini << "ExtendedWrite=" << extended << "\r\n";
  ini << more << "[JPEG]\r\nQFACTOR=75\r\n";
  ini.close();
  ixoSetDedizoIniPath(path.c_str());
}

// Smooth colour and grey, as JPEG is meant for: noise would say nothing of
// the strips.
Dib SmoothDib(int32_t bitCount, int32_t width, int32_t height) {
  Dib dib;
  dib.width = width;
  dib.height = height;
  dib.bitCount = bitCount;
  dib.lineBytes = (width * bitCount + 31) / 32 * 4;
  dib.bits.assign((size_t)dib.lineBytes * height, 0);
  int32_t samples = bitCount / 8;
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x)
      for (int32_t s = 0; s < samples; ++s)
        dib.Row(y)[x * samples + s] =
            (uint8_t)(20 + 150 * x / width + 40 * y / height + 20 * s + (x / 7 + y / 3) % 5);
  return dib;
}

struct ExtendedCase {
  const char *name;
  int32_t bitCount;
  int16_t type;
  int32_t compressType;
  int32_t width;
  int32_t height;
  bool palette;
  bool predictor;  // the file should carry Predictor 2
  bool python;     // also read back with Pillow and tifffile
};

uint16_t CompressionOf(int32_t compressType) {
  switch (compressType) {
    case 1: return 32773;
    case 2: return 5;
    case 3: return 3;
    case 4: return 4;
    case 5: return 7;
    default: return 8;
  }
}

// Rows per strip as the team's rule has it: 64 KB of rows of the file's row
// size, JPEG in whole MCU rows.
uint32_t ExpectedRowsPerStrip(const ExtendedCase &c) {
  int32_t rowBytes = c.compressType == 5 ? c.width * c.bitCount / 8 : (c.width * c.bitCount + 7) / 8;
  int32_t rows = std::max(1, 65536 / rowBytes);
  if (c.compressType == 5) {
    int32_t mcu = c.bitCount == 24 ? 16 : 8;
    rows = std::max(mcu, rows / mcu * mcu);
  }
  return (uint32_t)std::min(rows, c.height);
}

SaveResult SaveOn(int32_t workers, const std::string &path, const Dib &dib, int16_t type,
                  HPALETTE palette) {
  LimitWorkers(workers);
  SaveResult result = SaveDib(path, dib, type, palette);
  LimitWorkers(0);
  return result;
}

const char kCheckitConfig[] =
    "254; optional; range(0, 7)\n256; mandatory; range(1, 4294967295)\n"
    "257; mandatory; range(1, 4294967295)\n258; mandatory; any\n"
    "259; mandatory; logical_or(1, 2, 3, 4, 5, 7, 8, 32773)\n"
    "262; mandatory; logical_or(range(0, 3), only(6))\n273; mandatory; any\n"
    "277; mandatory; range(1, 4)\n278; mandatory; range(1, 4294967295)\n279; mandatory; any\n"
    "282; mandatory; range(0, 4294967295)\n283; mandatory; range(0, 4294967295)\n"
    "284; optional; only(1)\n296; mandatory; range(1, 3)\n317; optional; logical_or(1, 2)\n"
    "320; depends(262.3); any\n338; optional; any\n347; optional; any\n530; optional; any\n"
    "531; optional; any\n532; optional; any\n";

class Extended : public ::testing::TestWithParam<ExtendedCase> {};

TEST_P(Extended, StripsReadBackTheSameOnAnyNumberOfWorkers) {
  const ExtendedCase &c = GetParam();
  bool jpeg = c.compressType == 5, ccitt = c.compressType == 3 || c.compressType == 4;
  if ((jpeg || ccitt) && !BindCodecsForTest()) GTEST_SKIP() << "codec libraries not bound";
  TempDir dir;
  Dib dib = jpeg ? SmoothDib(c.bitCount, c.width, c.height)
                 : MakeDib(c.bitCount, c.width, c.height, (uint32_t)c.width * 7 + c.bitCount);
  HPALETTE palette = c.palette ? MakePalette(c.bitCount == 8 ? 256 : 16, 5) : nullptr;
  std::string one = dir.File("one.tif"), eight = dir.File("eight.tif");
  UseWriteSettings(dir, c.compressType, "1");
  SaveResult saved = SaveOn(1, one, dib, c.type, palette);
  ASSERT_EQ(saved.header, 1);
  ASSERT_EQ(saved.image, 1) << "ErrorCode " << ErrorCode;
  ASSERT_EQ(SaveOn(8, eight, dib, c.type, palette).image, 1) << "ErrorCode " << ErrorCode;
  std::vector<uint8_t> file = ReadFileBytes(one);
  EXPECT_TRUE(file == ReadFileBytes(eight)) << "one worker and eight wrote different files";
  if (ccitt) {
    // A fax library that does not say it is reentrant codes every strip on
    // the host's thread, to the same file.
    KovCcittReentrantEntry reentrant = CcittReentrant;
    ASSERT_NE(reentrant, nullptr) << "the package's fax library says it is reentrant";
    CcittReentrant = nullptr;
    std::string serial = dir.File("serial.tif");
    SaveResult alone = SaveOn(8, serial, dib, c.type, palette);
    CcittReentrant = reentrant;
    ASSERT_EQ(alone.image, 1) << "ErrorCode " << ErrorCode;
    EXPECT_TRUE(file == ReadFileBytes(serial)) << "the one-thread fax save wrote another file";
  }

  // The directory: strip arrays, rows per strip, predictor, compression.
  uint32_t rows = ExpectedRowsPerStrip(c);
  uint32_t strips = (c.height + rows - 1) / rows;
  ASSERT_GT(strips, 1u) << "the case should need several strips";
  RawEntry offsets = FindEntry(file, 8, 273), counts = FindEntry(file, 8, 279);
  EXPECT_EQ(offsets.count, strips);
  EXPECT_EQ(counts.count, strips);
  EXPECT_EQ(FindEntry(file, 8, 278).value & 0xFFFF, rows);
  EXPECT_EQ(FindEntry(file, 8, 259).value & 0xFFFF, CompressionOf(c.compressType));
  RawEntry predictor = FindEntry(file, 8, 317);
  EXPECT_EQ(predictor.found, c.predictor);
  if (c.predictor) EXPECT_EQ(predictor.value & 0xFFFF, 2u);
  // The strips follow one another to the end of the file.
  uint32_t end = Le32(file, offsets.value + 4 * (strips - 1)) +
                 Le32(file, counts.value + 4 * (strips - 1));
  EXPECT_EQ(end, file.size());

  // libtiff's scanlines of colour JPEG are YCbCr: those are read as RGBA.
  LibtiffImage image = ReadWithLibtiff(one);
  if (!jpeg) ASSERT_TRUE(image.rowsRead);
  if (ccitt) {
    // Fax coding stores the picture as WhiteIsZero: the same rows as the
    // one-strip save of the same image give.
    UseWriteSettings(dir, c.compressType, "");
    std::string baseline = dir.File("baseline.tif");
    ASSERT_EQ(SaveDib(baseline, dib, c.type, palette).image, 1);
    EXPECT_TRUE(image.rows == ReadWithLibtiff(baseline).rows) << "pixels differ";
  } else if (!jpeg) {
    EXPECT_TRUE(image.rows == ExpectedTiffRows(dib)) << "pixels differ";
  }
  if (jpeg) {
    // Within JPEG's loss of the source, and of the one-strip save: the
    // strips are whole MCU rows, so only the smoothing of chroma across a
    // strip's edge may differ.
    std::vector<uint32_t> rgba = ReadRgbaWithLibtiff(one);
    ASSERT_EQ(rgba.size(), (size_t)c.width * c.height);
    UseWriteSettings(dir, c.compressType, "");
    std::string baseline = dir.File("baseline.tif");
    ASSERT_EQ(SaveDib(baseline, dib, c.type, palette).image, 1);
    std::vector<uint32_t> oneStrip = ReadRgbaWithLibtiff(baseline);
    ASSERT_EQ(oneStrip.size(), rgba.size());
    int32_t apart = 0;
    for (size_t i = 0; i < rgba.size(); ++i)
      for (int shift = 0; shift < 24; shift += 8)
        apart = std::max(apart, std::abs((int32_t)((rgba[i] >> shift) & 255) -
                                         (int32_t)((oneStrip[i] >> shift) & 255)));
    EXPECT_LE(apart, 8) << "against the one-strip save";
    double total = 0;
    int32_t worst = 0, samples = c.bitCount / 8;
    for (int32_t y = 0; y < c.height; ++y)
      for (int32_t x = 0; x < c.width; ++x) {
        const uint8_t *at = dib.Row(c.height - 1 - y) + x * samples;
        uint32_t p = rgba[(size_t)y * c.width + x];
        int32_t got[3] = {(int32_t)TIFFGetB(p), (int32_t)TIFFGetG(p), (int32_t)TIFFGetR(p)};
        for (int32_t s = 0; s < samples; ++s) {
          int32_t d = std::abs(got[samples == 1 ? 0 : s] - at[s]);
          total += d;
          worst = std::max(worst, d);
        }
      }
    EXPECT_LT(total / ((double)c.width * c.height * samples), 2.0);
    EXPECT_LT(worst, 16);
  }

  std::string out;
  std::string copy = dir.File("copy.tif"), rgbaFile = dir.File("rgba.tif");
  EXPECT_EQ(RunCommand("tiffcp -c none '" + one + "' '" + copy + "'", &out), 0) << out;
  EXPECT_EQ(out.find("rror"), std::string::npos) << out;
  if (!jpeg) {
    EXPECT_TRUE(ReadWithLibtiff(copy).rows == image.rows) << "tiffcp";
  }
  EXPECT_EQ(RunCommand("tiff2rgba '" + one + "' '" + rgbaFile + "'", &out), 0) << out;
  EXPECT_EQ(out.find("rror"), std::string::npos) << out;

  std::string config = dir.File("extended.cfg");
  std::ofstream(config) << kCheckitConfig;
  RunCommand("checkit_tiff '" + config + "' '" + one + "'", &out);
  EXPECT_NE(out.find("the given tif is valid"), std::string::npos) << out;

  if (c.python) {
    std::vector<uint8_t> expected = ExpectedTiffRows(dib);
    std::string raw = dir.File("expected.raw");
    std::ofstream(raw, std::ios::binary)
        .write(reinterpret_cast<const char *>(expected.data()), (std::streamsize)expected.size());
    EXPECT_EQ(RunCommand("/usr/bin/python3 '" + SourceDir() + "/tests/writing/readback.py' '" +
                             one + "' '" + raw + "'",
                         &out),
              0)
        << out;
  }
  if (palette) DeleteObject(palette);
}

INSTANTIATE_TEST_SUITE_P(
    EveryCompression, Extended,
    ::testing::Values(
        ExtendedCase{"lzw_grey8", 8, kImageGrey8, 2, 301, 600, false, true, true},
        ExtendedCase{"lzw_grey16", 16, kImageGrey16, 2, 150, 700, false, true, true},
        ExtendedCase{"lzw_rgb24", 24, kImageRgb24, 2, 201, 400, false, true, true},
        ExtendedCase{"lzw_rgb48", 48, kImageRgb48, 2, 99, 300, false, true, true},
        ExtendedCase{"lzw_rgba32", 32, kImageRgb24, 2, 100, 400, false, false, true},
        ExtendedCase{"lzw_palette8", 8, kImagePalette8, 2, 300, 500, true, false, true},
        ExtendedCase{"lzw_palette4", 4, kImagePalette4, 2, 301, 1000, true, false, false},
        ExtendedCase{"lzw_grey4", 4, kImageGrey4, 2, 301, 1000, false, false, false},
        ExtendedCase{"deflate_grey8", 8, kImageGrey8, 7, 301, 600, false, true, true},
        ExtendedCase{"deflate_grey16", 16, kImageGrey16, 7, 150, 700, false, true, true},
        ExtendedCase{"deflate_rgb24", 24, kImageRgb24, 7, 201, 400, false, true, true},
        ExtendedCase{"deflate_rgb48", 48, kImageRgb48, 7, 99, 300, false, true, true},
        ExtendedCase{"deflate_rgba32", 32, kImageRgb24, 7, 100, 400, false, false, true},
        ExtendedCase{"deflate_palette8", 8, kImagePalette8, 7, 300, 500, true, false, true},
        ExtendedCase{"deflate_palette4", 4, kImagePalette4, 7, 301, 1000, true, false, false},
        ExtendedCase{"deflate_grey4", 4, kImageGrey4, 7, 301, 1000, false, false, false},
        ExtendedCase{"packbits_bilevel", 1, kImageBilevel, 1, 1000, 1200, false, false, false},
        ExtendedCase{"g3_bilevel", 1, kImageBilevel, 3, 1000, 1200, false, false, false},
        ExtendedCase{"g4_bilevel", 1, kImageBilevel, 4, 1000, 1200, false, false, false},
        ExtendedCase{"jpeg_grey8", 8, kImageGrey8, 5, 3000, 40, false, false, false},
        ExtendedCase{"jpeg_rgb24", 24, kImageRgb24, 5, 2000, 50, false, false, false}),
    [](const ::testing::TestParamInfo<ExtendedCase> &info) {
      return std::string(info.param.name);
    });

// Without the switch (absent, 0 or anything but 1) nothing changes: Deflate
// is an unknown subformat and LZW is one strip without the predictor.
TEST(ExtendedOff, DeflateRefusedAndLzwAsToday) {
  TempDir dir;
  Dib dib = MakeDib(24, 201, 400, 3);
  std::string path = dir.File("off.tif");
  for (const char *value : {"", "0", "2", "yes"}) {
    UseWriteSettings(dir, 7, value);
    ErrorCode = 0;
    EXPECT_EQ(SaveDib(path, dib, kImageRgb24).header, 0) << value;
    EXPECT_EQ(ErrorCode, 5) << value;
  }
  UseWriteSettings(dir, 2, "");
  ASSERT_EQ(SaveDib(path, dib, kImageRgb24).image, 1);
  std::vector<uint8_t> without = ReadFileBytes(path);
  UseWriteSettings(dir, 2, "0");
  ASSERT_EQ(SaveDib(path, dib, kImageRgb24).image, 1);
  EXPECT_TRUE(ReadFileBytes(path) == without);
  EXPECT_EQ(FindEntry(without, 8, 273).count, 1u);
  EXPECT_FALSE(FindEntry(without, 8, 317).found);
  // Bilevel images stay refused by Deflate as by LZW.
  UseWriteSettings(dir, 7, "1");
  Dib bilevel = MakeDib(1, 100, 10, 1);
  ErrorCode = 0;
  EXPECT_EQ(SaveDib(path, bilevel, kImageBilevel).header, 0);
  EXPECT_EQ(ErrorCode, 5);
}

// The level is the section's DeflateLevel, 1 to 12; anything else is 6.
TEST(ExtendedDeflate, LevelFromTheSettings) {
  TempDir dir;
  Dib dib = SmoothDib(24, 400, 500);
  std::vector<std::vector<uint8_t>> files;
  for (const char *level : {"1", "12", "6", "13", "0"}) {
    UseWriteSettings(dir, 7, "1", std::string("DeflateLevel=") + level + "\r\n");
    std::string path = dir.File(std::string("level") + level + ".tif");
    ASSERT_EQ(SaveDib(path, dib, kImageRgb24).image, 1) << level;
    EXPECT_TRUE(ReadWithLibtiff(path).rows == ExpectedTiffRows(dib)) << level;
    files.push_back(ReadFileBytes(path));
  }
  EXPECT_LT(files[1].size(), files[0].size()) << "level 12 codes smaller than level 1";
  EXPECT_TRUE(files[3] == files[2]) << "13 is out of range: level 6";
  EXPECT_TRUE(files[4] == files[2]) << "0 is out of range: level 6";
}

TEST(ExtendedPages, DeflatePagesInStrips) {
  TempDir dir;
  UseWriteSettings(dir, 7, "1");
  std::string path = dir.File("pages.tif");
  int fd = OpenForWriting(path);
  ASSERT_GE(fd, 0);
  std::vector<Dib> pages = {MakeDib(24, 201, 400, 1), MakeDib(8, 301, 600, 2)};
  const int16_t types[] = {kImageRgb24, kImageGrey8};
  for (size_t i = 0; i < pages.size(); ++i) {
    ImageInfo info = InfoOf(pages[i], types[i]);
    ASSERT_EQ(ixoSaveHeaderM(fd, &info, 0, 0), 1) << i;
    GlobalStore store(pages[i].bits);
    ASSERT_EQ(ixoSaveImg(fd, &store.store), 1) << "page " << i << " ErrorCode " << ErrorCode;
  }
  close(fd);
  ASSERT_EQ(LibtiffDirectoryCount(path), 2);
  for (int p = 0; p < 2; ++p) {
    LibtiffImage image = ReadWithLibtiff(path, p);
    EXPECT_EQ(image.compression, 8);
    EXPECT_TRUE(image.rows == ExpectedTiffRows(pages[p])) << "page " << p;
    EXPECT_LT(image.rowsPerStrip, image.height) << "page " << p;
  }
}

// Progress, a host that stops and a write that fails, with the switch on as
// without it.
std::vector<int32_t> calls;
int32_t stopRow = -1;
int32_t WINAPI Record(int32_t, int32_t, int32_t current) {
  calls.push_back(current);
  return current == stopRow ? 1 : 0;
}

struct Outcome {
  int32_t image = 0, errorCode = 0, lastError = 0;
  std::vector<int32_t> calls;
};

// A save from a store large enough for progress; fileLimit, when given,
// caps the file's size.
Outcome SaveWatched(const std::string &path, const Dib &dib, int16_t type, rlim_t fileLimit = 0) {
  Outcome outcome;
  calls.clear();
  int fd = OpenForWriting(path);
  ImageInfo info = InfoOf(dib, type);
  if (!ixoSaveHeader(fd, &info, 0, 0)) {
    close(fd);
    return outcome;
  }
  GlobalStore store(dib.bits);
  store.store.size = 786433;
  struct rlimit saved, limited;
  getrlimit(RLIMIT_FSIZE, &saved);
  void (*handler)(int) = signal(SIGXFSZ, SIG_IGN);
  if (fileLimit) {
    limited = saved;
    limited.rlim_cur = fileLimit;
    setrlimit(RLIMIT_FSIZE, &limited);
  }
  ixoSetWaitingCallback(Record);
  LastError = 0;
  outcome.image = ixoSaveImg(fd, &store.store);
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, handler);
  ixoSetWaitingCallback(nullptr);
  outcome.errorCode = ErrorCode;
  outcome.lastError = ixoGetError();
  outcome.calls = calls;
  close(fd);
  return outcome;
}

struct WatchedCase {
  const char *name;
  int32_t compressType;
  int32_t baselineCompressType;  // the one-strip save the calls are set against
  int32_t bitCount;
  int16_t type;
  int32_t width, height;
};

class ExtendedProgress : public ::testing::TestWithParam<WatchedCase> {};

TEST_P(ExtendedProgress, CallsStopAndFailedWriteAsWithoutTheSwitch) {
  const WatchedCase &c = GetParam();
  if (!BindCodecsForTest()) GTEST_SKIP() << "codec libraries not bound";
  TempDir dir;
  Dib dib = c.compressType == 5 ? SmoothDib(c.bitCount, c.width, c.height)
                                : MakeDib(c.bitCount, c.width, c.height, 4);
  std::string path = dir.File("watched.tif");
  UseWriteSettings(dir, c.baselineCompressType, "");
  stopRow = -1;
  Outcome today = SaveWatched(path, dib, c.type);
  ASSERT_EQ(today.image, 1);
  size_t fullSize = ReadFileBytes(path).size();
  UseWriteSettings(dir, c.compressType, "1");
  Outcome extended = SaveWatched(path, dib, c.type);
  ASSERT_EQ(extended.image, 1) << extended.errorCode;
  EXPECT_EQ(extended.calls, today.calls);
  ASSERT_GT(FindEntry(ReadFileBytes(path), 8, 273).count, 2u);

  // The host stops in the middle: the same calls up to there, the same
  // failure.
  stopRow = today.calls[today.calls.size() / 2];
  UseWriteSettings(dir, c.baselineCompressType, "");
  Outcome stoppedToday = SaveWatched(path, dib, c.type);
  UseWriteSettings(dir, c.compressType, "1");
  Outcome stopped = SaveWatched(path, dib, c.type);
  stopRow = -1;
  EXPECT_EQ(stopped.image, 0);
  EXPECT_EQ(stopped.errorCode, stoppedToday.errorCode);
  EXPECT_EQ(stopped.lastError, stoppedToday.lastError);
  EXPECT_EQ(stopped.calls, stoppedToday.calls);

  // The file may grow to a third of the image: the strips after that fail.
  rlim_t limit = (rlim_t)(fullSize / 3);
  UseWriteSettings(dir, c.baselineCompressType, "");
  Outcome fullToday = SaveWatched(path, dib, c.type, limit);
  UseWriteSettings(dir, c.compressType, "1");
  Outcome full = SaveWatched(path, dib, c.type, limit);
  EXPECT_EQ(fullToday.image, 0);
  EXPECT_EQ(full.image, 0);
  EXPECT_EQ(full.errorCode, fullToday.errorCode);
  EXPECT_EQ(full.lastError, fullToday.lastError);
}

INSTANTIATE_TEST_SUITE_P(
    Compressions, ExtendedProgress,
    ::testing::Values(WatchedCase{"packbits", 1, 1, 1, kImageBilevel, 1000, 1200},
                      WatchedCase{"lzw", 2, 2, 24, kImageRgb24, 201, 400},
                      WatchedCase{"deflate", 7, 2, 24, kImageRgb24, 201, 400},
                      WatchedCase{"g4", 4, 4, 1, kImageBilevel, 1000, 1200},
                      WatchedCase{"jpeg", 5, 5, 24, kImageRgb24, 2000, 50}),
    [](const ::testing::TestParamInfo<WatchedCase> &info) {
      return std::string(info.param.name);
    });

}  // namespace
