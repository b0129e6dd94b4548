// Line-by-line reading and the alpha plane on its own.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <vector>

#include "reader/lines.h"
#include "reading_support.h"
#include "ridoru32.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A file opened and its header read, closed at the end of the test.
class OpenImage {
 public:
  // The header result is stored, not asserted, so a test can expect its own value, such as 1 for
  // grey or 3 for RGBA. The reading calls then work on the same descriptor, relying on the state
  // that this header read set up.
  explicit OpenImage(const std::string &path) {
    fd_ = open(path.c_str(), O_RDONLY);
    header_ = ixoReadHeader(fd_, &info_, 0);
  }
  ~OpenImage() { close(fd_); }
  int fd() const { return fd_; }
  int32_t header() const { return header_; }
  const ImageInfo &info() const { return info_; }

 private:
  int fd_;
  int32_t header_;
  ImageInfo info_ = ImageInfo();
};

// Reads the line at the current position and moves on by one line. The export is given no buffer
// length, so bytes must cover a whole line of the image. The buffer starts as zeros, which makes
// bytes that were not delivered predictable.
Bytes ReadLine(const OpenImage &image, int32_t bytes, int32_t *result) {
  Bytes line((size_t)bytes, 0);
  *result = ixoReadCurDIBImgLine(image.fd(), line.data());
  return line;
}

// Every line of the image, one strip after another with a skip of 0 at each
// strip start, equals the oracle's row.
TEST(LineReading, LinesEqualTheOracleRows) {
  for (const char *name : {"tf-rgb24.tif", "tf-grey16-be.tif", "tf-rgb48.tif", "tf-grey8-white.tif",
                           "own-short5-be.tif", "own-bilevel.tif"}) {
    Dib expected;
    std::string why;
    ASSERT_TRUE(OracleDib(Fixture(name), false, &expected, &why)) << why;
    OpenImage image(Fixture(name));
    ASSERT_NE(image.header(), 0) << name;
    EXPECT_EQ(ixoIsCompress(), 0);
    // A skip of 0 leaves the line number as it is but puts the file at that line's data, which is
    // needed before the first read.
    ASSERT_EQ(ixoSkipDIBImgLine(image.fd(), 0), 1);
    for (int32_t r = 0; r < expected.height; ++r) {
      if (r > 0) {
        ASSERT_EQ(ixoSkipDIBImgLine(image.fd(), 0), 1);  // also mid-strip: a no-op move
      }
      int32_t result = 0;
      Bytes line = ReadLine(image, expected.dataBytes, &result);
      ASSERT_EQ(result, 1) << name << " line " << r;
      ASSERT_EQ(line, TopRow(expected, r)) << name << " line " << r;
    }
  }
}

// The file holds four samples per pixel, but a line delivers only the three colour bytes, so the
// buffer is sized by the oracle's dataBytes and not by the file's row length.
TEST(LineReading, RgbaLinesAreBgrWithoutAlpha) {
  Dib expected;
  std::string why;
  ASSERT_TRUE(OracleDib(Fixture("tf-rgba32.tif"), false, &expected, &why)) << why;
  OpenImage image(Fixture("tf-rgba32.tif"));
  ASSERT_EQ(image.header(), 3);
  ASSERT_EQ(ixoSkipDIBImgLine(image.fd(), 0), 1);
  for (int32_t r = 0; r < expected.height; ++r) {
    int32_t result = 0;
    Bytes line = ReadLine(image, expected.dataBytes, &result);
    ASSERT_EQ(result, 1);
    ASSERT_EQ(line, TopRow(expected, r)) << "line " << r;
  }
}

// Grey rows that tell their index: every byte of row r is r.
std::string RowsFile(int32_t height, uint32_t rowsPerStrip) {
  // The row number must fit a byte to be told apart, so heights stay below 256. With 100 rows and
  // 16 per strip there are seven strips, the last holding 4 rows. Each call overwrites the same
  // scratch file, so an image must be finished with before the next one is built.
  TiffLayout layout;
  layout.width = 4;
  layout.height = height;
  layout.rowsPerStrip = rowsPerStrip;
  std::vector<Bytes> strips;
  for (int32_t top = 0; top < height; top += (int32_t)rowsPerStrip) {
    Bytes strip;
    for (int32_t r = top; r < height && r < top + (int32_t)rowsPerStrip; ++r) {
      for (int32_t x = 0; x < 4; ++x) strip.push_back((uint8_t)r);
    }
    strips.push_back(strip);
  }
  std::string path = ScratchPath("lines.tif");
  WriteWholeFile(path, BuildTiff(layout, strips));
  return path;
}

// Returns the index of the row that was read, taken from its first byte. The read itself advances
// CurrentLine, so the next skip counts from the row after the returned one.
int32_t LineIndexAfterSkip(const OpenImage &image, int32_t count) {
  EXPECT_EQ(ixoSkipDIBImgLine(image.fd(), count), 1);
  int32_t result = 0;
  Bytes line = ReadLine(image, 4, &result);
  EXPECT_EQ(result, 1);
  return line[0];
}

// The skips form one chain and cannot be reordered. After row 37 the position is 38, and 38 + 57
// gives 95; after row 99 it is 100, and 100 - 50 gives 50. The final skip starts at 51, and 51 -
// 60 would be -9, which the unsigned counter turns into a huge value.
TEST(LineReading, SkipsAcrossStripsAndClampsAtTheLastLine) {
  OpenImage image(RowsFile(100, 16));
  ASSERT_EQ(image.header(), 1);
  EXPECT_EQ(CurrentLine, 0u);
  EXPECT_EQ(LineIndexAfterSkip(image, 37), 37);  // strip 2, 5 rows in
  EXPECT_EQ(CurrentLine, 38u);
  EXPECT_EQ(LineIndexAfterSkip(image, 57), 95);
  EXPECT_EQ(LineIndexAfterSkip(image, 10), 99);  // 96 + 10 stops at the last line
  EXPECT_EQ(LineIndexAfterSkip(image, -50), 50);  // back from 100
  // Past line 0 the count wraps and stops at the last line.
  EXPECT_EQ(LineIndexAfterSkip(image, -60), 99);
}

TEST(LineReading, CompressedPlanarAndYCbCrImages) {
  {
    OpenImage image(Fixture("cp-grey8-packbits.tif"));
    // For PackBits data both the read and the skip fail, in line with what ixoIsCompress reports.
    EXPECT_EQ(ixoIsCompress(), 1);
    int32_t result = 1;
    ReadLine(image, 64, &result);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(ixoSkipDIBImgLine(image.fd(), 0), 0);
  }
  {
    OpenImage image(Fixture("tf-rgb24-planar.tif"));
    // Planar files report no compression and still refuse line access, so a zero from
    // ixoIsCompress does not by itself promise that lines can be read.
    EXPECT_EQ(ixoIsCompress(), 0);
    int32_t result = 1;
    ReadLine(image, 128, &result);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(ixoSkipDIBImgLine(image.fd(), 0), 0);
  }
  {
    // YCbCr is not offered for line reading, yet lines deliver its raw bytes.
    OpenImage image(Fixture("own-ycbcr-36.tif"));
    EXPECT_EQ(ixoIsCompress(), 1);
    ASSERT_EQ(ixoSkipDIBImgLine(image.fd(), 0), 1);
    int32_t result = 0;
    // Three bytes for each of 36 pixels, unconverted.
    Bytes line = ReadLine(image, 3 * 36, &result);
    EXPECT_EQ(result, 1);
    Bytes file = ReadWholeFile(Fixture("own-ycbcr-36.tif"));
    // Finding the line as one unbroken run in the file shows that no colour conversion or
    // reordering took place.
    EXPECT_NE(std::search(file.begin(), file.end(), line.begin(), line.end()), file.end());
  }
}

TEST(LineReading, ShortReadFailsAndStillMovesOn) {
  std::string path = RowsFile(8, 8);
  Bytes bytes = ReadWholeFile(path);
  bytes.resize(bytes.size() - 30);  // the one strip is last: 2 of its 32 bytes stay
  WriteWholeFile(path, bytes);
  OpenImage image(path);
  ASSERT_EQ(image.header(), 1);
  ASSERT_EQ(ixoSkipDIBImgLine(image.fd(), 0), 1);
  int32_t result = 1;
  Bytes line = ReadLine(image, 4, &result);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(ErrorCode, 1);
  // The position advances even though the read failed, so a caller that goes on after an error
  // gets the following line, not the same one again.
  EXPECT_EQ(CurrentLine, 1u);
  // Row 0 consists of zeros, so the two bytes still in the file and the two missing ones look
  // alike here.
  EXPECT_EQ(line, (Bytes{0, 0, 0, 0}));
}

// An RGBA image of the given width whose every sample tells its place, in
// one strip of two rows at the end of the file.
struct RgbaRows {
  std::string path;
  Bytes stored;  // both rows as the file holds them
};

RgbaRows RgbaRowsFile(int32_t width, const std::string &name) {
  TiffLayout layout;
  layout.width = width;
  layout.height = 2;
  layout.bits = 8;
  layout.samples = 4;
  layout.photometric = 2;
  layout.rowsPerStrip = 2;
  RgbaRows rows;
  rows.stored.resize((size_t)width * 8);
  for (size_t i = 0; i < rows.stored.size(); ++i) rows.stored[i] = (uint8_t)(i * 7 + i / 1021 + 1);
  rows.path = ScratchPath(name);
  WriteWholeFile(rows.path, BuildTiff(layout, {rows.stored}));
  return rows;
}

// B, G, R of each pixel of line r of the stored rows.
Bytes BgrLine(const Bytes &stored, int32_t width, int32_t r) {
  Bytes line((size_t)width * 3);
  const uint8_t *pixel = stored.data() + (size_t)r * width * 4;
  for (int32_t x = 0; x < width; ++x, pixel += 4) {
    line[3 * (size_t)x] = pixel[2];
    line[3 * (size_t)x + 1] = pixel[1];
    line[3 * (size_t)x + 2] = pixel[0];
  }
  return line;
}

// Widths around the 8- and 16-pixel rounds of the split, a photo's width,
// the widest line that the file primitives' block takes and the first one
// that needs a heap block. The host's line has exactly its 3 bytes a pixel
// (the sanitizer build catches a store past it).
class RgbaLineWidth : public ::testing::TestWithParam<int32_t> {};

TEST_P(RgbaLineWidth, LinesAreTheFilesPixelsInBgr) {
  int32_t width = GetParam();
  RgbaRows rows = RgbaRowsFile(width, "rgba-lines.tif");
  OpenImage image(rows.path);
  ASSERT_EQ(image.header(), 3);
  ASSERT_EQ(ixoSkipDIBImgLine(image.fd(), 0), 1);
  for (int32_t r = 0; r < 2; ++r) {
    int32_t result = 0;
    Bytes line = ReadLine(image, width * 3, &result);
    ASSERT_EQ(result, 1) << "line " << r;
    EXPECT_EQ(ErrorCode, 0);
    EXPECT_EQ(CurrentLine, (uint32_t)r + 1);
    ASSERT_EQ(line, BgrLine(rows.stored, width, r)) << "line " << r;
  }
  // The file is where the lines end: nothing was read ahead.
  EXPECT_EQ(lseek(image.fd(), 0, SEEK_CUR), lseek(image.fd(), 0, SEEK_END));
}

INSTANTIATE_TEST_SUITE_P(Widths, RgbaLineWidth,
                         ::testing::Values(1, 7, 11, 19, 27, 4096, 4099, 65536, 65537));

// A short RGBA line gives what was read, split as usual, and zeros where
// the file ended, not the bytes of the line before.
TEST(LineReading, ShortRgbaLineHoldsZerosPastTheEnd) {
  const int32_t width = 8;
  RgbaRows rows = RgbaRowsFile(width, "short-rgba.tif");
  Bytes bytes = ReadWholeFile(rows.path);
  bytes.resize(bytes.size() - (width * 4 - 6));  // 6 bytes of the second line stay
  WriteWholeFile(rows.path, bytes);
  OpenImage image(rows.path);
  ASSERT_EQ(image.header(), 3);
  ASSERT_EQ(ixoSkipDIBImgLine(image.fd(), 0), 1);
  int32_t result = 0;
  Bytes first = ReadLine(image, width * 3, &result);
  ASSERT_EQ(result, 1);
  EXPECT_EQ(first, BgrLine(rows.stored, width, 0));
  Bytes second = ReadLine(image, width * 3, &result);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(ErrorCode, 1);
  EXPECT_EQ(LastError, 4);
  EXPECT_EQ(CurrentLine, 2u);
  Bytes want(width * 3, 0);
  const uint8_t *read = rows.stored.data() + width * 4;  // R G B A R G
  want[0] = read[2];
  want[1] = read[1];
  want[2] = read[0];
  want[4] = read[5];
  want[5] = read[4];
  EXPECT_EQ(second, want);
}

// ---------------------------------------------------------------- alpha

// A 2 x 2 RGBA image whose alpha samples are 255, 0 and 128, 64.
std::string TinyRgba() {
  // One row per strip makes the alpha reader cross a strip boundary between the two rows.
  TiffLayout layout;
  layout.width = 2;
  layout.height = 2;
  layout.bits = 8;
  layout.samples = 4;
  layout.photometric = 2;
  layout.rowsPerStrip = 1;
  Bytes row0 = {1, 2, 3, 255, 4, 5, 6, 0};
  Bytes row1 = {7, 8, 9, 128, 10, 11, 12, 64};
  std::string path = ScratchPath("tiny-rgba.tif");
  WriteWholeFile(path, BuildTiff(layout, {row0, row1}));
  return path;
}

TEST(AlphaReading, PlaneHoldsTheComplementBottomUp) {
  OpenImage image(TinyRgba());
  ASSERT_EQ(image.header(), 3);
  // A width of 2 gives plane rows of 4 bytes: two alpha values and two pad bytes. The distinct
  // fill values show what happens to each pad byte, for instance 0x12 becomes 0xED. Alpha 128 is
  // stored as 255 - 128 = 127. The ninth byte lies outside the 8-byte store and must survive.
  Bytes plane = {0x10, 0x11, 0x12, 0x13, 0x20, 0x21, 0x22, 0x23, 0x77};
  PixelStore store = {8, kKindAddress, (uintptr_t)plane.data()};
  ASSERT_EQ(ixoReadAlpha(image.fd(), &store, 0), 1);
  // The image's second row is the plane's first; pad bytes are inverted too.
  EXPECT_EQ(plane, (Bytes{127, 191, 0xED, 0xEC, 0, 255, 0xDD, 0xDC, 0x77}));
}

TEST(AlphaReading, PlaneEqualsTheOracleAlpha) {
  for (const char *name : {"tf-rgba32.tif", "cp-rgba32-be.tif", "pil-rgba32.tif"}) {
    Dib expected;
    std::string why;
    ASSERT_TRUE(OracleDib(Fixture(name), false, &expected, &why)) << why;
    OpenImage image(Fixture(name));
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, expected.alpha.size() + 16);
    // The plane starts 16 bytes into the block, and the store's size has to include that lead.
    PixelStore store = {(int32_t)expected.alpha.size() + 16, kKindHandle, (uintptr_t)block};
    ASSERT_EQ(ixoReadAlpha(image.fd(), &store, 16), 1) << name;
    uint8_t *p = static_cast<uint8_t *>(GlobalLock(block));
    for (int32_t r = 0; r < expected.height; ++r) {
      const uint8_t *got = p + 16 + (size_t)r * expected.alphaStride;
      const uint8_t *want = expected.alpha.data() + (size_t)r * expected.alphaStride;
      // Only the first width bytes of a row are compared, because pad bytes hold the inverse of
      // the block's earlier contents and not picture data.
      ASSERT_TRUE(std::equal(want, want + expected.width, got)) << name << " plane row " << r;
    }
    // The bytes ahead of the offset must be neither written nor inverted.
    EXPECT_TRUE(std::all_of(p, p + 16, [](uint8_t b) { return b == 0; }));
    GlobalUnlock(block);
    GlobalFree(block);
  }
}

TEST(AlphaReading, RefusesWhatHasNoAlphaToRead) {
  struct Case {
    const char *file;
    int32_t lastError;
  } cases[] = {
      {"tf-rgb24.tif", 4},
      {"cp-rgba32-packbits.tif", 4},
      {"cp-rgba32-separate.tif", 4},
  };
  for (const Case &c : cases) {
    OpenImage image(Fixture(c.file));
    Bytes plane(4096, 0x5A);
    PixelStore store = {4096, kKindAddress, (uintptr_t)plane.data()};
    // Cleared so that the value checked below comes from this call and not from an earlier
    // iteration.
    LastError = 0;
    EXPECT_EQ(ixoReadAlpha(image.fd(), &store, 0), 0) << c.file;
    EXPECT_EQ(LastError, c.lastError) << c.file;
    // A refusal must come before anything is stored, so the fill pattern has to be intact.
    EXPECT_EQ(plane, Bytes(4096, 0x5A)) << c.file;
  }
  OpenImage image(Fixture("tf-rgba32.tif"));
  EXPECT_EQ(ixoReadAlpha(image.fd(), nullptr, 0), 0);
  // A plane too small for the rows is not written.
  Bytes plane(40, 0x5A);
  PixelStore small = {40, kKindAddress, (uintptr_t)plane.data()};
  EXPECT_EQ(ixoReadAlpha(image.fd(), &small, 0), 0);
  EXPECT_EQ(LastError, 1);
  EXPECT_EQ(plane, Bytes(40, 0x5A));
}

// Here LastError is 5, while the PackBits and separate-plane refusals give 4, so callers can tell
// the cases apart.
TEST(AlphaReading, LzwImageSetsItsOwnCategory) {
  std::string path = ScratchPath("lzw-rgba.tif");
  ASSERT_TRUE(RunCommand("tiffcp -c lzw " + Fixture("tf-rgba32.tif") + " " + path));
  int fd = open(path.c_str(), O_RDONLY);
  ImageInfo info = ImageInfo();
  ixoReadHeaderExt(fd, &info, 0, 0);
  Bytes plane(4096, 0);
  PixelStore store = {4096, kKindAddress, (uintptr_t)plane.data()};
  EXPECT_EQ(ixoReadAlpha(fd, &store, 0), 0);
  EXPECT_EQ(LastError, 5);
  close(fd);
}

struct AlphaProgress {
  std::vector<int32_t> currents;
};
// The callback has no context argument, so it reaches the test's log through this pointer, which
// must be set before reading starts.
AlphaProgress *alphaProgress;
// Returning 0 lets the read continue.
int32_t WINAPI RecordAlpha(int32_t, int32_t, int32_t current) {
  alphaProgress->currents.push_back(current);
  return 0;
}

TEST(AlphaReading, WidthFivePlaneAndProgressBeginAndEndOnly) {
  TiffLayout layout;
  layout.width = 5;
  layout.height = 3;
  layout.bits = 8;
  layout.samples = 4;
  layout.photometric = 2;
  layout.rowsPerStrip = 3;
  Bytes strip;
  // Pixel i has alpha i * 10, from 0 to 140, so every value fits a byte and identifies its pixel.
  for (int i = 0; i < 15; ++i) strip.insert(strip.end(), {0, 0, 0, (uint8_t)(i * 10)});
  std::string path = ScratchPath("alpha5.tif");
  WriteWholeFile(path, BuildTiff(layout, {strip}));
  OpenImage image(path);
  // Progress calls depend on the store's size, not the picture's: the image tests get none with
  // 786432 bytes and some with one byte more.
  const size_t big = 786433;
  Bytes plane(big, 0);
  PixelStore store = {(int32_t)big, kKindAddress, (uintptr_t)plane.data()};
  AlphaProgress log;
  alphaProgress = &log;
  ixoSetWaitingCallback(RecordAlpha);
  ASSERT_EQ(ixoReadAlpha(image.fd(), &store, 0), 1);
  // Three rows are reported only as the first row, 0, and the last, 2.
  EXPECT_EQ(log.currents, (std::vector<int32_t>{0, 2}));
  // Rows of 8 bytes, the image's top row last; 2 x 3 words inverted.
  for (int32_t r = 0; r < 3; ++r) {
    for (int32_t x = 0; x < 5; ++x) {
      // For r = 1 and x = 2 the alpha is 70, so byte 10 of the plane holds 185.
      EXPECT_EQ(plane[(size_t)(2 - r) * 8 + x], 255 - (r * 5 + x) * 10);
    }
    // Pad bytes began as 0 and are inverted along with the rest of their row.
    for (int32_t x = 5; x < 8; ++x) EXPECT_EQ(plane[(size_t)(2 - r) * 8 + x], 255);
  }
  // The inversion ends with the three rows of 8 bytes, however much larger the store is.
  EXPECT_EQ(plane[24], 0);
}

}  // namespace
