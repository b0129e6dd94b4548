// Datastreams the library writes: wrapped as TIFF (JPEGTables + strips) they
// are read by libtiff, each strip joined to the tables decodes with PIL to the
// same pixels, and the tables are those libtiff itself writes.
#include <gtest/gtest.h>
#include <string.h>

#include "kov_client.h"
#include "tiff_oracle.h"

namespace {

class EncodeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    lib_ = LoadKovLibrary(&why);
    ASSERT_NE(lib_, nullptr) << why;
  }
  const KovLibrary *lib_ = nullptr;
};

// One image and the settings to compress it with. A rowsPerStrip of 0 asks for a single strip, and
// minPsnr is the lowest likeness to the source that passes, so it has to fall with the quality.
struct EncodeCase {
  const char *name;
  uint16_t width, height, colourModel, quality, rowsPerStrip, linesPerCall;
  double minPsnr;
};

// Strip heights that do not divide the image are covered: 21 rows by 8 give 8, 8 and 5. Quality 0
// is a legal input that must still yield a readable file, so its likeness bound is only 8.
const EncodeCase kEncodeCases[] = {
    {"grey_one_strip", 64, 40, 1, 75, 0, 3, 30},
    {"ycbcr_one_strip", 64, 40, 6, 75, 0, 8, 28},
    {"ycbcr_strips_odd_size", 37, 29, 6, 50, 16, 3, 24},
    {"grey_strips_of_8", 30, 21, 1, 90, 8, 3, 34},
    {"ycbcr_wide_q95", 1500, 18, 6, 95, 0, 1, 32},
    {"grey_quality_0", 40, 16, 1, 0, 0, 8, 8},
};

class EncodeOracleTest : public EncodeTest, public ::testing::WithParamInterface<EncodeCase> {};

// Tables and strips come from separate library calls and meet only in the readers. A mismatch in
// quality or colour model between the two calls would therefore show up as wrong pixels.
TEST_P(EncodeOracleTest, LibtiffAndPilReadWhatIsWritten) {
  const EncodeCase &c = GetParam();
  uint32_t components = c.colourModel == 6 ? 3 : 1;
  Bytes rgb = TestPattern(c.width, c.height, components, 11);
  // The library takes colour rows blue first, while the pattern and both readers use red first.
  // The unswapped copy stays the reference for the comparisons.
  Bytes dib = components == 3 ? SwapRedBlue(rgb) : rgb;
  int32_t tablesResult = -1;
  Bytes tables = CompressTables(*lib_, c.colourModel, c.quality, &tablesResult);
  ASSERT_EQ(tablesResult, 0);
  ASSERT_FALSE(tables.empty());
  CompressOptions options;
  options.colourModel = c.colourModel;
  options.quality = c.quality;
  options.rowsPerStrip = c.rowsPerStrip;
  options.linesPerCall = c.linesPerCall;
  Compressed packed = CompressImage(*lib_, dib, c.width, c.height, options);
  ASSERT_EQ(packed.result, 0);
  uint32_t rowsPerStrip = c.rowsPerStrip ? c.rowsPerStrip : c.height;
  // Division rounded up: 29 rows by 16 give (29 + 15) / 16 = 2 strips. For a single strip
  // rowsPerStrip equals the height, and the result is 1.
  ASSERT_EQ(packed.strips.size(), (c.height + rowsPerStrip - 1) / rowsPerStrip);

  TiffJpegFile file;
  file.width = c.width;
  file.height = c.height;
  file.rowsPerStrip = rowsPerStrip;
  file.samples = (uint16_t)components;
  file.photometric = components == 3 ? 6 : 1;
  // The file must declare the sampling the strips really have. Options leaves subsampling at its
  // default of 2, so a change there needs the same change here.
  file.subsamplingH = file.subsamplingV = components == 3 ? 2 : 1;
  file.tables = tables;
  file.strips = packed.strips;
  std::string dir = ScratchDir();
  std::string path = dir + "/enc-" + c.name + ".tif";
  ASSERT_TRUE(WriteTiffJpeg(path, file));
  uint32_t decodedComponents = 0;
  Bytes viaLibtiff = DecodeWithLibtiff(path, &decodedComponents);
  // Sizes are asserted before the comparison, so Psnr gets two buffers of equal length.
  ASSERT_EQ(viaLibtiff.size(), rgb.size()) << "libtiff could not read the strips";
  EXPECT_GT(Psnr(rgb, viaLibtiff), c.minPsnr);

  Bytes viaPil;
  for (const Bytes &strip : packed.strips) {
    uint32_t w = 0, h = 0, n = 0;
    // PIL sees each strip as an image of its own, so the tables are joined to every one. The
    // height is not checked here, but a missing row makes the joined buffer differ from libtiff's.
    Bytes rows = DecodeWithPil(dir, JoinTablesAndImage(tables, strip), &w, &h, &n);
    ASSERT_EQ(w, c.width);
    ASSERT_EQ(n, components);
    viaPil.insert(viaPil.end(), rows.begin(), rows.end());
  }
  EXPECT_TRUE(viaPil == viaLibtiff) << "PIL and libtiff disagree on the datastreams";

  EXPECT_TRUE(RunTool("tiffcp -c none " + path + " " + dir + "/enc-plain.tif"))
      << "tiffcp refuses the file";
}

INSTANTIATE_TEST_SUITE_P(Cases, EncodeOracleTest, ::testing::ValuesIn(kEncodeCases),
                         [](const ::testing::TestParamInfo<EncodeCase> &info) {
                           return std::string(info.param.name);
                         });

// libtiff builds its JPEGTables with the same libjpeg from the same quality:
// the bytes must be the same, one table set for grey and two for YCbCr.
TEST_F(EncodeTest, TablesEqualThoseTiffcpWrites) {
  std::string dir = ScratchDir();
  // Both colour models appear at 75 and at one further quality, so tables that ignored the quality
  // setting would not pass. Images of 16 rows fit in one strip of 16.
  const struct {
    uint32_t components;
    int quality;
  } cases[] = {{1, 75}, {3, 75}, {1, 40}, {3, 97}};
  for (const auto &c : cases) {
    Bytes pixels = TestPattern(32, 16, c.components, 1);
    std::string plain = dir + "/tables-plain.tif", packed = dir + "/tables.tif";
    ASSERT_TRUE(WritePlainTiff(plain, pixels, 32, 16, c.components));
    ASSERT_TRUE(RunTool("tiffcp -c jpeg:" + std::to_string(c.quality) + " -r 16 " + plain +
                        " " + packed));
    TiffJpegFile file = ReadTiffJpeg(packed);
    ASSERT_TRUE(file.ok);
    Bytes ours = CompressTables(*lib_, c.components == 3 ? 6 : 1, (uint16_t)c.quality);
    EXPECT_TRUE(ours == file.tables) << c.components << " components, quality " << c.quality
                                     << ": " << ours.size() << " vs " << file.tables.size();
  }
}

TEST_F(EncodeTest, CompleteDatastreamDecodesAlone) {
  Bytes rgb = TestPattern(48, 32, 3, 5);
  CompressOptions options;
  // This clears bit 0 of word 62, so the strip carries its own tables and can go to PIL without
  // JoinTablesAndImage.
  options.abbreviated = false;
  options.xResolution = options.yResolution = 300;
  Compressed packed = CompressImage(*lib_, SwapRedBlue(rgb), 48, 32, options);
  ASSERT_EQ(packed.result, 0);
  ASSERT_EQ(packed.strips.size(), 1u);
  uint32_t w = 0, h = 0, n = 0;
  Bytes decoded = DecodeWithPil(ScratchDir(), packed.strips[0], &w, &h, &n);
  EXPECT_EQ(w, 48u);
  EXPECT_EQ(h, 32u);
  EXPECT_GT(Psnr(rgb, decoded), 28.0);
  // The library reads its own complete datastream without separate tables.
  Expanded back = ExpandStrip(*lib_, Bytes(), packed.strips[0]);
  EXPECT_EQ(back.result, 0);
  // ExpandStrip delivers blue first by default, so its rows are swapped to match PIL's. Equality
  // is exact because both decode the same bytes.
  EXPECT_TRUE(SwapRedBlue(back.pixels) == decoded);
}

TEST_F(EncodeTest, SinkThatStopsFailsTheStrip) {
  Bytes noise = TestPattern(400, 200, 3, 9);
  // Scrambling makes the picture compress badly, so the output needs more than one sink call. The
  // cast keeps the low 8 bits, and the index term alone shifts neighbouring bytes by 13.
  for (size_t i = 0; i < noise.size(); ++i) noise[i] = (uint8_t)(noise[i] * 37 + i * 13);
  CompressOptions options;
  options.quality = 95;
  options.sinkStopAfter = 1;
  Compressed packed = CompressImage(*lib_, noise, 400, 200, options);
  EXPECT_EQ(packed.result, 3);
  // Call 0 is accepted and call 1 is refused, which makes two. The count also proves that the sink
  // is not called again after its refusal, not even by the close that CompressImage still makes.
  EXPECT_EQ(packed.sinkCalls, 2);
}

// Records the module could get wrong are refused with a result, never used.
TEST_F(EncodeTest, UnusableRecordsAreRefused) {
  JpegCompressParams p = {};
  p.width = 10;
  p.height = 10;
  p.packedRowBytes = 30;
  p.colourModel = 2;  // RGB input is not a model of the library
  // Only the low 16 bits of the return value hold the result, so each call is masked before
  // comparing.
  EXPECT_EQ(lib_->compressBuffer(&p) & 0xFFFF, 1);
  p.colourModel = 6;
  p.packedRowBytes = 29;  // shorter than a row
  EXPECT_EQ(lib_->compressBuffer(&p) & 0xFFFF, 1);
  p.packedRowBytes = 30;
  ASSERT_EQ(lib_->compressBuffer(&p) & 0xFFFF, 0);
  EXPECT_EQ(p.lineBytes, 30u);
  EXPECT_GE(p.outSize, 1024u);
  // No work block, no session: data and close calls are refused.
  p.lines = 1;
  EXPECT_EQ(lib_->compressData(&p) & 0xFFFF, 1);
  EXPECT_EQ(lib_->compressClose(&p) & 0xFFFF, 1);
  // A vector of double gives the block the alignment of a double, and the extra element covers a
  // size that is not a multiple of 8. Its zeros stand for a block that compressOpen has not
  // touched.
  std::vector<double> work(p.workSize / sizeof(double) + 1, 0.0);
  Bytes out(p.outSize), line(30 * 2);
  p.work = work.data();
  p.out = out.data();
  p.lineBuffer = line.data();
  // On return from compressBuffer this field held the bytes of one row, 30. From here on it states
  // the size of the whole line buffer, 60.
  p.lineBytes = (uint32_t)line.size();
  EXPECT_EQ(lib_->compressData(&p) & 0xFFFF, 1) << "a block that was never opened";
  p.workSize = 16;
  EXPECT_EQ(lib_->compressOpen(&p) & 0xFFFF, 1) << "no sink, tiny block";
}

TEST_F(EncodeTest, DataBeyondTheBufferOrTheStripIsRefused) {
  Bytes rows = TestPattern(20, 10, 1, 2);
  Bytes sunk;
  // The record must stay the first member, because the callback casts the record's address back to
  // Sink to find the output.
  struct Sink {
    JpegCompressParams p;
    Bytes *out;
  } sink = {};
  sink.out = &sunk;
  JpegCompressParams &p = sink.p;
  p.width = 20;
  p.height = 4;
  p.packedRowBytes = 20;
  p.colourModel = 1;
  p.word62 = 1;
  p.quality = 60;
  // A lambda converts to a plain function pointer only without captures, so it reaches its output
  // through the record. Returning 1 tells the library to go on.
  p.sink = [](const uint8_t *data, int32_t count, JpegCompressParams *params) -> int32_t {
    Sink *s = reinterpret_cast<Sink *>(params);
    s->out->insert(s->out->end(), data, data + count);
    return 1;
  };
  // This call fills in workSize and outSize, so it has to come before the two buffers are
  // allocated.
  ASSERT_EQ(lib_->compressBuffer(&p) & 0xFFFF, 0);
  std::vector<double> work(p.workSize / sizeof(double) + 1);
  Bytes out(p.outSize), line(20 * 3);
  p.work = work.data();
  p.out = out.data();
  p.lineBuffer = line.data();
  p.lineBytes = (uint32_t)line.size();
  ASSERT_EQ(lib_->compressOpen(&p) & 0xFFFF, 0);
  p.lines = 4;  // the buffer holds 3
  // Four rows of 20 bytes need 80, but lineBytes says 60. The refusal must leave the session
  // usable, since the next call with 3 rows is expected to succeed.
  EXPECT_EQ(lib_->compressData(&p) & 0xFFFF, 1);
  p.lines = 3;
  memcpy(line.data(), rows.data(), 60);
  EXPECT_EQ(lib_->compressData(&p) & 0xFFFF, 0);
  p.lines = 2;  // one row is left in the datastream
  EXPECT_EQ(lib_->compressData(&p) & 0xFFFF, 1);
  // Three of four rows were accepted, so the close reports 5. It still ends the session, which is
  // why the second close gets 1, the answer for a block that is not open.
  EXPECT_EQ(lib_->compressClose(&p) & 0xFFFF, 5) << "closed before its last row";
  EXPECT_EQ(lib_->compressClose(&p) & 0xFFFF, 1) << "closed twice";
}

}  // namespace
