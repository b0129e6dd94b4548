// What the streaming decoder does besides decoding rows right: the images it
// refuses, the row function's answer, tall images, the base position, YCbCr.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <tiffio.h>

#include "stream_support.h"

namespace {

std::string MakeLibtiffFile(const TempDir &dir, const std::string &name, const ImageLayout &layout,
                            const std::string &tiffcp = "") {
  int32_t planes = layout.planar == 2 ? layout.samplesPerPixel : 1;
  std::vector<uint8_t> rows =
      PatternRows(LayoutRowBytes(layout), layout.height * planes, 5, layout.bitsPerSample == 1);
  std::string base = dir.File(name + "-base.tif");
  std::string out = dir.File(name + ".tif");
  if (!WriteWithLibtiff(tiffcp.empty() ? out : base, layout, rows)) return "";
  if (tiffcp.empty()) return out;
  return RunCommand("tiffcp " + tiffcp + " '" + base + "' '" + out + "'") == 0 ? out : "";
}

ImageLayout Rgb(int32_t rowsPerStrip = 0) {
  ImageLayout layout;
  layout.samplesPerPixel = 3;
  layout.photometric = 2;
  layout.rowsPerStrip = rowsPerStrip;
  return layout;
}

TEST(StreamDecoder, RefusesLzwAndJpegWithoutDeliveringRows) {
  TempDir dir;
  for (const char *options : {"-c lzw", "-c jpeg"}) {
    std::string path = MakeLibtiffFile(dir, "refused", Rgb(), options);
    ASSERT_FALSE(path.empty());
    LastError = 0;
    Decoded decoded = DecodeFile(path, 3 * 37);
    EXPECT_EQ(decoded.result, 0) << options;
    EXPECT_TRUE(decoded.indexes.empty()) << options;
    EXPECT_EQ(ErrorCode, kErrorSubformat) << options;
    EXPECT_EQ(LastError, kLastErrorFormat) << options;
  }
}

TEST(StreamDecoder, RowFunctionAnswerDoesNotStopTheDecoding) {
  // Hosts of the family declare the row function as they like; whatever it
  // returns, every row is delivered.
  TempDir dir;
  std::string path = MakeLibtiffFile(dir, "answer", Rgb(5), "-c packbits");
  ASSERT_FALSE(path.empty());
  for (int32_t answer : {1, -1, 0x7FFFFFFF}) {
    Decoded decoded = DecodeFile(path, 3 * 37, 0, answer);
    EXPECT_EQ(decoded.result, 1);
    EXPECT_EQ(decoded.indexes.size(), 23u) << answer;
  }
}

// Nothing is read, and the failure names the missing handle or function
// whatever an earlier call left in the error values.
TEST(StreamDecoder, InvalidHandleOrNoRowFunctionDoesNothing) {
  ErrorCode = 77;
  LastError = 3;
  EXPECT_EQ(ixoDecodeImg(-1, 0, 0, [](const uint8_t *, intptr_t, int32_t, int32_t) { return 0; },
                         0, 0),
            0);
  EXPECT_EQ(ErrorCode, 0);
  EXPECT_EQ(LastError, 2);
  TempDir dir;
  std::string path = MakeLibtiffFile(dir, "plain", Rgb());
  int fd = open(path.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  ErrorCode = 77;
  LastError = 3;
  EXPECT_EQ(ixoDecodeImg(fd, 0, 0, nullptr, 0, 0), 0);
  close(fd);
  EXPECT_EQ(ErrorCode, 0);
  EXPECT_EQ(LastError, 2);
}

TEST(StreamDecoder, DeliversEveryRowOfAnImageTallerThan32768Rows) {
  TempDir dir;
  ImageLayout layout;
  layout.width = 16;
  layout.height = 40000;
  layout.bitsPerSample = 1;
  layout.rowsPerStrip = 1000;
  std::string path = MakeLibtiffFile(dir, "tall", layout);
  ASSERT_FALSE(path.empty());
  LibtiffImage image = ReadWithLibtiff(path);
  Decoded decoded = DecodeFile(path, 2);
  EXPECT_EQ(decoded.result, 1);
  ASSERT_EQ(decoded.indexes.size(), 40000u);
  EXPECT_EQ(decoded.indexes.back(), 39999);
  EXPECT_TRUE(decoded.rows == HostRows(image));
}

// A base position moves the whole read: an image embedded at 1000 in a
// larger file decodes as the image on its own does.
TEST(StreamDecoder, BaseMovesTheWholeRead) {
  TempDir dir;
  bool ccitt = BindCcittForTest();
  ImageLayout fax;
  fax.width = 61;
  fax.bitsPerSample = 1;
  fax.photometric = 0;
  struct Embedded {
    std::string path;
    int32_t rowBytes;
  };
  std::vector<Embedded> files = {{MakeLibtiffFile(dir, "rgb", Rgb(4)), 3 * 37},
                                 {MakeLibtiffFile(dir, "packed", Rgb(6), "-c packbits -B"), 3 * 37}};
  if (ccitt) files.push_back({MakeLibtiffFile(dir, "fax", fax, "-c g4 -r 4"), 8});
  for (const Embedded &file : files) {
    ASSERT_FALSE(file.path.empty());
    Decoded alone = DecodeFile(file.path, file.rowBytes);
    ASSERT_EQ(alone.result, 1);
    std::vector<uint8_t> bytes(1000, 0xA5);
    std::vector<uint8_t> tiff = ReadFileBytes(file.path);
    bytes.insert(bytes.end(), tiff.begin(), tiff.end());
    bytes.insert(bytes.end(), 300, 0x5A);
    std::string embedded = file.path + ".embedded";
    WriteFileBytes(embedded, bytes);
    Decoded inside = DecodeFile(embedded, file.rowBytes, 1000);
    EXPECT_EQ(inside.result, 1) << file.path;
    EXPECT_TRUE(inside.rows == alone.rows) << file.path;
    EXPECT_EQ(inside.indexes.size(), alone.indexes.size());
  }
}

// Subsampled YCbCr arrives as B, G, R, as the image reader delivers it; the
// colour matches libtiff's conversion to within rounding.
void ExpectBgrNearLibtiff(const std::string &path) {
  std::vector<uint32_t> rgba = ReadRgbaWithLibtiff(path);
  ASSERT_FALSE(rgba.empty());
  LibtiffImage image = ReadWithLibtiff(path);
  int32_t width = (int32_t)image.width;
  Decoded decoded = DecodeFile(path, 3 * width);
  ASSERT_EQ(decoded.result, 1);
  ASSERT_EQ(decoded.indexes.size(), image.height);
  int32_t worst = 0;
  for (size_t i = 0; i < rgba.size(); ++i) {
    const uint8_t *bgr = decoded.rows.data() + 3 * i;
    int32_t want[3] = {(int32_t)TIFFGetB(rgba[i]), (int32_t)TIFFGetG(rgba[i]),
                       (int32_t)TIFFGetR(rgba[i])};
    for (int c = 0; c < 3; ++c) worst = std::max(worst, abs(bgr[c] - want[c]));
  }
  EXPECT_LE(worst, 3);
}

TEST(StreamDecoder, SubsampledYCbCrArrivesAsBgr) {
  TempDir dir;
  const int32_t width = 38, height = 9;
  std::vector<uint8_t> units;
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; x += 2) {
      units.push_back((uint8_t)(40 + 4 * x + y));
      units.push_back((uint8_t)(42 + 4 * x + y));
      units.push_back((uint8_t)(128 + 3 * x - 40));
      units.push_back((uint8_t)(200 - 6 * y));
    }
  }
  std::string path = dir.File("ycbcr.tif");
  TIFF *tif = TIFFOpen(path.c_str(), "w");
  ASSERT_TRUE(tif);
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_YCBCR);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tif, TIFFTAG_YCBCRSUBSAMPLING, 2, 1);
  TIFFSetField(tif, TIFFTAG_YCBCRPOSITIONING, YCBCRPOSITION_COSITED);
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 4);
  float reference[6] = {0, 255, 128, 255, 128, 255};
  TIFFSetField(tif, TIFFTAG_REFERENCEBLACKWHITE, reference);
  size_t rowUnits = (size_t)width * 2;
  for (int32_t strip = 0; strip * 4 < height; ++strip) {
    int32_t rows = std::min(4, height - strip * 4);
    ASSERT_GT(TIFFWriteRawStrip(tif, strip, units.data() + strip * 4 * rowUnits, rows * rowUnits),
              0);
  }
  TIFFClose(tif);
  ExpectBgrNearLibtiff(path);
}

TEST(StreamDecoder, CameraYCbCrPictureArrivesAsBgr) {
  const char *corpus = getenv("IXO_CORPUS_DIR");
  std::string path = std::string(corpus ? corpus : "") + "/libtiffpic/dscf0013.tif";
  if (!corpus || access(path.c_str(), R_OK) != 0) GTEST_SKIP() << path << " is not there";
  ExpectBgrNearLibtiff(path);
}

// Without the CCITT library a fax image is refused in order, before any of
// its rows, and a fax save writes nothing.
TEST(StreamCodecs, WithoutTheCcittLibraryFaxImagesFailInOrder) {
  TempDir dir;
  ImageLayout fax;
  fax.bitsPerSample = 1;
  fax.photometric = 0;
  std::string path = MakeLibtiffFile(dir, "fax", fax, "-c g4");
  ASSERT_FALSE(path.empty());
  CcittEntryPoints saved = CcittEntries;
  CcittEntries = CcittEntryPoints();
  Decoded decoded = DecodeFile(path, 5);
  int32_t decodeError = ErrorCode;
  std::vector<uint8_t> rows(5 * 23, 0);
  std::string out = dir.File("fax-out.tif");
  Encoded encoded = EncodeRows(out, 37, 23, 1, 4, rows);
  int32_t encodeError = ErrorCode;
  CcittEntries = saved;
  EXPECT_EQ(decoded.result, 0);
  EXPECT_TRUE(decoded.indexes.empty());
  EXPECT_EQ(decodeError, kErrorSubformat);
  EXPECT_EQ(encoded.result, 0);
  EXPECT_FALSE(encoded.closed);
  EXPECT_EQ(encodeError, kErrorCcittCompressOpen);
  EXPECT_TRUE(ReadFileBytes(out).empty());
}

// A strip the library cannot open: its Open call fails.
KovCcittEntry realExpandOpen;
int32_t opens;
int32_t KOV_CALL FailSecondOpen(CcittParams *params) {
  return ++opens == 2 ? kCcittError : realExpandOpen(params);
}

// Its rows come as white rows at their own indexes, the strips after it
// follow at theirs, and the decoding then fails with a reason.
TEST(StreamCodecs, StripThatCannotBeOpenedIsWhiteAndTheDecodingFails) {
  if (!BindCcittForTest()) GTEST_SKIP() << "the CCITT library is not built";
  TempDir dir;
  ImageLayout fax;
  fax.bitsPerSample = 1;
  fax.photometric = 0;
  std::string path = MakeLibtiffFile(dir, "fax", fax, "-c g4 -r 5");
  ASSERT_FALSE(path.empty());
  LibtiffImage image = ReadWithLibtiff(path);
  std::vector<uint8_t> expected = HostRows(image);
  realExpandOpen = CcittEntries.expandOpen;
  opens = 0;
  CcittEntries.expandOpen = FailSecondOpen;
  Decoded decoded = DecodeFile(path, 5);
  CcittEntries.expandOpen = realExpandOpen;
  EXPECT_EQ(decoded.result, 0);
  EXPECT_EQ(ErrorCode, kErrorRead);
  EXPECT_EQ(LastError, kLastErrorFormat);
  ASSERT_EQ(decoded.indexes.size(), 23u);
  for (int32_t i = 0; i < 23; ++i) EXPECT_EQ(decoded.indexes[i], i);
  // Rows 5 to 9 are the second strip's: coded white, 1 bits in a WhiteIsZero
  // image's host rows.
  for (size_t i = 5 * 5; i < 10 * 5; ++i) expected[i] = 0xFF;
  ClearPadBits(expected, 5, 37, 1);
  ClearPadBits(decoded.rows, 5, 37, 1);
  EXPECT_EQ(decoded.rows, expected);
}

// A fax strip longer than one 65,535-byte piece of input, and more rows than
// one batch of output, still decodes whole.
TEST(StreamCodecs, LongFaxStripsArriveInPieces) {
  if (!BindCcittForTest()) GTEST_SKIP() << "the CCITT library is not built";
  TempDir dir;
  ImageLayout page;
  page.width = 1728;
  page.height = 1500;
  page.bitsPerSample = 1;
  page.photometric = 0;
  for (const char *options : {"-c g4 -r 1500", "-c g3:2d -r 1500"}) {
    std::string path = MakeLibtiffFile(dir, "page", page, options);
    ASSERT_FALSE(path.empty());
    LibtiffImage image = ReadWithLibtiff(path);
    ASSERT_TRUE(image.ok);
    ASSERT_GT(image.stripByteCount, 65535u) << options;
    Decoded decoded = DecodeFile(path, 216);
    EXPECT_EQ(decoded.result, 1) << options;
    ASSERT_EQ(decoded.indexes.size(), 1500u) << options;
    EXPECT_TRUE(decoded.rows == HostRows(image)) << options;
  }
}

}  // namespace
