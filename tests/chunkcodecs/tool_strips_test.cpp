// Strips written by libtiff's tiffcp, decoded by the module's chunk decoders
// and compared byte for byte with libtiff's own decoding of the same strip:
// the raw strip goes through the decoder (after ReverseBits for FillOrder 2),
// then the predictor is undone row by row.
#include <gtest/gtest.h>

#include <string.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "chunk_support.h"
#include "reader/chunk_codecs.h"

namespace {

void WriteScript(const std::string &path, const char *text) {
  FILE *f = fopen(path.c_str(), "w");
  if (!f) return;
  fputs(text, f);
  fclose(f);
}

// Test images with smooth areas (long strings, small differences) and noise
// (full tables, differences that wrap), at sizes that leave a short last
// strip. The 16-bit ones come from tifffile, the rest from Pillow.
const std::string &SourceDir() {
  static std::string dir = [] {
    std::string folder = ScratchFile("sources");
    std::string script = ScratchFile("make_sources.py");
    const char *text =
        "import sys, numpy as np, tifffile\n"
        "from PIL import Image\n"
        "d = sys.argv[1]\n"
        "rng = np.random.default_rng(11)\n"
        "def picture(h, w, c, top):\n"
        "    y, x = np.mgrid[0:h, 0:w]\n"
        "    base = (x * top // max(w - 1, 1) + y * 7) % (top + 1)\n"
        "    a = np.repeat(base[:, :, None], c, axis=2).astype(np.int64)\n"
        "    a[h // 2:] += rng.integers(0, top // 8 + 2, size=(h - h // 2, w, c))\n"
        "    a[:, : w // 5] = top // 3\n"
        "    return np.clip(a, 0, top)\n"
        "Image.fromarray(picture(67, 301, 3, 255).astype(np.uint8), 'RGB').save(d + '/rgb8.tif')\n"
        "Image.fromarray(picture(33, 257, 1, 255)[:, :, 0].astype(np.uint8), 'L').save(d + '/grey8.tif')\n"
        "Image.fromarray(rng.integers(0, 256, size=(256, 512, 3), dtype=np.uint8), 'RGB')"
        ".save(d + '/noise.tif')\n"
        "Image.fromarray(picture(40, 150, 1, 255)[:, :, 0] > 140).save(d + '/bilevel.tif')\n"
        "tifffile.imwrite(d + '/grey16.tif', picture(41, 203, 1, 65535)[:, :, 0].astype(np.uint16))\n"
        "tifffile.imwrite(d + '/rgb16.tif', picture(29, 97, 3, 65535).astype(np.uint16),"
        " photometric='rgb')\n";
    RunCommand("mkdir -p " + folder);
    WriteScript(script, text);
    if (!RunCommand("/usr/bin/python3 " + script + " " + folder)) ADD_FAILURE() << "sources failed";
    return folder;
  }();
  return dir;
}

typedef int32_t (*ChunkDecoder)(const uint8_t *, int32_t, uint8_t *, int32_t, int32_t *);

struct ToolCase {
  const char *name;
  const char *source;
  const char *options;  // tiffcp's
  ChunkDecoder decode;
};

const ToolCase kToolCases[] = {
    {"lzw_rgb8", "rgb8", "-c lzw -r 16", LzwDecodeChunk},
    {"lzw2_rgb8", "rgb8", "-c lzw:2 -r 16", LzwDecodeChunk},
    {"zip_rgb8", "rgb8", "-c zip -r 16", DeflateDecodeChunk},
    {"zip2_rgb8", "rgb8", "-c zip:2 -r 16", DeflateDecodeChunk},
    {"lzw2_grey8", "grey8", "-c lzw:2 -r 5", LzwDecodeChunk},
    {"zip2_grey8_big_endian", "grey8", "-B -c zip:2 -r 5", DeflateDecodeChunk},
    {"lzw2_grey16_little_endian", "grey16", "-L -c lzw:2 -r 8", LzwDecodeChunk},
    {"lzw2_grey16_big_endian", "grey16", "-B -c lzw:2 -r 8", LzwDecodeChunk},
    {"zip2_grey16_big_endian", "grey16", "-B -c zip:2", DeflateDecodeChunk},
    {"lzw2_rgb16_big_endian", "rgb16", "-B -c lzw:2 -r 7", LzwDecodeChunk},
    {"zip2_rgb16_little_endian", "rgb16", "-L -c zip:2 -r 7", DeflateDecodeChunk},
    {"lzw_bilevel", "bilevel", "-c lzw -r 9", LzwDecodeChunk},
    {"zip_bilevel", "bilevel", "-c zip -r 9", DeflateDecodeChunk},
    // One strip of noise: the LZW table fills and is cleared many times, and
    // Deflate falls back to stored blocks.
    {"lzw_noise_one_strip", "noise", "-c lzw -r 256", LzwDecodeChunk},
    {"zip_noise_one_strip", "noise", "-c zip -r 256", DeflateDecodeChunk},
    {"lzw2_rgb8_fill_lsb", "rgb8", "-c lzw:2 -f lsb2msb -r 16", LzwDecodeChunk},
    {"zip_grey8_fill_lsb", "grey8", "-c zip -f lsb2msb -r 5", DeflateDecodeChunk},
};

struct StripLayout {
  uint32_t width = 0, height = 0, rowsPerStrip = 0;
  uint16_t samples = 1, bits = 1, predictor = 1, fillOrder = 1;
  bool bigEndian = false;
};

StripLayout LayoutOf(TIFF *tif) {
  StripLayout l;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &l.width);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &l.height);
  TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &l.rowsPerStrip);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &l.samples);
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &l.bits);
  TIFFGetFieldDefaulted(tif, TIFFTAG_PREDICTOR, &l.predictor);
  TIFFGetFieldDefaulted(tif, TIFFTAG_FILLORDER, &l.fillOrder);
  l.bigEndian = TIFFIsBigEndian(tif) != 0;
  return l;
}

// The decoder's output as libtiff gives it: predictor undone, 16-bit samples
// in the host's order (libtiff swaps them; the decoders keep the file's).
void UndoAsLibtiff(uint8_t *chunk, int32_t bytes, const StripLayout &l) {
  int32_t rowBytes = static_cast<int32_t>((static_cast<int64_t>(l.width) * l.samples * l.bits + 7) / 8);
  if (l.predictor == 2)
    for (int32_t at = 0; at + rowBytes <= bytes; at += rowBytes)
      UndoHorizontalPredictor(chunk + at, static_cast<int32_t>(l.width), l.samples, l.bits, l.bigEndian);
  if (l.bits == 16 && l.bigEndian)
    for (int32_t i = 0; i + 1 < bytes; i += 2) std::swap(chunk[i], chunk[i + 1]);
}

class ToolStrips : public ::testing::TestWithParam<ToolCase> {};

TEST_P(ToolStrips, DecodeAsLibtiffDoes) {
  const ToolCase &c = GetParam();
  std::string out = ScratchFile(std::string(c.name) + ".tif");
  ASSERT_TRUE(RunCommand(std::string("tiffcp ") + c.options + " " + SourceDir() + "/" + c.source +
                         ".tif " + out));
  TIFF *tif = TIFFOpen(out.c_str(), "r");
  ASSERT_NE(tif, nullptr);
  StripLayout l = LayoutOf(tif);
  uint32_t strips = TIFFNumberOfStrips(tif);
  ASSERT_GE(strips, 1u);
  for (uint32_t s = 0; s < strips; ++s) {
    uint32_t rows = std::min(l.rowsPerStrip, l.height - s * l.rowsPerStrip);
    int32_t outBytes = static_cast<int32_t>(TIFFVStripSize(tif, rows));
    std::vector<uint8_t> expected(outBytes);
    ASSERT_EQ(TIFFReadEncodedStrip(tif, s, expected.data(), outBytes), outBytes) << "strip " << s;

    std::vector<uint8_t> raw(TIFFRawStripSize(tif, s));
    ASSERT_EQ(TIFFReadRawStrip(tif, s, raw.data(), raw.size()), (tmsize_t)raw.size());
    if (l.fillOrder == 2) ReverseBits(raw.data(), static_cast<int32_t>(raw.size()));
    ExactBuffer in(raw);
    ExactBuffer got(outBytes, 0xAA);
    int32_t damaged = -1;
    ASSERT_EQ(c.decode(in.data(), in.size, got.data(), outBytes, &damaged), outBytes) << "strip " << s;
    EXPECT_EQ(damaged, 0) << "strip " << s;
    std::vector<uint8_t> decoded(got.data(), got.data() + outBytes);
    UndoAsLibtiff(got.data(), outBytes, l);
    ASSERT_EQ(memcmp(got.data(), expected.data(), outBytes), 0) << "strip " << s;

    // A chunk that needs fewer bytes than the data gives (the last strip of
    // an image cut short, a writer padding its strips) gets the first ones.
    int32_t fewer = outBytes - 1 - outBytes / 3;
    ExactBuffer part(fewer, 0xAA);
    damaged = -1;
    ASSERT_EQ(c.decode(in.data(), in.size, part.data(), fewer, &damaged), fewer) << "strip " << s;
    EXPECT_EQ(damaged, 0);
    ASSERT_EQ(memcmp(part.data(), decoded.data(), fewer), 0) << "strip " << s;
  }
  TIFFClose(tif);
}

INSTANTIATE_TEST_SUITE_P(Tiffcp, ToolStrips, ::testing::ValuesIn(kToolCases),
                         [](const ::testing::TestParamInfo<ToolCase> &info) { return info.param.name; });

// Every byte value against libtiff's own bit reversal.
TEST(ReverseBits, MatchesLibtiff) {
  std::vector<uint8_t> ours(256), theirs(256);
  for (int i = 0; i < 256; ++i) ours[i] = theirs[i] = static_cast<uint8_t>(i);
  ReverseBits(ours.data(), 256);
  TIFFReverseBits(theirs.data(), 256);
  EXPECT_EQ(ours, theirs);
}


// ---------------------------------------------------------------- rows moved

// The predictor undone while a row moves to another place, against the same
// row undone where it lies and then swapped to B, G, R: widths on both sides
// of the 16-byte windows (none, one, several, with tails of every length)
// and random differences, so that every carry between windows counts. The
// bytes around the target row stay as they were.
struct MovedRowCase {
  int32_t samples;
  int32_t reverse;
};

class MovedRows : public ::testing::TestWithParam<MovedRowCase> {};

TEST_P(MovedRows, AsUndoneInPlaceThenSwapped) {
  const MovedRowCase c = GetParam();
  std::vector<int32_t> widths;
  for (int32_t w = 1; w <= 40; ++w) widths.push_back(w);
  for (int32_t w : {85, 86, 255, 256, 257, 4096, 4097}) widths.push_back(w);
  uint32_t seed = 12345;
  for (int32_t width : widths) {
    size_t bytes = static_cast<size_t>(width) * c.samples;
    std::vector<uint8_t> from(bytes), expected(bytes);
    for (auto &b : from) b = static_cast<uint8_t>((seed = seed * 1103515245u + 12345u) >> 16);
    expected = from;
    UndoHorizontalPredictor(expected.data(), width, c.samples, 8, 0);
    if (c.reverse) {
      for (size_t i = 0; i < bytes; i += 3) std::swap(expected[i], expected[i + 2]);
    }
    const size_t margin = 32;
    std::vector<uint8_t> to(bytes + 2 * margin, 0xCC);
    ASSERT_EQ(UndoHorizontalPredictorInto(to.data() + margin, from.data(), width, c.samples,
                                          c.reverse),
              1);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), to.begin() + margin))
        << "width " << width;
    for (size_t i = 0; i < margin; ++i) {
      ASSERT_EQ(to[i], 0xCC) << "width " << width << ": written before the row";
      ASSERT_EQ(to[margin + bytes + i], 0xCC) << "width " << width << ": written past the row";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Layouts, MovedRows,
                         ::testing::Values(MovedRowCase{1, 0}, MovedRowCase{3, 0},
                                           MovedRowCase{3, 1}),
                         [](const ::testing::TestParamInfo<MovedRowCase> &info) {
                           return std::string(info.param.samples == 1 ? "grey" : "rgb") +
                                  (info.param.reverse ? "_reversed" : "");
                         });

// Layouts it does not take are refused with nothing written.
TEST(MovedRowLayouts, OthersRefused) {
  std::vector<uint8_t> from(64, 7), to(64, 0xCC);
  EXPECT_EQ(UndoHorizontalPredictorInto(to.data(), from.data(), 16, 4, 0), 0);
  EXPECT_EQ(UndoHorizontalPredictorInto(to.data(), from.data(), 16, 1, 1), 0);
  EXPECT_EQ(UndoHorizontalPredictorInto(to.data(), from.data(), 32, 2, 0), 0);
  EXPECT_EQ(to, std::vector<uint8_t>(64, 0xCC));
}

}  // namespace
