// LZW streams no tool at hand writes: the old bit-reversed stream (least
// significant bit first, the width growing without the early change) and
// streams that run on with a full table instead of clearing it. The packer
// here makes them; each is put in a TIFF strip and libtiff's decoding of
// that strip is the oracle. Writers clear a full table, and readers part ways
// on streams that do not (libtiff refuses them): for those the picture
// itself is what must come out, the table staying as it is.
#include <gtest/gtest.h>

#include <string.h>
#include <tiffio.h>

#include <string>
#include <vector>

#include "chunk_support.h"
#include "reader/chunk_codecs.h"

namespace {

struct Image {
  uint32_t width, height;
  std::vector<uint8_t> pixels;
};

// Runs (long strings), gradients and noise, so that the table fills, the
// width passes every step and strings of every length are copied.
Image Picture() {
  const uint32_t kWidth = 250, kHeight = 240;
  std::vector<uint8_t> p(kWidth * kHeight);
  uint32_t seed = 12345;
  for (uint32_t y = 0; y < kHeight; ++y)
    for (uint32_t x = 0; x < kWidth; ++x) {
      seed = seed * 1103515245u + 12345u;
      uint8_t v;
      if (y % 60 < 20) v = static_cast<uint8_t>(x / 31 * 40);
      else if (y % 60 < 40) v = static_cast<uint8_t>(x + y);
      else v = static_cast<uint8_t>(seed >> 24);
      p[y * kWidth + x] = v;
    }
  return {kWidth, kHeight, p};
}

// One pattern of three bytes over and over: the strings grow by one byte a
// code, so the table's last entries (strings of over 3,800 bytes) are made
// and then used.
Image LongRun() {
  const uint32_t kWidth = 3000, kHeight = 2500;
  std::vector<uint8_t> p(kWidth * kHeight);
  for (size_t i = 0; i < p.size(); ++i) p[i] = static_cast<uint8_t>(0x41 + i % 3);
  return {kWidth, kHeight, p};
}

// libtiff's decoding of one strip of raw LZW data.
bool LibtiffDecodes(const std::string &path, const Image &image, const std::vector<uint8_t> &coded,
                    std::vector<uint8_t> *out) {
  TIFF *tif = TIFFOpen(path.c_str(), "w");
  if (!tif) return false;
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, image.width);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, image.height);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, image.height);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  bool wrote = TIFFWriteRawStrip(tif, 0, const_cast<uint8_t *>(coded.data()), coded.size()) ==
               (tmsize_t)coded.size();
  TIFFClose(tif);
  if (!wrote) return false;
  tif = TIFFOpen(path.c_str(), "r");
  if (!tif) return false;
  out->assign(image.pixels.size(), 0);
  bool read = TIFFReadEncodedStrip(tif, 0, out->data(), out->size()) == (tmsize_t)out->size();
  TIFFClose(tif);
  return read;
}

struct PackCase {
  const char *name;
  Image (*image)();
  LzwPacking packing;
  bool libtiffReads;
};

const PackCase kPackCases[] = {
    {"tiff6_clearing", Picture, {false, true}, true},
    {"old_bit_reversed_clearing", Picture, {true, true}, true},
    {"tiff6_full_table", Picture, {false, false}, false},
    {"old_bit_reversed_full_table", Picture, {true, false}, false},
    {"tiff6_long_run_clearing", LongRun, {false, true}, true},
    {"old_bit_reversed_long_run_clearing", LongRun, {true, true}, true},
    {"tiff6_long_run_full_table", LongRun, {false, false}, false},
    {"old_bit_reversed_long_run_full_table", LongRun, {true, false}, false},
};

class PackedStreams : public ::testing::TestWithParam<PackCase> {};

TEST_P(PackedStreams, DecodeToThePicture) {
  Image image = GetParam().image();
  const std::vector<uint8_t> &picture = image.pixels;
  std::vector<uint8_t> coded = PackLzw(picture, GetParam().packing);
  std::vector<uint8_t> expected = picture;
  if (GetParam().libtiffReads) {
    ASSERT_TRUE(LibtiffDecodes(ScratchFile(std::string(GetParam().name) + ".tif"), image, coded, &expected));
    // The packer is only a means to the stream: libtiff must agree it holds
    // the picture, or the comparison below says nothing.
    ASSERT_EQ(expected, picture);
  }

  ExactBuffer in(coded);
  ExactBuffer out(static_cast<int32_t>(picture.size()), 0xAA);
  int32_t damaged = -1;
  ASSERT_EQ(LzwDecodeChunk(in.data(), in.size, out.data(), out.size, &damaged), out.size);
  EXPECT_EQ(damaged, 0);
  EXPECT_EQ(memcmp(out.data(), expected.data(), expected.size()), 0);
}

// Cut anywhere, a stream gives what it holds up to the cut, then zeros.
TEST_P(PackedStreams, CutShortGivesItsBytesThenZeros) {
  const std::vector<uint8_t> picture = GetParam().image().pixels;
  std::vector<uint8_t> coded = PackLzw(picture, GetParam().packing);
  for (size_t keep : {coded.size() / 2, coded.size() - 3, size_t(1), size_t(2)}) {
    ExactBuffer in(std::vector<uint8_t>(coded.begin(), coded.begin() + keep));
    ExactBuffer out(static_cast<int32_t>(picture.size()), 0xAA);
    int32_t damaged = -1;
    int32_t got = LzwDecodeChunk(in.data(), in.size, out.data(), out.size, &damaged);
    EXPECT_EQ(damaged, 1) << "kept " << keep;
    ASSERT_GE(got, 0);
    ASSERT_LT(got, out.size);
    EXPECT_EQ(memcmp(out.data(), picture.data(), got), 0) << "kept " << keep;
    for (int32_t i = got; i < out.size; ++i) {
      if (out.data()[i] != 0) FAIL() << "kept " << keep << ": not 0 at " << i;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Packer, PackedStreams, ::testing::ValuesIn(kPackCases),
                         [](const ::testing::TestParamInfo<PackCase> &info) { return info.param.name; });

}  // namespace
