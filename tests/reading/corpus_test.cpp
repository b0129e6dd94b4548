// libtiff's sample pictures that the reader takes (uncompressed and PackBits
// strips), each compared with libtiff's decoding, and those whose layout has
// no correct DIB (sample sizes and colour spaces beyond the host layouts),
// each refused by the header with ErrorCode 7 and LastError 4.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>

#include <tiffio.h>

#include "reading_support.h"

namespace {

// kMatches pictures must equal the oracle's rows byte for byte. kYCbCr pictures take a separate
// path with a tolerance, because converting to RGB involves rounding that two decoders may do
// differently.
enum Outcome { kMatches, kRefused, kYCbCr };

struct CorpusCase {
  const char *file;
  Outcome outcome;
};

// Paths are relative to the libtiffpic directory. The part after the slash also becomes the test's
// name, so two entries must not share a file name, even in different directories, and each name
// must end in a four-character extension.
const CorpusCase kCorpus[] = {
    {"depth/flower-minisblack-02.tif", kRefused}, {"depth/flower-minisblack-04.tif", kMatches},
    {"depth/flower-minisblack-06.tif", kRefused}, {"depth/flower-minisblack-08.tif", kMatches},
    {"depth/flower-minisblack-10.tif", kRefused}, {"depth/flower-minisblack-12.tif", kRefused},
    {"depth/flower-minisblack-14.tif", kRefused}, {"depth/flower-minisblack-16.tif", kMatches},
    {"depth/flower-minisblack-24.tif", kRefused}, {"depth/flower-minisblack-32.tif", kRefused},
    {"depth/flower-palette-02.tif", kRefused},    {"depth/flower-palette-04.tif", kMatches},
    {"depth/flower-palette-08.tif", kMatches},    {"depth/flower-palette-16.tif", kRefused},
    {"depth/flower-rgb-contig-02.tif", kRefused}, {"depth/flower-rgb-contig-04.tif", kRefused},
    {"depth/flower-rgb-contig-08.tif", kMatches}, {"depth/flower-rgb-contig-10.tif", kRefused},
    {"depth/flower-rgb-contig-16.tif", kMatches}, {"depth/flower-rgb-contig-24.tif", kRefused},
    {"depth/flower-rgb-planar-02.tif", kRefused}, {"depth/flower-rgb-planar-04.tif", kRefused},
    {"depth/flower-rgb-planar-08.tif", kMatches}, {"depth/flower-rgb-planar-10.tif", kRefused},
    {"depth/flower-rgb-planar-16.tif", kMatches}, {"depth/flower-rgb-planar-24.tif", kRefused},
    {"depth/flower-separated-contig-08.tif", kRefused},
    {"depth/flower-separated-planar-08.tif", kRefused},
    {"cramps.tif", kMatches},   {"jello.tif", kMatches},    {"jim___cg.tif", kMatches},
    {"jim___dg.tif", kMatches}, {"jim___gg.tif", kMatches}, {"pc260001.tif", kMatches},
    {"dscf0013.tif", kYCbCr},
};

// Only an unset variable selects the default directory; one that is set but empty is used as it
// is.
std::string CorpusPath(const char *file) {
  const char *dir = getenv("IXO_CORPUS_DIR");
  return std::string(dir ? dir : "/work/shared/corpus") + "/libtiffpic/" + file;
}

class Corpus : public ::testing::TestWithParam<CorpusCase> {};

TEST_P(Corpus, ReadOrRefused) {
  std::string path = CorpusPath(GetParam().file);
  struct stat info;
  // A picture that is absent skips its case instead of failing it, so the suite still runs where
  // the corpus is not installed.
  if (stat(path.c_str(), &info) != 0) GTEST_SKIP() << path << " is not there";
  ModuleRead read = ReadWithModule(path, kKindHandle);
  if (GetParam().outcome == kRefused) {
    EXPECT_EQ(read.header, 0);
    EXPECT_EQ(read.errorCode, 7);
    EXPECT_EQ(read.lastError, 4);
    return;
  }
  // The test is for nonzero, not for 1, since a successful header read can return other values,
  // such as 3 for RGBA.
  ASSERT_NE(read.header, 0) << "ErrorCode " << read.errorCode;
  ASSERT_EQ(read.result, 1) << "ErrorCode " << read.errorCode;
  if (GetParam().outcome == kYCbCr) {
    TIFFSetWarningHandler(nullptr);
    TIFF *tif = TIFFOpen(path.c_str(), "r");
    ASSERT_NE(tif, nullptr);
    // Widening the first factor makes the whole product size_t, so a large picture cannot overflow
    // 32-bit arithmetic.
    std::vector<uint32_t> rgba((size_t)read.dib.width * read.dib.height);
    // The top-left orientation puts the picture's top row first in rgba, so index y * width + x
    // lines up with TopRow(y), although the DIB itself is stored bottom-up.
    ASSERT_TRUE(TIFFReadRGBAImageOriented(tif, read.dib.width, read.dib.height, rgba.data(),
                                          ORIENTATION_TOPLEFT, 0));
    TIFFClose(tif);
    for (int32_t y = 0; y < read.dib.height; ++y) {
      std::vector<uint8_t> row = TopRow(read.dib, y);
      for (int32_t x = 0; x < read.dib.width; ++x) {
        uint32_t p = rgba[(size_t)y * read.dib.width + x];
        // DIB pixels are three bytes in the order blue, green, red, so pixel x = 2 occupies bytes
        // 6, 7 and 8 of the row. Each channel may differ from libtiff's by up to 2.
        ASSERT_NEAR(row[3 * x], (int)TIFFGetB(p), 2) << x << "," << y;
        ASSERT_NEAR(row[3 * x + 1], (int)TIFFGetG(p), 2) << x << "," << y;
        ASSERT_NEAR(row[3 * x + 2], (int)TIFFGetR(p), 2) << x << "," << y;
      }
    }
    return;
  }
  Dib expected;
  std::string why;
  ASSERT_TRUE(OracleDib(path, false, &expected, &why)) << why;
  ASSERT_EQ(expected.dataBytes, read.dib.dataBytes);
  for (int32_t r = 0; r < expected.height; ++r) {
    ASSERT_EQ(TopRow(expected, r), TopRow(read.dib, r)) << "row " << r;
  }
}

INSTANTIATE_TEST_SUITE_P(Pictures, Corpus, ::testing::ValuesIn(kCorpus),
                         [](const ::testing::TestParamInfo<CorpusCase> &info) {
                           std::string name = info.param.file;
                           size_t slash = name.rfind('/');
                           if (slash != std::string::npos) name = name.substr(slash + 1);
                           // Drops the extension: "depth/flower-rgb-contig-08.tif" is
                           // "flower-rgb-contig-08" here and ends as "flower_rgb_contig_08".
                           name = name.substr(0, name.size() - 4);
                           for (char &c : name) {
                             // GoogleTest allows only letters, digits and underscores in parameter
                             // names. The cast is needed because isalnum is undefined for negative
                             // char values.
                             if (!isalnum((unsigned char)c)) c = '_';
                           }
                           return name;
                         });

}  // namespace
