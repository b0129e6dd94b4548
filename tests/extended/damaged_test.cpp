// Strips and tiles the reader cannot have in full: beyond the end of the
// file, running off it, or coded streams cut short. Each read ends with 0,
// ErrorCode 1 and LastError 4, and stays inside its buffers (the sanitizer
// build runs these too).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <tuple>

#include "extended_support.h"
#include "interface/module.h"

namespace {

// Baseline layouts: the same reason with either setting.
const char *const kBaselineDamaged[] = {
    "bad-tf-grey8-past-end.tif",
    "bad-tf-grey8-runs-off.tif",
    "bad-tf-grey8-cut.tif",
    "bad-cp-grey8-packbits-past-end.tif",
    "bad-cp-grey8-packbits-runs-off.tif",
    "bad-tf-rgb24-past-end.tif",
    "bad-tf-rgb24-runs-off.tif",
    // JPEG strips whose datastream ends before their last rows.
    "bad-cp-rgb24-jpeg-cut-stream.tif",
    "bad-cp-grey8-jpeg-cut-stream.tif",
};

// Extended data: read with the setting only.
const char *const kExtendedDamaged[] = {
    // LZW and Deflate.
    "bad-cp-grey8-lzw-past-end.tif",
    "bad-cp-grey8-lzw-runs-off.tif",
    "bad-cp-grey8-lzw-cut-stream.tif",
    "bad-cp-rgb24-zip2-past-end.tif",
    "bad-cp-rgb24-zip2-runs-off.tif",
    "bad-cp-rgb24-zip2-cut-stream.tif",
    "bad-cp-rgb48-lzw2-be-cut-stream.tif",
    "bad-lt-ycbcr22-lzw-cut-stream.tif",
    "bad-tf-rgb24-zip-pred-cut-stream.tif",
    // Tiles.
    "bad-cp-grey8-tiles-lzw-one-past-end.tif",
    "bad-cp-grey8-tiles-lzw-all-past-end.tif",
    "bad-cp-grey8-tiles-lzw-cut-tile.tif",
    "bad-cp-rgb24-tiles-zip-one-past-end.tif",
    "bad-cp-rgb24-tiles-zip-all-past-end.tif",
    "bad-cp-rgb24-tiles-zip-cut-tile.tif",
    "bad-cp-rgb24-tiles-one-past-end.tif",
    "bad-cp-rgb24-tiles-all-past-end.tif",
    "bad-cp-rgb24-tiles-cut-tile.tif",
    "bad-cp-bilevel-tiles-g4-one-past-end.tif",
    "bad-cp-bilevel-tiles-g4-all-past-end.tif",
    "bad-cp-bilevel-tiles-g4-cut-tile.tif",
    "bad-cp-rgb24-tiles-jpeg-one-past-end.tif",
    "bad-cp-rgb24-tiles-jpeg-all-past-end.tif",
    "bad-cp-rgb24-tiles-jpeg-cut-tile.tif",
    "bad-cp-rgb24-jpeg-rgb-cut-stream.tif",
    // ZSTD, LZMA and WebP chunks cut short or with their first bytes changed,
    // and a WebP image of other rows than its strip's.
    "bad-cp-grey8-zstd-cut.tif",
    "bad-cp-grey8-zstd-changed.tif",
    "bad-cp-rgb24-zstd2-cut.tif",
    "bad-cp-rgb24-zstd2-changed.tif",
    "bad-cp-grey8-tiles-zstd2-cut.tif",
    "bad-cp-grey8-tiles-zstd2-changed.tif",
    "bad-cp-rgb24-lzma-be-cut.tif",
    "bad-cp-rgb24-lzma-be-changed.tif",
    "bad-cp-grey16-lzma-cut.tif",
    "bad-cp-grey16-lzma-changed.tif",
    "bad-cp-rgb24-tiles-lzma2-cut.tif",
    "bad-cp-rgb24-tiles-lzma2-changed.tif",
    "bad-cp-rgb24-webp-cut.tif",
    "bad-cp-rgb24-webp-changed.tif",
    "bad-cp-rgba32-webp-lossless-cut.tif",
    "bad-cp-rgba32-webp-lossless-changed.tif",
    "bad-cp-rgb24-tiles-webp-cut.tif",
    "bad-cp-rgb24-tiles-webp-changed.tif",
    "bad-cp-rgb24-webp-other-size.tif",
};

class DamagedData : public ::testing::TestWithParam<std::tuple<const char *, bool>> {};

TEST_P(DamagedData, ReadFailsWithReadError) {
  UseExtendedRead(std::get<1>(GetParam()));
  std::string path = Fixture(std::get<0>(GetParam()));
  int fd = open(path.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0) << path;
  ImageInfo info = ImageInfo();
  ASSERT_NE(ixoReadHeader(fd, &info, 0), 0) << "the directory is sound";
  int32_t size = 40 + info.lineBytes * info.height;
  Bytes pixels((size_t)size, 0);
  PixelStore store = {size, kKindAddress, (uintptr_t)pixels.data()};
  ASSERT_TRUE(PoisonErrorValues());
  Outcome dib = Capture(ixoReadDIBImg(fd, &store, 40));
  close(fd);
  EXPECT_EQ(dib.result, 0);
  EXPECT_EQ(dib.errorCode, 1);
  EXPECT_EQ(dib.lastError, 4);

  // The row stream owes the host the same failure.
  ASSERT_TRUE(PoisonErrorValues());
  DecodedRows decoded = DecodeWithModule(path, (info.bitCount * info.width + 7) / 8);
  EXPECT_EQ(decoded.outcome.result, 0);
  EXPECT_EQ(decoded.outcome.lastError, 4);
  EXPECT_LE(decoded.rows.size(), (size_t)info.height);
}

std::string DamagedName(const ::testing::TestParamInfo<DamagedData::ParamType> &info) {
  return CaseName(std::get<0>(info.param)) + (std::get<1>(info.param) ? "_extended" : "_baseline");
}

INSTANTIATE_TEST_SUITE_P(Baseline, DamagedData,
                         ::testing::Combine(::testing::ValuesIn(kBaselineDamaged), ::testing::Bool()), DamagedName);
INSTANTIATE_TEST_SUITE_P(Extended, DamagedData,
                         ::testing::Combine(::testing::ValuesIn(kExtendedDamaged), ::testing::Values(true)),
                         DamagedName);

}  // namespace
