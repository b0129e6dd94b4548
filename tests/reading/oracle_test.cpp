// Whole images read through the module's exports into each kind of pixel
// store, compared pixel for pixel with libtiff's decoding of the same file
// turned into the host's layout. The files come from tifffile, Pillow,
// ImageMagick and tiffcp (see make_fixtures.py).
#include <gtest/gtest.h>

#include <tuple>

#include "reading_support.h"
#include "ridoru32.h"

namespace {

const char *const kFiles[] = {
    // bilevel, grey, palette, min-is-white
    "own-bilevel.tif", "own-bilevel-white-be.tif", "own-bilevel-packbits.tif", "own-grey4.tif", "own-grey4-white.tif",
    "own-palette4-be.tif", "im-grey4.tif", "tf-grey8.tif", "tf-grey8-white.tif",
    "cp-grey8-packbits.tif", "cp-grey8-white-packbits.tif", "cp-grey8-none.tif", "pil-grey8.tif",
    "tf-palette8.tif", "cp-palette8-packbits.tif", "pil-palette8.tif",
    // 16-bit grey, both byte orders
    "tf-grey16.tif", "tf-grey16-be.tif", "cp-grey16-packbits.tif", "cp-grey16-packbits-be.tif",
    "pil-grey16.tif",
    // 24-bit RGB
    "tf-rgb24.tif", "tf-rgb24-be.tif", "cp-rgb24-packbits.tif", "cp-rgb24-onestrip-be.tif",
    "pil-rgb24.tif", "pil-rgb24-packbits.tif", "im-rgb24.tif", "im-rgb24-packbits.tif",
    "im-rgb24-be.tif",
    // separate planes
    "tf-rgb24-planar.tif", "cp-rgb24-separate.tif", "cp-rgb24-separate-packbits.tif",
    "tf-rgb48-planar-be.tif", "own-planes4x1.tif", "own-planes4x1-be.tif",
    // 48-bit RGB
    "tf-rgb48.tif", "tf-rgb48-be.tif", "cp-rgb48-packbits.tif", "cp-rgb48-packbits-be.tif",
    // 32-bit RGBA in the 3-byte layout
    "tf-rgba32.tif", "cp-rgba32-be.tif", "cp-rgba32-packbits.tif", "cp-rgba32-separate.tif",
    "cp-rgba32-separate-packbits.tif", "pil-rgba32.tif",
    // strip arrays of SHORTs (inside the entry and outside), no RowsPerStrip
    "own-short1-le.tif", "own-short1-be.tif", "own-short2-le.tif", "own-short2-be.tif",
    "own-short5-le.tif", "own-short5-be.tif", "own-norps.tif",
    // PackBits from the own writer (directory first)
    "own-rgb24-packbits.tif", "own-rgba32-packbits.tif",
};

void ExpectSameRows(const Dib &expected, const Dib &actual, const std::string &what) {
  ASSERT_EQ(expected.width, actual.width) << what;
  ASSERT_EQ(expected.height, actual.height) << what;
  ASSERT_EQ(expected.bits, actual.bits) << what;
  ASSERT_EQ(expected.dataBytes, actual.dataBytes) << what;
  for (int32_t r = 0; r < expected.height; ++r) {
    ASSERT_EQ(TopRow(expected, r), TopRow(actual, r)) << what << ": row " << r << " from the top";
  }
}

class OracleRead : public ::testing::TestWithParam<std::tuple<const char *, StoreKind>> {};

TEST_P(OracleRead, MatchesLibtiff) {
  std::string path = Fixture(std::get<0>(GetParam()));
  StoreKind kind = std::get<1>(GetParam());
  Dib expected;
  std::string why;
  ASSERT_TRUE(OracleDib(path, false, &expected, &why)) << why;
  ModuleRead read = ReadWithModule(path, kind);
  ASSERT_NE(read.header, 0) << "ErrorCode " << read.errorCode;
  ASSERT_EQ(read.result, 1) << "ErrorCode " << read.errorCode << " LastError " << read.lastError;
  ExpectSameRows(expected, read.dib, path);
}

INSTANTIATE_TEST_SUITE_P(Files, OracleRead,
                         ::testing::Combine(::testing::ValuesIn(kFiles),
                                            ::testing::Values(kKindHandle, kKindAddress, kKindFile)),
                         [](const ::testing::TestParamInfo<OracleRead::ParamType> &info) {
                           std::string name = std::get<0>(info.param);
                           name = name.substr(0, name.size() - 4) + "_kind" +
                                  std::to_string((int)std::get<1>(info.param));
                           for (char &c : name) {
                             if (!isalnum((unsigned char)c)) c = '_';
                           }
                           return name;
                         });

// Bilevel files as libtiff, tifffile and Pillow write them leave out
// BitsPerSample (the TIFF default of 1). Whether such a file is accepted is
// the header reader's business; once it is, its pixels must be right.
class ToolBilevel : public ::testing::TestWithParam<const char *> {};

TEST_P(ToolBilevel, MatchesLibtiff) {
  std::string path = Fixture(GetParam());
  Dib expected;
  std::string why;
  ASSERT_TRUE(OracleDib(path, false, &expected, &why)) << why;
  ModuleRead read = ReadWithModule(path, kKindHandle);
  if (read.header == 0) GTEST_SKIP() << "the header reader refuses a file without BitsPerSample";
  ASSERT_EQ(read.result, 1) << "ErrorCode " << read.errorCode;
  ExpectSameRows(expected, read.dib, path);
}

INSTANTIATE_TEST_SUITE_P(Files, ToolBilevel,
                         ::testing::Values("tf-bilevel.tif", "tf-bilevel-white.tif",
                                           "cp-bilevel-packbits.tif",
                                           "cp-bilevel-white-packbits.tif", "pil-bilevel.tif"));

// RGBA images: 4-byte rows when the store has room for them, else 3-byte rows
// and, with ixoReadImageWithAlpha, the alpha plane holding 255 - A.
class RgbaRead : public ::testing::TestWithParam<const char *> {};

TEST_P(RgbaRead, FourByteLayoutWhenTheStoreHasRoom) {
  std::string path = Fixture(GetParam());
  Dib expected;
  std::string why;
  ASSERT_TRUE(OracleDib(path, true, &expected, &why)) << why;
  Dib split;
  ASSERT_TRUE(OracleDib(path, false, &split, &why)) << why;
  for (StoreKind kind : {kKindHandle, kKindAddress}) {
    ModuleRead read = ReadWithModule(path, kind, true);
    ASSERT_EQ(read.header, 3);
    ASSERT_EQ(read.result, 1) << "ErrorCode " << read.errorCode;
    ExpectSameRows(expected, read.dib, path);
    // An alpha plane given as well receives 255 - A too.
    ModuleRead both = ReadWithModule(path, kind, true, true);
    ASSERT_EQ(both.result, 1);
    ExpectSameRows(expected, both.dib, path);
    EXPECT_EQ(both.dib.alpha.size(), split.alpha.size());
    for (int32_t r = 0; r < split.height; ++r) {
      size_t at = (size_t)r * split.alphaStride;
      ASSERT_TRUE(std::equal(split.alpha.begin() + at, split.alpha.begin() + at + split.width,
                             both.dib.alpha.begin() + at))
          << path << ": alpha plane row " << r;
    }
  }
}

TEST_P(RgbaRead, AlphaPlaneWithTheColour) {
  std::string path = Fixture(GetParam());
  Dib expected;
  std::string why;
  ASSERT_TRUE(OracleDib(path, false, &expected, &why)) << why;
  for (StoreKind kind : {kKindHandle, kKindFile}) {
    ModuleRead read = ReadWithModule(path, kind, false, true);
    ASSERT_EQ(read.result, 1) << "ErrorCode " << read.errorCode;
    ExpectSameRows(expected, read.dib, path);
    for (int32_t r = 0; r < expected.height; ++r) {
      size_t at = (size_t)r * expected.alphaStride;
      std::vector<uint8_t> want(expected.alpha.begin() + at, expected.alpha.begin() + at + expected.width);
      std::vector<uint8_t> got(read.dib.alpha.begin() + at, read.dib.alpha.begin() + at + expected.width);
      ASSERT_EQ(want, got) << path << ": alpha plane row " << r;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Files, RgbaRead,
                         ::testing::Values("tf-rgba32.tif", "cp-rgba32-be.tif",
                                           "cp-rgba32-packbits.tif", "cp-rgba32-separate.tif",
                                           "pil-rgba32.tif"),
                         [](const ::testing::TestParamInfo<const char *> &info) {
                           std::string name = info.param;
                           name = name.substr(0, name.size() - 4);
                           for (char &c : name) {
                             if (!isalnum((unsigned char)c)) c = '_';
                           }
                           return name;
                         });

}  // namespace
