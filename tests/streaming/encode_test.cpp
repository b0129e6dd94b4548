// The streaming encoder: rows pulled from a row function, written as a whole
// file that libtiff and Pillow read back; the refusals, the write failures
// and the closing of the host's file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <tiffio.h>

#include "options/settings.h"
#include "stream_support.h"

namespace {

// Set once by EncodeEnvironment before the first test runs. Tests that need fax coding check it
// and skip, or pass over their fax cases, while it is false.
bool ccittReady = false;

class EncodeEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { ccittReady = BindCcittForTest(); }
};
// Registered during static initialisation, so no main of our own is needed. GoogleTest takes
// ownership of the object, which must therefore not be deleted here.
const ::testing::Environment *const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new EncodeEnvironment);

// Rows are packed to whole bytes without four-byte alignment: 45 pixels of 1 bit take (45 + 7) / 8
// = 6 bytes, 45 of 24 bits take 135. The product is 64 bits wide so that a large width cannot
// overflow it.
int32_t PackedBytes(int32_t width, int32_t bitCount) {
  return (int32_t)(((int64_t)width * bitCount + 7) / 8);
}

// The rows the file should hold for rows the host gave: RGB instead of BGR,
// and for fax coding (stored WhiteIsZero) every bit inverted.
std::vector<uint8_t> FileRows(const std::vector<uint8_t> &host, int32_t bitCount,
                              uint16_t photometric) {
  std::vector<uint8_t> rows = host;
  if (bitCount == 24) {
    // The loop may ignore row boundaries because a 24-bit row is a whole number of three-byte
    // pixels with no padding.
    for (size_t i = 0; i + 2 < rows.size(); i += 3) std::swap(rows[i], rows[i + 2]);
  }
  if (photometric == PHOTOMETRIC_MINISWHITE) {
    // This flips the unused bits at the end of a row too, so callers run ClearPadBits on both
    // sides before comparing.
    for (uint8_t &byte : rows) byte = (uint8_t)~byte;
  }
  return rows;
}

// Pillow's pixels of the file: mode "1" packed with 1 as white, "L" bytes,
// "RGB" triples.
std::vector<uint8_t> PillowBytes(const TempDir &dir, const std::string &path, std::string *mode) {
  // The three helper files have fixed names inside dir, so a second call with the same dir
  // overwrites the first one's output.
  std::string out = dir.File("pillow.raw");
  std::string modeFile = dir.File("pillow.mode");
  std::string script =
      "import sys\nfrom PIL import Image\nim = Image.open(sys.argv[1])\n"
      "open(sys.argv[2], 'wb').write(im.tobytes())\nopen(sys.argv[3], 'w').write(im.mode)\n";
  std::string scriptPath = dir.File("pillow.py");
  WriteFileBytes(scriptPath, std::vector<uint8_t>(script.begin(), script.end()));
  // An empty result means the script failed, and mode is then left as it was. The quotes keep
  // spaces in the paths together, but a path must not contain a single quote itself.
  if (RunCommand("/usr/bin/python3 '" + scriptPath + "' '" + path + "' '" + out + "' '" +
                 modeFile + "'") != 0) {
    return {};
  }
  std::vector<uint8_t> name = ReadFileBytes(modeFile);
  mode->assign(name.begin(), name.end());
  return ReadFileBytes(out);
}

// bitCount and subformat go into the encoder; compression and photometric are the tag values
// expected in the file it writes.
struct EncodeCase {
  int32_t bitCount;
  int32_t subformat;
  uint16_t compression;
  uint16_t photometric;
};

// GoogleTest finds this overload by its name and prints the case with it instead of dumping the
// raw bytes of the struct.
void PrintTo(const EncodeCase &c, std::ostream *out) {
  *out << c.bitCount << "-bit subformat " << c.subformat;
}

// Subformats 1 and 2 share one compression tag, as do 4 and 6, so for those the tag alone does not
// tell which was asked for. Subformat 3 is absent because the encoder refuses it, which
// RefusedImagesWriteNothing checks.
const EncodeCase kCases[] = {
    {1, 0, COMPRESSION_NONE, PHOTOMETRIC_MINISBLACK},
    {1, 5, COMPRESSION_PACKBITS, PHOTOMETRIC_MINISBLACK},
    {1, 1, COMPRESSION_CCITTFAX3, PHOTOMETRIC_MINISWHITE},
    {1, 2, COMPRESSION_CCITTFAX3, PHOTOMETRIC_MINISWHITE},
    {1, 4, COMPRESSION_CCITTFAX4, PHOTOMETRIC_MINISWHITE},
    {1, 6, COMPRESSION_CCITTFAX4, PHOTOMETRIC_MINISWHITE},
    {8, 0, COMPRESSION_NONE, PHOTOMETRIC_MINISBLACK},
    {8, 5, COMPRESSION_PACKBITS, PHOTOMETRIC_MINISBLACK},
    {24, 0, COMPRESSION_NONE, PHOTOMETRIC_RGB},
    {24, 5, COMPRESSION_PACKBITS, PHOTOMETRIC_RGB},
};

bool IsFax(uint16_t compression) {
  return compression == COMPRESSION_CCITTFAX3 || compression == COMPRESSION_CCITTFAX4;
}

class EncodeReadBack : public ::testing::TestWithParam<EncodeCase> {};

TEST_P(EncodeReadBack, LibtiffAndPillowReadTheRowsTheHostGave) {
  const EncodeCase &c = GetParam();
  if (IsFax(c.compression) && !ccittReady) GTEST_SKIP() << "the CCITT library is not built";
  // A width of 45 is no multiple of 8, so 1-bit rows end in three pad bits, and the 135 bytes of a
  // 24-bit row are no multiple of four. Wrong padding or alignment therefore shows up.
  const int32_t width = 45, height = 31;
  int32_t rowBytes = PackedBytes(width, c.bitCount);
  std::vector<uint8_t> host = PatternRows(rowBytes, height, 9, c.bitCount == 1);
  TempDir dir;
  std::string path = dir.File("encoded.tif");
  Encoded encoded = EncodeRows(path, width, height, c.bitCount, c.subformat, host);
  ASSERT_EQ(encoded.result, 1) << "ErrorCode " << ErrorCode;
  EXPECT_TRUE(encoded.closed);
  EXPECT_TRUE(encoded.argumentsOk);
  // The size is asserted first so that the loop below cannot index past the end of the list.
  ASSERT_EQ(encoded.indexes.size(), (size_t)height);
  for (int32_t i = 0; i < height; ++i) ASSERT_EQ(encoded.indexes[i], i);

  LibtiffImage image = ReadWithLibtiff(path);
  ASSERT_TRUE(image.ok);
  EXPECT_EQ(image.width, (uint32_t)width);
  EXPECT_EQ(image.height, (uint32_t)height);
  EXPECT_EQ(image.bitsPerSample * image.samplesPerPixel, c.bitCount);
  EXPECT_EQ(image.compression, c.compression);
  EXPECT_EQ(image.photometric, c.photometric);
  EXPECT_FLOAT_EQ(image.xResolution, 72.0f);  // 2,835 pixels per metre
  // The strip ends the file, and its count says how long it is.
  std::vector<uint8_t> bytes = ReadFileBytes(path);
  TIFF *tif = TIFFOpen(path.c_str(), "r");
  ASSERT_TRUE(tif);
  uint64_t *offsets = nullptr;
  // The array belongs to libtiff and is valid only until TIFFClose, so it is used before the file
  // is closed.
  ASSERT_TRUE(TIFFGetField(tif, TIFFTAG_STRIPOFFSETS, &offsets));
  EXPECT_EQ(offsets[0] + image.stripByteCount, bytes.size());
  TIFFClose(tif);

  std::vector<uint8_t> want = FileRows(host, c.bitCount, c.photometric);
  ClearPadBits(want, rowBytes, width, c.bitCount);
  ClearPadBits(image.rows, rowBytes, width, c.bitCount);
  EXPECT_TRUE(image.rows == want);

  // Pillow sees the picture the host meant: 1 bits white, grey as given,
  // colour in red, green, blue order.
  std::string mode;
  std::vector<uint8_t> pillow = PillowBytes(dir, path, &mode);
  ASSERT_FALSE(pillow.empty());
  // The photometric value 1 is BlackIsZero, so FileRows only swaps red and blue here and inverts
  // nothing. Fax files need no inversion either, since Pillow already turns their WhiteIsZero rows
  // into 1 for white.
  std::vector<uint8_t> meant = c.bitCount == 24 ? FileRows(host, 24, 1) : host;
  EXPECT_EQ(mode, c.bitCount == 1 ? "1" : c.bitCount == 8 ? "L" : "RGB");
  ClearPadBits(pillow, rowBytes, width, c.bitCount);
  ClearPadBits(meant, rowBytes, width, c.bitCount);
  EXPECT_TRUE(pillow == meant);
}

INSTANTIATE_TEST_SUITE_P(Subformats, EncodeReadBack, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<EncodeCase> &info) {
                           // Test names must be unique, and they are as long as no pair of
                           // bitCount and subformat appears twice in kCases. The first case is
                           // named bits1_subformat0.
                           return "bits" + std::to_string(info.param.bitCount) + "_subformat" +
                                  std::to_string(info.param.subformat);
                         });

// Fax pages of many chunks, and images taller than a signed 16-bit row
// counter reaches: every row is pulled once, in order, and read back.
TEST(StreamEncoder, TallImagesAreWrittenWhole) {
  struct Tall {
    int32_t width, height, subformat;
    bool fax;
  };
  // Heights of 40000 and 33000 lie above 32767, the largest signed 16-bit value. The 1728 pixel
  // rows take 216 bytes each, so 1000 of them make 216,000 bytes of input.
  const Tall cases[] = {{16, 40000, 0, false}, {16, 40000, 4, true}, {1728, 1000, 4, true},
                        {1728, 1000, 1, true}, {24, 33000, 5, false}};
  for (const Tall &t : cases) {
    // Only the fax cases are passed over, so the tall uncompressed and PackBits images are still
    // checked without the library.
    if (t.fax && !ccittReady) continue;
    int32_t rowBytes = PackedBytes(t.width, 1);
    std::vector<uint8_t> host = PatternRows(rowBytes, t.height, 17, true);
    TempDir dir;
    std::string path = dir.File("tall.tif");
    Encoded encoded = EncodeRows(path, t.width, t.height, 1, t.subformat, host);
    ASSERT_EQ(encoded.result, 1) << t.width << "x" << t.height;
    ASSERT_EQ(encoded.indexes.size(), (size_t)t.height);
    for (int32_t i = 0; i < t.height; ++i) ASSERT_EQ(encoded.indexes[i], i);
    LibtiffImage image = ReadWithLibtiff(path);
    ASSERT_TRUE(image.ok) << t.width << "x" << t.height;
    // The expected rows follow the photometric value read from the file, so one comparison serves
    // both the inverted fax rows and the plain ones.
    std::vector<uint8_t> want = FileRows(host, 1, image.photometric);
    ClearPadBits(want, rowBytes, t.width, 1);
    ClearPadBits(image.rows, rowBytes, t.width, 1);
    EXPECT_TRUE(image.rows == want) << t.width << "x" << t.height << " subformat " << t.subformat;
  }
}

// The same host rows make the same picture whatever the compression.
TEST(StreamEncoder, BilevelPictureIsTheSameInEveryCompression) {
  if (!ccittReady) GTEST_SKIP() << "the CCITT library is not built";
  const int32_t width = 77, height = 20;
  std::vector<uint8_t> host = PatternRows(PackedBytes(width, 1), height, 4, true);
  TempDir dir;
  std::vector<uint32_t> reference;
  for (int32_t subformat : {0, 5, 1, 4}) {
    std::string path = dir.File("picture" + std::to_string(subformat) + ".tif");
    ASSERT_EQ(EncodeRows(path, width, height, 1, subformat, host).result, 1);
    std::vector<uint32_t> rgba = ReadRgbaWithLibtiff(path);
    ASSERT_EQ(rgba.size(), (size_t)width * height);
    // Subformat 0 comes first and becomes the reference for the other three. The size check above
    // guarantees that it is not empty. RGBA pixels carry no pad bits, so nothing has to be
    // cleared.
    if (reference.empty()) reference = rgba;
    EXPECT_TRUE(rgba == reference) << "subformat " << subformat;
  }
}

TEST(StreamEncoder, ResolutionIsRoundedToDotsPerInch) {
  // An inch is 0.0254 metres: 2835 gives 72.009, 11811 gives 299.9994 and 3937 gives 99.9998, so
  // truncating instead of rounding would yield 299 and 99. Zero stays zero.
  const std::pair<int32_t, float> cases[] = {{2835, 72}, {11811, 300}, {0, 0}, {3937, 100}};
  TempDir dir;
  std::vector<uint8_t> host(8 * 3, 0x55);
  for (const auto &c : cases) {
    std::string path = dir.File("resolution.tif");
    ASSERT_EQ(EncodeRows(path, 8, 3, 8, 0, host, c.first).result, 1);
    EXPECT_FLOAT_EQ(ReadWithLibtiff(path).xResolution, c.second) << c.first;
  }
}

TEST(StreamEncoder, RowFunctionAnswerDoesNotStopTheEncoding) {
  TempDir dir;
  std::vector<uint8_t> host = PatternRows(30, 12, 2);
  std::string path = dir.File("answer.tif");
  // The last argument is what the row function returns for each row. A nonzero answer must still
  // lead to all 12 rows being pulled and written.
  Encoded encoded = EncodeRows(path, 30, 12, 8, 5, host, 2835, 1);
  EXPECT_EQ(encoded.result, 1);
  EXPECT_EQ(encoded.indexes.size(), 12u);
  LibtiffImage image = ReadWithLibtiff(path);
  EXPECT_TRUE(image.ok && image.rows == host);
}

// Refusals write nothing, keep the host's file open and leave the module's
// settings as they were.
TEST(StreamEncoder, RefusedImagesWriteNothing) {
  struct Refused {
    const char *name;
    int32_t width, height, bitCount, subformat;
    int32_t errorCode;  // kUnchanged: the error values stay
  };
  // Stored in ErrorCode before each case, so that a refusal that leaves the error values alone can
  // be told from one that sets them.
  const int32_t kUnchanged = 12345;
  const Refused cases[] = {
      {"lzw", 10, 10, 8, 3, kUnchanged},
      {"unknown_subformat", 10, 10, 8, 7, kErrorSubformat},
      {"negative_subformat", 10, 10, 8, -1, kErrorSubformat},
      {"four_bits", 10, 10, 4, 0, kErrorImageType},
      {"thirty_two_bits", 10, 10, 32, 0, kErrorImageType},
      {"fax_of_grey", 10, 10, 8, 4, kErrorSubformat},
      {"fax_too_wide", 70000, 2, 1, 1, kErrorSubformat},
      {"too_tall", 10, 70000, 8, 0, kErrorImageType},
      {"top_down", 10, -10, 8, 0, kErrorImageType},
      {"no_width", 0, 10, 24, 5, kErrorImageType},
  };
  TempDir dir;
  // One megabyte covers the largest case, 70000 rows of 10 bytes, so even an encoder that wrongly
  // pulled rows would stay inside the buffer.
  std::vector<uint8_t> host(1 << 20, 0);
  for (const Refused &c : cases) {
    std::string path = dir.File(std::string(c.name) + ".tif");
    ErrorCode = kUnchanged;
    CompressType = 2;
    Encoded encoded = EncodeRows(path, c.width, c.height, c.bitCount, c.subformat, host);
    EXPECT_EQ(encoded.result, 0) << c.name;
    EXPECT_FALSE(encoded.closed) << c.name;
    EXPECT_TRUE(encoded.indexes.empty()) << c.name;
    EXPECT_EQ(ErrorCode, c.errorCode) << c.name;
    EXPECT_EQ(CompressType, 2) << c.name;
    // EncodeRows creates the file itself when it opens it, so the file exists here and has to be
    // empty.
    EXPECT_TRUE(ReadFileBytes(path).empty()) << c.name;
  }
  EXPECT_EQ(ixoEncodeImg(-1, nullptr, 0, nullptr, 0), 0);
}

// A file the system will not write to: the failure is reported, not a
// success, and the file stays the host's to close.
TEST(StreamEncoder, WriteFailureIsReportedAndTheFileStaysOpen) {
  TempDir dir;
  std::string path = dir.File("readonly.tif");
  // Opening with O_RDONLY does not create a file, so it has to exist before EncodeRows is called.
  WriteFileBytes(path, {});
  for (int32_t subformat : {0, 5, 4}) {
    if (subformat == 4 && !ccittReady) continue;
    LastError = 0;
    std::vector<uint8_t> host = PatternRows(8, 40, 1, true);
    // A read-only descriptor makes every write fail whatever the user's rights, whereas file
    // permissions would not stop root.
    Encoded encoded = EncodeRows(path, 64, 40, 1, subformat, host, 2835, 0, O_RDONLY);
    EXPECT_EQ(encoded.result, 0) << subformat;
    EXPECT_FALSE(encoded.closed) << subformat;
    EXPECT_EQ(ErrorCode, kErrorWrite) << subformat;
    EXPECT_EQ(LastError, kLastErrorWrite) << subformat;
  }
}

}  // namespace
