// Writing JPEG TIFFs: what the module saves is read by libtiff and tiffcp,
// the tables are those tiffcp writes at the same quality, each strip is its
// own datastream with its slots filled, and rows go to the library in groups
// sized to the line budget.
#include <string.h>

#include <algorithm>

#include "options/settings.h"
#include "strips_fixture.h"
#include "writer/writer.h"

namespace {

// One save: name is both the test's suffix and part of its file name, so it must be unique and
// hold only letters, digits and underscores. quality goes into QFACTOR, and minPsnr is the floor
// for libtiff's decoded pixels against the pattern.
struct SaveCase {
  const char *name;
  uint32_t width, height, components;
  int quality;
  double minPsnr;
};

// The 37 x 29 colour case has row padding: 37 * 3 = 111 bytes of pixels in a stride of 112. Both
// its sides are odd, so 2 x 2 subsampling ends in half-filled chroma cells. The other widths fill
// their strides exactly.
const SaveCase kSaveCases[] = {
    {"ycbcr_q75", 64, 48, 3, 75, 28},
    {"grey_q75", 64, 48, 1, 75, 30},
    {"ycbcr_odd_size_q50", 37, 29, 3, 50, 24},
    {"grey_wide_q90", 3000, 20, 1, 90, 33},
};

class SaveJpegTest : public StripsTest, public ::testing::WithParamInterface<SaveCase> {};

// Through the exports, as a host saves: the header with CompressType 5, then
// the DIB. libtiff must read the file, and the module must read back exactly
// what libtiff decodes.
TEST_P(SaveJpegTest, LibtiffReadsWhatTheModuleSaves) {
  const SaveCase &c = GetParam();
  // SetUp left quality 75 in the settings file, so the case's own value has to be written before
  // the header is saved.
  SetQuality(c.quality);
  Bytes pattern = TestPattern(c.width, c.height, c.components, 31);
  // The padding here is 0x5A, while the comparison at the end expects zeros there, so padding
  // carried over from the source would show.
  Bytes dib = ToDib(pattern, c.width, c.height, c.components, 0x5A);
  std::string path = dir_ + "/save-" + c.name + ".tif";
  FileHandle file = OpenWrite(path);
  ImageInfo info = {};
  info.type = c.components == 3 ? kImageRgb24 : kImageGrey8;
  info.width = (int32_t)c.width;
  info.height = (int32_t)c.height;
  info.lineBytes = (int32_t)DibStride(c.width, c.components);
  info.bitCount = (int16_t)(8 * c.components);
  info.xResolution = info.yResolution = 300;
  ASSERT_EQ(ixoSaveHeader(file, &info, 0, 0), 1) << "ErrorCode " << ErrorCode;
  // The store holds only the address of dib's bytes, so dib has to stay alive and unresized until
  // the save returns.
  PixelStore memory = {(int32_t)dib.size(), kStoreAddress, (uintptr_t)dib.data()};
  ASSERT_EQ(ixoSaveDIBImg(file, &memory, 0), 1) << "ErrorCode " << ErrorCode;

  // The file is read by its path with no FlushIo in between, so the export must have put its bytes
  // into the file by the time it returns.
  TiffJpegFile saved = ReadTiffJpeg(path);
  ASSERT_TRUE(saved.ok) << "libtiff cannot open the file";
  EXPECT_EQ(saved.photometric, c.components == 3 ? 6 : 1);
  EXPECT_EQ(saved.subsamplingH, c.components == 3 ? 2 : 1);
  EXPECT_EQ(saved.subsamplingV, c.components == 3 ? 2 : 1);
  ASSERT_EQ(saved.strips.size(), 1u);
  std::string why;
  const KovLibrary *lib = LoadKovLibrary(&why);
  ASSERT_NE(lib, nullptr) << why;
  // The tables must match byte for byte, for the same photometric value and quality, so a save
  // that ignored QFACTOR would fail here even if its picture decoded well.
  EXPECT_TRUE(saved.tables == CompressTables(*lib, c.components == 3 ? 6 : 1, c.quality));
  uint32_t components = 0;
  Bytes decoded = DecodeWithLibtiff(path, &components);
  ASSERT_EQ(decoded.size(), pattern.size()) << "libtiff cannot decode the strip";
  EXPECT_GT(Psnr(pattern, decoded), c.minPsnr);
  EXPECT_TRUE(RunTool("tiffcp -c none " + path + " " + dir_ + "/save-plain.tif"));

  FileHandle back = OpenRead(path);
  ImageInfo backInfo = {};
  ASSERT_EQ(ixoReadHeader(back, &backInfo, 0), 1);
  // The 0xCC fill makes a byte the module leaves untouched fail the comparison, padding included:
  // ToDib pads with zeros by default.
  Bytes reread(dib.size(), 0xCC);
  PixelStore target = {(int32_t)reread.size(), kStoreAddress, (uintptr_t)reread.data()};
  ASSERT_EQ(ixoReadDIBImg(back, &target, 0), 1) << "ErrorCode " << ErrorCode;
  // JPEG loses detail, so the expected pixels come from libtiff's decoding of the same file and
  // not from the pattern.
  EXPECT_TRUE(reread == ToDib(decoded, c.width, c.height, c.components));
}

INSTANTIATE_TEST_SUITE_P(Dibs, SaveJpegTest, ::testing::ValuesIn(kSaveCases),
                         [](const ::testing::TestParamInfo<SaveCase> &info) {
                           return std::string(info.param.name);
                         });

// Fills the shared TiffDirInfo by hand, so that the writer can be called without saving a header
// first. rowsPerStrip must be above zero. The strip count rounds up: 21 rows at 8 per strip give
// (21 + 7) / 8 = 3. The record is cleared first, so nothing from an earlier description survives.
void DescribeImage(uint32_t width, uint32_t height, uint32_t components, int16_t rowsPerStrip) {
  TiffDirRecord &dir = TiffDirInfo;
  memset(&dir, 0, sizeof dir);
  dir.width = (int32_t)width;
  dir.height = (int32_t)height;
  dir.xResolution = dir.yResolution = 200;
  dir.bitsPerSample = 8;
  dir.samplesPerPixel = (int16_t)components;
  dir.planarConfig = 1;
  dir.photometric = components == 3 ? 6 : 1;
  dir.compression = kCompressionJpeg;
  dir.bitsPerPixel = (int16_t)(8 * components);
  dir.rowsPerStrip = rowsPerStrip;
  dir.stripCount = (int16_t)((height + rowsPerStrip - 1) / rowsPerStrip);
}

// Line counts of every compress data call, recorded on the way to the
// library.
std::vector<int> dataLines;
// Must hold the library's entry before RecordCompressData runs; WriteStripsDirect sets it just
// before it swaps the entry.
KovJpegCompressEntry realCompressData;
int32_t KOV_CALL RecordCompressData(JpegCompressParams *params) {
  // Recorded before the call is passed on, so a call that fails is counted too.
  dataLines.push_back(params->lines);
  return realCompressData(params);
}

// What one direct write left behind: offsets and counts are read back from the slot tables, while
// offsetSlot and countSlot are the file positions as JpegWriteStrips advanced them, 4 bytes per
// strip.
struct StripWrite {
  int32_t result;
  std::vector<uint32_t> offsets, counts;
  int32_t endPosition, offsetSlot, countSlot;
  Bytes file;
};

// Writes the strips of a DIB straight through JpegWriteStrips into a file
// whose first 8 x stripCount bytes are the two slot tables.
StripWrite WriteStripsDirect(FileHandle file, const std::string &path, const Bytes &dib) {
  StripWrite w = {};
  int32_t strips = TiffDirInfo.stripCount;
  // The 16 extra bytes keep the strip data apart from the tables. With 3 strips the tables take 24
  // bytes and the first strip starts at 40.
  Bytes zeros((size_t)8 * strips + 16, 0);
  WriteBytes(file, zeros.data(), (int32_t)zeros.size());
  w.offsetSlot = 0;
  w.countSlot = 4 * strips;
  PixelStore memory = {(int32_t)dib.size(), kStoreAddress, (uintptr_t)dib.data()};
  realCompressData = JpegEntries.compressData;
  // JpegEntries is shared by the whole module, so the real entry goes back right after the write;
  // otherwise later tests would go on recording.
  JpegEntries.compressData = RecordCompressData;
  dataLines.clear();
  w.result = JpegWriteStrips(file, &memory, 0, dib.data(), &w.offsetSlot, &w.countSlot);
  JpegEntries.compressData = realCompressData;
  // Taken before the flush and the read-back, so that it is the position the writer itself left.
  w.endPosition = SeekFile(file, 0, FILE_CURRENT);
  FlushIo();
  w.file = ReadWholeFile(path);
  for (int32_t s = 0; s < strips; ++s) {
    uint32_t o, n;
    // Offsets come first and byte counts after them, each 4 bytes: with 3 strips, strip 1 has its
    // offset at 4 and its count at 4 * (3 + 1) = 16.
    memcpy(&o, &w.file[4 * s], 4);
    memcpy(&n, &w.file[4 * (strips + s)], 4);
    w.offsets.push_back(o);
    w.counts.push_back(n);
  }
  return w;
}

// rowsPerStrip 8 with 3 lines per call (3,000-byte lines): groups of 3, 3
// and 2 per full strip, a last strip of the remaining rows, each strip its
// own datastream, the strips back to back.
TEST_F(StripsTest, StripsOfEightRowsInGroupsOfThree) {
  const uint32_t width = 1000, height = 21;
  DescribeImage(width, height, 3, 8);
  Bytes pattern = TestPattern(width, height, 3, 8);
  Bytes dib = ToDib(pattern, width, height, 3);
  std::string path = dir_ + "/strips8.tif";
  FileHandle file = OpenWrite(path);
  StripWrite w = WriteStripsDirect(file, path, dib);
  ASSERT_EQ(w.result, 1) << "ErrorCode " << ErrorCode;
  // 21 rows make strips of 8, 8 and 5. A group never crosses a strip's end, so the calls carry 3 +
  // 3 + 2 twice and then 3 + 2.
  EXPECT_EQ(dataLines, (std::vector<int>{3, 3, 2, 3, 3, 2, 3, 2}));
  EXPECT_EQ(w.offsetSlot, 12);
  EXPECT_EQ(w.countSlot, 24);
  EXPECT_EQ(w.endPosition, w.countSlot) << "left after the last byte-count slot";
  ASSERT_EQ(w.offsets.size(), 3u);
  EXPECT_EQ(w.offsets[0], 8u * 3 + 16);
  for (size_t s = 1; s < 3; ++s) EXPECT_EQ(w.offsets[s], w.offsets[s - 1] + w.counts[s - 1]);
  // The last strip ends the file, so nothing is written after its data.
  EXPECT_EQ(w.offsets[2] + w.counts[2], w.file.size());

  std::string why;
  const KovLibrary *lib = LoadKovLibrary(&why);
  ASSERT_NE(lib, nullptr) << why;
  // The direct write produces no TIFF directory, so the strips are wrapped in a new file with the
  // matching description and tables before libtiff can decode them.
  TiffJpegFile wrapped;
  wrapped.width = width;
  wrapped.height = height;
  wrapped.rowsPerStrip = 8;
  wrapped.samples = 3;
  wrapped.photometric = 6;
  wrapped.subsamplingH = wrapped.subsamplingV = 2;
  wrapped.tables = CompressTables(*lib, 6, 75);
  const uint32_t rows[] = {8, 8, 5};
  for (size_t s = 0; s < 3; ++s) {
    Bytes strip(w.file.begin() + w.offsets[s], w.file.begin() + w.offsets[s] + w.counts[s]);
    // Each strip is expanded with just the tables and its own bytes, so one that relied on an
    // earlier strip would fail.
    Expanded e = ExpandStrip(*lib, wrapped.tables, strip);
    EXPECT_EQ(e.result, 0) << "strip " << s;
    EXPECT_EQ(e.rows, rows[s]) << "strip " << s;
    wrapped.strips.push_back(strip);
  }
  ASSERT_TRUE(WriteTiffJpeg(dir_ + "/strips8-wrapped.tif", wrapped));
  uint32_t components = 0;
  Bytes decoded = DecodeWithLibtiff(dir_ + "/strips8-wrapped.tif", &components);
  ASSERT_EQ(decoded.size(), pattern.size());
  EXPECT_GT(Psnr(pattern, decoded), 28.0);
}

// One strip of 100 rows with 3 lines per call: 33 groups of 3 and one of 1.
TEST_F(StripsTest, OneStripFedInGroups) {
  DescribeImage(1000, 100, 3, 100);
  Bytes dib = ToDib(TestPattern(1000, 100, 3, 4), 1000, 100, 3);
  std::string path = dir_ + "/groups.tif";
  FileHandle file = OpenWrite(path);
  StripWrite w = WriteStripsDirect(file, path, dib);
  ASSERT_EQ(w.result, 1);
  std::vector<int> expected(33, 3);
  expected.push_back(1);
  EXPECT_EQ(dataLines, expected);
}

// Only the third argument, the current row, decides; a non-zero answer asks for the stop.
int32_t WINAPI StopAtEight(int32_t, int32_t, int32_t current) { return current == 8 ? 1 : 0; }

// A stop request while fetching row 8 fails the write with ErrorCode 8, and
// every slot is still filled.
TEST_F(StripsTest, StopWhileFetchingRowEight) {
  // 32 rows at 16 per strip make two strips, so row 8 lies in the first. The slots must still end
  // at 0 + 2 * 4 = 8 and 8 + 2 * 4 = 16, past the strip that was never reached.
  DescribeImage(40, 32, 1, 16);
  Bytes dib = ToDib(TestPattern(40, 32, 1, 4), 40, 32, 1);
  std::string path = dir_ + "/stop.tif";
  FileHandle file = OpenWrite(path);
  WaitingCallback = StopAtEight;
  ProgressOn = 1;
  ErrorCode = 0;
  StripWrite w = WriteStripsDirect(file, path, dib);
  EXPECT_EQ(w.result, 0);
  EXPECT_EQ(ErrorCode, kErrorIllegalFormat);
  EXPECT_EQ(w.offsetSlot, 8);
  EXPECT_EQ(w.countSlot, 16);
}

// A file DIB is read row by row from its offset.
TEST_F(StripsTest, FileDibIsTheSource) {
  DescribeImage(33, 20, 3, 20);
  Bytes pattern = TestPattern(33, 20, 3, 6);
  Bytes dib = ToDib(pattern, 33, 20, 3);
  std::string dibPath = dir_ + "/source.dib";
  // Seven lead bytes are not a multiple of the 3-byte pixel, so a writer that ignored the offset
  // would mix up the colours as well as shift the rows. Each row is 99 bytes of pixels plus one of
  // padding.
  Bytes withLead(7 + dib.size(), 0xEE);
  std::copy(dib.begin(), dib.end(), withLead.begin() + 7);
  ASSERT_TRUE(WriteWholeFile(dibPath, withLead));
  FileHandle source = OpenRead(dibPath);
  std::string path = dir_ + "/from-file.tif";
  FileHandle file = OpenWrite(path);
  Bytes zeros(24, 0);
  WriteBytes(file, zeros.data(), 24);
  int32_t offsetSlot = 0, countSlot = 4;
  // For a file store the address field carries the handle, and the call below passes a null memory
  // pointer.
  PixelStore onDisk = {(int32_t)dib.size(), kStoreFile, (uintptr_t)source};
  ASSERT_EQ(JpegWriteStrips(file, &onDisk, 7, nullptr, &offsetSlot, &countSlot), 1)
      << "ErrorCode " << ErrorCode;
  FlushIo();
  Bytes written = ReadWholeFile(path);
  uint32_t count;
  memcpy(&count, &written[4], 4);
  std::string why;
  const KovLibrary *lib = LoadKovLibrary(&why);
  ASSERT_NE(lib, nullptr) << why;
  // The single strip starts at 24, after two 4-byte slots and 16 spare bytes, and its length is
  // the count read from position 4.
  Expanded e = ExpandStrip(*lib, CompressTables(*lib, 6, 75),
                           Bytes(written.begin() + 24, written.begin() + 24 + count));
  ASSERT_EQ(e.result, 0);
  EXPECT_GT(Psnr(pattern, SwapRedBlue(e.pixels)), 26.0);
}

TEST_F(StripsTest, TablesFollowTheQualityAndSetTheSubsampling) {
  std::string why;
  const KovLibrary *lib = LoadKovLibrary(&why);
  ASSERT_NE(lib, nullptr) << why;
  for (uint32_t components : {1u, 3u}) {
    SetQuality(40);
    DescribeImage(16, 16, components, 16);
    std::string path = dir_ + "/tables.bin";
    FileHandle file = OpenWrite(path);
    // Two bytes go in first to show that the tables are written at the current position and that
    // the returned length leaves out what was there before.
    WriteBytes(file, "ab", 2);
    int32_t length = JpegWriteTables(file);
    FlushIo();
    Bytes expected = CompressTables(*lib, components == 3 ? 6 : 1, 40);
    EXPECT_EQ(length, (int32_t)expected.size());
    Bytes written = ReadWholeFile(path);
    EXPECT_TRUE(Bytes(written.begin() + 2, written.end()) == expected);
    // DescribeImage cleared both fields, so these values can only come from JpegWriteTables.
    EXPECT_EQ(TiffDirInfo.ycbcrSubsamplingH, components == 3 ? 2 : 1);
    EXPECT_EQ(TiffDirInfo.ycbcrSubsamplingV, components == 3 ? 2 : 1);
    EXPECT_EQ(JpegState.compress.word58, components == 3 ? 2 : 0);
    EXPECT_EQ(JpegState.compress.word62, components == 3 ? 112 : 48);
    EXPECT_EQ(JpegState.compress.colourModel, components == 3 ? 6 : 1);
  }
}

TEST_F(StripsTest, UnsupportedLayoutsAreRefused) {
  DescribeImage(16, 16, 3, 16);
  TiffDirInfo.planarConfig = 2;
  FileHandle file = OpenWrite(dir_ + "/refused.tif");
  ErrorCode = 0;
  EXPECT_EQ(JpegWriteTables(file), 0);
  EXPECT_EQ(ErrorCode, kErrorImageType);
  // Describing the image again restores planarConfig 1, so the next refusal has photometric 2 as
  // its only cause.
  DescribeImage(16, 16, 3, 16);
  TiffDirInfo.photometric = 2;
  ErrorCode = 0;
  int32_t a = 0, b = 4;
  Bytes dib(16 * 16 * 3);
  PixelStore memory = {(int32_t)dib.size(), kStoreAddress, (uintptr_t)dib.data()};
  EXPECT_EQ(JpegWriteStrips(file, &memory, 0, dib.data(), &a, &b), 0);
  EXPECT_EQ(ErrorCode, kErrorImageType);
  // Cleared again, so that the error value of the refusal above is not mistaken for one set by
  // this call.
  ErrorCode = 0;
  EXPECT_EQ(JpegWriteStrips(file, &memory, 0, dib.data(), nullptr, &b), 0);
  EXPECT_EQ(ErrorCode, 0) << "argument checks set no error value";
}

}  // namespace
