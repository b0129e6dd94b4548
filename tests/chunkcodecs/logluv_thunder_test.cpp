// SGILog and ThunderScan chunks through their decoders, against libtiff's
// decoding of the same bytes in a file it reads: the 8-bit grey and colour
// of its RGBA reader for SGILog (every 16-bit LogL value, every chroma of
// both LogLuv forms at several luminances, every luminance at several
// chromas), the packed 4-bit rows of its strip reader for ThunderScan. The
// coded bytes are made here: libtiff writes them as given. Then the chunk
// contract: rows cut short, codes that run past a row, bytes past the last
// row, in buffers of exactly their size.
#include <gtest/gtest.h>

#include <string.h>
#include <tiffio.h>

#include <random>
#include <string>
#include <vector>

#include "chunk_support.h"
#include "reader/chunk_codecs.h"

namespace {

using Bytes = std::vector<uint8_t>;

// ---------------------------------------------------------------- coding

// One plane of a row as runs (two or more equal bytes, at most 129) and
// literals (at most 127), the way SGILog writers code it; withEmpty puts an
// empty literal first, which a reader must pass over.
void CodePlane(const std::vector<uint32_t> &values, int32_t shift, bool withEmpty, Bytes *out) {
  if (withEmpty) out->push_back(0);
  size_t n = values.size();
  size_t i = 0;
  auto byteAt = [&](size_t k) { return (uint8_t)(values[k] >> shift); };
  while (i < n) {
    size_t run = 1;
    while (i + run < n && run < 129 && byteAt(i + run) == byteAt(i)) ++run;
    if (run >= 2) {
      out->push_back((uint8_t)(128 + run - 2));
      out->push_back(byteAt(i));
      i += run;
      continue;
    }
    size_t start = i;
    while (i < n && i - start < 127 && !(i + 1 < n && byteAt(i + 1) == byteAt(i))) ++i;
    if (i == start) ++i;  // a byte that starts a run of two after a literal's end
    out->push_back((uint8_t)(i - start));
    for (size_t k = start; k < i; ++k) out->push_back(byteAt(k));
  }
}

// The chunk of rows of width values: each row's planes, most significant
// first, or for the 24-bit form three bytes a pixel.
Bytes CodeChunk(const std::vector<uint32_t> &values, int32_t width, LogLuvForm form) {
  Bytes out;
  int32_t planes = form == kLogL16 ? 2 : 4;
  for (size_t row = 0; row * width < values.size(); ++row) {
    std::vector<uint32_t> line(values.begin() + row * width, values.begin() + (row + 1) * width);
    if (form == kLogLuv24) {
      for (uint32_t v : line) {
        out.push_back((uint8_t)(v >> 16));
        out.push_back((uint8_t)(v >> 8));
        out.push_back((uint8_t)v);
      }
      continue;
    }
    for (int32_t p = planes - 1; p >= 0; --p) CodePlane(line, 8 * p, row % 3 == 1, &out);
  }
  return out;
}

// ---------------------------------------------------------------- libtiff

struct RawImage {
  uint16_t photometric;
  uint16_t compression;
  uint16_t bitsPerSample;
  uint16_t sampleFormat;
  uint16_t samples;
  int32_t width;
  int32_t height;
  int32_t rowsPerStrip;
  std::vector<Bytes> strips;
};

bool WriteRawImage(const std::string &path, const RawImage &image) {
  TIFF *tif = TIFFOpen(path.c_str(), "w");
  if (!tif) return false;
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, (uint32_t)image.width);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, (uint32_t)image.height);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, image.samples);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, image.bitsPerSample);
  TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, image.sampleFormat);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, image.compression);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, image.photometric);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, (uint32_t)image.rowsPerStrip);
  bool ok = true;
  for (size_t s = 0; s < image.strips.size(); ++s) {
    Bytes strip = image.strips[s];
    ok = ok && TIFFWriteRawStrip(tif, (uint32_t)s, strip.data(), (tmsize_t)strip.size()) >= 0;
  }
  TIFFClose(tif);
  return ok;
}

// libtiff's RGBA reading, top row first: grey bytes for LogL, R, G, B for
// LogLuv.
bool LibtiffShown(const std::string &path, bool colour, Bytes *out) {
  TIFF *tif = TIFFOpen(path.c_str(), "r");
  if (!tif) return false;
  uint32_t width = 0, height = 0;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
  std::vector<uint32_t> raster((size_t)width * height);
  int ok = TIFFReadRGBAImageOriented(tif, width, height, raster.data(), ORIENTATION_TOPLEFT, 0);
  TIFFClose(tif);
  if (!ok) return false;
  out->clear();
  for (uint32_t pixel : raster) {
    out->push_back((uint8_t)TIFFGetR(pixel));
    if (colour) {
      out->push_back((uint8_t)TIFFGetG(pixel));
      out->push_back((uint8_t)TIFFGetB(pixel));
    }
  }
  return true;
}

// ---------------------------------------------------------------- SGILog values

const int32_t kWidth = 256;

std::vector<uint32_t> EveryLogL() {
  std::vector<uint32_t> v;
  for (uint32_t i = 0; i < 0x10000; ++i) v.push_back(i);
  return v;
}

// Every (u, v) byte pair at logs from the darkest to past white, and every
// signed log at a neutral, a saturated and an out-of-gamut chroma.
std::vector<uint32_t> LogLuv32Values() {
  std::vector<uint32_t> v;
  for (uint32_t log : {0u, 1u, 12000u, 15000u, 16000u, 16383u, 16384u, 0x8000u | 16000u}) {
    for (uint32_t uv = 0; uv < 0x10000; ++uv) v.push_back(log << 16 | uv);
  }
  for (uint32_t uv : {0x56C2u, 0x3080u, 0xFF00u, 0x00FFu}) {
    for (uint32_t log = 0; log < 0x10000; ++log) v.push_back(log << 16 | uv);
  }
  return v;
}

std::vector<uint32_t> LogLuv24Values() {
  std::vector<uint32_t> v;
  // Every index, those past the grid among them (neutral).
  for (uint32_t log : {0u, 1u, 500u, 700u, 760u, 767u, 768u, 1023u}) {
    for (uint32_t c = 0; c < 0x4000; ++c) v.push_back(log << 14 | c);
  }
  for (uint32_t c : {0u, 5000u, 9000u, 12345u, 16288u, 16289u}) {
    for (uint32_t log = 0; log < 0x400; ++log) v.push_back(log << 14 | c);
  }
  return v;
}

struct LogLuvCase {
  const char *name;
  LogLuvForm form;
  std::vector<uint32_t> (*values)();
};

const LogLuvCase kLogLuvCases[] = {
    {"logl_every_value", kLogL16, EveryLogL},
    {"logluv32_chromas_and_logs", kLogLuv32, LogLuv32Values},
    {"logluv24_chromas_and_logs", kLogLuv24, LogLuv24Values},
};

class LogLuvValues : public ::testing::TestWithParam<LogLuvCase> {};

TEST_P(LogLuvValues, MatchLibtiffRgbaReader) {
  const LogLuvCase &c = GetParam();
  std::vector<uint32_t> values = c.values();
  ASSERT_EQ(values.size() % kWidth, 0u);
  int32_t height = (int32_t)(values.size() / kWidth);
  bool colour = c.form != kLogL16;
  RawImage image = {(uint16_t)(colour ? 32845 : 32844),
                    (uint16_t)(c.form == kLogLuv24 ? 34677 : 34676),
                    16, SAMPLEFORMAT_INT, (uint16_t)(colour ? 3 : 1), kWidth, height, height,
                    {}};
  image.strips.push_back(CodeChunk(values, kWidth, c.form));
  std::string path = ScratchFile(std::string(c.name) + ".tif");
  ASSERT_TRUE(WriteRawImage(path, image));
  Bytes expected;
  ASSERT_TRUE(LibtiffShown(path, colour, &expected));

  ExactBuffer in(image.strips[0]);
  ExactBuffer out((int32_t)expected.size(), 0xA5);
  int32_t damaged = -1;
  int32_t given = LogLuvDecodeChunk(in.data(), in.size, out.data(), out.size, kWidth, c.form,
                                    &damaged);
  EXPECT_EQ(given, out.size);
  EXPECT_EQ(damaged, 0);
  int32_t pixelBytes = colour ? 3 : 1;
  int32_t differing = 0;
  for (int32_t i = 0; i < out.size; ++i) {
    if (out.data()[i] == expected[i]) continue;
    if (++differing <= 5) {
      ADD_FAILURE() << "value " << std::hex << values[i / pixelBytes] << std::dec << " byte "
                    << i % pixelBytes << ": " << (int)out.data()[i] << ", libtiff "
                    << (int)expected[i];
    }
  }
  EXPECT_EQ(differing, 0);
}

INSTANTIATE_TEST_SUITE_P(Sgilog, LogLuvValues, ::testing::ValuesIn(kLogLuvCases),
                         [](const ::testing::TestParamInfo<LogLuvCase> &info) {
                           return std::string(info.param.name);
                         });

// ---------------------------------------------------------------- SGILog contract

// Three rows of five LogL pixels, runs and literals mixed.
std::vector<uint32_t> SmallLogL() {
  return {0x3E00, 0x3E00, 0x3E00, 0x3C80, 0x3D10, 0x4100, 0x4100, 0x0000, 0x8123, 0x3FFF,
          0x3E43, 0x3E43, 0x3E43, 0x3E43, 0x3E43};
}

struct Decoded {
  int32_t given;
  int32_t damaged;
  Bytes out;
};

Decoded Decode(const Bytes &coded, int32_t outBytes, int32_t rowPixels, LogLuvForm form) {
  ExactBuffer in(coded);
  ExactBuffer out(outBytes, 0xA5);
  Decoded d;
  d.damaged = -1;
  d.given = LogLuvDecodeChunk(in.data(), in.size, out.data(), out.size, rowPixels, form,
                              &d.damaged);
  d.out.assign(out.data(), out.data() + (outBytes > 0 ? outBytes : 0));
  return d;
}

TEST(SgilogChunk, BytesPastTheLastRowAreNoDamage) {
  Bytes coded = CodeChunk(SmallLogL(), 5, kLogL16);
  Decoded sound = Decode(coded, 15, 5, kLogL16);
  ASSERT_EQ(sound.damaged, 0);
  coded.insert(coded.end(), {0x83, 0x11, 0x05, 1, 2});
  Decoded longer = Decode(coded, 15, 5, kLogL16);
  EXPECT_EQ(longer.damaged, 0);
  EXPECT_EQ(longer.given, 15);
  EXPECT_EQ(longer.out, sound.out);
  // A chunk asked for fewer rows than its data codes gives those rows.
  Decoded fewer = Decode(coded, 10, 5, kLogL16);
  EXPECT_EQ(fewer.damaged, 0);
  EXPECT_EQ(Bytes(sound.out.begin(), sound.out.begin() + 10), fewer.out);
}

// Data cut anywhere in the last row: the rows before it, then zeros.
TEST(SgilogChunk, CutDataGivesTheWholeRowsBefore) {
  for (LogLuvForm form : {kLogL16, kLogLuv32, kLogLuv24}) {
    std::vector<uint32_t> values = SmallLogL();
    if (form == kLogLuv24) {
      for (uint32_t &v : values) v = (v & 0x3FF) << 14 | (v * 7 & 0x3FFF);
    } else if (form == kLogLuv32) {
      for (uint32_t &v : values) v = v << 16 | 0x56C2;
    }
    int32_t pixelBytes = form == kLogL16 ? 1 : 3;
    int32_t rowBytes = 5 * pixelBytes;
    Bytes coded = CodeChunk(values, 5, form);
    Bytes twoRows = CodeChunk(std::vector<uint32_t>(values.begin(), values.begin() + 10), 5, form);
    Decoded sound = Decode(coded, 3 * rowBytes, 5, form);
    ASSERT_EQ(sound.damaged, 0);
    for (size_t cut = twoRows.size(); cut < coded.size(); ++cut) {
      SCOPED_TRACE("form " + std::to_string(form) + " cut at " + std::to_string(cut));
      Decoded d = Decode(Bytes(coded.begin(), coded.begin() + cut), 3 * rowBytes, 5, form);
      EXPECT_EQ(d.damaged, 1);
      EXPECT_EQ(d.given, 2 * rowBytes);
      EXPECT_EQ(Bytes(d.out.begin(), d.out.begin() + 2 * rowBytes),
                Bytes(sound.out.begin(), sound.out.begin() + 2 * rowBytes));
      EXPECT_EQ(Bytes(d.out.begin() + 2 * rowBytes, d.out.end()), Bytes(rowBytes, 0));
    }
  }
}

// A run or literal that reaches past the row's last pixel leaves the
// planes after it nowhere: the row is damage, not a guess.
TEST(SgilogChunk, CodesPastTheRowAreDamage) {
  const Bytes kCases[] = {
      {0x83, 0x3E, 0x03, 0x40, 0x41, 0x42},              // high plane: a run of 5, then more
      {0x04, 1, 2, 3, 4, 0x02, 5, 6, 0x84, 0},           // a literal of 2 after 4 pixels
      {0x84, 0x3E, 0x85, 0x10},                          // low plane: a run of 7
  };
  for (const Bytes &coded : kCases) {
    Decoded d = Decode(coded, 5, 5, kLogL16);
    EXPECT_EQ(d.damaged, 1);
    EXPECT_EQ(d.given, 0);
    EXPECT_EQ(d.out, Bytes(5, 0));
  }
}

TEST(SgilogChunk, DegenerateSizes) {
  Bytes coded = CodeChunk(SmallLogL(), 5, kLogL16);
  Decoded none = Decode(coded, 0, 5, kLogL16);
  EXPECT_EQ(none.given, 0);
  EXPECT_EQ(none.damaged, 0);
  Decoded noPixels = Decode(coded, 6, 0, kLogL16);
  EXPECT_EQ(noPixels.given, 0);
  EXPECT_EQ(noPixels.damaged, 1);
  EXPECT_EQ(noPixels.out, Bytes(6, 0));
  Decoded noData = Decode(Bytes(), 15, 5, kLogLuv24);
  EXPECT_EQ(noData.damaged, 1);
  EXPECT_EQ(noData.out, Bytes(15, 0));
  // A part row after the whole ones is zeros.
  Decoded part = Decode(coded, 17, 5, kLogL16);
  EXPECT_EQ(part.given, 15);
  EXPECT_EQ(part.damaged, 1);
  EXPECT_EQ(part.out[15], 0);
  EXPECT_EQ(part.out[16], 0);
}

// ---------------------------------------------------------------- ThunderScan

// Random rows of codes of every kind. A run never reaches the row's end
// (libtiff leaves such a run unwritten, so it is no oracle there); delta and
// value codes that carry more pixels than the row has left end rows often.
Bytes RandomThunderRows(int32_t width, int32_t rows, uint32_t seed) {
  std::mt19937 random(seed);
  Bytes out;
  for (int32_t r = 0; r < rows; ++r) {
    int32_t given = 0;
    while (given < width) {
      int32_t kind = (int32_t)(random() % 4);
      uint8_t code = (uint8_t)(random() & 0x3F);
      if (kind == 0) {
        int32_t room = width - given - 1;  // stays short of the row's end
        if (room <= 0) continue;
        code = (uint8_t)(code % (room < 63 ? room + 1 : 64));
        given += code;
      } else if (kind == 1) {
        for (int32_t shift : {4, 2, 0}) given += ((code >> shift) & 3) != 2;
      } else if (kind == 2) {
        for (int32_t shift : {3, 0}) given += ((code >> shift) & 7) != 4;
      } else {
        given += 1;
      }
      out.push_back((uint8_t)(kind << 6 | code));
    }
  }
  return out;
}

bool LibtiffThunderRows(const std::string &path, const RawImage &image, Bytes *out) {
  if (!WriteRawImage(path, image)) return false;
  TIFF *tif = TIFFOpen(path.c_str(), "r");
  if (!tif) return false;
  int32_t rowBytes = (image.width + 1) / 2;
  out->assign((size_t)rowBytes * image.height, 0);
  bool ok = true;
  for (size_t s = 0; s < image.strips.size(); ++s) {
    int32_t rows = image.height - (int32_t)s * image.rowsPerStrip;
    if (rows > image.rowsPerStrip) rows = image.rowsPerStrip;
    ok = ok && TIFFReadEncodedStrip(tif, (uint32_t)s, out->data() + s * image.rowsPerStrip * rowBytes,
                                    (tmsize_t)rows * rowBytes) == (tmsize_t)rows * rowBytes;
  }
  TIFFClose(tif);
  return ok;
}

Decoded DecodeThunder(const Bytes &coded, int32_t outBytes, int32_t rowPixels) {
  ExactBuffer in(coded);
  ExactBuffer out(outBytes, 0xA5);
  Decoded d;
  d.damaged = -1;
  d.given = ThunderScanDecodeChunk(in.data(), in.size, out.data(), out.size, rowPixels, &d.damaged);
  d.out.assign(out.data(), out.data() + (outBytes > 0 ? outBytes : 0));
  return d;
}

struct ThunderCase {
  const char *name;
  int32_t width;
  int32_t height;
  int32_t rowsPerStrip;
};

const ThunderCase kThunderCases[] = {
    {"even_width", 40, 24, 8},
    {"odd_width", 37, 25, 7},
    {"one_pixel_rows", 1, 30, 30},
    {"wide_rows", 301, 9, 4},
};

class ThunderScanRows : public ::testing::TestWithParam<ThunderCase> {};

TEST_P(ThunderScanRows, MatchLibtiff) {
  const ThunderCase &c = GetParam();
  RawImage image = {1, 32809, 4, SAMPLEFORMAT_UINT, 1, c.width, c.height, c.rowsPerStrip, {}};
  for (int32_t first = 0, s = 0; first < c.height; first += c.rowsPerStrip, ++s) {
    int32_t rows = c.height - first < c.rowsPerStrip ? c.height - first : c.rowsPerStrip;
    image.strips.push_back(RandomThunderRows(c.width, rows, 1000u + (uint32_t)s));
  }
  Bytes expected;
  ASSERT_TRUE(LibtiffThunderRows(ScratchFile(std::string(c.name) + ".tif"), image, &expected));
  int32_t rowBytes = (c.width + 1) / 2;
  for (size_t s = 0; s < image.strips.size(); ++s) {
    int32_t rows = c.height - (int32_t)s * c.rowsPerStrip;
    if (rows > c.rowsPerStrip) rows = c.rowsPerStrip;
    Decoded d = DecodeThunder(image.strips[s], rows * rowBytes, c.width);
    EXPECT_EQ(d.damaged, 0) << "strip " << s;
    EXPECT_EQ(d.given, rows * rowBytes);
    Bytes want(expected.begin() + s * c.rowsPerStrip * rowBytes,
               expected.begin() + (s * c.rowsPerStrip + rows) * rowBytes);
    EXPECT_EQ(d.out, want) << "strip " << s;
  }
}

INSTANTIATE_TEST_SUITE_P(Thunder, ThunderScanRows, ::testing::ValuesIn(kThunderCases),
                         [](const ::testing::TestParamInfo<ThunderCase> &info) {
                           return std::string(info.param.name);
                         });

// What each code gives, from the format: values, runs of the last value,
// deltas with their skips, and values wrapping within 4 bits.
TEST(ThunderScanChunk, CodesGiveTheirPixels) {
  // Row of 12: value 14; a run of 2; 2-bit deltas +1, skip, -1; 3-bit
  // deltas +3 (wrapping to 1) and -3 (wrapping to 14); value 5 with the
  // unused bits set; a 3-bit skip and -3; 2-bit deltas 0, +1, +1.
  Bytes coded = {0xCE, 0x02, 0x5B, 0x9D, 0xF5, 0xA5, 0x45};
  Decoded d = DecodeThunder(coded, 6, 12);
  EXPECT_EQ(d.damaged, 0);
  EXPECT_EQ(d.out, (Bytes{0xEE, 0xEF, 0xE1, 0xE5, 0x22, 0x34}));
  RawImage image = {1, 32809, 4, SAMPLEFORMAT_UINT, 1, 12, 1, 1, {coded}};
  Bytes libtiff;
  ASSERT_TRUE(LibtiffThunderRows(ScratchFile("codes.tif"), image, &libtiff));
  EXPECT_EQ(d.out, libtiff);
}

// A run that ends the row exactly fills it (libtiff writes none of such a
// run's pixels but the first of an odd pair); one past the end is damage.
TEST(ThunderScanChunk, RunsToAndPastTheRowEnd) {
  // Rows of 4: 9 and a run of 3 from an odd place; 3, 4 and a run of 2 from
  // an even one.
  Decoded exact = DecodeThunder({0xC9, 0x03, 0xC3, 0xC4, 0x02}, 4, 4);
  EXPECT_EQ(exact.damaged, 0);
  EXPECT_EQ(exact.out, (Bytes{0x99, 0x99, 0x34, 0x44}));
  Decoded past = DecodeThunder({0xC9, 0x03, 0xC1, 0x05}, 4, 4);
  EXPECT_EQ(past.damaged, 1);
  EXPECT_EQ(past.given, 2);
  EXPECT_EQ(past.out, (Bytes{0x99, 0x99, 0x00, 0x00}));
}

TEST(ThunderScanChunk, CutDataAndBytesPastTheLastRow) {
  Bytes coded = RandomThunderRows(21, 6, 77);
  Decoded sound = DecodeThunder(coded, 66, 21);
  ASSERT_EQ(sound.damaged, 0);
  Bytes longer = coded;
  longer.insert(longer.end(), {0x3F, 0xC1, 0x00});
  Decoded extra = DecodeThunder(longer, 66, 21);
  EXPECT_EQ(extra.damaged, 0);
  EXPECT_EQ(extra.out, sound.out);
  for (size_t cut = 0; cut < coded.size(); ++cut) {
    Decoded d = DecodeThunder(Bytes(coded.begin(), coded.begin() + cut), 66, 21);
    ASSERT_EQ(d.damaged, 1) << "cut at " << cut;
    ASSERT_EQ(d.given % 11, 0);
    ASSERT_LT(d.given, 66);
    EXPECT_EQ(Bytes(d.out.begin(), d.out.begin() + d.given),
              Bytes(sound.out.begin(), sound.out.begin() + d.given));
    EXPECT_EQ(Bytes(d.out.begin() + d.given, d.out.end()), Bytes(66 - d.given, 0));
  }
  Decoded noPixels = DecodeThunder(coded, 8, 0);
  EXPECT_EQ(noPixels.damaged, 1);
  EXPECT_EQ(noPixels.out, Bytes(8, 0));
}

}  // namespace
