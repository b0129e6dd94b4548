// Extended reading (ExtendedRead=1): LZW, Deflate, ZSTD, LZMA, WebP,
// predictors, tiles, separate planes, BigTIFF, CMYK, grey with an extra
// sample, subsampled YCbCr and JPEG of RGB, written by tiffcp, libtiff,
// tifffile, Pillow and ImageMagick, read into the host's layouts and compared
// byte for byte with libtiff's decoding; and the same files without the
// setting, refused as the baseline reader refuses them.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "extended_support.h"
#include "interface/module.h"

namespace {

// How the baseline reader (setting off) refuses a file.
enum class Off {
  // The baseline test recognises this by the poisoned values still standing after the failed
  // header call: ErrorCode 0 and LastError 2.
  kLzw,               // ixoReadHeader 0, error values unchanged
  kImageType,         // ErrorCode 7, LastError 4, from the header or the pixels
                      // (tiles too: the baseline reads strips only)
  kSubformat,         // Deflate: the directory reader's ErrorCode 5, LastError 4
  kBigTiff,           // ErrorCode 4, LastError 4
  // LZW or Deflate of a layout (or tiles) the baseline has no picture for:
  // the refusal of either.
  kLzwOrImageType,
  kSubformatOrImageType,
};

// One row of the table: a fixture's name and the refusal expected with the setting off. The
// reading tests use the name alone; the refusal matters to BaselineRefusesWithoutTheSetting.
struct ExtendedCase {
  const char *file;
  Off off;
};

const ExtendedCase kCases[] = {
    // LZW, with and without the predictor, both byte orders.
    {"cp-grey8-lzw.tif", Off::kLzw},
    {"cp-grey8-lzw2-be.tif", Off::kLzw},
    {"cp-bilevel-lzw.tif", Off::kLzw},
    {"cp-grey16-lzw2-be.tif", Off::kLzw},
    {"cp-rgb24-lzw2.tif", Off::kLzw},
    {"cp-rgb48-lzw2-be.tif", Off::kLzw},
    {"cp-rgba32-lzw2.tif", Off::kLzw},
    {"pil-rgb24-lzw.tif", Off::kLzw},
    {"pil-rgba32-lzw.tif", Off::kLzw},
    {"im-rgb24-lzw.tif", Off::kLzw},
    // The old bit-reversed LZW code stream.
    {"own-grey8-oldlzw.tif", Off::kLzw},
    {"own-rgb24-oldlzw.tif", Off::kLzw},
    // Deflate (8 and 32946), with and without the predictor.
    {"cp-grey8-white-zip.tif", Off::kSubformat},
    {"cp-grey4-zip-be.tif", Off::kSubformat},
    {"cp-palette8-zip2.tif", Off::kSubformat},
    {"cp-grey16-zip2.tif", Off::kSubformat},
    {"cp-rgb24-zip-be.tif", Off::kSubformat},
    {"cp-rgb24-zip2.tif", Off::kSubformat},
    {"cp-rgb48-zip2.tif", Off::kSubformat},
    {"cp-rgba32-zip-be.tif", Off::kSubformat},
    {"tf-rgb24-zip-pred.tif", Off::kSubformat},
    {"tf-grey16-deflate32946-be.tif", Off::kSubformat},
    {"pil-rgb24-zip.tif", Off::kSubformat},
    {"im-grey8-zip.tif", Off::kSubformat},
    // Separate planes of compressed data.
    {"cp-rgb24-separate-lzw.tif", Off::kLzw},
    {"cp-rgb48-separate-zip2-be.tif", Off::kSubformat},
    {"cp-rgba32-separate-lzw2.tif", Off::kLzw},
    {"cp-ga8-separate-zip.tif", Off::kSubformatOrImageType},
    {"tf-ga16-separate-be.tif", Off::kImageType},
    // BigTIFF.
    {"cp-grey8-big.tif", Off::kBigTiff},
    {"cp-rgb24-lzw-big-be.tif", Off::kBigTiff},
    {"cp-rgba32-tiles-zip-big.tif", Off::kBigTiff},
    {"cp-palette8-big-be.tif", Off::kBigTiff},
    {"cp-rgb24-jpeg-big.tif", Off::kBigTiff},
    // Tiles of 64 x 48 with partial tiles at the right and the bottom.
    {"cp-rgb24-tiles.tif", Off::kImageType},
    {"tf-rgb24-tiles.tif", Off::kImageType},
    {"cp-rgb24-tiles-packbits-be.tif", Off::kImageType},
    {"cp-grey8-tiles-lzw.tif", Off::kLzwOrImageType},
    {"cp-grey8-white-tiles-lzw2-be.tif", Off::kLzwOrImageType},
    {"cp-grey16-tiles-zip2.tif", Off::kSubformatOrImageType},
    {"cp-palette8-tiles-zip.tif", Off::kSubformatOrImageType},
    {"cp-rgb48-tiles-lzw2-be.tif", Off::kLzwOrImageType},
    {"cp-rgba32-tiles-lzw.tif", Off::kLzwOrImageType},
    {"cp-rgb24-tiles-separate-zip.tif", Off::kSubformatOrImageType},
    {"cp-rgb24-tiles-jpeg.tif", Off::kImageType},
    {"cp-rgb24-tiles-jpeg-rgb.tif", Off::kImageType},
    {"cp-grey8-tiles-jpeg.tif", Off::kImageType},
    {"cp-bilevel-tiles.tif", Off::kImageType},
    {"cp-bilevel-tiles-packbits.tif", Off::kImageType},
    {"cp-bilevel-tiles-g4.tif", Off::kImageType},
    {"cp-bilevel-noise-tile-g4.tif", Off::kImageType},
    {"cp-bilevel-tiles-g3-be.tif", Off::kImageType},
    {"im-rgb24-tiles-zip.tif", Off::kSubformatOrImageType},
    // 8-bit CMYK as B, G, R.
    {"tf-cmyk8.tif", Off::kImageType},
    {"cp-cmyk8-zip-be.tif", Off::kSubformatOrImageType},
    {"im-cmyk8-lzw.tif", Off::kLzwOrImageType},
    // Grey with an extra sample, the extra sample dropped.
    {"tf-ga8.tif", Off::kImageType},
    {"tf-ga16-be.tif", Off::kImageType},
    {"cp-ga8-lzw2.tif", Off::kLzwOrImageType},
    {"cp-ga16-zip2-le.tif", Off::kSubformatOrImageType},
    {"im-ga8-lzw.tif", Off::kLzwOrImageType},
    {"im-ga16-zip.tif", Off::kSubformatOrImageType},
    // Subsampled YCbCr.
    {"own-ycbcr11.tif", Off::kImageType},
    {"own-ycbcr22.tif", Off::kImageType},
    {"own-ycbcr42.tif", Off::kImageType},
    {"own-ycbcr44.tif", Off::kImageType},
    {"lt-ycbcr22-lzw.tif", Off::kLzwOrImageType},
    {"lt-ycbcr42-lzw-be.tif", Off::kLzwOrImageType},
    {"lt-ycbcr11-zip.tif", Off::kSubformatOrImageType},
    {"lt-ycbcr44-zip-be.tif", Off::kSubformatOrImageType},
    // JPEG of RGB.
    {"cp-rgb24-jpeg-rgb.tif", Off::kImageType},
    {"cp-rgb24-jpeg-rgb-separate.tif", Off::kImageType},
    {"pil-rgb24-jpeg.tif", Off::kImageType},
    {"im-rgb24-jpeg.tif", Off::kImageType},
    // ... whose datastreams carry JFIF markers, which would make them YCbCr.
    {"own-rgb24-jpeg-rgb-jfif.tif", Off::kImageType},
    {"own-rgb24-tiles-jpeg-rgb-jfif.tif", Off::kImageType},
    // JPEG tiles with bytes before a marker: libjpeg warns, the tile is whole.
    {"own-rgb24-tiles-jpeg-junk-before-eoi.tif", Off::kImageType},
    // Grey JPEG strips that say they are planar: one plane is chunky data.
    {"cp-grey8-jpeg-separate.tif", Off::kImageType},
    // ZSTD, with and without the predictor, strips, planes, tiles, BigTIFF.
    {"cp-grey8-zstd.tif", Off::kSubformat},
    {"cp-bilevel-zstd-be.tif", Off::kSubformat},
    {"cp-palette8-zstd2.tif", Off::kSubformat},
    {"cp-grey16-zstd2-be.tif", Off::kSubformat},
    {"cp-rgb24-zstd2.tif", Off::kSubformat},
    {"cp-rgb48-zstd2-be.tif", Off::kSubformat},
    {"cp-rgba32-zstd.tif", Off::kSubformat},
    {"cp-ga8-zstd2.tif", Off::kSubformatOrImageType},
    {"cp-rgb24-separate-zstd2.tif", Off::kSubformat},
    {"cp-grey8-tiles-zstd2.tif", Off::kSubformatOrImageType},
    {"cp-rgba32-tiles-zstd-be.tif", Off::kSubformatOrImageType},
    {"cp-rgb24-zstd-big.tif", Off::kBigTiff},
    // LZMA.
    {"cp-grey8-lzma2-be.tif", Off::kSubformat},
    {"cp-grey16-lzma.tif", Off::kSubformat},
    {"cp-rgb24-lzma-be.tif", Off::kSubformat},
    {"cp-rgb48-lzma2.tif", Off::kSubformat},
    {"cp-rgba32-lzma2-be.tif", Off::kSubformat},
    {"cp-cmyk8-lzma.tif", Off::kSubformatOrImageType},
    {"cp-rgba32-separate-lzma.tif", Off::kSubformat},
    {"cp-rgb24-tiles-lzma2.tif", Off::kSubformatOrImageType},
    {"cp-grey16-tiles-lzma-be-big.tif", Off::kBigTiff},
    // WebP, lossy and lossless, strips with a short last strip and tiles;
    // and images with other channels than the directory's samples.
    {"cp-rgb24-webp.tif", Off::kSubformat},
    {"cp-rgb24-webp-lossless-be.tif", Off::kSubformat},
    {"cp-rgba32-webp.tif", Off::kSubformat},
    {"cp-rgba32-webp-lossless.tif", Off::kSubformat},
    {"cp-rgb24-tiles-webp.tif", Off::kSubformatOrImageType},
    {"cp-rgba32-tiles-webp-lossless-big.tif", Off::kBigTiff},
    {"lt-rgb24-webp-of-rgba.tif", Off::kSubformat},
    {"lt-rgba32-webp-of-rgb.tif", Off::kSubformat},
};

// gtest accepts only letters, digits and underscores in parameter names, and fixture names hold
// dashes and a dot, so the name goes through CaseName first.
std::string NameOf(const ::testing::TestParamInfo<ExtendedCase> &info) { return CaseName(info.param.file); }

// Shared by the DIB, row stream and refusal tests: each starts with the setting on, the fixture's
// path, and libtiff's decoding of page 0 to compare with.
class ExtendedRead : public ::testing::TestWithParam<ExtendedCase> {
 protected:
  // A failed ASSERT here keeps the test body from running, so the bodies may use oracle_ without
  // checking it. Passing false for layout32 makes an RGBA oracle hold 3-byte pixels and a separate
  // alpha plane.
  void SetUp() override {
    UseExtendedRead(true);
    path_ = Fixture(GetParam().file);
    std::string why;
    ASSERT_TRUE(LibtiffDib(path_, 0, false, &oracle_, &why)) << why;
  }
  std::string path_;
  Oracle oracle_;
};

TEST_P(ExtendedRead, DibMatchesLibtiff) {
  // The same read is done into plain memory and into a memory handle, and both must give the same
  // picture as libtiff.
  for (StoreKind kind : {kKindAddress, kKindHandle}) {
    SCOPED_TRACE(kind == kKindAddress ? "memory" : "memory handle");
    ReadRequest request;
    request.kind = kind;
    // The alpha plane is requested just for RGBA files, because the oracle has one to compare with
    // only then. The page stays -1, so the header comes through ixoReadHeader.
    request.withAlpha = oracle_.rgba;
    ModuleRead read = ReadWithModule(path_, request);
    // An RGBA file must answer 3 and any other file 1. The check is fatal because the comparisons
    // below mean nothing without a header.
    ASSERT_EQ(read.header, oracle_.rgba ? 3 : 1)
        << "ErrorCode " << read.pixels.errorCode << " LastError " << read.pixels.lastError;
    EXPECT_EQ(read.info.width, oracle_.dib.width);
    EXPECT_EQ(read.info.height, oracle_.dib.height);
    // Fatal, unlike the width and height checks: rows of different pixel sizes cannot be compared
    // usefully.
    ASSERT_EQ(read.info.bitCount, oracle_.dib.bits);
    EXPECT_EQ(read.info.lineBytes, oracle_.dib.stride);
    // Checked in one direction only: a file whose rows cannot be taken straight from the strips
    // must be reported as compressed, while nothing is demanded of the others. The call takes no
    // file, so it has to follow the read it asks about.
    if (!oracle_.lineReadable) {
      EXPECT_EQ(ixoIsCompress(), 1);
    }
    ASSERT_EQ(read.pixels.result, 1) << "ErrorCode " << read.pixels.errorCode << " LastError "
                                     << read.pixels.lastError;
    ExpectSameDib(oracle_.dib, read.dib, GetParam().file);
    // The rgba flag is part of the loop condition, so files without an alpha plane make no pass at
    // all.
    for (int32_t r = 0; r < oracle_.dib.height && oracle_.rgba; ++r) {
      ASSERT_EQ(TopAlphaRow(oracle_.dib, r), TopAlphaRow(read.dib, r)) << "alpha plane row " << r;
    }
  }
}

// The row stream hands out the host's rows, top first, packed. RGBA rows
// have no packed host layout of their own and are not streamed here; nor
// are JPEG strips of YCbCr or grey, which the stream takes from no file,
// BigTIFF or classic.
class ExtendedRows : public ExtendedRead {};

std::vector<ExtendedCase> StreamedCases() {
  std::vector<ExtendedCase> cases;
  for (const ExtendedCase &c : kCases) {
    if (!strstr(c.file, "rgba") && !strstr(c.file, "rgb24-jpeg-big") &&
        !strstr(c.file, "grey8-jpeg")) {
      cases.push_back(c);
    }
  }
  return cases;
}

TEST_P(ExtendedRows, DecodedRowsMatchLibtiff) {
  // StreamedCases goes by file names; this catches an RGBA file whose name does not say so.
  ASSERT_FALSE(oracle_.rgba);
  // The row size is dataBytes and not stride, since streamed rows carry no padding. A 24-bit row
  // of 10 pixels, for example, has 30 data bytes in a 32-byte DIB row.
  DecodedRows decoded = DecodeWithModule(path_, oracle_.dib.dataBytes);
  ASSERT_EQ(decoded.outcome.result, 1) << "ErrorCode " << decoded.outcome.errorCode << " LastError "
                                       << decoded.outcome.lastError;
  // Must be fatal: the loop below indexes decoded.rows up to the oracle's height and would run
  // past the end if rows were short.
  ASSERT_EQ(decoded.rows.size(), (size_t)oracle_.dib.height);
  EXPECT_TRUE(decoded.indexesInOrder);
  for (int32_t r = 0; r < oracle_.dib.height; ++r) ExpectSameRow(oracle_.dib, r, decoded.rows[r], GetParam().file);
}

// Without the setting the same file gets today's refusal.
TEST_P(ExtendedRead, BaselineRefusesWithoutTheSetting) {
  // Undoes what SetUp switched on. The next ExtendedRead test switches it on again in its own
  // SetUp, so nothing has to be restored here.
  UseExtendedRead(false);
  int fd = open(path_.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  ImageInfo info = ImageInfo();
  // Known values are set first so that "unchanged" can be told from "set by this call"; without
  // this an earlier failure's code could pass for the expected one.
  ASSERT_TRUE(PoisonErrorValues());
  Outcome header = Capture(ixoReadHeader(fd, &info, 0));
  Outcome failed = header;
  // Some files get through the header and are refused at the pixels. The values are poisoned a
  // second time so that the reason checked belongs to the pixel call and not to the header call.
  if (header.result) {
    Bytes pixels(1 << 16, 0);
    PixelStore store = {(int32_t)pixels.size(), kKindAddress, (uintptr_t)pixels.data()};
    ASSERT_TRUE(PoisonErrorValues());
    failed = Capture(ixoReadDIBImg(fd, &store, 0));
  }
  close(fd);
  ASSERT_EQ(failed.result, 0) << "read without the setting";
  // 0 and 2 are exactly what PoisonErrorValues left, so this holds only when the header call
  // failed without setting a reason.
  bool lzwAlone = header.result == 0 && failed.errorCode == 0 && failed.lastError == 2;
  bool imageType = failed.errorCode == 7 && failed.lastError == 4;
  // The values are those of the call that refused: the header call, or the pixel call if the
  // header was accepted.
  switch (GetParam().off) {
    case Off::kLzw: EXPECT_TRUE(lzwAlone) << "ErrorCode " << failed.errorCode << " LastError " << failed.lastError; break;
    case Off::kImageType: EXPECT_TRUE(imageType) << "ErrorCode " << failed.errorCode << " LastError " << failed.lastError; break;
    case Off::kLzwOrImageType:
      EXPECT_TRUE(lzwAlone || imageType) << "ErrorCode " << failed.errorCode << " LastError " << failed.lastError;
      break;
    case Off::kSubformat:
    case Off::kSubformatOrImageType:
      // An image type refusal may come from the header or the pixels, so it is accepted before the
      // stricter Deflate checks, which demand that the header itself failed. For plain kSubformat
      // the break is not taken, and 7 with 4 fails.
      if (GetParam().off == Off::kSubformatOrImageType && imageType) break;
      EXPECT_EQ(header.result, 0);
      EXPECT_EQ(failed.errorCode, 5);
      EXPECT_EQ(failed.lastError, 4);
      break;
    case Off::kBigTiff:
      EXPECT_EQ(header.result, 0);
      EXPECT_EQ(failed.errorCode, 4);
      EXPECT_EQ(failed.lastError, 4);
      break;
  }
}

INSTANTIATE_TEST_SUITE_P(Files, ExtendedRead, ::testing::ValuesIn(kCases), NameOf);
// ExtendedRows inherits SetUp but not the tests of ExtendedRead, so this runs the row stream test
// alone. ValuesIn copies the vector, which is why a temporary may be passed.
INSTANTIATE_TEST_SUITE_P(Files, ExtendedRows, ::testing::ValuesIn(StreamedCases()), NameOf);

// ---------------------------------------------------------------- RGBA

class ExtendedRgba : public ::testing::TestWithParam<const char *> {};

// With room for 4 bytes per pixel the store gets B, G, R, 255 - A.
TEST_P(ExtendedRgba, FourByteLayoutWhenTheStoreHasRoom) {
  // This suite does not derive from ExtendedRead, so each test sets the switch itself and does not
  // depend on what ran before.
  UseExtendedRead(true);
  std::string path = Fixture(GetParam());
  Oracle oracle;
  std::string why;
  ASSERT_TRUE(LibtiffDib(path, 0, true, &oracle, &why)) << why;
  for (StoreKind kind : {kKindAddress, kKindHandle}) {
    ReadRequest request;
    request.kind = kind;
    // withAlpha stays false: the fourth byte of each pixel already carries 255 - A, and the oracle
    // was built in the same layout.
    request.layout32 = true;
    ModuleRead read = ReadWithModule(path, request);
    ASSERT_EQ(read.header, 3);
    ASSERT_EQ(read.pixels.result, 1) << "ErrorCode " << read.pixels.errorCode;
    ExpectSameDib(oracle.dib, read.dib, GetParam());
  }
}

// ixoReadAlpha reads the alpha plane alone, from compressed data too.
TEST_P(ExtendedRgba, AlphaPlaneAlone) {
  UseExtendedRead(true);
  std::string path = Fixture(GetParam());
  Oracle oracle;
  std::string why;
  ASSERT_TRUE(LibtiffDib(path, 0, false, &oracle, &why)) << why;
  int fd = open(path.c_str(), O_RDONLY);
  ImageInfo info = ImageInfo();
  ASSERT_EQ(ixoReadHeader(fd, &info, 0), 3);
  // The copy is made for its height and alphaStride, which TopAlphaRow needs to find the rows.
  Dib plane = oracle.dib;
  // Overwriting the copied alpha keeps the oracle's own values from passing as the module's
  // result. The 8 extra bytes make room for the offset given to ixoReadAlpha, so the plane starts
  // at byte 8 of the store.
  plane.alpha.assign(plane.alpha.size() + 8, 0x5A);
  PixelStore store = {(int32_t)plane.alpha.size(), kKindAddress, (uintptr_t)plane.alpha.data()};
  Outcome outcome = Capture(ixoReadAlpha(fd, &store, 8));
  close(fd);
  ASSERT_EQ(outcome.result, 1) << "ErrorCode " << outcome.errorCode << " LastError " << outcome.lastError;
  // With the 8 offset bytes gone the plane starts at index 0 again, where TopAlphaRow expects it.
  plane.alpha.erase(plane.alpha.begin(), plane.alpha.begin() + 8);
  for (int32_t r = 0; r < oracle.dib.height; ++r) {
    ASSERT_EQ(TopAlphaRow(oracle.dib, r), TopAlphaRow(plane, r)) << "alpha plane row " << r;
  }
}

INSTANTIATE_TEST_SUITE_P(Files, ExtendedRgba,
                         ::testing::Values("cp-rgba32-lzw2.tif", "pil-rgba32-lzw.tif", "cp-rgba32-zip-be.tif",
                                           "cp-rgba32-separate-lzw2.tif", "cp-rgba32-tiles-lzw.tif",
                                           "cp-rgba32-tiles-zip-big.tif", "cp-rgba32-zstd.tif",
                                           "cp-rgba32-tiles-zstd-be.tif", "cp-rgba32-separate-lzma.tif",
                                           "cp-rgba32-webp.tif", "cp-rgba32-tiles-webp-lossless-big.tif"),
                         [](const ::testing::TestParamInfo<const char *> &info) { return CaseName(info.param); });

// Without the setting the alpha reader keeps refusing LZW as it always has.
TEST(ExtendedRgbaBaseline, AlphaOfLzwRefused) {
  UseExtendedRead(false);
  int fd = open(Fixture("cp-rgba32-lzw2.tif").c_str(), O_RDONLY);
  ImageInfo info = ImageInfo();
  // ixoReadHeaderExt accepts this LZW file even with the setting off, so the refusal tested below
  // comes from ixoReadAlpha itself.
  ASSERT_EQ(ixoReadHeaderExt(fd, &info, 0, 0), 1);
  Bytes plane(4096, 0x5A);
  PixelStore store = {(int32_t)plane.size(), kKindAddress, (uintptr_t)plane.data()};
  ASSERT_TRUE(PoisonErrorValues());
  EXPECT_EQ(ixoReadAlpha(fd, &store, 0), 0);
  EXPECT_EQ(ixoGetError(), 5);
  // A refused read must not have written anything: the whole buffer still holds its filler.
  EXPECT_EQ(plane, Bytes(4096, 0x5A));
  close(fd);
}

// ---------------------------------------------------------------- pages

void ExpectPageMatches(const std::string &file, int page) {
  // Compares one page, counted from 0, in both store kinds. It expects header result 1 and so does
  // not suit RGBA pages. A failed ASSERT leaves this helper only; the caller goes on to its next
  // page.
  std::string path = Fixture(file);
  Oracle oracle;
  std::string why;
  ASSERT_TRUE(LibtiffDib(path, page, false, &oracle, &why)) << why;
  for (StoreKind kind : {kKindAddress, kKindHandle}) {
    ReadRequest request;
    request.kind = kind;
    request.page = page;
    ModuleRead read = ReadWithModule(path, request);
    ASSERT_EQ(read.header, 1) << file << " page " << page << ": ErrorCode " << read.pixels.errorCode;
    ASSERT_EQ(read.info.bitCount, oracle.dib.bits);
    ASSERT_EQ(read.pixels.result, 1) << file << " page " << page << ": ErrorCode " << read.pixels.errorCode;
    ExpectSameDib(oracle.dib, read.dib, file + " page " + std::to_string(page));
  }
}

TEST(ExtendedPages, LzwPageThenTiledPage) {
  UseExtendedRead(true);
  int fd = open(Fixture("cp-pages-lzw-tiles.tif").c_str(), O_RDONLY);
  EXPECT_EQ(ixoGetImgCount(fd), 2);
  close(fd);
  // The later page is read first, so reading page 0 afterwards shows that a page does not depend
  // on the one read before it.
  ExpectPageMatches("cp-pages-lzw-tiles.tif", 1);
  ExpectPageMatches("cp-pages-lzw-tiles.tif", 0);
}

TEST(ExtendedPages, ZstdWebpTilesAndLzmaPages) {
  UseExtendedRead(true);
  int fd = open(Fixture("cp-pages-zstd-webp-lzma.tif").c_str(), O_RDONLY);
  EXPECT_EQ(ixoGetImgCount(fd), 3);
  close(fd);
  for (int page : {2, 0, 1}) ExpectPageMatches("cp-pages-zstd-webp-lzma.tif", page);
}

TEST(ExtendedPages, BigTiffCountsAndReadsEveryPage) {
  UseExtendedRead(true);
  int fd = open(Fixture("cp-pages3-big.tif").c_str(), O_RDONLY);
  EXPECT_EQ(ixoGetImgCount(fd), 3);
  close(fd);
  // Directories are chained forwards only, so going from page 2 down to 0 makes the module find
  // each page anew instead of stepping on from the last.
  for (int page : {2, 1, 0}) ExpectPageMatches("cp-pages3-big.tif", page);
}

// A ColorMap whose values lie at an 8-byte position is the file's own.
TEST(ExtendedPages, BigTiffPaletteIsTheColorMap) {
  UseExtendedRead(true);
  std::vector<PALETTEENTRY> colours[2];
  const char *files[2] = {"tf-palette8.tif", "cp-palette8-big-be.tif"};
  for (int i = 0; i < 2; ++i) {
    int fd = open(Fixture(files[i]).c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    HPALETTE palette = ixoReadPalette(fd);
    close(fd);
    ASSERT_NE(palette, nullptr) << files[i];
    // Called with no buffer, GetPaletteEntries returns the number of entries; the second call then
    // fills the vector sized from it.
    colours[i].resize(GetPaletteEntries(palette, 0, 0, nullptr));
    GetPaletteEntries(palette, 0, (UINT)colours[i].size(), colours[i].data());
    // The palette belongs to the caller, and it can go now because the entries have been copied.
    DeleteObject(palette);
  }
  ASSERT_EQ(colours[0].size(), colours[1].size());
  // Two empty palettes would be equal in size and the loop would compare nothing, so emptiness has
  // to fail here.
  ASSERT_FALSE(colours[0].empty());
  for (size_t k = 0; k < colours[0].size(); ++k) {
    EXPECT_EQ(colours[0][k].peRed, colours[1][k].peRed) << k;
    EXPECT_EQ(colours[0][k].peGreen, colours[1][k].peGreen) << k;
    EXPECT_EQ(colours[0][k].peBlue, colours[1][k].peBlue) << k;
  }
}

// The saver writes classic directories: appending one to a BigTIFF's chain
// is refused and leaves the file as it was, whether extended reading counts
// its pages or the baseline refuses them.
class BigTiffAppend : public ::testing::TestWithParam<bool> {};

TEST_P(BigTiffAppend, IsRefusedAndTheFileStays) {
  UseExtendedRead(GetParam());
  // Works on a copy because the fixture folder is made once and shared by the other tests of the
  // program.
  std::string copy = Fixture("cp-pages3-big.tif") + ".append";
  ASSERT_EQ(system(("cp " + Fixture("cp-pages3-big.tif") + " " + copy).c_str()), 0);
  int fd = open(copy.c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  off_t before = lseek(fd, 0, SEEK_END);
  ImageInfo info = ImageInfo();
  // A consistent small picture, 4 pixels of 8 bits making 4 bytes per line, so that the header's
  // own numbers give no cause for refusal.
  info.type = kImageGrey8;
  info.width = 4;
  info.height = 2;
  info.bitCount = 8;
  info.lineBytes = 4;
  ASSERT_TRUE(PoisonErrorValues());
  EXPECT_EQ(ixoSaveHeaderM(fd, &info, 0, 0), 0);
  // ErrorCode was poisoned to 0, so a nonzero value shows that this call gave a reason.
  EXPECT_NE(ixoGetError(), 0);
  EXPECT_EQ(lseek(fd, 0, SEEK_END), before);
  close(fd);
  // The length check above would miss bytes overwritten in place, such as a changed link between
  // directories; cmp compares the contents and exits with 0 only when they are the same.
  std::string same = "cmp -s " + Fixture("cp-pages3-big.tif") + " " + copy;
  EXPECT_EQ(system(same.c_str()), 0);
  unlink(copy.c_str());
}

INSTANTIATE_TEST_SUITE_P(Settings, BigTiffAppend, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool> &info) {
                           return std::string(info.param ? "extended" : "baseline");
                         });

TEST(ExtendedPagesBaseline, RefusedWithAReason) {
  UseExtendedRead(false);
  int fd = open(Fixture("cp-pages-lzw-tiles.tif").c_str(), O_RDONLY);
  ImageInfo info = ImageInfo();
  ASSERT_TRUE(PoisonErrorValues());
  // Page 1 is the tiled one and page 0 the LZW one, matching the order in
  // ExtendedPages.LzwPageThenTiledPage.
  Outcome tiled = Capture(ixoReadHeaderM(fd, &info, 0, 1));
  EXPECT_EQ(tiled.result, 0);
  // Deflate tiles: refused for the one or the other.
  EXPECT_TRUE(tiled.errorCode == 5 || tiled.errorCode == 7) << "ErrorCode " << tiled.errorCode;
  EXPECT_EQ(tiled.lastError, 4);
  // Only ixoReadHeader keeps its silent LZW refusal.
  ASSERT_TRUE(PoisonErrorValues());
  Outcome lzw = Capture(ixoReadHeaderM(fd, &info, 0, 0));
  EXPECT_EQ(lzw.result, 0);
  EXPECT_NE(lzw.errorCode, 0);
  EXPECT_EQ(lzw.lastError, 4);
  close(fd);

  fd = open(Fixture("cp-pages3-big.tif").c_str(), O_RDONLY);
  ASSERT_TRUE(PoisonErrorValues());
  // With the setting off a BigTIFF gives a count of 0 along with an error, so the error values
  // tell the refusal apart from a mere zero.
  Outcome count = Capture(ixoGetImgCount(fd));
  EXPECT_EQ(count.result, 0);
  EXPECT_EQ(count.errorCode, 4);
  EXPECT_EQ(count.lastError, 4);
  close(fd);
}

// ---------------------------------------------------------------- the switch

struct SwitchCase {
  const char *name;
  const char *text;
  // Whether the settings text is expected to turn extended reading on.
  bool on;
};

class ExtendedSwitch : public ::testing::TestWithParam<SwitchCase> {};

// An LZW file serves as the probe: ixoReadHeader returns 1 for it with extended reading on and 0
// with it off, so the header result alone shows how the settings text was understood.
TEST_P(ExtendedSwitch, OnlyOneInTheModulesSection) {
  UseSettingsText(GetParam().text);
  int fd = open(Fixture("cp-grey8-lzw.tif").c_str(), O_RDONLY);
  ImageInfo info = ImageInfo();
  EXPECT_EQ(ixoReadHeader(fd, &info, 0), GetParam().on ? 1 : 0);
  close(fd);
}

// Section and key match in any letter case, but the value must be 1: 2 and "yes" leave the setting
// off, as does the right key in another section.
INSTANTIATE_TEST_SUITE_P(
    Settings, ExtendedSwitch,
    ::testing::Values(SwitchCase{"one", "[TIFF]\r\nExtendedRead=1\r\n", true},
                      SwitchCase{"one_any_case", "[tiff]\r\nextendedread=1\r\n", true},
                      SwitchCase{"absent", "[TIFF]\r\nCompressType=2\r\n", false},
                      SwitchCase{"zero", "[TIFF]\r\nExtendedRead=0\r\n", false},
                      SwitchCase{"two", "[TIFF]\r\nExtendedRead=2\r\n", false},
                      SwitchCase{"words", "[TIFF]\r\nExtendedRead=yes\r\n", false},
                      SwitchCase{"other_section", "[JPEG]\r\nExtendedRead=1\r\n", false}),
    [](const ::testing::TestParamInfo<SwitchCase> &info) { return std::string(info.param.name); });

}  // namespace
