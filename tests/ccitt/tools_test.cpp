// Fax files written by libtiff's tools (tiffcp, fax2tiff) and libtiff's own
// samples, expanded strip by strip with the words the module builds from
// their tags, against libtiff's decoding of the same strips.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>

#include "ccitt_client.h"

namespace {

// The module's expanding words for a file's tags, with coded white as 0 bits
// as libtiff delivers it.
ExpandPlan PlanFor(const FaxFile &file) {
  ExpandPlan plan;
  plan.width = (uint16_t)file.shape.width;
  plan.stripRows = (uint16_t)file.rowsPerStrip;
  uint16_t options;
  switch (file.shape.compression) {
    case 2:
      plan.mode = 1;
      options = kCcittT4;
      break;
    case 3:
      plan.mode = (file.shape.t4Options & 1) ? 2 : 1;
      options = (file.shape.t4Options & 4) ? 0x0900 : 0x0B00;
      break;
    default:
      plan.mode = 2;
      options = 0x4200;
      break;
  }
  if (file.shape.fillOrder != 2) options |= kCcittMsbFirst;
  plan.options = options | kCcittTiffStrip;
  return plan;
}

class FaxFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    lib_ = LoadCcittLibrary(&why);
    ASSERT_TRUE(lib_) << why;
  }
  // Every strip, whole and in pieces of 13 bytes, equals libtiff's decoding.
  void ExpectLikeLibtiff(const std::string &path) {
    FaxFile file;
    std::string why;
    ASSERT_TRUE(ReadFaxFile(path, &file, &why)) << why;
    ASSERT_FALSE(file.strips.empty());
    ExpandPlan plan = PlanFor(file);
    for (size_t s = 0; s < file.strips.size(); ++s) {
      const FaxStrip &strip = file.strips[s];
      for (size_t piece : {(size_t)65535, (size_t)13}) {
        plan.piece = piece;
        Expanded ours = ExpandStrip(*lib_, strip.raw, plan);
        ASSERT_EQ(ours.open, 0);
        EXPECT_EQ(ours.rowCount, strip.rows) << path << " strip " << s;
        uint32_t bad = 0;
        EXPECT_TRUE(SameRows(ours.rows, strip.decoded, file.shape.width, strip.rows, &bad))
            << path << " strip " << s << " piece " << piece << " row " << bad;
      }
    }
  }
  const CcittLibrary *lib_ = nullptr;
};

bool RunTool(const std::string &command) { return system((command + " 2>/dev/null").c_str()) == 0; }

// tiffcp's codings of one page, in strips of 64 rows (the last one short).
class TiffcpTest : public FaxFileTest, public ::testing::WithParamInterface<const char *> {};

TEST_P(TiffcpTest, StripsExpandLikeLibtiff) {
  const uint32_t width = 1728, height = 300;
  std::string plain = TempPath("plain.tif");
  ASSERT_TRUE(WriteUncompressed(plain, TextPage(width, height, 11), width, height, height));
  std::string coded = TempPath(std::string("tiffcp_") + GetParam() + ".tif");
  for (char &c : coded)
    if (c == ':' || c == ' ') c = '_';
  ASSERT_TRUE(RunTool("tiffcp " + std::string(GetParam()) + " -r 64 " + plain + " " + coded));
  ExpectLikeLibtiff(coded);
}

INSTANTIATE_TEST_SUITE_P(Codings, TiffcpTest,
                         ::testing::Values("-c g3", "-c g3:2d", "-c g3:fill", "-c g3:2d:fill",
                                           "-c g4", "-c g4 -f lsb2msb", "-c g3:2d -f lsb2msb"));

// A raw fax stream of this library (EOLs and RTC, no TIFF framing), made a
// TIFF by fax2tiff, which recodes it: 2-D, aligned EOLs, LSB first.
TEST_F(FaxFileTest, Fax2tiffOfOurStreamExpandsLikeLibtiff) {
  const uint32_t width = 1728, height = 150;
  Bytes rows = TextPage(width, height, 5);
  CompressPlan plan;
  plan.width = width;
  plan.options = kCompressG3 & ~kCcittTiffStrip;
  Compressed raw = CompressRows(*lib_, rows, height, plan);
  ASSERT_EQ(raw.close, 0);
  std::string rawPath = TempPath("page.g3"), tif = TempPath("fax2tiff.tif");
  FILE *f = fopen(rawPath.c_str(), "wb");
  ASSERT_TRUE(f);
  fwrite(raw.bytes.data(), 1, raw.bytes.size(), f);
  fclose(f);
  ASSERT_TRUE(RunTool("fax2tiff -M -X " + std::to_string(width) + " -r 40 -o " + tif + " " + rawPath));
  FaxFile file;
  std::string why;
  ASSERT_TRUE(ReadFaxFile(tif, &file, &why)) << why;
  // fax2tiff reads the EOLs of RTC after the first as white rows of their own.
  ASSERT_GE(file.shape.height, height);
  ASSERT_LE(file.shape.height, height + 5);
  Bytes all;
  for (const FaxStrip &s : file.strips) all.insert(all.end(), s.decoded.begin(), s.decoded.end());
  uint32_t bad = 0;
  EXPECT_TRUE(SameRows(all, rows, width, height, &bad)) << "fax2tiff read row " << bad;
  ExpectLikeLibtiff(tif);
}

std::string Corpus(const char *name) {
  const char *dir = getenv("IXO_CORPUS_DIR");
  return std::string(dir ? dir : "") + "/libtiffpic/" + name;
}

bool Exists(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

TEST_F(FaxFileTest, LibtiffSamples) {
  int found = 0;
  for (const char *name : {"fax2d.tif", "g3test.tif"}) {
    std::string path = Corpus(name);
    if (!Exists(path)) continue;
    ++found;
    SCOPED_TRACE(name);
    ExpectLikeLibtiff(path);
  }
  if (!found) GTEST_SKIP() << "libtiff's sample pictures are not here";
}

TEST_F(FaxFileTest, LibtiffSampleRawStreamThroughFax2tiff) {
  std::string raw = Corpus("g3test.g3");
  if (!Exists(raw)) GTEST_SKIP() << "g3test.g3 is not here";
  std::string tif = TempPath("g3test_fax2tiff.tif");
  ASSERT_TRUE(RunTool("fax2tiff -o " + tif + " " + raw));
  ExpectLikeLibtiff(tif);
}

}  // namespace
