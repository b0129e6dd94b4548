// Appended pages and RGBA images from a colour DIB and an alpha plane, read
// back by libtiff and tifffile.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "writing_util.h"
#include "writer/writer.h"

namespace {

// Saves several pages into one file, and RGBA images built from separate colour and alpha planes,
// then checks the results through libtiff and at raw offsets. AppendPage pairs ixoSaveHeaderM,
// which links a new directory into the file or starts the file afresh, with ixoSaveImg, which
// writes that page's strip. The alpha tests pair a header call with ixoSaveImageWithAlpha, which
// takes two stores, each with its own offset. In both groups the header must come first, since the
// image call fills in the directory it made.
struct Page {
  Dib dib;
  int16_t type;
  HPALETTE palette;
};

int32_t AppendPage(int fd, const Page &page) {
  ImageInfo info = InfoOf(page.dib, page.type, page.palette);
  // A refused header ends the page here, so no pixels are written under the directory of an
  // earlier page.
  if (!ixoSaveHeaderM(fd, &info, 0, 0)) return 0;
  GlobalStore store(page.dib.bits);
  return ixoSaveImg(fd, &store.store);
}

TEST(Pages, ThreePagesChainAndReadBack) {
  TempDir dir;
  UseCompressType(dir, 2);
  HPALETTE palette = MakePalette(256, 2);
  // The pages differ in size, depth and entry count, so a value carried over from one page to the
  // next would show. The palette belongs to the test and is deleted at its end.
  std::vector<Page> pages = {{MakeDib(24, 31, 7, 1), kImageRgb24, nullptr},
                             {MakeDib(8, 17, 5, 2), kImagePalette8, palette},
                             {MakeDib(16, 9, 3, 3), kImageGrey16, nullptr}};
  std::string path = dir.File("pages.tif");
  int fd = OpenForWriting(path);
  for (const Page &page : pages) ASSERT_EQ(AppendPage(fd, page), 1) << ErrorCode;
  EXPECT_EQ(ixoGetImgCount(fd), 3);
  close(fd);

  ASSERT_EQ(LibtiffDirectoryCount(path), 3);
  for (int i = 0; i < 3; ++i) {
    LibtiffImage image = ReadWithLibtiff(path, i);
    ASSERT_TRUE(image.rowsRead) << "page " << i;
    EXPECT_EQ(image.rows, ExpectedTiffRows(pages[i].dib)) << "page " << i;
  }
  // The second directory starts where the first page's data ends and has
  // its own value area (resolutions, then its colour map) right after it.
  std::vector<uint8_t> file = ReadFileBytes(path);
  // The first directory has 14 entries, so its link is at 10 + 168 = 178.
  uint32_t second = Le32(file, 10 + 12 * 14);
  EXPECT_EQ(second, Le32(file, 90) + Le32(file, 126));
  // The fourteen usual entries and the colour map, tag 320.
  EXPECT_EQ(Le16(file, second), 15);
  // The value area follows the 2-byte count, 15 entries of 12 bytes and the 4-byte link: 2 + 180 +
  // 4 = 186 bytes after the directory's start.
  EXPECT_EQ(FindEntry(file, second, 282).value, second + 6 + 12 * 15);
  EXPECT_EQ(FindEntry(file, second, 320).value, second + 6 + 12 * 15 + 16);
  // The strip slots sit 82 and 118 bytes into any directory, as 90 and 126 do for the one at 8.
  // The colour map before the data takes 3 * 256 * 2 = 1536 bytes.
  EXPECT_EQ(Le32(file, second + 82), FindEntry(file, second, 320).value + 1536);
  uint32_t third = Le32(file, second + 2 + 12 * 15);
  EXPECT_EQ(third, Le32(file, second + 82) + Le32(file, second + 118));
  // The third page has no colour map, so its link follows 14 entries, and as the last page it
  // links to nothing.
  EXPECT_EQ(Le32(file, third + 2 + 12 * 14), 0u);
  DeleteObject(palette);
}

TEST(Pages, FirstPageMatchesSinglePageSave) {
  TempDir dir;
  UseCompressType(dir, 1);
  Dib dib = MakeDib(1, 45, 12, 4);
  std::string single = dir.File("single.tif"), paged = dir.File("paged.tif");
  ASSERT_EQ(SaveDib(single, dib, kImageBilevel).image, 1);
  int fd = OpenForWriting(paged);
  // A new file takes the same path as an append, and its one page must not differ by a byte from a
  // plain save.
  ASSERT_EQ(AppendPage(fd, {dib, kImageBilevel, nullptr}), 1);
  close(fd);
  EXPECT_EQ(ReadFileBytes(paged), ReadFileBytes(single));
}

TEST(Pages, AppendsAtAnOddPosition) {
  TempDir dir;
  UseCompressType(dir, 0);
  Dib odd = MakeDib(8, 3, 3, 5);  // 9 bytes of data: the file ends at 207
  std::string path = dir.File("odd.tif");
  int fd = OpenForWriting(path);
  ASSERT_EQ(AppendPage(fd, {odd, kImageGrey8, nullptr}), 1);
  ASSERT_EQ(AppendPage(fd, {odd, kImageGrey8, nullptr}), 1);
  close(fd);
  std::vector<uint8_t> file = ReadFileBytes(path);
  // The header part is 198 bytes and 9 data bytes follow, as the padding byte of each line is not
  // written. The next directory starts at 207 with no byte added to make it even.
  EXPECT_EQ(Le32(file, 10 + 12 * 14), 207u);
  EXPECT_EQ(Le32(file, 207 + 82), 207u + 6 + 12 * 14 + 16);
  EXPECT_EQ(ReadWithLibtiff(path, 1).rows, ExpectedTiffRows(odd));
}

// A file with no pages to count is started afresh; the count's reason for
// finding none is not the save's: a success leaves the error values as the
// host last saw them.
TEST(Pages, FileWithoutPagesStartedAfreshWithoutAFailureLeftBehind) {
  struct {
    const char *name;
    std::string bytes;
  } cases[] = {{"empty", ""},
               {"text", "not a TIFF file, just some words"},
               {"bmp header", std::string("BM\x36\x00\x00\x00\x00\x00\x00\x00", 10)},
               {"short", "I"}};
  TempDir dir;
  UseCompressType(dir, 2);
  Dib dib = MakeDib(8, 9, 4, 7);
  for (auto &c : cases) {
    // 1 stands for an earlier failure: it stays the host's to see.
    for (int32_t before : {0, 1}) {
      std::string path = dir.File("afresh.tif");
      // The file is rewritten for each round, because the previous one left a valid TIFF in it.
      std::ofstream(path, std::ios::binary | std::ios::trunc) << c.bytes;
      // Opened without truncation, so the save meets the old bytes and has to decide for itself
      // that they hold no pages.
      int fd = open(path.c_str(), O_RDWR);
      ASSERT_GE(fd, 0);
      LastError = before;
      ErrorCode = 0;
      EXPECT_EQ(AppendPage(fd, {dib, kImageGrey8, nullptr}), 1) << c.name;
      EXPECT_EQ(ixoGetError(), before) << c.name;
      EXPECT_EQ(ErrorCode, 0) << c.name;
      close(fd);
      // A count of one shows that the old bytes were replaced and not kept as a page.
      EXPECT_EQ(LibtiffDirectoryCount(path), 1) << c.name;
      EXPECT_EQ(ReadWithLibtiff(path).rows, ExpectedTiffRows(dib)) << c.name;
    }
  }
}

TEST(Pages, RefusalsLeaveTheFileAlone) {
  TempDir dir;
  Dib dib = MakeDib(24, 4, 4, 6);
  std::string path = dir.File("r.tif");
  int fd = OpenForWriting(path);
  ImageInfo info = InfoOf(dib, kImageRgb24);
  UseCompressType(dir, 6);
  EXPECT_EQ(ixoSaveHeaderM(fd, &info, 0, 0), 0);
  // Compression 6 is refused for appended pages, although ixoSaveHeader accepts it for a 24-bit
  // image.
  EXPECT_EQ(ErrorCode, 5);
  close(fd);
  EXPECT_EQ(ReadFileBytes(path).size(), 0u);
  UseCompressType(dir, 0);
  EXPECT_EQ(ixoSaveHeaderM(-1, &info, 0, 0), 0);
  EXPECT_EQ(ErrorCode, 2);

  // A big-endian file is not appended to: its link would be written in the
  // wrong order.
  std::string little = dir.File("le.tif"), big = dir.File("be.tif");
  ASSERT_EQ(SaveDib(little, dib, kImageRgb24).image, 1);
  // The -B option makes tiffcp write the copy in big-endian order.
  ASSERT_EQ(RunCommand("tiffcp -B '" + little + "' '" + big + "'"), 0);
  std::vector<uint8_t> before = ReadFileBytes(big);
  fd = open(big.c_str(), O_RDWR);
  EXPECT_EQ(ixoSaveHeaderM(fd, &info, 0, 0), 0);
  EXPECT_EQ(ErrorCode, 2);
  close(fd);
  EXPECT_EQ(ReadFileBytes(big), before);
}

BITMAPINFOHEADER BitmapHeader(int32_t width, int32_t height, int32_t bits, int32_t xPels,
                              int32_t yPels) {
  BITMAPINFOHEADER header;
  // Zeroing also sets biCompression to 0, which is BI_RGB, uncompressed.
  memset(&header, 0, sizeof header);
  header.biSize = sizeof header;
  header.biWidth = width;
  header.biHeight = height;
  header.biPlanes = 1;
  header.biBitCount = (WORD)bits;
  header.biXPelsPerMeter = xPels;
  header.biYPelsPerMeter = yPels;
  return header;
}

TEST(Alpha, ThreeByTwoPixels) {
  TempDir dir;
  UseCompressType(dir, 2);  // plays no part
  std::string path = dir.File("a.tif");
  int fd = OpenForWriting(path);
  BITMAPINFOHEADER header = BitmapHeader(3, 2, 24, 2835, 2835);
  ASSERT_EQ(ixoSaveHeaderWithAlpha(fd, &header), 1);
  // The 0xCC padding would appear among the output pixels if a line were taken as 9 bytes long
  // rather than 12.
  std::vector<uint8_t> colour(12 * 2, 0xCC);  // 9 bytes of pixels, 3 of padding a row
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) {
      colour[12 * y + 3 * x] = 1;
      colour[12 * y + 3 * x + 1] = 2;
      colour[12 * y + 3 * x + 2] = 3;
    }
  std::vector<uint8_t> alpha(4 * 2, 0);
  // The colour pixels lie behind a 40-byte header, the alpha plane behind a header and 256 colours
  // of 4 bytes: 40 + 1024 = 1064.
  const int32_t offset = 40, alphaOffset = 1064;
  GlobalStore store(colour, offset), alphaStore(alpha, alphaOffset);
  ASSERT_EQ(ixoSaveImageWithAlpha(fd, &store.store, offset, &alphaStore.store, alphaOffset), 1);
  close(fd);
  std::vector<uint8_t> file = ReadFileBytes(path);
  EXPECT_EQ(EntryTags(file, 8).back(), 338);
  EXPECT_EQ(FindEntry(file, 8, 259).value, 1u);
  EXPECT_EQ(FindEntry(file, 8, 258).value, 194u);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(Le16(file, 194 + 2 * i), 8);
  // 2835 * 0.0254 is 72.009, rounded to 72 dots per inch.
  EXPECT_EQ(Le32(file, 202), 72u) << "2835 pixels per metre";
  EXPECT_EQ(Le32(file, 90), 218u);
  EXPECT_EQ(Le32(file, 126), 24u);
  std::vector<uint8_t> pixels(file.begin() + 218, file.end());
  std::vector<uint8_t> expected;
  // Colour bytes 1, 2, 3 are blue, green, red and come out reversed; an alpha of 0 in the plane
  // becomes 255 in the file.
  for (int i = 0; i < 6; ++i) expected.insert(expected.end(), {3, 2, 1, 255});
  EXPECT_EQ(pixels, expected);
}

TEST(Alpha, PlaneComplementAndLibtiffReadBack) {
  TempDir dir;
  UseCompressType(dir, 0);
  const int32_t w = 37, h = 11;
  Dib colour = MakeDib(24, w, h, 7);
  Dib alpha = MakeDib(8, w, h, 8);
  // Row(h - 1) is the top row of the image, so these two bytes belong to the first two pixels
  // written. They must come out as 255 - 255 = 0 and 255 - 128 = 127.
  alpha.Row(h - 1)[0] = 255;
  alpha.Row(h - 1)[1] = 128;
  std::string path = dir.File("rgba.tif");
  int fd = OpenForWriting(path);
  // The header says 32 bits while the colour store holds 24-bit lines: the fourth sample comes
  // from the alpha plane.
  BITMAPINFOHEADER header = BitmapHeader(w, h, 32, 3780, 11811);
  ASSERT_EQ(ixoSaveHeaderWithAlpha(fd, &header), 1);
  GlobalStore store(colour.bits), alphaStore(alpha.bits);
  ASSERT_EQ(ixoSaveImageWithAlpha(fd, &store.store, 0, &alphaStore.store, 0), 1);
  close(fd);
  std::vector<uint8_t> file = ReadFileBytes(path);
  EXPECT_EQ(Le32(file, 202), 96u);
  EXPECT_EQ(Le32(file, 210), 300u);
  LibtiffImage image = ReadWithLibtiff(path);
  ASSERT_TRUE(image.rowsRead);
  EXPECT_EQ(image.samplesPerPixel, 4);
  ASSERT_EQ(image.rows.size(), (size_t)4 * w * h);
  EXPECT_EQ(image.rows[3], 0);
  EXPECT_EQ(image.rows[7], 127);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const uint8_t *got = image.rows.data() + 4 * ((size_t)y * w + x);
      // File row y is DIB row h - 1 - y. The two planes have different line lengths, 112 and 40
      // bytes at this width, so each is indexed through its own Dib.
      const uint8_t *bgr = colour.Row(h - 1 - y) + 3 * x;
      uint8_t a = alpha.Row(h - 1 - y)[x];
      ASSERT_TRUE(got[0] == bgr[2] && got[1] == bgr[1] && got[2] == bgr[0] && got[3] == 255 - a)
          << x << "," << y;
    }
}

// A 32-bit directory with LZW (ixoSaveHeader) and the colour and alpha
// planes: the LZW coder gets the interleaved rows too.
TEST(Alpha, PlaneWithLzw) {
  TempDir dir;
  UseCompressType(dir, 2);
  const int32_t w = 29, h = 13;
  Dib colour = MakeDib(24, w, h, 10);
  Dib alpha = MakeDib(8, w, h, 11);
  Dib rgba = MakeDib(32, w, h, 0);  // only its shape: the header's image
  std::string path = dir.File("lzwa.tif");
  int fd = OpenForWriting(path);
  // The depth of 32 bits gives the directory four samples, which the interleaved rows need; the
  // pixels of rgba are never passed on.
  ImageInfo info = InfoOf(rgba, kImageRgb24);
  ASSERT_EQ(ixoSaveHeader(fd, &info, 0, 0), 1);
  GlobalStore store(colour.bits), alphaStore(alpha.bits);
  ASSERT_EQ(ixoSaveImageWithAlpha(fd, &store.store, 0, &alphaStore.store, 0), 1) << ErrorCode;
  close(fd);
  LibtiffImage image = ReadWithLibtiff(path);
  ASSERT_TRUE(image.rowsRead);
  // 5 is the TIFF number for LZW, so the setting does count when the directory comes from
  // ixoSaveHeader.
  EXPECT_EQ(image.compression, 5);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const uint8_t *got = image.rows.data() + 4 * ((size_t)y * w + x);
      const uint8_t *bgr = colour.Row(h - 1 - y) + 3 * x;
      ASSERT_TRUE(got[0] == bgr[2] && got[1] == bgr[1] && got[2] == bgr[0] &&
                  got[3] == 255 - alpha.Row(h - 1 - y)[x])
          << x << "," << y;
    }
}

TEST(Alpha, ResolutionsAndRefusals) {
  TempDir dir;
  UseCompressType(dir, 0);
  struct {
    int32_t pelsPerMetre;
    uint32_t dpi;
  } cases[] = {{2835, 72}, {3780, 96}, {11811, 300}, {20, 1}, {1, 0}, {0, 0}};
  for (auto &c : cases) {
    std::string path = dir.File("r.tif");
    int fd = OpenForWriting(path);
    BITMAPINFOHEADER header = BitmapHeader(2, 2, 24, c.pelsPerMetre, c.pelsPerMetre);
    ASSERT_EQ(ixoSaveHeaderWithAlpha(fd, &header), 1);
    close(fd);
    std::vector<uint8_t> file = ReadFileBytes(path);
    EXPECT_EQ(Le32(file, 202), c.dpi) << c.pelsPerMetre;
  }
  int fd = OpenForWriting(dir.File("refused.tif"));
  // Just 24 and 32 bits are taken; all refusals share one descriptor, and the file must still be
  // empty at the end.
  for (int bits : {1, 4, 8, 16}) {
    BITMAPINFOHEADER header = BitmapHeader(2, 2, bits, 0, 0);
    EXPECT_EQ(ixoSaveHeaderWithAlpha(fd, &header), 0) << bits;
  }
  // A negative height marks a top-down DIB, whose rows run the other way.
  BITMAPINFOHEADER topDown = BitmapHeader(2, -2, 24, 0, 0);
  EXPECT_EQ(ixoSaveHeaderWithAlpha(fd, &topDown), 0);
  EXPECT_EQ(ixoSaveHeaderWithAlpha(fd, nullptr), 0);
  BITMAPINFOHEADER fine = BitmapHeader(2, 2, 24, 0, 0);
  EXPECT_EQ(ixoSaveHeaderWithAlpha(-1, &fine), 0);
  EXPECT_EQ(ErrorCode, 2);
  close(fd);
  EXPECT_EQ(ReadFileBytes(dir.File("refused.tif")).size(), 0u);
}

TEST(Alpha, PlaneInAFileCannotBeReached) {
  TempDir dir;
  UseCompressType(dir, 0);
  std::string path = dir.File("f.tif");
  int fd = OpenForWriting(path);
  BITMAPINFOHEADER header = BitmapHeader(4, 4, 24, 0, 0);
  ASSERT_EQ(ixoSaveHeaderWithAlpha(fd, &header), 1);
  Dib colour = MakeDib(24, 4, 4, 9);
  GlobalStore store(colour.bits);
  // The descriptor is valid and the size is right for 4 by 4 pixels, so it is the kind of store
  // that is refused.
  PixelStore alpha = {16, kStoreFile, (uintptr_t)fd};
  EXPECT_EQ(ixoSaveImageWithAlpha(fd, &store.store, 0, &alpha, 0), 0);
  EXPECT_EQ(ErrorCode, 3);
  close(fd);
  // 218 bytes are the header, the directory and its values; the refusal comes before any pixel is
  // written.
  EXPECT_EQ(ReadFileBytes(path).size(), 218u) << "no pixel data";
}

}  // namespace
