// What a read costs is bounded by the file and the image, not by what a
// directory claims: strips without byte counts, tiles that reach far below
// a one-row image or far past a narrow one's right edge, and strip and tile
// counts the file holds no positions for (YCbCr among them) are read
// in well under a second and 64 MB on 3 and on 8 workers, with the picture
// and the error values the data gives. And one picture rule for strips and
// tiles: undefined sample data is no host picture in either, nor is what a
// header call that could read its directory only in part left behind.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <tuple>

#include "extended_support.h"
#include "interface/module.h"
#include "interface/workers.h"

namespace {

const std::string &CostFixtures() {
  static std::string folder = [] {
    std::string made = ScratchPath("cost");
    const char *source = getenv("IXO_SOURCE_DIR");
    std::string script = std::string(source ? source : ".") + "/tests/extended/make_cost_fixtures.py";
    std::string command = "/usr/bin/python3 " + script + " " + made;
    if (system(command.c_str()) != 0) fprintf(stderr, "the cost fixture script failed\n");
    return made;
  }();
  return folder;
}

std::string CostFixture(const std::string &name) { return CostFixtures() + "/" + name; }

// ---------------------------------------------------------------- peak memory

// The sanitizer's shadow and quarantine make resident memory say nothing of
// what the module allocates.
#if defined(__SANITIZE_ADDRESS__)
const bool kMeasuresMemory = false;
#else
const bool kMeasuresMemory = true;
#endif

int64_t StatusKilobytes(const char *key) {
  FILE *f = fopen("/proc/self/status", "r");
  if (!f) return -1;
  char line[256];
  int64_t value = -1;
  size_t length = strlen(key);
  while (fgets(line, sizeof line, f)) {
    if (strncmp(line, key, length) == 0) {
      value = strtoll(line + length, nullptr, 10);
      break;
    }
  }
  fclose(f);
  return value;
}

// The process's resident high-water mark, started afresh at its present
// size (the kernel resets it when 5 is written to clear_refs).
struct PeakMemory {
  bool ok = false;
  int64_t startKb = 0;
  void Start() {
    FILE *f = fopen("/proc/self/clear_refs", "w");
    ok = f && fputs("5", f) >= 0;
    if (f && fclose(f) != 0) ok = false;
    // The peak just after the reset, not the resident size read a moment
    // later: pages freed between the two would make the growth negative.
    startKb = StatusKilobytes("VmHWM:");
    ok = ok && startKb >= 0;
  }
  // Bytes the process grew by at its peak since Start, -1 when unknown.
  int64_t GrowthBytes() const {
    int64_t peak = StatusKilobytes("VmHWM:");
    if (!ok || peak < 0) return -1;
    // The kernel folds each thread's page counts into the peak a few pages
    // at a time, so a read that took nothing may show a few pages less.
    return peak > startKb ? (peak - startKb) * 1024 : 0;
  }
};

const int64_t kMemoryBound = 64 << 20;
const double kSecondsBound = 1.0;

// ---------------------------------------------------------------- cost cases

enum class Expected {
  kOracle,        // libtiff's picture of the oracle file
  kModuleOracle,  // the module's own picture of the oracle file, read whole:
                  // YCbCr becomes B, G, R by the module's conversion
  kFirstRowOnly   // row 0 is 0x80, the rows of the missing strips 0
};

struct CostCase {
  const char *name;
  const char *file;
  const char *oracle;  // a file libtiff reads with the same picture
  int32_t result;
  int32_t errorCode;
  int32_t lastError;
  Expected expected;
};

const CostCase kCostCases[] = {
    // Each strip's bytes end where the next strip begins.
    {"lzw_strips_without_byte_counts", "lzw-1500-no-counts.tif", "lzw-1500-counted.tif", 1, 0, 0,
     Expected::kOracle},
    // The same strips stored last row first: the next entry of the array
    // starts below the strip, the next position above it is the end.
    {"lzw_strips_without_byte_counts_stored_backwards", "lzw-1500-no-counts-reversed.tif",
     "lzw-1500-counted.tif", 1, 0, 0, Expected::kOracle},
    // Whole 4096 x 4096 tiles of which one row is in the image.
    {"deflate_tiles_of_one_row", "deflate-row-whole-tiles.tif", "deflate-row-whole-tiles.tif", 1,
     0, 0, Expected::kOracle},
    // Tiles whose streams end with the row the image shows: the rows below
    // the image are no part of the picture, so the tiles are not short.
    {"deflate_tiles_of_one_row_coded_no_further", "deflate-row-short-tiles.tif",
     "deflate-row-expected.tif", 1, 0, 0, Expected::kOracle},
    // 2,000,000 strips declared, one placed: the rest are missing.
    {"lzw_strips_of_one_placed_entry", "lzw-tall-one-entry.tif", nullptr, 0, 1, 4,
     Expected::kFirstRowOnly},
    // 25,000 YCbCr strips declared, two placed: the rest are what zero
    // bytes of data give, as in the oracle, whose strips are all there.
    {"ycbcr_lzw_strips_of_two_placed", "ycbcr-lzw-two-strips.tif",
     "ycbcr-lzw-two-strips-zeros.tif", 0, 1, 4, Expected::kModuleOracle},
    // YCbCr tiles 65,520 pixels wide on a 19-pixel image, one of 4,096
    // placed, its data two units long.
    {"ycbcr_lzw_tiles_wider_than_the_image", "ycbcr-lzw-wide-tiles.tif",
     "ycbcr-lzw-wide-tiles-zeros.tif", 0, 1, 4, Expected::kModuleOracle},
    // Grey Deflate tiles of 16 MB on a 19-pixel image, two of 16,384 placed
    // (the second cut short).
    {"deflate_tiles_wider_than_the_image", "deflate-wide-tiles.tif",
     "deflate-wide-tiles-expected.tif", 0, 1, 4, Expected::kOracle},
    // Uncompressed tiles of 16 MB on a 19-pixel image, every one placed and
    // holding a single row: the rest of each is what the data did not give.
    {"short_tiles_wider_than_the_image", "plain-short-wide-tiles.tif",
     "plain-short-wide-tiles-expected.tif", 0, 1, 4, Expected::kOracle},
    // CMYK claiming 4,000 samples a pixel in one LZW strip, its data one
    // pixel long: the strip is decoded a row at a time rather than whole,
    // and only the four inks of each pixel are looked at.
    {"cmyk_with_many_extra_samples", "cmyk-many-extra-samples.tif",
     "cmyk-many-extra-samples-expected.tif", 0, 1, 4, Expected::kModuleOracle},
};

class BoundedCost : public ::testing::TestWithParam<std::tuple<CostCase, int32_t>> {
 protected:
  void SetUp() override { UseExtendedRead(true); }
  void TearDown() override { LimitWorkers(0); }
};

void ExpectPicture(const CostCase &c, const ModuleRead &read) {
  if (c.expected == Expected::kFirstRowOnly) {
    ASSERT_EQ(read.dib.height, 2000000);
    EXPECT_EQ(TopRow(read.dib, 0), Bytes{0x80});
    for (int32_t r : {1, 2, 999999, 1999999}) {
      EXPECT_EQ(TopRow(read.dib, r), Bytes{0x00}) << "row " << r;
    }
    return;
  }
  if (c.expected == Expected::kModuleOracle) {
    ModuleRead whole = ReadWithModule(CostFixture(c.oracle), ReadRequest());
    ASSERT_EQ(whole.pixels.result, 1) << "ErrorCode " << whole.pixels.errorCode;
    ExpectSameDib(whole.dib, read.dib, c.name);
    return;
  }
  Oracle oracle;
  std::string why;
  ASSERT_TRUE(LibtiffDib(CostFixture(c.oracle), 0, false, &oracle, &why)) << why;
  ExpectSameDib(oracle.dib, read.dib, c.name);
}

TEST_P(BoundedCost, ResultAndPictureInBoundedTimeAndMemory) {
  const CostCase &c = std::get<0>(GetParam());
  int32_t workers = std::get<1>(GetParam());
  std::string path = CostFixture(c.file);
  LimitWorkers(workers);
  PeakMemory memory;
  memory.Start();
  auto start = std::chrono::steady_clock::now();
  ModuleRead read = ReadWithModule(path, ReadRequest());
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  int64_t growth = memory.GrowthBytes();
  LimitWorkers(0);

  ASSERT_NE(read.header, 0) << "ErrorCode " << read.pixels.errorCode;
  EXPECT_EQ(read.pixels.result, c.result);
  if (c.result == 0) {
    EXPECT_EQ(read.pixels.errorCode, c.errorCode);
    EXPECT_EQ(read.pixels.lastError, c.lastError);
  }
  ExpectPicture(c, read);
  if (!kMeasuresMemory) return;
  EXPECT_LT(seconds, kSecondsBound);
  ASSERT_GE(growth, 0) << "the peak of resident memory cannot be read";
  EXPECT_LT(growth, kMemoryBound) << "grew by " << growth / 1024 << " KB at its peak";
}

INSTANTIATE_TEST_SUITE_P(
    Files, BoundedCost, ::testing::Combine(::testing::ValuesIn(kCostCases), ::testing::Values(3, 8)),
    [](const ::testing::TestParamInfo<BoundedCost::ParamType> &info) {
      return std::string(std::get<0>(info.param).name) + "_on_" +
             std::to_string(std::get<1>(info.param)) + "_workers";
    });

// ---------------------------------------------------------------- picture rule

// Samples of undefined meaning are no picture, whether strips or tiles
// hold them and whether or not extended reading is on: the header refuses
// them, and with extended reading so does a pixel read that comes after it.
class UndefinedSamples : public ::testing::TestWithParam<std::tuple<const char *, bool>> {};

TEST_P(UndefinedSamples, RefusedAsNoPicture) {
  UseExtendedRead(std::get<1>(GetParam()));
  std::string path = CostFixture(std::get<0>(GetParam()));
  ASSERT_TRUE(PoisonErrorValues());
  ModuleRead read = ReadWithModule(path, ReadRequest());
  EXPECT_EQ(read.header, 0);
  EXPECT_EQ(read.pixels.errorCode, 7);
  EXPECT_EQ(read.pixels.lastError, 4);
  // Without extended reading the pixel exports refuse LZW and tiles before
  // they look at the samples.
  if (!std::get<1>(GetParam())) return;

  int fd = open(path.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  ImageInfo info = ImageInfo();
  ixoReadHeader(fd, &info, 0);
  Bytes store(1 << 16, 0xA5);
  PixelStore pixels = PixelStore();
  pixels.size = (int32_t)store.size();
  pixels.kind = kKindAddress;
  pixels.location = (uintptr_t)store.data();
  ASSERT_TRUE(PoisonErrorValues());
  Outcome outcome = Capture(ixoReadDIBImg(fd, &pixels, 40));
  close(fd);
  EXPECT_EQ(outcome.result, 0);
  EXPECT_EQ(outcome.errorCode, 7);
  EXPECT_EQ(outcome.lastError, 4);
  EXPECT_EQ(store, Bytes(1 << 16, 0xA5)) << "a refused read wrote to the store";
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, UndefinedSamples,
    ::testing::Combine(::testing::Values("format4-rgb-lzw-tiles.tif", "format4-rgb-lzw-strips.tif",
                                         "format4-grey-tiles.tif", "format4-grey-strips.tif"),
                       ::testing::Bool()),
    [](const ::testing::TestParamInfo<UndefinedSamples::ParamType> &info) {
      return CaseName(std::get<0>(info.param)) + (std::get<1>(info.param) ? "_extended" : "_baseline");
    });

// A directory that can be read only in part: undefined samples whose byte
// counts (which come before SampleFormat) or whose SampleFormat values lie
// past the end of the file. The header call fails as for a directory that
// cannot be read, or without extended reading refuses the tiles it meets
// first; what it left is no image. With extended reading every pixel, line
// and alpha export after it refuses as the header did; without it a tiled
// directory stays refused as no picture, and a strip directory is decoded
// as the baseline reader always has, from what the failed call left.
enum class Export { kDib, kWithAlpha, kAlpha, kLines };

struct PartCase {
  const char *file;
  Export pixels;
};

const PartCase kPartCases[] = {
    {"format4-rgb-lzw-tiles-counts-gone.tif", Export::kDib},
    {"format4-grey-tiles-counts-gone.tif", Export::kDib},
    {"format4-grey-tiles-counts-gone.tif", Export::kLines},
    {"format4-grey-strips-counts-gone.tif", Export::kDib},
    {"format4-grey-strips-counts-gone.tif", Export::kLines},
    {"format4-rgba-tiles-format-gone.tif", Export::kDib},
    {"format4-rgba-tiles-format-gone.tif", Export::kWithAlpha},
    {"format4-rgba-tiles-format-gone.tif", Export::kAlpha},
    {"format4-rgba-strips-format-gone.tif", Export::kDib},
    {"format4-rgba-strips-format-gone.tif", Export::kWithAlpha},
    {"format4-rgba-strips-format-gone.tif", Export::kAlpha},
    {"format4-rgba-strips-format-gone.tif", Export::kLines},
};

const char *ExportName(Export e) {
  switch (e) {
    case Export::kDib:
      return "dib";
    case Export::kWithAlpha:
      return "withalpha";
    case Export::kAlpha:
      return "alpha";
    case Export::kLines:
      return "lines";
  }
  return "";
}

class DirectoryReadInPart : public ::testing::TestWithParam<std::tuple<PartCase, bool>> {};

TEST_P(DirectoryReadInPart, NoPictureAfterTheFailedHeader) {
  const PartCase &c = std::get<0>(GetParam());
  bool extended = std::get<1>(GetParam());
  bool tiled = strstr(c.file, "-tiles-") != nullptr;
  UseExtendedRead(extended);
  std::string path = CostFixture(c.file);
  int fd = open(path.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  ImageInfo info = ImageInfo();
  ASSERT_TRUE(PoisonErrorValues());
  Outcome header = Capture(ixoReadHeader(fd, &info, 0));
  EXPECT_EQ(header.result, 0);
  EXPECT_EQ(header.errorCode, !extended && tiled ? 7 : 1);
  EXPECT_EQ(header.lastError, 4);

  // A host that reads the pixels all the same, into a store of plenty.
  Bytes store(1 << 16, 0xA5);
  Bytes alpha(1 << 16, 0x5A);
  PixelStore pixels = {(int32_t)store.size(), kKindAddress, (uintptr_t)store.data()};
  PixelStore plane = {(int32_t)alpha.size(), kKindAddress, (uintptr_t)alpha.data()};
  ASSERT_TRUE(PoisonErrorValues());
  Outcome outcome;
  int32_t isCompress = -1;
  switch (c.pixels) {
    case Export::kDib:
      outcome = Capture(ixoReadDIBImg(fd, &pixels, 40));
      break;
    case Export::kWithAlpha:
      outcome = Capture(ixoReadImageWithAlpha(fd, &pixels, 40, &plane, 0));
      break;
    case Export::kAlpha:
      outcome = Capture(ixoReadAlpha(fd, &plane, 0));
      break;
    case Export::kLines:
      isCompress = ixoIsCompress();
      outcome = Capture(ixoSkipDIBImgLine(fd, 0));
      if (outcome.result) {
        ASSERT_TRUE(PoisonErrorValues());
        outcome = Capture(ixoReadCurDIBImgLine(fd, store.data()));
      }
      break;
  }
  close(fd);
  if (!extended && !tiled) {
    EXPECT_EQ(outcome.result, 1) << "ErrorCode " << outcome.errorCode;
    return;
  }
  EXPECT_EQ(outcome.result, 0);
  EXPECT_EQ(outcome.errorCode, extended ? 1 : 7);
  EXPECT_EQ(outcome.lastError, 4);
  if (c.pixels == Export::kLines) {
    EXPECT_EQ(isCompress, 1);
  }
  EXPECT_EQ(store, Bytes(store.size(), 0xA5)) << "a refused read stored rows";
  EXPECT_EQ(alpha, Bytes(alpha.size(), 0x5A)) << "a refused read stored alpha";
}

INSTANTIATE_TEST_SUITE_P(
    Files, DirectoryReadInPart, ::testing::Combine(::testing::ValuesIn(kPartCases), ::testing::Bool()),
    [](const ::testing::TestParamInfo<DirectoryReadInPart::ParamType> &info) {
      const PartCase &c = std::get<0>(info.param);
      return CaseName(c.file) + "_" + ExportName(c.pixels) +
             (std::get<1>(info.param) ? "_extended" : "_baseline");
    });

}  // namespace
