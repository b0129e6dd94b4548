// Reading JPEG TIFFs written by tiffcp and ImageMagick into the host's DIB,
// compared with libtiff's decoding; the checks the strip reader makes of each
// strip; progress and stop requests.
#include <string.h>
#include <sys/stat.h>

#include "reader/codecs/jpeg_strips.h"
#include "reader/directory.h"
#include "strips_fixture.h"

namespace {

// What libtiff makes of the file, laid out as the DIB the module must fill.
Bytes OracleDib(const std::string &path, uint32_t width, uint32_t height) {
  uint32_t components = 0;
  Bytes rows = DecodeWithLibtiff(path, &components);
  return rows.empty() ? rows : ToDib(rows, width, height, components);
}

struct ReadCase {
  const char *name;
  uint32_t width, height, components;
  const char *options;
};

const ReadCase kReadCases[] = {
    {"ycbcr_strips_of_16", 61, 45, 3, "-c jpeg:75 -r 16"},
    {"grey_strips_of_16", 61, 45, 1, "-c jpeg:75 -r 16"},
    {"ycbcr_one_strip", 64, 48, 3, "-c jpeg:90 -r 48"},
    {"ycbcr_odd_size", 37, 29, 3, "-c jpeg:50 -r 16"},
    {"grey_wide_one_line_per_call", 11000, 20, 1, "-c jpeg:60 -r 16"},
};

class ReadStripsTest : public StripsTest, public ::testing::WithParamInterface<ReadCase> {};

// Through the exports, as a host reads: header, then the pixels into a
// memory DIB, then into a file DIB behind a 10-byte offset.
TEST_P(ReadStripsTest, DibMatchesLibtiff) {
  const ReadCase &c = GetParam();
  std::string path = MakeTiffcpFile(c.name, c.width, c.height, c.components, c.options);
  ASSERT_FALSE(path.empty());
  Bytes oracle = OracleDib(path, c.width, c.height);
  ASSERT_FALSE(oracle.empty());

  FileHandle file = OpenRead(path);
  ImageInfo info = {};
  ASSERT_EQ(ixoReadHeader(file, &info, 0), 1) << "ErrorCode " << ErrorCode;
  EXPECT_EQ(info.bitCount, (int16_t)(8 * c.components));
  EXPECT_EQ(info.lineBytes, (int32_t)DibStride(c.width, c.components));
  Bytes dib(oracle.size(), 0xCC);
  PixelStore memory = {(int32_t)dib.size(), kStoreAddress, (uintptr_t)dib.data()};
  ASSERT_EQ(ixoReadDIBImg(file, &memory, 0), 1) << "ErrorCode " << ErrorCode;
  EXPECT_TRUE(dib == oracle) << "memory DIB differs from libtiff (padding included)";

  std::string outPath = dir_ + "/" + c.name + ".dib";
  FileHandle out = OpenWrite(outPath);
  ASSERT_EQ(ixoReadHeader(file, &info, 0), 1);
  PixelStore onDisk = {(int32_t)oracle.size(), kStoreFile, (uintptr_t)out};
  ASSERT_EQ(write(out, "0123456789", 10), 10);
  ASSERT_EQ(ixoReadDIBImg(file, &onDisk, 10), 1) << "ErrorCode " << ErrorCode;
  Bytes written = ReadWholeFile(outPath);
  ASSERT_EQ(written.size(), oracle.size() + 10);
  EXPECT_TRUE(Bytes(written.begin() + 10, written.end()) == oracle)
      << "file DIB differs from libtiff (padding included)";
}

INSTANTIATE_TEST_SUITE_P(Tiffcp, ReadStripsTest, ::testing::ValuesIn(kReadCases),
                         [](const ::testing::TestParamInfo<ReadCase> &info) {
                           return std::string(info.param.name);
                         });

TEST_F(StripsTest, CorpusQuadJpegMatchesLibtiff) {
  const char *corpus = getenv("IXO_CORPUS_DIR");
  std::string path = std::string(corpus ? corpus : "") + "/libtiffpic/quad-jpeg.tif";
  struct stat st;
  if (!corpus || stat(path.c_str(), &st) != 0) GTEST_SKIP() << "no corpus";
  Bytes oracle = OracleDib(path, 512, 384);
  FileHandle file = OpenRead(path);
  ImageInfo info = {};
  ASSERT_EQ(ixoReadHeader(file, &info, 0), 1);
  Bytes dib(oracle.size());
  PixelStore memory = {(int32_t)dib.size(), kStoreAddress, (uintptr_t)dib.data()};
  ASSERT_EQ(ixoReadDIBImg(file, &memory, 0), 1);
  EXPECT_TRUE(dib == oracle);
}

// Decodes the file's first image straight through JpegReadStrips into a
// memory DIB that starts filled with 0xCC.
int32_t ReadDirect(FileHandle file, Bytes *dib, uint32_t size) {
  if (!ReadTiffDir(file, 0, 0, 0)) return -1;
  dib->assign(size, 0xCC);
  PixelStore memory = {(int32_t)size, kStoreAddress, (uintptr_t)dib->data()};
  int32_t result = JpegReadStrips(file, &memory, 0, dib->data());
  FlushIo();
  return result;
}

TEST_F(StripsTest, RgbAndPlanarImagesAreRefusedBeforeReading) {
  Bytes pixels = TestPattern(24, 16, 3, 2);
  ASSERT_TRUE(WritePlainTiff(dir_ + "/rgb-plain.tif", pixels, 24, 16, 3));
  ASSERT_TRUE(RunTool("/usr/bin/convert " + dir_ + "/rgb-plain.tif -compress JPEG " + dir_ +
                      "/rgb-jpeg.tif"));
  ASSERT_TRUE(RunTool("tiffcp -p separate -c jpeg:75 -r 16 " + dir_ + "/rgb-plain.tif " + dir_ +
                      "/planar-jpeg.tif"));
  // Planar YCbCr is no host layout: the directory read already refuses it.
  FileHandle planar = OpenRead(dir_ + "/planar-jpeg.tif");
  EXPECT_FALSE(ReadTiffDir(planar, 0, 0, 0));
  EXPECT_EQ(ErrorCode, kErrorImageType);
  for (const char *name : {"/rgb-jpeg.tif"}) {
    FileHandle file = OpenRead(dir_ + name);
    ASSERT_TRUE(ReadTiffDir(file, 0, 0, 0)) << name;
    ErrorCode = 0;
    Bytes dib(24 * 3 * 16, 0xCC);
    PixelStore memory = {(int32_t)dib.size(), kStoreAddress, (uintptr_t)dib.data()};
    EXPECT_EQ(JpegReadStrips(file, &memory, 0, dib.data()), 0) << name;
    EXPECT_EQ(ErrorCode, kErrorImageType) << name;
    EXPECT_EQ(dib, Bytes(dib.size(), 0xCC)) << name;
  }
  EXPECT_EQ(JpegReadStrips(kInvalidFile, nullptr, 0, nullptr), 0);
}

// A file that claims fewer rows than its last strip holds: the strip must
// carry exactly the remaining rows, so the read fails without an error value
// of its own, and the export reports 16384.
TEST_F(StripsTest, LastStripWithWrongRowCountFails) {
  std::string path = MakeTiffcpFile("short", 40, 48, 3, "-c jpeg:75 -r 16");
  TiffJpegFile file = ReadTiffJpeg(path);
  ASSERT_TRUE(file.ok);
  file.height = 40;  // the third strip should hold 8 rows; it holds 16
  ASSERT_TRUE(WriteTiffJpeg(dir_ + "/short-claim.tif", file));
  FileHandle handle = OpenRead(dir_ + "/short-claim.tif");
  Bytes dib;
  ErrorCode = 0;
  EXPECT_EQ(ReadDirect(handle, &dib, DibStride(40, 3) * 40), 0);
  EXPECT_EQ(ErrorCode, 0);
  // The strips before it were stored.
  EXPECT_NE(dib[(size_t)39 * DibStride(40, 3)], 0xCC);

  ImageInfo info = {};
  ASSERT_EQ(ixoReadHeader(handle, &info, 0), 1);
  PixelStore memory = {(int32_t)dib.size(), kStoreAddress, (uintptr_t)dib.data()};
  EXPECT_EQ(ixoReadDIBImg(handle, &memory, 0), 0);
  EXPECT_EQ(ErrorCode, kErrorJpegRead);
}

// Without JPEGTables (each strip a complete datastream) the record gets no
// tables, and every strip still decodes.
TEST_F(StripsTest, StripsWithTheirOwnTablesNeedNoJpegTables) {
  std::string path = MakeTiffcpFile("own-tables", 30, 40, 3, "-c jpeg:80 -r 16");
  TiffJpegFile file = ReadTiffJpeg(path);
  ASSERT_TRUE(file.ok);
  Bytes oracle = OracleDib(path, 30, 40);
  for (Bytes &strip : file.strips) strip = JoinTablesAndImage(file.tables, strip);
  file.tables.clear();
  ASSERT_TRUE(WriteTiffJpeg(dir_ + "/own-tables-whole.tif", file));
  FileHandle handle = OpenRead(dir_ + "/own-tables-whole.tif");
  Bytes dib;
  EXPECT_EQ(ReadDirect(handle, &dib, (uint32_t)oracle.size()), 1) << "ErrorCode " << ErrorCode;
  EXPECT_EQ(JpegState.expand.flags, kJpegExpandFlags);
  EXPECT_EQ(JpegState.expand.tablesBytes, 0u);
  EXPECT_EQ(JpegState.expand.tables, nullptr);
  EXPECT_TRUE(dib == oracle);
}

int32_t stopRow;
int32_t steps;
int32_t WINAPI StopAt(int32_t, int32_t, int32_t current) {
  ++steps;
  return current == stopRow ? 1 : 0;
}

// A stop request on row 16 leaves rows 0 to 15 stored and nothing after.
TEST_F(StripsTest, StopRequestKeepsTheRowsBeforeIt) {
  std::string path = MakeTiffcpFile("stop", 20, 48, 1, "-c jpeg:75 -r 16");
  FileHandle handle = OpenRead(path);
  uint32_t stride = DibStride(20, 1);
  Bytes oracle = OracleDib(path, 20, 48);
  stopRow = 16;
  steps = 0;
  WaitingCallback = StopAt;
  ProgressOn = 1;
  Bytes dib;
  ErrorCode = 0;
  EXPECT_EQ(ReadDirect(handle, &dib, stride * 48), 0);
  EXPECT_EQ(ErrorCode, kErrorIllegalFormat);
  EXPECT_EQ(JpegAbort, 1);
  for (uint32_t r = 0; r < 48; ++r) {
    const uint8_t *row = &dib[(size_t)(47 - r) * stride];
    if (r < 16)
      EXPECT_EQ(memcmp(row, &oracle[(size_t)(47 - r) * stride], stride), 0) << "row " << r;
    else
      EXPECT_EQ(row[0], 0xCC) << "row " << r << " stored after the stop";
  }
  // Rows 0 and 8 asked to go on, row 16 stopped; the end step follows.
  EXPECT_EQ(steps, 4);
}

TEST(JpegLinesPerCall, BudgetOfTenKilobytes) {
  const struct {
    int32_t lineBytes, lines, buffer;
  } cases[] = {{1280, 8, 10240}, {1281, 7, 8967}, {10240, 1, 10240}, {10241, 1, 10241},
               {3, 8, 24},       {3000, 3, 9000}, {0, 0, 0}};
  for (const auto &c : cases) {
    int32_t buffer = -1;
    EXPECT_EQ(JpegLinesPerCall(c.lineBytes, &buffer), c.lines) << c.lineBytes;
    EXPECT_EQ(buffer, c.buffer) << c.lineBytes;
  }
}

}  // namespace
