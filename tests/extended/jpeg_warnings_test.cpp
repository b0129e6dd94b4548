// JPEG strips whose datastreams make libjpeg warn but decode whole (bytes
// before a marker, as real files often have): the read succeeds with
// libtiff's picture, with either setting. A datastream that ends before its
// rows is damaged data instead (damaged_test.cpp).
#include <gtest/gtest.h>

#include <string>
#include <tuple>

#include "extended_support.h"

namespace {

class JpegWarnings : public ::testing::TestWithParam<std::tuple<const char *, bool>> {};

TEST_P(JpegWarnings, ReadSucceedsWithLibtiffsPicture) {
  UseExtendedRead(std::get<1>(GetParam()));
  std::string path = Fixture(std::get<0>(GetParam()));
  Oracle oracle;
  std::string why;
  ASSERT_TRUE(LibtiffDib(path, 0, false, &oracle, &why)) << why;
  ModuleRead read = ReadWithModule(path, ReadRequest());
  ASSERT_EQ(read.header, 1);
  ASSERT_EQ(read.pixels.result, 1) << "ErrorCode " << read.pixels.errorCode << " LastError "
                                   << read.pixels.lastError;
  ExpectSameDib(oracle.dib, read.dib, std::get<0>(GetParam()));
}

INSTANTIATE_TEST_SUITE_P(
    Files, JpegWarnings,
    ::testing::Combine(::testing::Values("own-rgb24-jpeg-junk-before-eoi.tif",
                                         "own-grey8-jpeg-junk-before-sos.tif"),
                       ::testing::Bool()),
    [](const ::testing::TestParamInfo<JpegWarnings::ParamType> &info) {
      return CaseName(std::get<0>(info.param)) + (std::get<1>(info.param) ? "_extended" : "_baseline");
    });

}  // namespace
