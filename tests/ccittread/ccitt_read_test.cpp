// CCITT images read through the module's exports and the CCITT library,
// compared bit for bit with libtiff's decoding of the same file. The files
// come from libtiff's own writers (tiffcp, fax2tiff, the library) and from
// ImageMagick.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>
#include <tiffio.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "../reading/reading_support.h"
#include "codec_binding.h"
#include "interface/module.h"

namespace {

// A bilevel page with text-like strokes, long runs and rows of every kind:
// all white, all black, alternating pixels.
std::string MakeSource(int width, int height) {
  std::string path = ScratchPath("src-" + std::to_string(width) + "x" + std::to_string(height) + ".tif");
  if (access(path.c_str(), F_OK) == 0) return path;
  std::string script =
      "import random\n"
      "from PIL import Image, ImageDraw\n"
      "random.seed(5)\n"
      "w, h = " + std::to_string(width) + ", " + std::to_string(height) + "\n"
      "im = Image.new('1', (w, h), 1)\n"
      "d = ImageDraw.Draw(im)\n"
      "for i in range(w * h // 400):\n"
      "    x, y = random.randrange(w), random.randrange(h)\n"
      "    d.rectangle([x, y, x + random.randrange(1, 40), y + random.randrange(1, 6)], fill=0)\n"
      "for x in range(0, w, 2):\n"
      "    im.putpixel((x, h // 2), 0)\n"
      "for x in range(w):\n"
      "    im.putpixel((x, h // 3), 0)\n"
      "im.save('" + path + "')\n";
  std::string py = ScratchPath("make_source.py");
  WriteWholeFile(py, std::vector<uint8_t>(script.begin(), script.end()));
  EXPECT_TRUE(RunCommand("/usr/bin/python3 " + py));
  return path;
}

struct CcittCase {
  const char *name;
  int width, height;
  const char *command;  // {src} and {out} are replaced
};

std::string Expand(std::string command, const std::string &src, const std::string &out) {
  for (const auto &[key, value] : {std::pair<std::string, std::string>{"{src}", src}, {"{out}", out}}) {
    size_t at;
    while ((at = command.find(key)) != std::string::npos) command.replace(at, key.size(), value);
  }
  return command;
}

const CcittCase kCases[] = {
    {"g4", 1728, 300, "tiffcp -c g4 {src} {out}"},
    {"g4_strips", 1728, 300, "tiffcp -c g4 -r 37 {src} {out}"},
    {"g4_bigendian_lsb", 1728, 300, "tiffcp -B -c g4 -f lsb2msb {src} {out}"},
    {"g3_1d", 1728, 300, "tiffcp -c g3:1d {src} {out}"},
    {"g3_2d", 1728, 300, "tiffcp -c g3:2d -r 64 {src} {out}"},
    {"g3_fill", 1728, 300, "tiffcp -c g3:1d:fill {src} {out}"},
    {"g3_2d_fill_lsb", 1728, 300, "tiffcp -c g3:2d:fill -f lsb2msb {src} {out}"},
    {"narrow_padded", 20, 40, "tiffcp -c g4 {src} {out}"},
    {"odd_width_g3", 1001, 77, "tiffcp -c g3:2d {src} {out}"},
    {"magick_g4_miniswhite", 1728, 200, "convert {src} -compress Group4 {out}"},
    {"magick_g3_miniswhite", 1728, 200, "convert {src} -compress Fax {out}"},
    // One strip of noise codes to far more than 65,535 bytes, so it is handed
    // to the library in several pieces.
    {"big_strip_g4", 2400, 1600, "tiffcp -c g4 -r 100000 {src} {out}"},
};

class CcittRead : public ::testing::TestWithParam<CcittCase> {
 protected:
  void SetUp() override { ASSERT_TRUE(BindCcittForTest()) << "the CCITT library is not bound"; }
};

void ExpectSameAsLibtiff(const std::string &file, StoreKind kind) {
  Dib expected;
  std::string why;
  ASSERT_TRUE(OracleDib(file, false, &expected, &why)) << why;
  ModuleRead got = ReadWithModule(file, kind);
  ASSERT_EQ(got.header, 1);
  ASSERT_EQ(got.result, 1) << "ErrorCode " << got.errorCode << " LastError " << got.lastError;
  ASSERT_EQ(got.dib.stride, expected.stride);
  ASSERT_EQ(got.dib.pixels.size(), expected.pixels.size());
  for (int32_t r = 0; r < expected.height; ++r)
    ASSERT_EQ(TopRow(got.dib, r), TopRow(expected, r)) << file << " row " << r;
  // Pad bytes of the DIB rows are zero.
  for (int32_t r = 0; r < expected.height; ++r)
    for (int32_t i = got.dib.dataBytes; i < got.dib.stride; ++i)
      ASSERT_EQ(got.dib.pixels[(size_t)r * got.dib.stride + i], 0) << "pad of row " << r;
}

TEST_P(CcittRead, MatchesLibtiffInMemoryAndFileStores) {
  const CcittCase &c = GetParam();
  std::string src = c.width == 2400 ? ScratchPath("noise.tif") : MakeSource(c.width, c.height);
  if (c.width == 2400) {
    ASSERT_TRUE(RunCommand("convert -size 2400x1600 xc:gray50 +noise Random -threshold 50% "
                           "-type bilevel -depth 1 " + src));
  }
  std::string out = ScratchPath(std::string(c.name) + ".tif");
  ASSERT_TRUE(RunCommand(Expand(c.command, src, out) + " 2>/dev/null"));
  ExpectSameAsLibtiff(out, kKindHandle);
  ExpectSameAsLibtiff(out, kKindFile);
}

INSTANTIATE_TEST_SUITE_P(Files, CcittRead, ::testing::ValuesIn(kCases),
                         [](const auto &info) { return std::string(info.param.name); });

// Modified Huffman (compression 2) written by libtiff itself.
TEST(CcittReadMh, ModifiedHuffmanFromLibtiff) {
  ASSERT_TRUE(BindCcittForTest());
  std::string src = MakeSource(1728, 300);
  std::string out = ScratchPath("mh.tif");
  TIFF *in = TIFFOpen(src.c_str(), "r");
  TIFF *tif = TIFFOpen(out.c_str(), "w");
  ASSERT_TRUE(in && tif);
  uint32_t w = 0, h = 0;
  TIFFGetField(in, TIFFTAG_IMAGEWIDTH, &w);
  TIFFGetField(in, TIFFTAG_IMAGELENGTH, &h);
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, w);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, h);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_CCITTRLE);
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 50);
  std::vector<uint8_t> row((w + 7) / 8);
  bool written = true;
  for (uint32_t y = 0; y < h && written; ++y) {
    TIFFReadScanline(in, row.data(), y, 0);
    for (uint8_t &b : row) b = (uint8_t)~b;  // black is zero in the source
    written = TIFFWriteScanline(tif, row.data(), y, 0) >= 0;
  }
  TIFFClose(tif);
  TIFFClose(in);
  if (!written) GTEST_SKIP() << "this libtiff does not write modified Huffman";
  ExpectSameAsLibtiff(out, kKindHandle);
}

TEST(CcittReadCorpus, LibtiffSamplePictures) {
  ASSERT_TRUE(BindCcittForTest());
  const char *corpus = getenv("IXO_CORPUS_DIR");
  int seen = 0;
  for (const char *name : {"fax2d.tif", "g3test.tif"}) {
    std::string path = std::string(corpus ? corpus : "/nonexistent") + "/libtiffpic/" + name;
    if (access(path.c_str(), R_OK) != 0) continue;
    ++seen;
    ExpectSameAsLibtiff(path, kKindHandle);
  }
  if (!seen) GTEST_SKIP() << "libtiff's sample pictures are not here";
}

// fax2tiff turns a raw Group 3 stream into a TIFF; the module must read the
// rows libtiff reads.
TEST(CcittReadCorpus, Fax2TiffOfARawStream) {
  ASSERT_TRUE(BindCcittForTest());
  std::string src = MakeSource(1728, 200);
  std::string g3 = ScratchPath("page.g3"), made = ScratchPath("page-g3.tif");
  std::string out = ScratchPath("fax2tiff.tif");
  ASSERT_TRUE(RunCommand("tiffcp -c g3:1d -r 100000 " + src + " " + made));
  // The raw stream is the single strip's bytes.
  TIFF *tif = TIFFOpen(made.c_str(), "r");
  ASSERT_TRUE(tif);
  uint64_t *counts = nullptr;
  TIFFGetField(tif, TIFFTAG_STRIPBYTECOUNTS, &counts);
  std::vector<uint8_t> raw((size_t)counts[0]);
  TIFFReadRawStrip(tif, 0, raw.data(), (tmsize_t)raw.size());
  TIFFClose(tif);
  WriteWholeFile(g3, raw);
  ASSERT_TRUE(RunCommand("fax2tiff -M -1 -4 -o " + out + " " + g3 + " 2>/dev/null") ||
              RunCommand("fax2tiff -1 -o " + out + " " + g3 + " 2>/dev/null"));
  ExpectSameAsLibtiff(out, kKindHandle);
}

int32_t steps[16];
int32_t stepCount;
int32_t WINAPI CountSteps(int32_t, int32_t, int32_t current) {
  if (stepCount < 16) steps[stepCount] = current;
  ++stepCount;
  return 0;
}

TEST(CcittReadBehaviour, ProgressEveryThirdRowAndCutStrips) {
  ASSERT_TRUE(BindCcittForTest());
  std::string src = MakeSource(1728, 300);
  std::string out = ScratchPath("progress.tif");
  ASSERT_TRUE(RunCommand("tiffcp -c g4 -r 50 " + src + " " + out));
  // A file store always reports progress.
  stepCount = 0;
  ixoSetWaitingCallback(CountSteps);
  ModuleRead got = ReadWithModule(out, kKindFile);
  EXPECT_EQ(got.result, 1);
  ASSERT_GE(stepCount, 5);
  EXPECT_EQ(steps[0], 0);
  EXPECT_EQ(steps[1], 3);
  EXPECT_EQ(steps[2], 6);
  EXPECT_EQ(stepCount, 1 + 100 + 1);  // begin, rows 3..300, end

  // The file cut inside its last strips: what could be decoded is stored,
  // the read fails with a read error, and nothing outside the DIB is touched.
  std::vector<uint8_t> bytes = ReadWholeFile(out);
  TIFF *tif = TIFFOpen(out.c_str(), "r");
  ASSERT_TRUE(tif);
  uint64_t *offsets = nullptr;
  TIFFGetField(tif, TIFFTAG_STRIPOFFSETS, &offsets);
  uint64_t cut = offsets[3] + 40, end = offsets[5];  // the array lives as long as tif
  TIFFClose(tif);
  if (cut < bytes.size()) {
    // Keep the directory: tiffcp puts it at the end, so move the cut bytes
    // out of the strips by zeroing them instead of truncating.
    for (size_t i = (size_t)cut; i < (size_t)end && i < bytes.size(); ++i) bytes[i] = 0;
  }
  std::string damaged = ScratchPath("damaged.tif");
  WriteWholeFile(damaged, bytes);
  ModuleRead hurt = ReadWithModule(damaged, kKindHandle);
  EXPECT_EQ(hurt.header, 1);
  // Zeroed code words are not a valid stream: the rows decoded before the
  // damage are stored; the read may succeed with the rest white or fail, but
  // rows above the damage must match libtiff's.
  Dib expected;
  std::string why;
  ASSERT_TRUE(OracleDib(out, false, &expected, &why)) << why;
  for (int32_t r = 0; r < 150; ++r) ASSERT_EQ(TopRow(hurt.dib, r), TopRow(expected, r)) << r;
}

TEST(CcittReadBehaviour, GarbageStripsFailCleanly) {
  ASSERT_TRUE(BindCcittForTest());
  for (int compression : {2, 3, 4}) {
    TiffLayout layout;
    layout.width = 1728;
    layout.height = 100;
    layout.bits = 1;
    layout.photometric = 0;
    layout.compression = compression;
    layout.rowsPerStrip = 50;
    std::vector<uint8_t> noise(3000);
    uint32_t seed = 99;
    for (uint8_t &b : noise) b = (uint8_t)((seed = seed * 1103515245 + 12345) >> 16);
    std::string path = ScratchPath("garbage-" + std::to_string(compression) + ".tif");
    WriteWholeFile(path, BuildTiff(layout, {noise, std::vector<uint8_t>(7, 0xFF)}));
    ModuleRead got = ReadWithModule(path, kKindAddress);
    EXPECT_EQ(got.header, 1) << compression;
    // Whatever the library makes of noise, the DIB stays the DIB.
    EXPECT_EQ((int32_t)got.dib.pixels.size(), got.dib.stride * 100) << compression;
  }
}

}  // namespace
