// The row decoders and conversions on their own: PackBits runs, the colour
// and byte-order swaps, RGBA splitting, bit planes and YCbCr.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "reader/chunk_codecs.h"
#include "reader/chunks/strip_lookup.h"
#include "reader/layouts/conversions.h"
#include "reading_support.h"

namespace {

using Bytes = std::vector<uint8_t>;

// An open file holding bytes, closed at the end of the test.
class BytesFile {
 public:
  explicit BytesFile(const Bytes &bytes) {
    path_ = ScratchPath("bytes.bin");
    WriteWholeFile(path_, bytes);
    fd_ = open(path_.c_str(), O_RDONLY);
  }
  ~BytesFile() {
    FlushIo();
    close(fd_);
  }
  int fd() const { return fd_; }

 private:
  std::string path_;
  int fd_;
};

TEST(UnpackBitsRow, LiteralRepeatAndNoOpRuns) {
  BytesFile file({0x02, 1, 2, 3, 0x80, 0xFE, 9});
  Bytes row(6, 0);
  EXPECT_EQ(UnpackBitsRow(file.fd(), row.data(), 6), 1);
  EXPECT_EQ(row, (Bytes{1, 2, 3, 9, 9, 9}));
}

TEST(UnpackBitsRow, RunsLongerThanTheRowAreCutAtItsEnd) {
  // A repeat of 100 in a row of 60: the next row starts after the value byte.
  BytesFile file({0x9D, 7, 0x01, 5, 6});
  Bytes row(60, 0);
  ASSERT_EQ(UnpackBitsRow(file.fd(), row.data(), 60), 1);
  EXPECT_EQ(row, Bytes(60, 7));
  Bytes next(2, 0);
  ASSERT_EQ(UnpackBitsRow(file.fd(), next.data(), 2), 1);
  EXPECT_EQ(next, (Bytes{5, 6}));
  // A literal run cut at the row's end leaves its other bytes for the next row.
  BytesFile literal({0x03, 1, 2, 3, 4});
  Bytes first(2, 0), second(2, 0);
  ASSERT_EQ(UnpackBitsRow(literal.fd(), first.data(), 2), 1);
  ASSERT_EQ(UnpackBitsRow(literal.fd(), second.data(), 2), 0);  // 3, 4 taken as a header
  EXPECT_EQ(first, (Bytes{1, 2}));
}

TEST(UnpackBitsRow, FileEndingInsideTheRowKeepsWhatWasDecoded) {
  BytesFile file({0x04, 1, 2});
  Bytes row(5, 0xAA);
  EXPECT_EQ(UnpackBitsRow(file.fd(), row.data(), 5), 0);
  EXPECT_EQ(row[0], 1);
  EXPECT_EQ(row[1], 2);
}

// Rows whose coded bytes are longer than one piece the decoder reads at a
// time, with a flood of no-op headers: both rows come out whole and the
// second starts where the first ended.
TEST(UnpackBitsRow, LongRowsAcrossPieces) {
  Bytes coded, first, second;
  for (int32_t i = 0; i < 10000; i += 100) {
    coded.push_back(99);
    for (int32_t k = 0; k < 100; ++k) {
      first.push_back((uint8_t)(i + k * 3));
      coded.push_back(first.back());
    }
  }
  coded.insert(coded.end(), 5000, 0x80);
  coded.push_back(0x81);  // a repeat of 128
  coded.push_back(0x42);
  second.assign(128, 0x42);
  coded.push_back(0x01);
  coded.push_back(7);
  coded.push_back(8);
  second.push_back(7);
  second.push_back(8);
  coded.push_back(0x55);  // the next row's first header stays in the file
  BytesFile file(coded);
  Bytes row(10000, 0), next(130, 0);
  ASSERT_EQ(UnpackBitsRow(file.fd(), row.data(), 10000), 1);
  EXPECT_EQ(row, first);
  ASSERT_EQ(UnpackBitsRow(file.fd(), next.data(), 130), 1);
  EXPECT_EQ(next, second);
  uint8_t rest = 0;
  EXPECT_EQ(ReadBytes(file.fd(), &rest, 1), 1);
  EXPECT_EQ(rest, 0x55);
}

// The decoder's rules on a byte array: a run longer than what is left of the
// row is cut at the row's end (a repeat's rest dropped, a literal's rest read
// as what follows). Returns 0 when the bytes end inside the row.
int32_t ReferenceRow(const Bytes &coded, size_t &at, uint8_t *out, int32_t count) {
  int32_t produced = 0;
  while (produced < count) {
    if (at >= coded.size()) return 0;
    int8_t header = (int8_t)coded[at++];
    if (header == -128) continue;
    int32_t left = count - produced;
    if (header >= 0) {
      int32_t take = std::min(header + 1, left);
      for (int32_t k = 0; k < take; ++k, ++produced) {
        if (at >= coded.size()) return 0;
        out[produced] = coded[at++];
      }
    } else {
      if (at >= coded.size()) return 0;
      uint8_t value = coded[at++];
      int32_t take = std::min(1 - header, left);
      for (int32_t k = 0; k < take; ++k) out[produced++] = value;
    }
  }
  return 1;
}

// Random runs of every kind and length over rows from 1 to 700 bytes, many
// rows to a file so that runs meet the ends of the decoder's buffered pieces
// at every offset; each row must match the reference, and every row buffer
// has exactly its own size, so a store past it is caught by the sanitizers.
TEST(UnpackBitsRow, MatchesTheReferenceOnRandomStreams) {
  uint32_t seed = 12345;
  auto next = [&seed](uint32_t range) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) % range;
  };
  for (int trial = 0; trial < 40; ++trial) {
    int32_t count = 1 + (int32_t)next(trial < 20 ? 700 : 40);
    Bytes coded;
    while (coded.size() < 60000) {
      uint32_t kind = next(16);
      if (kind == 0) {
        coded.push_back(0x80);
      } else if (kind < 8) {
        int32_t n = 1 + (int32_t)next(kind < 4 ? 16 : 128);
        coded.push_back((uint8_t)(n - 1));
        for (int32_t k = 0; k < n; ++k) coded.push_back((uint8_t)next(256));
      } else {
        int32_t n = 2 + (int32_t)next(kind < 12 ? 15 : 127);
        coded.push_back((uint8_t)(1 - n));
        coded.push_back((uint8_t)next(256));
      }
    }
    BytesFile file(coded);
    size_t at = 0;
    for (int32_t r = 0;; ++r) {
      Bytes want(count, 0xEE), got(count, 0xEE);
      int32_t expected = ReferenceRow(coded, at, want.data(), count);
      int32_t result = UnpackBitsRow(file.fd(), got.data(), count);
      ASSERT_EQ(result, expected) << "trial " << trial << " row " << r;
      if (!expected) break;
      ASSERT_EQ(got, want) << "trial " << trial << " row " << r << " of " << count << " bytes";
    }
  }
}

TEST(Conversions, SwapsColourAndSampleOrder) {
  Bytes rgb = {10, 20, 30, 1, 2, 3};
  SwapRgb24(rgb.data(), 2);
  EXPECT_EQ(rgb, (Bytes{30, 20, 10, 3, 2, 1}));

  // 48-bit: little-endian samples need both swaps, big-endian only the colour one.
  Bytes little = {0x34, 0x12, 0x78, 0x56, 0xBC, 0x9A};
  SwapRgb48(little.data(), 1);
  SwapSampleBytes48(little.data(), 1);
  EXPECT_EQ(little, (Bytes{0x9A, 0xBC, 0x56, 0x78, 0x12, 0x34}));
  Bytes big = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC};
  SwapRgb48(big.data(), 1);
  EXPECT_EQ(big, (Bytes{0x9A, 0xBC, 0x56, 0x78, 0x12, 0x34}));

  Bytes grey = {0x02, 0x01};
  SwapSampleBytes16(grey.data(), 1);
  EXPECT_EQ(grey, (Bytes{0x01, 0x02}));

  Bytes white = {0x0F};
  InvertBytes(white.data(), 1);
  EXPECT_EQ(white[0], 0xF0);
  InvertBytes(white.data(), 0);
  EXPECT_EQ(white[0], 0xF0);
}

// The word-wise swaps against the plain definition, for rows of every short
// length, with a guard byte after the row that must stay.
TEST(Conversions, WordSwapsMatchTheBytewiseRule) {
  TiffDirRecord saved = TiffDirInfo;
  int32_t savedOrder = MotorolaOrder;
  // Up to 80 pixels: every mix of 96-byte double blocks, 48-byte blocks,
  // 16-byte windows and the byte tail.
  for (int32_t pixels = 1; pixels <= 80; ++pixels) {
    auto filled = [](size_t bytes, int seed) {
      Bytes b(bytes + 1);
      for (size_t i = 0; i < b.size(); ++i) b[i] = (uint8_t)(i * (37 + 2 * seed) + seed);
      return b;
    };
    Bytes rgb = filled((size_t)pixels * 3, 1), rgb48 = filled((size_t)pixels * 6, 2);
    Bytes big48 = filled((size_t)pixels * 6, 3), rgba = filled((size_t)pixels * 4, 4);
    Bytes grey16 = filled((size_t)pixels * 2, 5);
    Bytes want24 = rgb, want48 = rgb48, wantBig48 = big48, want32 = rgba, want16 = grey16;
    for (int32_t p = 0; p < pixels; ++p) {
      std::swap(want24[3 * p], want24[3 * p + 2]);
      std::reverse(want48.begin() + 6 * p, want48.begin() + 6 * p + 6);
      std::swap(wantBig48[6 * p], wantBig48[6 * p + 4]);
      std::swap(wantBig48[6 * p + 1], wantBig48[6 * p + 5]);
      std::swap(want32[4 * p], want32[4 * p + 2]);
      want32[4 * p + 3] = (uint8_t)~want32[4 * p + 3];
      std::swap(want16[2 * p], want16[2 * p + 1]);
    }
    SwapRgb24(rgb.data(), pixels);
    EXPECT_EQ(rgb, want24) << pixels << " pixels";
    TiffDirInfo.bitsPerPixel = 48;
    TiffDirInfo.photometric = 2;
    MotorolaOrder = 0;
    ConvertChunkyRow(rgb48.data(), pixels * 6, pixels);
    EXPECT_EQ(rgb48, want48) << pixels << " pixels";
    SwapRgb48(big48.data(), pixels);
    EXPECT_EQ(big48, wantBig48) << pixels << " pixels";
    ConvertRgba32Row(rgba.data(), pixels);
    EXPECT_EQ(rgba, want32) << pixels << " pixels";
    SwapSampleBytes16(grey16.data(), pixels);
    EXPECT_EQ(grey16, want16) << pixels << " pixels";
  }
  TiffDirInfo = saved;
  MotorolaOrder = savedOrder;
}

TEST(Conversions, RgbaPixels) {
  Bytes pixel = {1, 2, 3, 255};
  EXPECT_EQ(SwapRgb32(1, pixel.data()), 1);
  EXPECT_EQ(InvertAlpha32(1, pixel.data()), 1);
  EXPECT_EQ(pixel, (Bytes{3, 2, 1, 0}));
  EXPECT_EQ(SwapRgb32(0, pixel.data()), 0);
  EXPECT_EQ(InvertAlpha32(1, nullptr), 0);

  Bytes src = {1, 2, 3, 255, 4, 5, 6, 7};
  Bytes bgr(6, 0), alpha(2, 0);
  SplitRgba(bgr.data(), src.data(), 8, alpha.data());
  EXPECT_EQ(bgr, (Bytes{3, 2, 1, 6, 5, 4}));
  EXPECT_EQ(alpha, (Bytes{255, 7}));
  Bytes alphaOnly(2, 0);
  SplitRgba(nullptr, src.data(), 8, alphaOnly.data());
  EXPECT_EQ(alphaOnly, (Bytes{255, 7}));

  Bytes plane = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  XorDwords(plane.data() + 1, 0xFFFFFFFFu, 2);  // unaligned, and stops after 8 bytes
  EXPECT_EQ(plane, (Bytes{0, 0xFE, 0xFD, 0xFC, 0xFB, 0xFA, 0xF9, 0xF8, 0xF7, 9}));
}

// Every width up to 40 pixels, so that the four-pixel windows end at every
// offset: colour and alpha, colour alone, alpha alone. Each output has
// exactly its own size (the sanitizers catch a store past it).
TEST(Conversions, SplitRgbaAtEveryWidth) {
  for (int32_t width = 1; width <= 40; ++width) {
    Bytes src((size_t)width * 4);
    for (size_t i = 0; i < src.size(); ++i) src[i] = (uint8_t)(i * 7 + 3);
    Bytes wantBgr((size_t)width * 3), wantAlpha((size_t)width);
    for (int32_t p = 0; p < width; ++p) {
      wantBgr[3 * p] = src[4 * p + 2];
      wantBgr[3 * p + 1] = src[4 * p + 1];
      wantBgr[3 * p + 2] = src[4 * p];
      wantAlpha[p] = src[4 * p + 3];
    }
    Bytes bgr(wantBgr.size(), 0xEE), alpha(wantAlpha.size(), 0xEE);
    SplitRgba(bgr.data(), src.data(), (int32_t)src.size(), alpha.data());
    EXPECT_EQ(bgr, wantBgr) << width;
    EXPECT_EQ(alpha, wantAlpha) << width;
    Bytes bgrOnly(wantBgr.size(), 0xEE), alphaOnly(wantAlpha.size(), 0xEE);
    SplitRgba(bgrOnly.data(), src.data(), (int32_t)src.size(), nullptr);
    SplitRgba(nullptr, src.data(), (int32_t)src.size(), alphaOnly.data());
    EXPECT_EQ(bgrOnly, wantBgr) << width;
    EXPECT_EQ(alphaOnly, wantAlpha) << width;
  }
}

TEST(Conversions, FourBitPlanesMakeNibbles) {
  // Planes 0..3 begin with 0x80, 0x00, 0xC0, 0x20: pixels 5, 4, 8.
  Bytes planes = {0x80, 0x00, 0xC0, 0x20};
  Bytes out(2, 0xEE);
  CombineBitPlanes(out.data(), planes.data(), 3, 1);
  EXPECT_EQ(out, (Bytes{0x54, 0x80}));
}

TEST(Conversions, YCbCrToBgrTruncatesAndClamps) {
  struct Case {
    Bytes unit;  // Y0 Y1 Cb Cr
    Bytes bgr;   // both pixels
  } cases[] = {
      {{128, 128, 128, 128}, {128, 128, 128, 128, 128, 128}},
      // R clamped from 433.05; G = 255 - 0.714 * 127 = 164.3
      {{255, 255, 128, 255}, {255, 164, 255, 255, 164, 255}},
      // B clamped from -226.8, G truncated from 44.03
      {{0, 0, 0, 128}, {0, 44, 0, 0, 44, 0}},
  };
  for (const Case &c : cases) {
    Bytes bgr(6, 0);
    YCbCrToBgr(c.unit.data(), 2, bgr.data());
    EXPECT_EQ(bgr, c.bgr);
  }
  // Width 3 reads 8 bytes; its third pixel is the second group's first Y with
  // that group's chroma.
  EXPECT_EQ(YCbCrRowBytes(3), 8);
  EXPECT_EQ(YCbCrRowBytes(4), 8);
  Bytes row = {10, 20, 128, 128, 200, 99, 128, 128};
  Bytes bgr(9, 0);
  YCbCrToBgr(row.data(), 3, bgr.data());
  EXPECT_EQ(bgr, (Bytes{10, 10, 10, 20, 20, 20, 200, 200, 200}));
}

TEST(Conversions, ChoiceFollowsPhotometricAndByteOrder) {
  TiffDirRecord saved = TiffDirInfo;
  int32_t savedOrder = MotorolaOrder;
  struct Case {
    int16_t bits, sampleBits, photometric;
    int32_t motorola;
    Bytes in, out;
  } cases[] = {
      {16, 16, 1, 0, {0x02, 0x01}, {0x01, 0x02}},
      {16, 16, 1, 1, {0x01, 0x02}, {0x01, 0x02}},
      // WhiteIsZero: inverted, and most significant byte first like any
      // 16-bit sample the host gets.
      {16, 16, 0, 0, {0x02, 0x01}, {0xFE, 0xFD}},
      {16, 16, 0, 1, {0x01, 0x02}, {0xFE, 0xFD}},
      {16, 8, 1, 0, {0x02, 0x01}, {0x02, 0x01}},  // two 8-bit samples have no byte order
      {24, 8, 2, 0, {1, 2, 3}, {3, 2, 1}},
      {24, 8, 1, 0, {1, 2, 3}, {1, 2, 3}},
      {8, 8, 0, 0, {0x0F}, {0xF0}},
  };
  for (const Case &c : cases) {
    TiffDirInfo.bitsPerPixel = c.bits;
    TiffDirInfo.bitsPerSample = c.sampleBits;
    TiffDirInfo.photometric = c.photometric;
    MotorolaOrder = c.motorola;
    Bytes row = c.in;
    ConvertChunkyRow(row.data(), (int32_t)row.size(), 1);
    EXPECT_EQ(row, c.out) << c.bits << " bits, photometric " << c.photometric;
  }
  TiffDirInfo = saved;
  MotorolaOrder = savedOrder;
}

TEST(DecodedRowBytes, BySampleWidth) {
  EXPECT_EQ(DecodedRowBytes(5, 24), 15);
  EXPECT_EQ(DecodedRowBytes(5, 8), 5);
  EXPECT_EQ(DecodedRowBytes(20, 1), 3);
  EXPECT_EQ(DecodedRowBytes(5, 4), 3);
  EXPECT_EQ(DecodedRowBytes(5, 48), 30);
  EXPECT_EQ(DecodedRowBytes(INT32_MAX, 48), -1);
}

}  // namespace
