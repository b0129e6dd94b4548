// LZW strips decoded straight into the DIB's rows: for one-strip images of
// every kind this path takes (RGB, grey, 16-bit grey, bilevel WhiteIsZero,
// with and without the predictor, rows with pad bytes, narrow rows that
// strings cross, flat data without a clear code, the bit-reversed code of
// old writers), several strips on one
// worker, and damaged files (a strip cut short, a count past the file's
// end, a strip past the file, garbled code), each read whole and stopped by
// progress: the result, both error values, the progress calls and every
// byte of a DIB that started as 0xCC (pad bytes and rows not stored
// included) are those the chunk windows give, and the pictures libtiff's.
// The read holds a few tens of KB of heap beside the DIB. LZW tiles (edge
// tiles past the right and bottom edges, tiles that fit, a tile wider than
// the image, bilevel, grey, 16-bit grey and RGB with and without the
// predictor), several strips and one-row strips, on one thread and on the
// workers, whole, stopped at a band's first row and inside a band, and with
// a tile cut short or missing (the edge tile among them): the same
// comparisons; on one thread the heap holds the table and one block, on the
// workers no more than a window of the stored bytes and 1 MB. RGB in three
// planes (8- and 16-bit, both byte orders, with and without the predictor),
// one strip to a plane and strips of a few rows, on one thread and on the
// workers, whole and stopped, a plane cut short or missing: the same
// comparisons, on one thread within 512 KB of heap; RGBA planes, which the
// windows read, as libtiff gives them. Uncompressed tiles read row by row
// into their places (edge tiles, a tile wider than the image, bilevel,
// 16-bit grey, a tile cut short or missing), and PackBits tiles and strips
// unpacked row by row: the same comparisons.
//
// One-strip Deflate decoded over the DIB's memory and put in place: the
// same comparisons for grey, RGB, palette, 16-bit grey and bilevel, with and
// without the predictor, padded rows, narrow rows, one row, odd row counts,
// rows too long to be held aside, a stream that goes on past the strip,
// damaged strips (cut, a count past the file's end, missing, garbled, a
// wrong checksum, a whole stream that ends early), and with a progress
// callback, which keeps the windows.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <random>
#include <string>
#include <tuple>
#include <vector>

#include <tiffio.h>

#include "extended_support.h"
#include "interface/module.h"
#include "interface/workers.h"
#include "reader/chunks/chunk_reader.h"

// The sanitizer keeps its own allocator; the count is taken without it.
#if defined(__SANITIZE_ADDRESS__)
const bool kCountsHeap = false;
struct HeapWatch {
  int64_t PeakBytes() const { return -1; }
};
#else
const bool kCountsHeap = true;
#include "../../bench/heap_counter.h"
#endif

namespace {

const std::string &LzwFixtures() {
  static std::string folder = [] {
    std::string made = ScratchPath("lzwrows");
    const char *source = getenv("IXO_SOURCE_DIR");
    std::string script =
        std::string(source ? source : ".") + "/tests/lzwrows/make_lzw_rows_fixtures.py";
    std::string command = "/usr/bin/python3 " + script + " " + made;
    if (system(command.c_str()) != 0) fprintf(stderr, "the LZW fixture script failed\n");
    return made;
  }();
  return folder;
}

std::string LzwFixture(const std::string &name) { return LzwFixtures() + "/" + name + ".tif"; }

int64_t FileBytes(const std::string &path) {
  FILE *f = fopen(path.c_str(), "rb");
  if (!f) return 0;
  fseek(f, 0, SEEK_END);
  int64_t bytes = ftell(f);
  fclose(f);
  return bytes;
}

std::vector<int32_t> steps;
int32_t stopAt = -1;

int32_t WINAPI RecordStep(int32_t, int32_t, int32_t current) {
  steps.push_back(current);
  return stopAt >= 0 && current >= stopAt ? 1 : 0;
}

const uint8_t kFill = 0xCC;

struct Reading {
  bool opened = false;
  Outcome outcome;
  ImageInfo info = ImageInfo();
  int32_t stride = 0;
  Bytes dib;  // exactly the DIB: a byte past it is outside the store
  std::vector<int32_t> steps;
  int64_t heapPeak = -1;
};

int32_t DibStride(int32_t bits, int32_t width) { return (bits * width + 31) / 32 * 4; }

// The file's pixels into a store of exactly its DIB, filled with 0xCC, the
// path under test switched on or off by use, with or without a progress
// callback.
Reading ReadRows(const std::string &path, void (*use)(int32_t), bool rows, StoreKind kind,
                 int32_t stop, bool callback) {
  Reading reading;
  int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return reading;
  if (!ixoReadHeader(fd, &reading.info, 0)) {
    close(fd);
    return reading;
  }
  reading.opened = true;
  reading.stride = DibStride(reading.info.bitCount, reading.info.width);
  int32_t size = reading.stride * reading.info.height;
  PixelStore store = PixelStore();
  store.size = size;
  store.kind = (int16_t)kind;
  HGLOBAL block = nullptr;
  if (kind == kKindHandle) {
    block = GlobalAlloc(GMEM_MOVEABLE, (SIZE_T)size);
    memset(GlobalLock(block), kFill, (size_t)size);
    GlobalUnlock(block);
    store.location = (uintptr_t)block;
  } else {
    reading.dib.assign((size_t)size, kFill);
    store.location = (uintptr_t)reading.dib.data();
  }
  steps.clear();
  stopAt = stop;
  use(rows ? 1 : 0);
  ixoSetWaitingCallback(callback ? RecordStep : nullptr);
  {
    HeapWatch watch;
    reading.outcome = Capture(ixoReadDIBImg(fd, &store, 0));
    reading.heapPeak = watch.PeakBytes();
  }
  use(1);
  ixoSetWaitingCallback(nullptr);
  reading.steps = steps;
  if (kind == kKindHandle) {
    const uint8_t *p = static_cast<const uint8_t *>(GlobalLock(block));
    reading.dib.assign(p, p + size);
    GlobalUnlock(block);
    GlobalFree(block);
  }
  close(fd);
  return reading;
}

Reading ReadLzw(const std::string &path, bool rows, StoreKind kind, int32_t stop) {
  return ReadRows(path, UseLzwRows, rows, kind, stop, true);
}

// The bytes of top row r (0 is the image's first row).
Bytes DibRow(const Reading &reading, int32_t r, int32_t bytes) {
  int64_t at = (int64_t)(reading.info.height - 1 - r) * reading.stride;
  return Bytes(reading.dib.begin() + at, reading.dib.begin() + at + bytes);
}

struct LzwRowsCase {
  const char *file;
  int32_t stopAt;    // -1: no stop
  int32_t workers;   // 0: as many as the machine has
  bool sound;        // the file is whole: libtiff's picture
  bool window = false;  // several chunks on the workers: a window of stored bytes on the heap
  bool planes = false;  // a table and a block for each plane, and a row, on one thread
  void (*use)(int32_t) = UseLzwRows;  // the switch of the path under test
};

const LzwRowsCase kCases[] = {
    {"rgb_photo", -1, 0, true},
    {"rgb_photo", 8, 0, true},
    {"rgb_photo", 16, 0, true},
    {"rgb_photo_pred", -1, 0, true},
    {"rgb_photo_pred", 8, 0, true},
    {"rgb_flat", -1, 0, true},
    {"rgb_flat", 16, 0, true},
    {"grey_photo", -1, 0, true},
    {"grey_photo", 8, 0, true},
    {"grey_photo_pred", -1, 0, true},
    {"grey_photo_pred", 16, 0, true},
    {"grey_narrow_flat", -1, 0, true},
    {"grey_narrow_flat", 16, 0, true},
    {"grey16_pred", -1, 0, true},
    {"grey16_pred", 8, 0, true},
    {"bilevel_white", -1, 0, true},
    {"bilevel_white", 8, 0, true},
    {"rgb_strips", -1, 1, true},
    {"rgb_strips", 16, 1, true},
    {"large_photo", -1, 0, true},
    {"grey_old_style", -1, 0, true},
    {"grey_old_style", 16, 0, true},
    {"rgb_cut", -1, 0, false},
    {"rgb_cut", 8, 0, false},
    {"rgb_cut", 400, 0, false},
    {"rgb_count_past_end", -1, 0, false},
    {"rgb_missing", -1, 0, false},
    {"rgb_missing", 16, 0, false},
    {"rgb_garbled", -1, 0, false},
    {"strips_one_cut", -1, 1, false},
    {"strips_one_cut", 400, 1, false},
    {"strips_one_missing", -1, 1, false},
    // Several strips, and tiles, on the machine's workers, a band to a task.
    {"rgb_strips", -1, 0, true, true},
    {"rgb_strips", 72, 0, true, true},
    {"row_strips_pred", -1, 0, true, true},
    {"row_strips_pred", 8, 0, true, true},
    {"strips_one_cut", -1, 0, false, true},
    {"strips_one_missing", 400, 0, false, true},
    // Tiles on one thread and on the workers: edge tiles past the right and
    // bottom edges, a stop at a band's first row and inside a band.
    {"tiles_rgb", -1, 1, true},
    {"tiles_rgb", -1, 0, true, true},
    {"tiles_rgb", 64, 1, true},
    {"tiles_rgb", 72, 0, true, true},
    {"tiles_rgb_pred", -1, 1, true},
    {"tiles_rgb_pred", 8, 1, true},
    {"tiles_rgb_pred", 200, 0, true, true},
    {"tiles_grey_pred", -1, 1, true},
    {"tiles_grey_pred", 40, 0, true, true},
    {"tiles_grey16_pred", -1, 1, true},
    {"tiles_grey16_pred", -1, 0, true, true},
    {"tiles_bilevel_white", -1, 1, true},
    {"tiles_bilevel_white", -1, 0, true, true},
    {"tiles_flat", -1, 1, true},
    {"tiles_exact", -1, 0, true, true},
    {"tiles_wider_than_image", -1, 0, true},
    {"tiles_one_cut", -1, 1, false},
    {"tiles_one_cut", -1, 0, false, true},
    {"tiles_one_cut", 72, 1, false},
    {"tiles_edge_cut", -1, 1, false},
    {"tiles_edge_cut", -1, 0, false, true},
    {"tiles_one_missing", -1, 1, false},
    {"tiles_one_missing", 128, 0, false, true},
    // RGB in three planes: one strip to a plane (on the workers a task to a
    // plane) and strips of a few rows (a task to consecutive bands), 16-bit
    // planes in both byte orders, a plane cut short or past the file's end,
    // whole and stopped; RGBA planes, which the windows read.
    {"planes_rgb", -1, 1, true, false, true},
    {"planes_rgb", 8, 1, true, false, true},
    {"planes_rgb", -1, 0, true, true},
    {"planes_rgb", 16, 0, true, true},
    {"planes_rgb_pred", -1, 1, true, false, true},
    {"planes_rgb_pred", 24, 0, true, true},
    {"planes_rgb_strips_pred", -1, 1, true, false, true},
    {"planes_rgb_strips_pred", 72, 1, true, false, true},
    {"planes_rgb_strips_pred", -1, 0, true, true},
    {"planes_rgb_strips_pred", 200, 0, true, true},
    {"planes_rgb_flat", -1, 1, true, false, true},
    {"planes_rgb_flat", -1, 0, true, true},
    {"planes_rgb16_pred", -1, 1, true, false, true},
    {"planes_rgb16_pred", -1, 0, true, true},
    {"planes_rgb16_pred", 40, 1, true, false, true},
    {"planes_rgb16_pred_mm", -1, 1, true, false, true},
    {"planes_rgb16_pred_mm", 8, 0, true, true},
    {"planes_rgba", -1, 1, true, false, true},
    {"planes_rgba", -1, 0, true, true},
    {"planes_large", -1, 1, true, false, true},
    {"planes_large", -1, 0, true, true},
    {"planes_green_cut", -1, 1, false, false, true},
    {"planes_green_cut", 400, 1, false, false, true},
    {"planes_green_cut", -1, 0, false, true},
    {"planes_blue_missing", -1, 1, false, false, true},
    {"planes_blue_missing", 16, 0, false, true},
    {"planes_strip_cut", -1, 1, false, false, true},
    {"planes_strip_cut", -1, 0, false, true},
    {"planes_strip_missing", -1, 1, false, false, true},
    {"planes_strip_missing", 400, 0, false, true},
    // Uncompressed tiles, each row read into its place: edge tiles, a tile
    // wider than the image, bilevel and 16-bit grey, damaged tiles.
    {"none_tiles_rgb", -1, 1, true, false, false, UseUncompressedRows},
    {"none_tiles_rgb", 64, 1, true, false, false, UseUncompressedRows},
    {"none_tiles_rgb", 72, 1, true, false, false, UseUncompressedRows},
    {"none_tiles_bilevel_white", -1, 1, true, false, false, UseUncompressedRows},
    {"none_tiles_grey16", -1, 1, true, false, false, UseUncompressedRows},
    {"none_tiles_wider_than_image", -1, 1, true, false, false, UseUncompressedRows},
    {"none_tiles_one_cut", -1, 1, false, false, false, UseUncompressedRows},
    {"none_tiles_one_cut", 72, 1, false, false, false, UseUncompressedRows},
    {"none_tiles_edge_cut", -1, 1, false, false, false, UseUncompressedRows},
    {"none_tiles_one_missing", -1, 1, false, false, false, UseUncompressedRows},
    {"none_tiles_one_missing", 128, 1, false, false, false, UseUncompressedRows},
    // PackBits tiles and strips unpacked row by row into their places.
    {"packbits_tiles_rgb", -1, 1, true, false, false, UseUncompressedRows},
    {"packbits_tiles_rgb", 72, 1, true, false, false, UseUncompressedRows},
    {"packbits_strip_grey", -1, 1, true, false, false, UseUncompressedRows},
    {"packbits_tiles_bilevel_white", -1, 1, true, false, false, UseUncompressedRows},
    {"packbits_tiles_one_cut", -1, 1, false, false, false, UseUncompressedRows},
    {"packbits_tiles_one_cut", 72, 1, false, false, false, UseUncompressedRows},
    {"packbits_tiles_one_missing", -1, 1, false, false, false, UseUncompressedRows},
};

class LzwRows : public ::testing::TestWithParam<std::tuple<LzwRowsCase, StoreKind>> {
 protected:
  void SetUp() override { UseExtendedRead(true); }
  void TearDown() override {
    LimitWorkers(0);
    UseExtendedRead(false);
  }
};

TEST_P(LzwRows, AsTheChunkWindowsAndLibtiff) {
  const LzwRowsCase &c = std::get<0>(GetParam());
  StoreKind kind = std::get<1>(GetParam());
  std::string path = LzwFixture(c.file);
  LimitWorkers(c.workers);
  Reading windows = ReadRows(path, c.use, false, kind, c.stopAt, true);
  Reading rows = ReadRows(path, c.use, true, kind, c.stopAt, true);
  ASSERT_TRUE(windows.opened && rows.opened) << path;

  EXPECT_EQ(rows.outcome.result, windows.outcome.result);
  EXPECT_EQ(rows.outcome.errorCode, windows.outcome.errorCode);
  EXPECT_EQ(rows.outcome.lastError, windows.outcome.lastError);
  EXPECT_EQ(rows.steps, windows.steps);
  ASSERT_EQ(rows.dib.size(), windows.dib.size());
  EXPECT_TRUE(rows.dib == windows.dib) << "the DIBs differ";
  // The table of cases is meant to reach the progress calls it stops at.
  if (c.stopAt >= 0) {
    // The stop, then the closing call progress always makes.
    ASSERT_GE(rows.steps.size(), 2u);
    EXPECT_EQ(rows.steps[rows.steps.size() - 2], c.stopAt);
    EXPECT_EQ(rows.steps.back(), rows.info.height - 1);
    EXPECT_EQ(rows.outcome.result, 0);
    EXPECT_EQ(rows.outcome.errorCode, 8);
  } else if (c.sound) {
    EXPECT_EQ(rows.outcome.result, 1);
  } else {
    EXPECT_EQ(rows.outcome.result, 0);
    EXPECT_EQ(rows.outcome.errorCode, 1);
    EXPECT_EQ(rows.outcome.lastError, 4);
  }

  int32_t height = rows.info.height;
  int32_t dataBytes = (rows.info.bitCount * rows.info.width + 7) / 8;
  int32_t stored = c.stopAt >= 0 ? c.stopAt : height;
  Bytes untouched((size_t)rows.stride, kFill);
  for (int32_t r = stored; r < height; ++r) {
    if (DibRow(rows, r, rows.stride) != untouched) {
      ADD_FAILURE() << "row " << r << " was written after the stop";
      break;
    }
  }
  Bytes pads((size_t)(rows.stride - dataBytes), kFill);
  for (int32_t r = 0; r < stored; ++r) {
    int64_t at = (int64_t)(height - 1 - r) * rows.stride + dataBytes;
    if (Bytes(rows.dib.begin() + at, rows.dib.begin() + at + (rows.stride - dataBytes)) != pads) {
      ADD_FAILURE() << "pad bytes of row " << r << " were written";
      break;
    }
  }
  if (c.sound) {
    Oracle oracle;
    std::string why;
    ASSERT_TRUE(LibtiffDib(path, 0, false, &oracle, &why)) << why;
    for (int32_t r = 0; r < stored; ++r) {
      Bytes actual = DibRow(rows, r, oracle.dib.dataBytes);
      ExpectSameRow(oracle.dib, r, actual, c.file);
      if (::testing::Test::HasFailure()) break;
    }
  }
  if (kCountsHeap && kind == kKindAddress) {
    // One thread: the table and one 64 KB input block. Workers: a table
    // each and the window's stored bytes, at most the file's.
    int64_t bound = 128 * 1024;
    if (c.planes) bound = 512 * 1024;
    if (c.window) bound = (1 << 20) + FileBytes(path);
    EXPECT_LE(rows.heapPeak, bound) << "heap beside the DIB";
  }
}

std::string CaseTitle(const ::testing::TestParamInfo<std::tuple<LzwRowsCase, StoreKind>> &info) {
  const LzwRowsCase &c = std::get<0>(info.param);
  std::string name = c.file;
  if (c.stopAt >= 0) name += "_stop" + std::to_string(c.stopAt);
  if (c.window) name += "_workers";
  else if (c.workers == 1) name += "_one_thread";
  name += std::get<1>(info.param) == kKindHandle ? "_handle" : "_address";
  return name;
}

INSTANTIATE_TEST_SUITE_P(Files, LzwRows,
                         ::testing::Combine(::testing::ValuesIn(kCases),
                                            ::testing::Values(kKindAddress, kKindHandle)),
                         CaseTitle);

// Code damaged at random (bytes changed, runs of ones that make codes past
// the table, zeros that make clear codes and literals) still reads as
// through the windows: the same bytes, the same values, the same calls.
TEST(LzwRowsDamage, RandomDamageAsTheWindows) {
  UseExtendedRead(true);
  std::string path = LzwFixture("rgb_photo_pred");
  uint64_t offset = 0, count = 0;
  {
    TIFF *tif = TIFFOpen(path.c_str(), "r");
    ASSERT_TRUE(tif);
    uint64_t *offsets = nullptr, *counts = nullptr;
    ASSERT_TRUE(TIFFGetField(tif, TIFFTAG_STRIPOFFSETS, &offsets));
    ASSERT_TRUE(TIFFGetField(tif, TIFFTAG_STRIPBYTECOUNTS, &counts));
    offset = offsets[0];
    count = counts[0];
    TIFFClose(tif);
  }
  Bytes file;
  {
    FILE *f = fopen(path.c_str(), "rb");
    ASSERT_TRUE(f);
    int c;
    while ((c = fgetc(f)) != EOF) file.push_back((uint8_t)c);
    fclose(f);
  }
  std::mt19937 random(20240611);
  int failedReads = 0;
  for (int trial = 0; trial < 24; ++trial) {
    Bytes damaged = file;
    size_t at = offset + random() % count;
    size_t run = 1 + random() % 24;
    for (size_t i = at; i < at + run && i < offset + count; ++i) {
      switch (trial % 3) {
        case 0: damaged[i] = (uint8_t)random(); break;
        case 1: damaged[i] = 0xFF; break;
        default: damaged[i] = 0x00; break;
      }
    }
    std::string copy = ScratchPath("lzw-damaged-" + std::to_string(trial) + ".tif");
    FILE *f = fopen(copy.c_str(), "wb");
    ASSERT_TRUE(f);
    ASSERT_EQ(fwrite(damaged.data(), 1, damaged.size(), f), damaged.size());
    fclose(f);
    Reading windows = ReadLzw(copy, false, kKindAddress, -1);
    Reading rows = ReadLzw(copy, true, kKindAddress, -1);
    ASSERT_TRUE(windows.opened && rows.opened);
    EXPECT_EQ(rows.outcome.result, windows.outcome.result) << "trial " << trial;
    EXPECT_EQ(rows.outcome.errorCode, windows.outcome.errorCode) << "trial " << trial;
    EXPECT_EQ(rows.outcome.lastError, windows.outcome.lastError) << "trial " << trial;
    EXPECT_EQ(rows.steps, windows.steps) << "trial " << trial;
    EXPECT_TRUE(rows.dib == windows.dib) << "trial " << trial << ": the DIBs differ";
    if (rows.outcome.result == 0 && rows.outcome.errorCode == 1) ++failedReads;
  }
  UseExtendedRead(false);
  // Most of the damage ends the data before the strip's last row.
  EXPECT_GE(failedReads, 12);
}

// A one-strip photo of 9 MB: the windows decode it a row at a time with a
// history of about 1 MB, the rows path holds its table and one block.
TEST(LzwRowsHeap, OneStripPhotoWithinOneMegabyte) {
  if (!kCountsHeap) GTEST_SKIP() << "the sanitizer's allocator is not counted";
  UseExtendedRead(true);
  std::string path = LzwFixture("large_photo");
  Reading windows = ReadLzw(path, false, kKindAddress, -1);
  Reading rows = ReadLzw(path, true, kKindAddress, -1);
  UseExtendedRead(false);
  ASSERT_TRUE(rows.opened);
  EXPECT_EQ(rows.outcome.result, 1);
  EXPECT_TRUE(rows.dib == windows.dib);
  EXPECT_LE(rows.heapPeak, 1 << 20);
  // The windows take a strip they cannot hold a row at a time as well: the
  // history of about 1 MB and a few rows, which the count sees.
  EXPECT_GT(windows.heapPeak, 1 << 20) << windows.heapPeak;
  EXPECT_LE(windows.heapPeak, (2 << 20) + 4 * (int64_t)rows.stride) << windows.heapPeak;
}

// A photo of 9 MB in tiles of 1024 x 1024 (2.3 MB each decoded), the
// bottom ones reaching past the image, on one thread: the windows hold a
// tile and a band of image rows beside the DIB, the rows path its table and
// one block.
TEST(LzwRowsHeap, LargeTilesWithinOneMegabyte) {
  if (!kCountsHeap) GTEST_SKIP() << "the sanitizer's allocator is not counted";
  UseExtendedRead(true);
  LimitWorkers(1);
  std::string path = LzwFixture("large_tiles");
  Reading windows = ReadLzw(path, false, kKindAddress, -1);
  Reading rows = ReadLzw(path, true, kKindAddress, -1);
  LimitWorkers(0);
  UseExtendedRead(false);
  ASSERT_TRUE(rows.opened);
  EXPECT_EQ(rows.outcome.result, 1);
  EXPECT_EQ(rows.steps, windows.steps);
  EXPECT_TRUE(rows.dib == windows.dib);
  EXPECT_LE(rows.heapPeak, 1 << 20);
  EXPECT_GT(windows.heapPeak, 4 << 20);
}

// ---------------------------------------------------------------- Deflate

// The one strip's stored byte count, as libtiff reads it.
uint64_t StripCount(const std::string &path) {
  TIFF *tif = TIFFOpen(path.c_str(), "r");
  if (!tif) return 0;
  uint64_t *counts = nullptr;
  uint64_t count = TIFFGetField(tif, TIFFTAG_STRIPBYTECOUNTS, &counts) ? counts[0] : 0;
  TIFFClose(tif);
  return count;
}

struct DeflateRowsCase {
  const char *file;
  bool callback;  // a progress callback is set: the windows read it
  int32_t stopAt; // -1: no stop
  bool sound;     // the file is whole: libtiff's picture
};

const DeflateRowsCase kDeflateCases[] = {
    {"zip_rgb", false, -1, true},
    {"zip_rgb_pred", false, -1, true},
    {"zip_grey", false, -1, true},
    {"zip_grey_pred", false, -1, true},
    {"zip_grey_even", false, -1, true},
    {"zip_grey16_pred", false, -1, true},
    {"zip_bilevel_white", false, -1, true},
    {"zip_large_pred", false, -1, true},
    {"zip_rgb_narrow_pred", false, -1, true},
    {"zip_rgb_tiny_pred", false, -1, true},
    {"zip_rgb_one_row_pred", false, -1, true},
    {"zip_grey_narrow_pred", false, -1, true},
    {"zip_palette_pred", false, -1, true},
    {"zip_grey_wide_pred", false, -1, true},
    {"zip_stream_long", false, -1, true},
    {"zip_stream_short", false, -1, false},
    {"zip_cut", false, -1, false},
    {"zip_count_past_end", false, -1, false},
    {"zip_missing", false, -1, false},
    {"zip_garbled", false, -1, false},
    {"zip_bad_checksum", false, -1, false},
    {"zip_rgb_pred", true, -1, true},
    {"zip_rgb_pred", true, 8, true},
    {"zip_large_pred", true, 16, true},
};

class DeflateRows
    : public ::testing::TestWithParam<std::tuple<DeflateRowsCase, StoreKind>> {
 protected:
  void SetUp() override { UseExtendedRead(true); }
  void TearDown() override { UseExtendedRead(false); }
};

// Every byte of the 0xCC-filled DIB (pad bytes included), the result and
// both error values are the windows'; with a callback the progress calls
// are too, and a stop leaves the rows from it on untouched, which a strip
// decoded over the DIB's memory would not. The pictures are libtiff's; the
// heap holds no more than the stored strip and 1 MB.
TEST_P(DeflateRows, AsTheChunkWindowsAndLibtiff) {
  const DeflateRowsCase &c = std::get<0>(GetParam());
  StoreKind kind = std::get<1>(GetParam());
  std::string path = LzwFixture(c.file);
  Reading windows = ReadRows(path, UseDeflateRows, false, kind, c.stopAt, c.callback);
  Reading rows = ReadRows(path, UseDeflateRows, true, kind, c.stopAt, c.callback);
  ASSERT_TRUE(windows.opened && rows.opened) << path;

  EXPECT_EQ(rows.outcome.result, windows.outcome.result);
  EXPECT_EQ(rows.outcome.errorCode, windows.outcome.errorCode);
  EXPECT_EQ(rows.outcome.lastError, windows.outcome.lastError);
  EXPECT_EQ(rows.steps, windows.steps);
  ASSERT_EQ(rows.dib.size(), windows.dib.size());
  EXPECT_TRUE(rows.dib == windows.dib) << "the DIBs differ";
  if (c.callback) {
    // Each store is large enough for progress: the calls reached the host.
    EXPECT_GE(rows.steps.size(), 2u);
  }
  if (c.stopAt >= 0) {
    ASSERT_GE(rows.steps.size(), 2u);
    EXPECT_EQ(rows.steps[rows.steps.size() - 2], c.stopAt);
    EXPECT_EQ(rows.outcome.result, 0);
    EXPECT_EQ(rows.outcome.errorCode, 8);
  } else if (c.sound) {
    EXPECT_EQ(rows.outcome.result, 1);
  } else {
    EXPECT_EQ(rows.outcome.result, 0);
    EXPECT_EQ(rows.outcome.errorCode, 1);
    EXPECT_EQ(rows.outcome.lastError, 4);
  }

  int32_t height = rows.info.height;
  int32_t dataBytes = (rows.info.bitCount * rows.info.width + 7) / 8;
  int32_t stored = c.stopAt >= 0 ? c.stopAt : height;
  Bytes untouched((size_t)rows.stride, kFill);
  for (int32_t r = stored; r < height; ++r) {
    if (DibRow(rows, r, rows.stride) != untouched) {
      ADD_FAILURE() << "row " << r << " was written after the stop";
      break;
    }
  }
  Bytes pads((size_t)(rows.stride - dataBytes), kFill);
  for (int32_t r = 0; r < stored; ++r) {
    int64_t at = (int64_t)(height - 1 - r) * rows.stride + dataBytes;
    if (Bytes(rows.dib.begin() + at, rows.dib.begin() + at + (rows.stride - dataBytes)) != pads) {
      ADD_FAILURE() << "pad bytes of row " << r << " were written";
      break;
    }
  }
  if (c.sound) {
    Oracle oracle;
    std::string why;
    ASSERT_TRUE(LibtiffDib(path, 0, false, &oracle, &why)) << why;
    for (int32_t r = 0; r < stored; ++r) {
      Bytes actual = DibRow(rows, r, oracle.dib.dataBytes);
      ExpectSameRow(oracle.dib, r, actual, c.file);
      if (::testing::Test::HasFailure()) break;
    }
  }
  if (kCountsHeap && kind == kKindAddress && !c.callback) {
    EXPECT_LE(rows.heapPeak, (int64_t)StripCount(path) + (1 << 20)) << "heap beside the DIB";
    if (std::string(c.file) == "zip_large_pred") {
      // The windows hold the decoded strip, which the count must see.
      EXPECT_GT(windows.heapPeak, (int64_t)rows.dib.size());
      // A file the system maps is read through a view, not a block of the
      // stored strip's size.
      EXPECT_LT(rows.heapPeak, (int64_t)StripCount(path)) << "the stored strip was loaded";
    }
  }
}

std::string DeflateCaseTitle(
    const ::testing::TestParamInfo<std::tuple<DeflateRowsCase, StoreKind>> &info) {
  const DeflateRowsCase &c = std::get<0>(info.param);
  std::string name = c.file;
  if (c.callback) name += "_progress";
  if (c.stopAt >= 0) name += "_stop" + std::to_string(c.stopAt);
  name += std::get<1>(info.param) == kKindHandle ? "_handle" : "_address";
  return name;
}

INSTANTIATE_TEST_SUITE_P(Files, DeflateRows,
                         ::testing::Combine(::testing::ValuesIn(kDeflateCases),
                                            ::testing::Values(kKindAddress, kKindHandle)),
                         DeflateCaseTitle);

}  // namespace
