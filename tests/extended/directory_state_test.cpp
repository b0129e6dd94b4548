// The directory a header call leaves and what the pixel exports make of it:
// the extended-reading switch changed between the header and the pixels;
// short values with other bytes beside them in their field, and directories
// without a Compression entry; the alpha plane of every RGBA layout the
// pixel exports read. libtiff decodes every file as the oracle.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "extended_support.h"
#include "interface/module.h"

namespace {

const std::string &StateFixtureDir() {
  static std::string dir = [] {
    std::string folder = ScratchPath("state");
    const char *source = getenv("IXO_SOURCE_DIR");
    std::string script = std::string(source ? source : ".") + "/tests/extended/make_state_fixtures.py";
    std::string command = "mkdir -p " + folder + " && /usr/bin/python3 " + script + " " + folder;
    if (system(command.c_str()) != 0) fprintf(stderr, "the fixture script failed\n");
    return folder;
  }();
  return dir;
}

std::string StateFixture(const std::string &name) { return StateFixtureDir() + "/" + name; }

enum class PixelExport { kDib, kWithAlpha, kAlpha, kLines };

const char *ExportName(PixelExport e) {
  switch (e) {
    case PixelExport::kDib:
      return "dib";
    case PixelExport::kWithAlpha:
      return "withalpha";
    case PixelExport::kAlpha:
      return "alpha";
    case PixelExport::kLines:
      return "lines";
  }
  return "";
}

// What the pixel export gave: its outcome, the rows and the alpha plane.
struct PixelRead {
  Outcome outcome;
  int32_t isCompress = -1;  // the line exports' answer
  Dib dib;
};

Dib EmptyDib(const ImageInfo &info, bool alpha) {
  Dib dib;
  dib.width = info.width;
  dib.height = info.height;
  dib.bits = info.bitCount;
  dib.stride = info.lineBytes;
  dib.dataBytes = (info.bitCount * info.width + 7) / 8;
  dib.pixels.assign((size_t)dib.stride * dib.height, 0xA5);
  if (alpha) {
    dib.alphaStride = (8 * info.width + 31) / 32 * 4;
    dib.alpha.assign((size_t)dib.alphaStride * dib.height, 0x5A);
  }
  return dib;
}

// Every line from the top, each positioned with ixoSkipDIBImgLine; the first
// refusal ends the read.
Outcome ReadLines(int fd, Dib *dib) {
  Bytes line((size_t)dib->stride + 16, 0);
  for (int32_t r = 0; r < dib->height; ++r) {
    if (ixoSkipDIBImgLine(fd, 0) != 1) return Capture(0);
    if (ixoReadCurDIBImgLine(fd, line.data()) != 1) return Capture(0);
    std::copy(line.begin(), line.begin() + dib->stride,
              dib->pixels.begin() + (size_t)(dib->height - 1 - r) * dib->stride);
  }
  return Capture(1);
}

PixelRead ReadPixels(int fd, const ImageInfo &info, PixelExport e) {
  PixelRead read;
  read.dib = EmptyDib(info, e == PixelExport::kWithAlpha || e == PixelExport::kAlpha);
  Dib &dib = read.dib;
  PixelStore store = {(int32_t)dib.pixels.size(), kKindAddress, (uintptr_t)dib.pixels.data()};
  PixelStore alpha = {(int32_t)dib.alpha.size(), kKindAddress, (uintptr_t)dib.alpha.data()};
  EXPECT_TRUE(PoisonErrorValues());
  switch (e) {
    case PixelExport::kDib:
      read.outcome = Capture(ixoReadDIBImg(fd, &store, 0));
      break;
    case PixelExport::kWithAlpha:
      read.outcome = Capture(ixoReadImageWithAlpha(fd, &store, 0, &alpha, 0));
      break;
    case PixelExport::kAlpha:
      read.outcome = Capture(ixoReadAlpha(fd, &alpha, 0));
      break;
    case PixelExport::kLines:
      read.isCompress = ixoIsCompress();
      read.outcome = ReadLines(fd, &dib);
      break;
  }
  return read;
}

void ExpectSameAlpha(const Dib &expected, const Dib &actual, const std::string &what) {
  ASSERT_FALSE(expected.alpha.empty()) << what << ": libtiff gives no alpha";
  for (int32_t r = 0; r < expected.height; ++r) {
    ASSERT_EQ(TopAlphaRow(expected, r), TopAlphaRow(actual, r)) << what << ": alpha row " << r;
  }
}

// ---------------------------------------------------------------- the switch

struct SwitchCase {
  const char *file;
  PixelExport pixels;
  bool headerSwitch;
  bool pixelSwitch;
  int32_t header;  // ixoReadHeader's result
  // The pixel export's result and error values; a success is compared with
  // libtiff.
  int32_t result;
  int32_t errorCode;
  int32_t lastError;
};

// A 40 x 40 image in one 64 x 64 tile and LZW strips: the pixels are read as
// the header call's setting took the directory, whatever the settings file
// says by then. A directory the header refused for its tiles is never read
// as strips.
const SwitchCase kSwitchCases[] = {
    // Extended at the header, off at the pixels: read as the header said.
    {"st-grey8-tile64.tif", PixelExport::kDib, true, false, 1, 1, 0, 2},
    {"st-grey8-tile64-strip-arrays.tif", PixelExport::kDib, true, false, 1, 1, 0, 2},
    {"st-grey8-lzw.tif", PixelExport::kDib, true, false, 1, 1, 0, 2},
    {"st-rgba32-tile64.tif", PixelExport::kWithAlpha, true, false, 3, 1, 0, 2},
    {"st-rgba32-tile64.tif", PixelExport::kAlpha, true, false, 3, 1, 0, 2},
    {"st-rgba32.tif", PixelExport::kLines, true, false, 3, 1, 0, 2},
    // Tiles are no line image, whatever the switch says at the line calls.
    {"st-grey8-tile64.tif", PixelExport::kLines, true, false, 1, 0, 5, 4},
    // Off at the header, extended at the pixels: refused as the header was.
    {"st-grey8-tile64.tif", PixelExport::kDib, false, true, 0, 0, 7, 4},
    {"st-grey8-tile64-strip-arrays.tif", PixelExport::kDib, false, true, 0, 0, 7, 4},
    {"st-grey8-lzw.tif", PixelExport::kDib, false, true, 0, 0, 5, 4},
    {"st-rgba32-tile64.tif", PixelExport::kWithAlpha, false, true, 0, 0, 7, 4},
    {"st-rgba32-tile64.tif", PixelExport::kAlpha, false, true, 0, 0, 7, 4},
    {"st-grey8-tile64.tif", PixelExport::kLines, false, true, 0, 0, 7, 4},
    {"st-grey8-tile64-strip-arrays.tif", PixelExport::kLines, false, true, 0, 0, 7, 4},
    // The same setting at both calls, for comparison.
    {"st-grey8-tile64-strip-arrays.tif", PixelExport::kDib, false, false, 0, 0, 7, 4},
    {"st-grey8-tile64.tif", PixelExport::kDib, true, true, 1, 1, 0, 2},
};

class SwitchBetweenCalls : public ::testing::TestWithParam<SwitchCase> {};

TEST_P(SwitchBetweenCalls, PixelsAsTheHeaderCallReadTheDirectory) {
  const SwitchCase &c = GetParam();
  std::string path = StateFixture(c.file);
  Oracle oracle;
  std::string why;
  ASSERT_TRUE(LibtiffDib(path, 0, false, &oracle, &why)) << why;
  int fd = open(path.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  UseExtendedRead(c.headerSwitch);
  ImageInfo info = ImageInfo();
  int32_t header = ixoReadHeader(fd, &info, 0);
  ASSERT_EQ(header, c.header);
  // A refused header leaves the host nothing to size its DIB by.
  if (!header) {
    info.width = oracle.dib.width;
    info.height = oracle.dib.height;
    info.bitCount = (int16_t)oracle.dib.bits;
    info.lineBytes = oracle.dib.stride;
  }
  UseExtendedRead(c.pixelSwitch);
  PixelRead read = ReadPixels(fd, info, c.pixels);
  close(fd);
  EXPECT_EQ(read.outcome.result, c.result);
  EXPECT_EQ(read.outcome.errorCode, c.errorCode);
  EXPECT_EQ(read.outcome.lastError, c.lastError);
  if (c.pixels == PixelExport::kLines) {
    EXPECT_EQ(read.isCompress, c.result ? 0 : 1);
  }
  if (!c.result) {
    if (c.pixels != PixelExport::kAlpha) {
      EXPECT_EQ(read.dib.pixels, Bytes(read.dib.pixels.size(), 0xA5)) << "a refused read stored rows";
    }
    return;
  }
  if (c.pixels != PixelExport::kAlpha) ExpectSameDib(oracle.dib, read.dib, c.file);
  if (c.pixels == PixelExport::kWithAlpha || c.pixels == PixelExport::kAlpha) {
    ExpectSameAlpha(oracle.dib, read.dib, c.file);
  }
}

INSTANTIATE_TEST_SUITE_P(Files, SwitchBetweenCalls, ::testing::ValuesIn(kSwitchCases),
                         [](const ::testing::TestParamInfo<SwitchCase> &info) {
                           const SwitchCase &c = info.param;
                           return CaseName(c.file) + "_" + ExportName(c.pixels) + "_" +
                                  (c.headerSwitch ? "1" : "0") + "then" + (c.pixelSwitch ? "1" : "0");
                         });

// A page count between the header and the pixels reads the settings file
// and a header of its own (an export that saves a page counts pages too);
// the pixels still follow the header call: its switch, byte order and
// BigTIFF positions.
struct CountCase {
  const char *file;
  const char *counted;  // the file whose pages are counted; null: the invalid handle
  bool lines;           // read line by line as well
};

const CountCase kCountCases[] = {
    {"st-grey8-tile64.tif", "st-grey8-tile64.tif", false},
    {"st-grey16-be.tif", "st-grey8.tif", true},
    {"big-rgba32.tif", nullptr, false},
};

class PageCountBetweenCalls : public ::testing::TestWithParam<CountCase> {};

TEST_P(PageCountBetweenCalls, LeavesTheDirectoryAsRead) {
  const CountCase &c = GetParam();
  std::string path = StateFixture(c.file);
  Oracle oracle;
  std::string why;
  ASSERT_TRUE(LibtiffDib(path, 0, false, &oracle, &why)) << why;
  int fd = open(path.c_str(), O_RDONLY);
  UseExtendedRead(true);
  ImageInfo info = ImageInfo();
  ASSERT_NE(ixoReadHeader(fd, &info, 0), 0);
  UseExtendedRead(false);
  int counted = c.counted ? open(StateFixture(c.counted).c_str(), O_RDONLY) : -1;
  EXPECT_EQ(ixoGetImgCount(counted), c.counted ? 1 : 0);
  if (counted >= 0) close(counted);
  for (PixelExport e : {PixelExport::kDib, PixelExport::kLines}) {
    if (e == PixelExport::kLines && !c.lines) continue;
    PixelRead read = ReadPixels(fd, info, e);
    ASSERT_EQ(read.outcome.result, 1) << ExportName(e) << ": ErrorCode " << read.outcome.errorCode;
    ExpectSameDib(oracle.dib, read.dib, std::string(c.file) + " (" + ExportName(e) + ")");
  }
  close(fd);
}

INSTANTIATE_TEST_SUITE_P(Files, PageCountBetweenCalls, ::testing::ValuesIn(kCountCases),
                         [](const ::testing::TestParamInfo<CountCase> &info) { return CaseName(info.param.file); });

// ---------------------------------------------------------------- fields

struct FieldCase {
  const char *file;
  bool extended;
  int32_t header;  // 0: refused with these error values
  int32_t errorCode;
  int32_t lastError;
};

// 64 x 64 RGB BigTIFF strips whose SHORT values have other bytes after them
// in their 8-byte fields, most without a Compression entry (as some writers
// leave it out: TIFF 6.0 makes it 1); the classic files with junk in the
// other half of a SHORT's 4-byte field. A read is compared with libtiff through
// every path that reads rows (line by line: the classic files).
const FieldCase kFieldCases[] = {
    {"big-rgb24-junk-nocompression-le.tif", true, 1, 0, 0},
    {"big-rgb24-junk-nocompression-be.tif", true, 1, 0, 0},
    {"big-rgb24-junk-nocompression-le-long.tif", true, 1, 0, 0},
    {"big-rgb24-nocompression-le.tif", true, 1, 0, 0},
    {"big-rgb24-junk-be.tif", true, 1, 0, 0},
    {"classic-grey8-nocompression.tif", true, 1, 0, 0},
    {"classic-grey8-junk-le.tif", true, 1, 0, 0},
    {"classic-grey8-junk-be.tif", true, 1, 0, 0},
    // Without extended reading: BigTIFF is refused at its header as before,
    // a classic directory without Compression as a compression it does not
    // take, and the classic junk is read past as before.
    {"big-rgb24-junk-nocompression-le.tif", false, 0, 4, 4},
    {"big-rgb24-junk-be.tif", false, 0, 4, 4},
    {"classic-grey8-nocompression.tif", false, 0, 5, 4},
    {"classic-grey8-junk-le.tif", false, 1, 0, 0},
    {"classic-grey8-junk-be.tif", false, 1, 0, 0},
};

class FieldValues : public ::testing::TestWithParam<FieldCase> {};

TEST_P(FieldValues, TakenFromTheBytesTheirTypeUses) {
  const FieldCase &c = GetParam();
  std::string path = StateFixture(c.file);
  UseExtendedRead(c.extended);
  Oracle oracle;
  std::string why;
  ASSERT_TRUE(LibtiffDib(path, 0, false, &oracle, &why)) << why;
  if (!c.header) {
    ASSERT_TRUE(PoisonErrorValues());
    ModuleRead read = ReadWithModule(path, ReadRequest());
    EXPECT_EQ(read.header, 0);
    EXPECT_EQ(read.pixels.errorCode, c.errorCode);
    EXPECT_EQ(read.pixels.lastError, c.lastError);
    DecodedRows decoded = DecodeWithModule(path, oracle.dib.dataBytes);
    EXPECT_EQ(decoded.outcome.result, 0);
    EXPECT_EQ(decoded.outcome.errorCode, c.errorCode);
    EXPECT_TRUE(decoded.rows.empty());
    return;
  }
  ModuleRead read = ReadWithModule(path, ReadRequest());
  ASSERT_EQ(read.header, 1) << "ErrorCode " << read.pixels.errorCode << " LastError " << read.pixels.lastError;
  EXPECT_EQ(read.info.width, oracle.dib.width);
  EXPECT_EQ(read.info.height, oracle.dib.height);
  ASSERT_EQ(read.pixels.result, 1) << "ErrorCode " << read.pixels.errorCode;
  ExpectSameDib(oracle.dib, read.dib, std::string(c.file) + " (DIB)");

  DecodedRows decoded = DecodeWithModule(path, oracle.dib.dataBytes);
  ASSERT_EQ(decoded.outcome.result, 1) << "ErrorCode " << decoded.outcome.errorCode;
  ASSERT_EQ(decoded.rows.size(), (size_t)oracle.dib.height);
  for (int32_t r = 0; r < oracle.dib.height; ++r) {
    ExpectSameRow(oracle.dib, r, decoded.rows[r], std::string(c.file) + " (row stream)");
  }

  // The line exports are for classic files.
  if (std::string(c.file).rfind("classic-", 0) != 0) return;
  int fd = open(path.c_str(), O_RDONLY);
  ImageInfo info = ImageInfo();
  ASSERT_EQ(ixoReadHeader(fd, &info, 0), 1);
  PixelRead lines = ReadPixels(fd, info, PixelExport::kLines);
  close(fd);
  EXPECT_EQ(lines.isCompress, 0);
  ASSERT_EQ(lines.outcome.result, 1) << "ErrorCode " << lines.outcome.errorCode;
  ExpectSameDib(oracle.dib, lines.dib, std::string(c.file) + " (lines)");
}

INSTANTIATE_TEST_SUITE_P(Files, FieldValues, ::testing::ValuesIn(kFieldCases),
                         [](const ::testing::TestParamInfo<FieldCase> &info) {
                           return CaseName(info.param.file) + (info.param.extended ? "_extended" : "_baseline");
                         });

// ---------------------------------------------------------------- alpha

struct AlphaCase {
  const char *file;
  bool extended;
  int32_t result;  // of ixoReadAlpha; 0: refused with ErrorCode 7, LastError 4
};

// RGBA strips in every form the pixel exports read: ixoReadAlpha gives the
// alpha plane ixoReadImageWithAlpha gives, which is libtiff's alpha
// complemented.
const AlphaCase kAlphaCases[] = {
    {"big-rgba32-packbits.tif", true, 1},
    {"big-rgba32-packbits-be.tif", true, 1},
    {"big-rgba32-separate.tif", true, 1},
    {"big-rgba32-separate-packbits.tif", true, 1},
    {"big-rgba32.tif", true, 1},
    {"cp-rgba32-packbits.tif", true, 1},
    {"cp-rgba32-separate.tif", true, 1},
    {"st-rgba32.tif", true, 1},
    // Without extended reading the alpha reader takes uncompressed chunky
    // strips only, as it always has.
    {"cp-rgba32-packbits.tif", false, 0},
    {"cp-rgba32-separate.tif", false, 0},
    {"st-rgba32.tif", false, 1},
};

class AlphaPlane : public ::testing::TestWithParam<AlphaCase> {};

TEST_P(AlphaPlane, SameAsWithTheColour) {
  const AlphaCase &c = GetParam();
  std::string path = StateFixture(c.file);
  UseExtendedRead(c.extended);
  Oracle oracle;
  std::string why;
  ASSERT_TRUE(LibtiffDib(path, 0, false, &oracle, &why)) << why;
  int fd = open(path.c_str(), O_RDONLY);
  ImageInfo info = ImageInfo();
  ASSERT_EQ(ixoReadHeader(fd, &info, 0), 3);
  PixelRead both = ReadPixels(fd, info, PixelExport::kWithAlpha);
  ASSERT_EQ(both.outcome.result, 1) << "ErrorCode " << both.outcome.errorCode;
  ExpectSameDib(oracle.dib, both.dib, std::string(c.file) + " (colour)");
  ExpectSameAlpha(oracle.dib, both.dib, std::string(c.file) + " (with the colour)");

  PixelRead alone = ReadPixels(fd, info, PixelExport::kAlpha);
  close(fd);
  EXPECT_EQ(alone.outcome.result, c.result);
  if (!c.result) {
    EXPECT_EQ(alone.outcome.errorCode, 7);
    EXPECT_EQ(alone.outcome.lastError, 4);
    EXPECT_EQ(alone.dib.alpha, Bytes(alone.dib.alpha.size(), 0x5A));
    return;
  }
  EXPECT_EQ(alone.dib.alpha, both.dib.alpha);
  ExpectSameAlpha(oracle.dib, alone.dib, std::string(c.file) + " (alone)");
}

INSTANTIATE_TEST_SUITE_P(Files, AlphaPlane, ::testing::ValuesIn(kAlphaCases),
                         [](const ::testing::TestParamInfo<AlphaCase> &info) {
                           return CaseName(info.param.file) + (info.param.extended ? "_extended" : "_baseline");
                         });

}  // namespace
