// JPEG chunks decoded straight into a memory DIB's rows: YCbCr, RGB and
// grey tiles reaching past the image's edges and fitting it exactly, RGB
// strips, and damaged tiles (cut short, past the file, garbled), on one
// thread and on every worker, with and without a progress callback (which
// keeps the windows): the result, both error values, the progress calls
// and every byte of a DIB that started as 0xCC (pad bytes included) are
// those the chunk windows give, and the pictures libtiff's. On one thread
// the read holds less than 1 MB of heap beside the DIB; with the library
// lacking its per-thread decoders the windows read the image.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <tuple>
#include <vector>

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

const std::string &JpegFixtures() {
  static std::string folder = [] {
    std::string made = ScratchPath("jpegrows");
    const char *source = getenv("IXO_SOURCE_DIR");
    std::string script =
        std::string(source ? source : ".") + "/tests/jpegrows/make_jpeg_rows_fixtures.py";
    std::string command = "/usr/bin/python3 " + script + " " + made;
    if (system(command.c_str()) != 0) fprintf(stderr, "the JPEG fixture script failed\n");
    return made;
  }();
  return folder;
}

std::string JpegFixture(const std::string &name) { return JpegFixtures() + "/" + name + ".tif"; }

std::vector<int32_t> steps;

int32_t WINAPI RecordStep(int32_t, int32_t, int32_t current) {
  steps.push_back(current);
  return 0;
}

const uint8_t kFill = 0xCC;

struct Reading {
  bool opened = false;
  Outcome outcome;
  ImageInfo info = ImageInfo();
  int32_t stride = 0;
  Bytes dib;
  std::vector<int32_t> steps;
  int64_t heapPeak = -1;
};

// The file's pixels into a store of exactly its DIB, filled with 0xCC, the
// rows path switched on or off.
Reading ReadJpeg(const std::string &path, bool rows, StoreKind kind, bool callback) {
  Reading reading;
  int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return reading;
  if (!ixoReadHeader(fd, &reading.info, 0)) {
    close(fd);
    return reading;
  }
  reading.opened = true;
  reading.stride = (reading.info.bitCount * reading.info.width + 31) / 32 * 4;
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
  UseJpegRows(rows ? 1 : 0);
  ixoSetWaitingCallback(callback ? RecordStep : nullptr);
  {
    HeapWatch watch;
    reading.outcome = Capture(ixoReadDIBImg(fd, &store, 0));
    reading.heapPeak = watch.PeakBytes();
  }
  UseJpegRows(1);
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

Bytes DibRow(const Reading &reading, int32_t r, int32_t bytes) {
  int64_t at = (int64_t)(reading.info.height - 1 - r) * reading.stride;
  return Bytes(reading.dib.begin() + at, reading.dib.begin() + at + bytes);
}

struct JpegRowsCase {
  const char *file;
  bool sound;
};

const JpegRowsCase kJpegRowsCases[] = {
    {"ycbcr_tiles_edge", true},      {"ycbcr_tiles_exact", true},
    {"rgb_tiles_edge", true},        {"grey_tiles_edge", true},
    {"rgb_strips", true},            {"ycbcr_tile_cut", false},
    {"ycbcr_tile_past_file", false}, {"ycbcr_tile_garbled", false},
    {"ycbcr_tiles_large", true},
};

// How the read is run: workers (1, or every one the machine has), the
// store's kind, and whether a progress callback may stop it.
struct JpegRowsRun {
  int32_t workers;
  StoreKind kind;
  bool callback;
};

const JpegRowsRun kJpegRowsRuns[] = {
    {1, kKindAddress, false},
    {0, kKindAddress, false},
    {0, kKindHandle, false},
    {1, kKindAddress, true},
};

class JpegRows : public ::testing::TestWithParam<std::tuple<JpegRowsCase, JpegRowsRun>> {
 protected:
  void SetUp() override { UseExtendedRead(true); }
  void TearDown() override {
    LimitWorkers(0);
    UseExtendedRead(false);
  }
};

TEST_P(JpegRows, AsTheChunkWindowsAndLibtiff) {
  const JpegRowsCase &c = std::get<0>(GetParam());
  const JpegRowsRun &run = std::get<1>(GetParam());
  LimitWorkers(run.workers);
  std::string path = JpegFixture(c.file);
  Reading windows = ReadJpeg(path, false, run.kind, run.callback);
  Reading rows = ReadJpeg(path, true, run.kind, run.callback);
  ASSERT_TRUE(windows.opened && rows.opened) << path;

  EXPECT_EQ(rows.outcome.result, windows.outcome.result);
  EXPECT_EQ(rows.outcome.errorCode, windows.outcome.errorCode);
  EXPECT_EQ(rows.outcome.lastError, windows.outcome.lastError);
  EXPECT_EQ(rows.steps, windows.steps);
  // A store this large is read with progress: the calls reached the host.
  if (run.callback && rows.info.height >= 1024) {
    EXPECT_GE(rows.steps.size(), 2u);
  }
  ASSERT_EQ(rows.dib.size(), windows.dib.size());
  EXPECT_TRUE(rows.dib == windows.dib) << "the DIBs differ";
  if (c.sound) {
    EXPECT_EQ(rows.outcome.result, 1);
  } else {
    EXPECT_EQ(rows.outcome.result, 0);
    EXPECT_EQ(rows.outcome.errorCode, 1);
    EXPECT_EQ(rows.outcome.lastError, 4);
  }
  int32_t height = rows.info.height;
  int32_t dataBytes = (rows.info.bitCount * rows.info.width + 7) / 8;
  Bytes pads((size_t)(rows.stride - dataBytes), kFill);
  for (int32_t r = 0; r < height; ++r) {
    int64_t at = (int64_t)(height - 1 - r) * rows.stride + dataBytes;
    if (Bytes(rows.dib.begin() + at, rows.dib.begin() + at + (rows.stride - dataBytes)) != pads) {
      ADD_FAILURE() << "pad bytes of row " << r << " were written";
      break;
    }
  }
  if (!c.sound) return;
  Oracle oracle;
  std::string why;
  ASSERT_TRUE(LibtiffDib(path, 0, false, &oracle, &why)) << why;
  for (int32_t r = 0; r < height; ++r) {
    ExpectSameRow(oracle.dib, r, DibRow(rows, r, oracle.dib.dataBytes), c.file);
    if (::testing::Test::HasFailure()) break;
  }
}

std::string JpegRowsName(const ::testing::TestParamInfo<std::tuple<JpegRowsCase, JpegRowsRun>> &info) {
  const JpegRowsRun &run = std::get<1>(info.param);
  return CaseName(std::get<0>(info.param).file) + (run.workers == 1 ? "_one" : "_all") +
         (run.kind == kKindHandle ? "_handle" : "_address") + (run.callback ? "_progress" : "");
}

INSTANTIATE_TEST_SUITE_P(Files, JpegRows,
                         ::testing::Combine(::testing::ValuesIn(kJpegRowsCases),
                                            ::testing::ValuesIn(kJpegRowsRuns)),
                         JpegRowsName);

class JpegRowsBounds : public ::testing::Test {
 protected:
  void SetUp() override { UseExtendedRead(true); }
  void TearDown() override {
    LimitWorkers(0);
    UseExtendedRead(false);
  }
};

// A 1024 x 1024 photo of 256 x 256 tiles read on one thread holds less
// than 1 MB of heap beside the DIB: a tile's stored bytes and the library's
// decoder, never a band of decoded rows.
TEST_F(JpegRowsBounds, OneThreadHoldsUnderOneMegabyte) {
  if (!kCountsHeap) GTEST_SKIP() << "the sanitizer's allocator is not counted";
  LimitWorkers(1);
  Reading rows = ReadJpeg(JpegFixture("ycbcr_tiles_large"), true, kKindAddress, false);
  ASSERT_TRUE(rows.opened);
  EXPECT_EQ(rows.outcome.result, 1);
  EXPECT_GT(rows.heapPeak, 0);
  EXPECT_LT(rows.heapPeak, 1 << 20);
}

// A JPEG library without per-thread decoders (no release entry) leaves the
// image to the windows, which give the same DIB.
TEST_F(JpegRowsBounds, LibraryWithoutReleaseTakesTheWindows) {
  std::string path = JpegFixture("ycbcr_tiles_edge");
  Reading rows = ReadJpeg(path, true, kKindAddress, false);
  KovJpegReleaseEntry bound = JpegExpandRelease;
  JpegExpandRelease = nullptr;
  Reading without = ReadJpeg(path, true, kKindAddress, false);
  JpegExpandRelease = bound;
  ASSERT_TRUE(rows.opened && without.opened);
  EXPECT_EQ(without.outcome.result, 1);
  EXPECT_EQ(rows.outcome.result, 1);
  EXPECT_TRUE(rows.dib == without.dib);
}

}  // namespace
