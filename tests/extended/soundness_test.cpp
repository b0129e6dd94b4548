// What the baseline reader owes a host whatever the setting: SHORT fields
// taken by their type, pictures only for the layouts the host has, the fill
// order undone, and a reason behind every refusal.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <tuple>
#include <vector>

#include "extended_support.h"
#include "interface/module.h"

namespace {

// A file read through every path that reads rows: the DIB, the row stream,
// and the line reader where the file is line-readable.
void ExpectEveryPathMatches(const std::string &file) {
  std::string path = Fixture(file);
  Oracle oracle;
  std::string why;
  ASSERT_TRUE(LibtiffDib(path, 0, false, &oracle, &why)) << why;
  ModuleRead read = ReadWithModule(path, ReadRequest());
  ASSERT_NE(read.header, 0) << "ErrorCode " << read.pixels.errorCode << " LastError " << read.pixels.lastError;
  ASSERT_EQ(read.pixels.result, 1) << "ErrorCode " << read.pixels.errorCode << " LastError "
                                   << read.pixels.lastError;
  ExpectSameDib(oracle.dib, read.dib, file + " (DIB)");

  DecodedRows decoded = DecodeWithModule(path, oracle.dib.dataBytes);
  ASSERT_EQ(decoded.outcome.result, 1);
  ASSERT_EQ(decoded.rows.size(), (size_t)oracle.dib.height);
  EXPECT_TRUE(decoded.indexesInOrder);
  for (int32_t r = 0; r < oracle.dib.height; ++r) ExpectSameRow(oracle.dib, r, decoded.rows[r], file + " (row stream)");

  if (!oracle.lineReadable) return;
  int fd = open(path.c_str(), O_RDONLY);
  ImageInfo info = ImageInfo();
  ASSERT_NE(ixoReadHeader(fd, &info, 0), 0);
  ASSERT_EQ(ixoIsCompress(), 0);
  Bytes line((size_t)oracle.dib.stride + 16, 0);
  for (int32_t r = 0; r < oracle.dib.height; ++r) {
    ASSERT_EQ(ixoSkipDIBImgLine(fd, 0), 1);
    ASSERT_EQ(ixoReadCurDIBImgLine(fd, line.data()), 1) << "line " << r;
    ExpectSameRow(oracle.dib, r, Bytes(line.begin(), line.begin() + oracle.dib.dataBytes),
                  file + " (line reader)");
  }
  close(fd);
}

// ---------------------------------------------------------------- SHORT fields

// tiffcp's strips of 2 rows with FF FF in the two unused bytes of one SHORT
// field (02 00 FF FF for RowsPerStrip in a little-endian file).
class ShortFieldJunk : public ::testing::TestWithParam<std::tuple<const char *, bool>> {};

TEST_P(ShortFieldJunk, ReadAsItsType) {
  UseExtendedRead(std::get<1>(GetParam()));
  ExpectEveryPathMatches(std::get<0>(GetParam()));
}

INSTANTIATE_TEST_SUITE_P(
    Fields, ShortFieldJunk,
    ::testing::Combine(::testing::Values("cp-grey8-r2-junk-rowsperstrip.tif", "cp-grey8-r2-be-junk-rowsperstrip.tif",
                                         "cp-grey8-r2-reversed-junk-rowsperstrip.tif",
                                         "cp-bilevel-r2-g4-junk-rowsperstrip.tif",
                                         "cp-rgb24-r2-junk-rowsperstrip.tif", "cp-grey8-r2-junk-width.tif",
                                         "cp-grey8-r2-junk-height.tif", "cp-grey8-r2-junk-bitspersample.tif",
                                         "cp-grey8-r2-junk-compression.tif", "cp-grey8-r2-junk-photometric.tif",
                                         "cp-rgb24-r2-junk-samplesperpixel.tif",
                                         "cp-rgb24-r2-junk-planarconfig.tif"),
                       ::testing::Bool()),
    [](const ::testing::TestParamInfo<ShortFieldJunk::ParamType> &info) {
      return CaseName(std::get<0>(info.param)) + (std::get<1>(info.param) ? "_extended" : "_baseline");
    });

TEST(ShortFieldJunkExtended, LzwStripsOfTwoRows) {
  UseExtendedRead(true);
  ExpectEveryPathMatches("cp-grey8-r2-lzw-junk-rowsperstrip.tif");
}

// ---------------------------------------------------------------- fill order

class FillOrderTwo : public ::testing::TestWithParam<std::tuple<const char *, bool>> {};

TEST_P(FillOrderTwo, BitsReversedAsLibtiffDoes) {
  UseExtendedRead(std::get<1>(GetParam()));
  ExpectEveryPathMatches(std::get<0>(GetParam()));
}

INSTANTIATE_TEST_SUITE_P(Files, FillOrderTwo,
                         ::testing::Combine(::testing::Values("cp-bilevel-lsb2msb.tif", "cp-bilevel-lsb2msb-packbits.tif",
                                                              "cp-grey8-lsb2msb.tif", "cp-grey8-lsb2msb-packbits.tif"),
                                            ::testing::Bool()),
                         [](const ::testing::TestParamInfo<FillOrderTwo::ParamType> &info) {
                           return CaseName(std::get<0>(info.param)) +
                                  (std::get<1>(info.param) ? "_extended" : "_baseline");
                         });

TEST(FillOrderTwoExtended, LzwBilevel) {
  UseExtendedRead(true);
  ExpectEveryPathMatches("cp-bilevel-lsb2msb-lzw.tif");
}

// ---------------------------------------------------------------- layouts

enum class ReadExport { kHeader, kHeaderExt, kHeaderM, kDib, kWithAlpha, kAlpha, kDecode, kLine };

const char *ExportName(ReadExport e) {
  static const char *const names[] = {"ReadHeader",         "ReadHeaderExt", "ReadHeaderM", "ReadDIBImg",
                                      "ReadImageWithAlpha", "ReadAlpha",     "DecodeImg",   "ReadCurDIBImgLine"};
  return names[(int)e];
}

const ReadExport kEveryExport[] = {ReadExport::kHeader,    ReadExport::kHeaderExt, ReadExport::kHeaderM,
                                   ReadExport::kDib,       ReadExport::kWithAlpha, ReadExport::kAlpha,
                                   ReadExport::kDecode,    ReadExport::kLine};

int32_t __cdecl CountRow(const uint8_t *, intptr_t value, int32_t, int32_t) {
  ++*reinterpret_cast<int32_t *>(value);
  return 0;
}

// One export on a fresh header read of the file (pixel exports), the error
// values poisoned just before the export under test.
Outcome RunExport(ReadExport e, const std::string &path, int32_t *rowsOut) {
  int fd = open(path.c_str(), O_RDONLY);
  EXPECT_GE(fd, 0) << path;
  ImageInfo info = ImageInfo();
  bool header = e == ReadExport::kHeader || e == ReadExport::kHeaderExt || e == ReadExport::kHeaderM;
  if (!header) ixoReadHeader(fd, &info, 0);
  if (e == ReadExport::kLine) ixoSkipDIBImgLine(fd, 0);
  // Big enough for any layout of these small files, so that a read that
  // should have been refused still stays inside what it was given.
  const int32_t size = 1 << 16;
  Bytes pixels((size_t)size, 0), alpha((size_t)size, 0);
  PixelStore store = {size, kKindAddress, (uintptr_t)pixels.data()};
  PixelStore alphaStore = {size, kKindAddress, (uintptr_t)alpha.data()};
  EXPECT_TRUE(PoisonErrorValues());
  Outcome outcome;
  switch (e) {
    case ReadExport::kHeader: outcome = Capture(ixoReadHeader(fd, &info, 0)); break;
    case ReadExport::kHeaderExt: outcome = Capture(ixoReadHeaderExt(fd, &info, 0, 0)); break;
    case ReadExport::kHeaderM: outcome = Capture(ixoReadHeaderM(fd, &info, 0, 0)); break;
    case ReadExport::kDib: outcome = Capture(ixoReadDIBImg(fd, &store, 0)); break;
    case ReadExport::kWithAlpha: outcome = Capture(ixoReadImageWithAlpha(fd, &store, 0, &alphaStore, 0)); break;
    case ReadExport::kAlpha: outcome = Capture(ixoReadAlpha(fd, &alphaStore, 0)); break;
    case ReadExport::kDecode: outcome = Capture(ixoDecodeImg(fd, 0, 0, CountRow, (intptr_t)rowsOut, 0)); break;
    case ReadExport::kLine: outcome = Capture(ixoReadCurDIBImgLine(fd, pixels.data())); break;
  }
  close(fd);
  return outcome;
}

// Files whose samples are no host picture: refused by every read export.
const char *const kNotPictures[] = {
    "im-grey2.tif",  "im-grey12.tif", "im-grey32.tif",   "tf-int16.tif",    "tf-float32.tif",
    "tf-lab8.tif",   "tf-cmyk8.tif",  "tf-cmyk16.tif",   "tf-grey8x3.tif",  "tf-ga8.tif",
};

class NotAPicture : public ::testing::TestWithParam<std::tuple<const char *, ReadExport>> {};

TEST_P(NotAPicture, RefusedWithImageTypeError) {
  UseExtendedRead(false);
  int32_t rows = 0;
  Outcome outcome = RunExport(std::get<1>(GetParam()), Fixture(std::get<0>(GetParam())), &rows);
  EXPECT_EQ(outcome.result, 0);
  EXPECT_EQ(outcome.errorCode, 7);
  EXPECT_EQ(outcome.lastError, 4);
  EXPECT_EQ(rows, 0) << "rows handed to the host";
}

auto ExportCaseName = [](const auto &info) {
  return CaseName(std::get<0>(info.param)) + "_" + ExportName(std::get<1>(info.param));
};

INSTANTIATE_TEST_SUITE_P(Files, NotAPicture,
                         ::testing::Combine(::testing::ValuesIn(kNotPictures), ::testing::ValuesIn(kEveryExport)),
                         ExportCaseName);

// The host's own layouts keep reading through every export.
const char *const kPictures[] = {
    "im-grey1.tif",  "im-grey4.tif",  "im-palette4.tif", "tf-grey8.tif",   "tf-grey8-white.tif",
    "tf-palette8.tif", "tf-grey16.tif", "tf-rgb24.tif",  "tf-rgb48.tif",   "tf-rgba32.tif",
};

class HostPicture : public ::testing::TestWithParam<std::tuple<const char *, ReadExport>> {};

TEST_P(HostPicture, StillRead) {
  UseExtendedRead(false);
  std::string file = std::get<0>(GetParam());
  ReadExport e = std::get<1>(GetParam());
  bool rgba = file == "tf-rgba32.tif";
  int32_t rows = 0;
  Outcome outcome = RunExport(e, Fixture(file), &rows);
  if (e == ReadExport::kAlpha && !rgba) {
    // An image without alpha has no alpha plane to give.
    EXPECT_EQ(outcome.result, 0);
    EXPECT_EQ(outcome.lastError, 4);
    return;
  }
  int32_t expected = (e == ReadExport::kHeader || e == ReadExport::kHeaderM) && rgba ? 3 : 1;
  EXPECT_EQ(outcome.result, expected) << "ErrorCode " << outcome.errorCode << " LastError " << outcome.lastError;
  if (e == ReadExport::kDecode) {
    EXPECT_EQ(rows, 23);
  }
}

INSTANTIATE_TEST_SUITE_P(Files, HostPicture,
                         ::testing::Combine(::testing::ValuesIn(kPictures), ::testing::ValuesIn(kEveryExport)),
                         ExportCaseName);

// ---------------------------------------------------------------- reasons

enum class FailingStep { kHeader, kPixels, kEither };

struct ReasonCase {
  const char *file;
  FailingStep step;
  int32_t errorCode, lastError;
};

// With the setting off. Damaged files whose strips the reader cannot have
// are in the damaged-file tests, with both settings.
const ReasonCase kReasonCases[] = {
    {"cp-grey8-big.tif", FailingStep::kHeader, 4, 4},
    {"cp-rgb24-lzw-big-be.tif", FailingStep::kHeader, 4, 4},
    // JPEG of RGB: the header is fine, the samples are not YCbCr or grey.
    {"cp-rgb24-jpeg-rgb.tif", FailingStep::kEither, 7, 4},
    {"pil-rgb24-jpeg.tif", FailingStep::kEither, 7, 4},
    {"im-rgb24-jpeg.tif", FailingStep::kEither, 7, 4},
};

class RefusalReason : public ::testing::TestWithParam<ReasonCase> {};

TEST_P(RefusalReason, ErrorValuesSetByTheFailingCall) {
  UseExtendedRead(false);
  const ReasonCase &c = GetParam();
  int fd = open(Fixture(c.file).c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  ImageInfo info = ImageInfo();
  ASSERT_TRUE(PoisonErrorValues());
  Outcome header = Capture(ixoReadHeader(fd, &info, 0));
  Outcome failed = header;
  if (header.result != 0) {
    ASSERT_NE(c.step, FailingStep::kHeader) << "the header was accepted";
    Bytes pixels(1 << 16, 0);
    PixelStore store = {(int32_t)pixels.size(), kKindAddress, (uintptr_t)pixels.data()};
    ASSERT_TRUE(PoisonErrorValues());
    failed = Capture(ixoReadDIBImg(fd, &store, 0));
  } else {
    EXPECT_NE(c.step, FailingStep::kPixels) << "the header was refused";
  }
  close(fd);
  EXPECT_EQ(failed.result, 0);
  EXPECT_EQ(failed.errorCode, c.errorCode);
  EXPECT_EQ(failed.lastError, c.lastError);
}

INSTANTIATE_TEST_SUITE_P(Files, RefusalReason, ::testing::ValuesIn(kReasonCases),
                         [](const ::testing::TestParamInfo<ReasonCase> &info) { return CaseName(info.param.file); });

// BigTIFF is recognised by every export that reads a directory.
TEST(RefusalReason, BigTiffByEveryDirectoryReader) {
  UseExtendedRead(false);
  for (ReadExport e : {ReadExport::kHeader, ReadExport::kHeaderExt, ReadExport::kHeaderM, ReadExport::kDecode}) {
    int32_t rows = 0;
    Outcome outcome = RunExport(e, Fixture("cp-grey8-big.tif"), &rows);
    EXPECT_EQ(outcome.result, 0) << ExportName(e);
    EXPECT_EQ(outcome.errorCode, 4) << ExportName(e);
    EXPECT_EQ(outcome.lastError, 4) << ExportName(e);
    EXPECT_EQ(rows, 0) << ExportName(e);
  }
}

// The one refusal without a reason of its own, kept for hosts that rely on it.
TEST(RefusalReason, LzwHeaderLeavesTheErrorValuesAlone) {
  UseExtendedRead(false);
  for (const char *file : {"cp-grey8-lzw.tif", "pil-rgb24-lzw.tif", "im-rgb24-lzw.tif"}) {
    int fd = open(Fixture(file).c_str(), O_RDONLY);
    ImageInfo info = ImageInfo();
    ASSERT_TRUE(PoisonErrorValues());
    Outcome outcome = Capture(ixoReadHeader(fd, &info, 0));
    close(fd);
    EXPECT_EQ(outcome.result, 0) << file;
    EXPECT_EQ(outcome.errorCode, 0) << file;
    EXPECT_EQ(outcome.lastError, 2) << file;
  }
}

}  // namespace
