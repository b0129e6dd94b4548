// ZSTD, LZMA and WebP chunks beyond the sound files of extended_test.cpp:
// a damaged chunk costs only its own pixels (the read fails, every other
// chunk is in place), and a stream that would give gigabytes for a small
// strip is cut at the strip in little time and memory.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <tiffio.h>

#include <chrono>
#include <string>

#include "extended_support.h"

namespace {

struct Rect {
  int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // rows and columns from the top left, x1 and y1 past
  bool Holds(int32_t x, int32_t y) const { return x >= x0 && x < x1 && y >= y0 && y < y1; }
};

// Where chunk index of a file lies in the image, as libtiff places it.
bool ChunkRect(const std::string &path, uint32_t index, Rect *rect) {
  TIFF *tif = TIFFOpen(path.c_str(), "r");
  if (!tif) return false;
  uint32_t width = 0, height = 0;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
  if (TIFFIsTiled(tif)) {
    uint32_t tw = 0, tl = 0;
    TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tw);
    TIFFGetField(tif, TIFFTAG_TILELENGTH, &tl);
    uint32_t across = (width + tw - 1) / tw;
    rect->x0 = (int32_t)(index % across * tw);
    rect->y0 = (int32_t)(index / across * tl);
    rect->x1 = rect->x0 + (int32_t)tw;
    rect->y1 = rect->y0 + (int32_t)tl;
  } else {
    uint32_t rows = 0;
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rows);
    rect->x1 = (int32_t)width;
    rect->y0 = (int32_t)(index * rows);
    rect->y1 = rect->y0 + (int32_t)rows;
  }
  uint32_t chunks = TIFFIsTiled(tif) ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
  TIFFClose(tif);
  return index < chunks;
}

struct DamagedCase {
  const char *bad;
  const char *sound;
  int32_t chunk;  // -1: the middle one
};

const DamagedCase kDamaged[] = {
    {"bad-cp-grey8-zstd-cut.tif", "cp-grey8-zstd.tif", -1},
    {"bad-cp-rgb24-zstd2-changed.tif", "cp-rgb24-zstd2.tif", -1},
    {"bad-cp-grey8-tiles-zstd2-cut.tif", "cp-grey8-tiles-zstd2.tif", -1},
    {"bad-cp-rgb24-lzma-be-changed.tif", "cp-rgb24-lzma-be.tif", -1},
    {"bad-cp-grey16-lzma-cut.tif", "cp-grey16-lzma.tif", -1},
    {"bad-cp-rgb24-tiles-lzma2-changed.tif", "cp-rgb24-tiles-lzma2.tif", -1},
    {"bad-cp-rgb24-webp-cut.tif", "cp-rgb24-webp.tif", -1},
    {"bad-cp-rgba32-webp-lossless-changed.tif", "cp-rgba32-webp-lossless.tif", -1},
    {"bad-cp-rgb24-tiles-webp-cut.tif", "cp-rgb24-tiles-webp.tif", -1},
    {"bad-cp-rgb24-webp-other-size.tif", "cp-rgb24-webp.tif", 4},
};

class DamagedChunk : public ::testing::TestWithParam<DamagedCase> {};

// The read fails with ErrorCode 1 and LastError 4; the pixels of every
// other chunk are libtiff's decoding of the sound file.
TEST_P(DamagedChunk, FailsAndLeavesEveryOtherChunkInPlace) {
  UseExtendedRead(true);
  const DamagedCase &c = GetParam();
  std::string sound = Fixture(c.sound);
  Oracle oracle;
  std::string why;
  ASSERT_TRUE(LibtiffDib(sound, 0, false, &oracle, &why)) << why;
  TIFF *tif = TIFFOpen(sound.c_str(), "r");
  ASSERT_NE(tif, nullptr);
  uint32_t chunks = TIFFIsTiled(tif) ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
  TIFFClose(tif);
  Rect damaged;
  ASSERT_TRUE(ChunkRect(sound, c.chunk < 0 ? chunks / 2 : (uint32_t)c.chunk, &damaged));

  ASSERT_TRUE(PoisonErrorValues());
  ModuleRead read = ReadWithModule(Fixture(c.bad), ReadRequest());
  ASSERT_NE(read.header, 0);
  EXPECT_EQ(read.pixels.result, 0);
  EXPECT_EQ(read.pixels.errorCode, 1);
  EXPECT_EQ(read.pixels.lastError, 4);
  ASSERT_EQ(read.dib.bits, oracle.dib.bits);
  int32_t pixelBytes = oracle.dib.bits / 8;
  int32_t checked = 0;
  for (int32_t y = 0; y < oracle.dib.height; ++y) {
    Bytes expected = TopRow(oracle.dib, y), actual = TopRow(read.dib, y);
    for (int32_t x = 0; x < oracle.dib.width; ++x) {
      if (damaged.Holds(x, y)) continue;
      ++checked;
      for (int32_t b = 0; b < pixelBytes; ++b) {
        ASSERT_EQ(actual[x * pixelBytes + b], expected[x * pixelBytes + b])
            << "pixel " << x << ", " << y << " outside the damaged chunk";
      }
    }
  }
  EXPECT_GT(checked, 0);
}

INSTANTIATE_TEST_SUITE_P(Files, DamagedChunk, ::testing::ValuesIn(kDamaged),
                         [](const ::testing::TestParamInfo<DamagedCase> &info) {
                           return CaseName(info.param.bad);
                         });

long PeakKilobytes() {
  struct rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

struct BombCase {
  const char *file;
  uint8_t value;  // every byte the stream gives
};

class Bomb : public ::testing::TestWithParam<BombCase> {};

// 64 x 64 grey pixels from a stream of 16 GiB (ZSTD) or 4 GiB (LZMA): the
// strip's bytes are there and the rest is cut, which is no damage; the read
// takes well under a second and no more memory than the file.
TEST_P(Bomb, CutAtTheStripInBoundedTimeAndMemory) {
  UseExtendedRead(true);
  long peakBefore = PeakKilobytes();
  auto start = std::chrono::steady_clock::now();
  ModuleRead read = ReadWithModule(Fixture(GetParam().file), ReadRequest());
  double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  ASSERT_EQ(read.header, 1);
  ASSERT_EQ(read.pixels.result, 1) << "ErrorCode " << read.pixels.errorCode;
  ASSERT_EQ(read.dib.bits, 8);
  for (int32_t y = 0; y < 64; ++y) {
    ASSERT_EQ(TopRow(read.dib, y), Bytes(64, GetParam().value)) << "row " << y;
  }
  EXPECT_LT(seconds, 3.0);
  EXPECT_LT(PeakKilobytes() - peakBefore, 256 * 1024) << "peak memory grew by kilobytes";
}

INSTANTIATE_TEST_SUITE_P(Files, Bomb,
                         ::testing::Values(BombCase{"own-grey8-zstd-bomb.tif", 0x7F},
                                           BombCase{"own-grey8-lzma-bomb.tif", 0x00}),
                         [](const ::testing::TestParamInfo<BombCase> &info) {
                           return CaseName(info.param.file);
                         });

}  // namespace
