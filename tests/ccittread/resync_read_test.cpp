// Group 3 pages with a damaged row, as a noisy fax line leaves them, read
// through the module and compared with libtiff's decoding of the same
// damaged file: the DIB in both reading settings and the row stream. The
// pages come from tiffcp at test time; the damage is done to the bytes it
// wrote.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <tiffio.h>
#include <unistd.h>

#include <ostream>
#include <string>
#include <vector>

#include "../reading/reading_support.h"
#include "codec_binding.h"
#include "interface/module.h"

namespace {

const int kWidth = 1728, kHeight = 240;

// A fax-like page: strokes of text in lines, a frame, and rows of every
// length of code.
std::string MakePage() {
  std::string path = ScratchPath("resync-page.tif");
  if (access(path.c_str(), F_OK) == 0) return path;
  std::string script =
      "import random\n"
      "from PIL import Image, ImageDraw\n"
      "random.seed(11)\n"
      "w, h = " + std::to_string(kWidth) + ", " + std::to_string(kHeight) + "\n"
      "im = Image.new('1', (w, h), 1)\n"
      "d = ImageDraw.Draw(im)\n"
      "d.rectangle([0, 0, w - 1, h - 1], outline=0)\n"
      "for top in range(10, h - 20, 30):\n"
      "    x = 60\n"
      "    while x < w - 100:\n"
      "        n = random.randrange(10, 70)\n"
      "        for k in range(n // 3):\n"
      "            a = x + random.randrange(n)\n"
      "            d.rectangle([a, top + random.randrange(15), a + random.randrange(1, 6), top + 18], fill=0)\n"
      "        x += n + 12\n"
      "im.save('" + path + "')\n";
  std::string py = ScratchPath("resync_page.py");
  WriteWholeFile(py, std::vector<uint8_t>(script.begin(), script.end()));
  EXPECT_TRUE(RunCommand("/usr/bin/python3 " + py));
  return path;
}

// What libtiff said while it decoded every strip of a file.
std::vector<std::string> *Notes;
void Note(const char *module, const char *format, va_list args) {
  char text[512];
  vsnprintf(text, sizeof text, format, args);
  if (Notes) Notes->push_back(std::string(module ? module : "") + ": " + text);
}

// True when libtiff decoded every strip; notes holds what it reported.
bool LibtiffReads(const std::string &path, std::vector<std::string> *notes) {
  notes->clear();
  Notes = notes;
  TIFFErrorHandler warnings = TIFFSetWarningHandler(Note);
  TIFFErrorHandler errors = TIFFSetErrorHandler(Note);
  bool ok = false;
  if (TIFF *tif = TIFFOpen(path.c_str(), "r")) {
    std::vector<uint8_t> buffer((size_t)TIFFStripSize(tif));
    ok = true;
    for (tstrip_t s = 0; s < TIFFNumberOfStrips(tif); ++s)
      ok = TIFFReadEncodedStrip(tif, s, buffer.data(), (tmsize_t)buffer.size()) >= 0 && ok;
    TIFFClose(tif);
  }
  TIFFSetWarningHandler(warnings);
  TIFFSetErrorHandler(errors);
  Notes = nullptr;
  return ok;
}

// Where the strips of a file are, and the rows in them.
struct Strips {
  std::vector<uint64_t> offsets, counts;
  uint32_t rowsPerStrip = 0;
  uint16_t fillOrder = 1;
  uint32_t t4Options = 0;
  size_t countsAt = 0;  // file position of the first byte count (LONG, little-endian)
};

bool FindStrips(const std::string &path, Strips *s) {
  TIFF *tif = TIFFOpen(path.c_str(), "r");
  if (!tif) return false;
  uint64_t *offsets = nullptr, *counts = nullptr;
  TIFFGetField(tif, TIFFTAG_STRIPOFFSETS, &offsets);
  TIFFGetField(tif, TIFFTAG_STRIPBYTECOUNTS, &counts);
  TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &s->rowsPerStrip);
  TIFFGetFieldDefaulted(tif, TIFFTAG_FILLORDER, &s->fillOrder);
  TIFFGetFieldDefaulted(tif, TIFFTAG_GROUP3OPTIONS, &s->t4Options);
  for (tstrip_t k = 0; offsets && counts && k < TIFFNumberOfStrips(tif); ++k) {
    s->offsets.push_back(offsets[k]);
    s->counts.push_back(counts[k]);
  }
  TIFFClose(tif);
  return !s->offsets.empty();
}

// The bits of image row `row` in the file: from the first bit after its EOL
// code (and tag bit) to the first bit of the next EOL code's zeros, as
// positions counted in the order the codes are read.
struct RowBits {
  size_t strip = 0;
  size_t begin = 0, end = 0;  // in the strip
};

bool BitOf(const std::vector<uint8_t> &file, size_t at, size_t bit, bool lsbFirst) {
  uint8_t byte = file[at + bit / 8];
  return lsbFirst ? (byte >> (bit % 8)) & 1 : (byte >> (7 - bit % 8)) & 1;
}

bool FindRow(const std::vector<uint8_t> &file, const Strips &s, int row, RowBits *out) {
  const bool lsbFirst = s.fillOrder == 2;
  out->strip = (size_t)row / s.rowsPerStrip;
  if (out->strip >= s.offsets.size()) return false;
  size_t at = s.offsets[out->strip], bits = s.counts[out->strip] * 8;
  size_t local = (size_t)row % s.rowsPerStrip;
  std::vector<size_t> ends;  // first bit after each EOL code
  size_t zeros = 0;
  for (size_t b = 0; b < bits; ++b) {
    if (!BitOf(file, at, b, lsbFirst)) {
      ++zeros;
      continue;
    }
    if (zeros >= 11) ends.push_back(b + 1);
    zeros = 0;
  }
  if (local >= ends.size()) return false;
  out->begin = ends[local] + (s.t4Options & 1 ? 1 : 0);
  out->end = local + 1 < ends.size() ? ends[local + 1] - 12 : bits;
  while (out->end > out->begin && !BitOf(file, at, out->end - 1, lsbFirst)) --out->end;  // fill
  return out->end > out->begin + 16;
}

enum Damage {
  kFlipBit,     // one bit of the row, `offset` bits after its middle
  kChangeByte,  // the byte holding the row's middle bit, XOR `mask`
  kCutStrip,    // the strip's byte count ends in the middle of the row
};

struct ResyncCase {
  const char *name;
  const char *command;  // {src}, {out}
  Damage damage;
  int row;
  int offset;
  uint8_t mask;
  bool silent;     // libtiff decodes the damaged file without a word
  bool recovers;   // an EOL follows the damage: the module reads the page
};

void PrintTo(const ResyncCase &c, std::ostream *os) { *os << c.name; }

// fax2d.tif's layout first: 1-D rows, EOLs padded to end on a byte, bits
// filled from the least significant end. In the rows libtiff reads without
// a word the damage gives codes that reach the row's end early, and the
// bits after them are skipped up to the EOL; where it complains, the row
// broke off and the next EOL ends it.
const ResyncCase kCases[] = {
    {"fax_1d_fill_lsb_byte", "tiffcp -c g3:1d:fill -f lsb2msb -r 100000 {src} {out}", kChangeByte,
     170, 0, 0x88, true, true},
    {"fax_1d_fill_lsb_bit", "tiffcp -c g3:1d:fill -f lsb2msb -r 100000 {src} {out}", kFlipBit, 58,
     6, 0, true, true},
    {"fax_1d_fill_lsb_broken_row", "tiffcp -c g3:1d:fill -f lsb2msb -r 100000 {src} {out}",
     kChangeByte, 150, 0, 0x5A, false, true},
    {"g3_1d_bit", "tiffcp -c g3:1d -r 100000 {src} {out}", kFlipBit, 86, 0, 0, true, true},
    {"g3_1d_byte", "tiffcp -c g3:1d -r 100000 {src} {out}", kChangeByte, 114, 0, 0x88, true, true},
    {"g3_1d_run_past_the_end", "tiffcp -c g3:1d -r 100000 {src} {out}", kFlipBit, 40, 0, 0, false,
     true},
    {"g3_1d_strips_bit", "tiffcp -c g3:1d -r 16 {src} {out}", kFlipBit, 65, 2, 0, true, true},
    {"g3_1d_strips_byte", "tiffcp -c g3:1d -r 16 {src} {out}", kChangeByte, 114, 0, 0x44, true,
     true},
    // tiffcp codes the even rows in one dimension, the odd ones against the
    // row above.
    {"g3_2d_bit", "tiffcp -c g3:2d -r 100000 {src} {out}", kFlipBit, 44, 5, 0, true, true},
    {"g3_2d_byte", "tiffcp -c g3:2d -r 100000 {src} {out}", kChangeByte, 114, 0, 0x55, true, true},
    {"g3_2d_fill_bit", "tiffcp -c g3:2d:fill -r 100000 {src} {out}", kFlipBit, 79, 0, 0, true, true},
    {"g3_2d_fill_byte", "tiffcp -c g3:2d:fill -r 100000 {src} {out}", kChangeByte, 114, 0, 0x88,
     true, true},
    {"g3_2d_fill_broken_1d_row", "tiffcp -c g3:2d:fill -r 100000 {src} {out}", kChangeByte, 70, 0,
     0x81, false, true},
    // No EOL after the damage: the last row, a strip cut inside a row.
    {"last_row_byte", "tiffcp -c g3:1d -r 100000 {src} {out}", kChangeByte, kHeight - 1, 0, 0xFF,
     false, false},
    {"cut_inside_a_row", "tiffcp -c g3:1d -r 60 {src} {out}", kCutStrip, 100, 0, 0, false, false},
};

// ixoDecodeImg's rows, and the error values after it.
struct Streamed {
  int32_t result = 0, errorCode = 0, lastError = 0;
  std::vector<std::vector<uint8_t>> rows;
  int32_t rowBytes = 0;
};

int32_t __cdecl CollectRow(const uint8_t *row, intptr_t value, int32_t, int32_t) {
  Streamed &s = *reinterpret_cast<Streamed *>(value);
  s.rows.emplace_back(row, row + s.rowBytes);
  return 0;
}

Streamed StreamFile(const std::string &path, int32_t rowBytes) {
  Streamed s;
  s.rowBytes = rowBytes;
  int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return s;
  ErrorCode = 0;
  LastError = 0;
  s.result = ixoDecodeImg(fd, 0, 0, CollectRow, (intptr_t)&s, 0);
  s.errorCode = ErrorCode;
  s.lastError = LastError;
  close(fd);
  return s;
}

void UseSettings(bool extended) {
  std::string path = ScratchPath("resync.ini");
  std::string text = extended ? "[TIFF]\r\nExtendedRead=1\r\n" : "[TIFF]\r\nExtendedRead=0\r\n";
  WriteWholeFile(path, std::vector<uint8_t>(text.begin(), text.end()));
  ixoSetDedizoIniPath(path.c_str());
}

class ResyncRead : public ::testing::TestWithParam<ResyncCase> {
 protected:
  void SetUp() override { ASSERT_TRUE(BindCcittForTest()) << "the CCITT library is not bound"; }
  void TearDown() override { UseSettings(false); }
};

std::string Replace(std::string command, const std::string &src, const std::string &out) {
  for (const auto &[key, value] : {std::pair<std::string, std::string>{"{src}", src}, {"{out}", out}}) {
    size_t at;
    while ((at = command.find(key)) != std::string::npos) command.replace(at, key.size(), value);
  }
  return command;
}

// The damaged copy of the sound file; false with a reason.
bool Damage(const ResyncCase &c, const std::string &sound, const std::string &damaged,
            std::string *why) {
  std::vector<uint8_t> file = ReadWholeFile(sound);
  Strips strips;
  RowBits row;
  if (!FindStrips(sound, &strips) || !FindRow(file, strips, c.row, &row)) {
    *why = "the row's codes were not found";
    return false;
  }
  size_t at = strips.offsets[row.strip];
  size_t middle = (row.begin + row.end) / 2;
  const bool lsbFirst = strips.fillOrder == 2;
  switch (c.damage) {
    case kFlipBit: {
      size_t bit = middle + c.offset;
      file[at + bit / 8] ^= (uint8_t)(lsbFirst ? 1 << (bit % 8) : 0x80 >> (bit % 8));
      break;
    }
    case kChangeByte:
      file[at + middle / 8] ^= c.mask;
      break;
    case kCutStrip: {
      // The byte count of a little-endian file with LONG counts, found by
      // its value after the offsets (tiffcp writes them so).
      uint32_t count = (uint32_t)strips.counts[row.strip], cut = (uint32_t)(middle / 8);
      bool done = false;
      for (size_t p = 0; p + 4 <= file.size() && !done; ++p) {
        uint32_t v = file[p] | file[p + 1] << 8 | file[p + 2] << 16 | (uint32_t)file[p + 3] << 24;
        if (v != count || p < 8) continue;
        // The entry of this strip: counts of the strips before it precede it.
        bool match = true;
        for (size_t k = 0; k < row.strip && match; ++k) {
          size_t q = p - 4 * (row.strip - k);
          uint32_t w = file[q] | file[q + 1] << 8 | file[q + 2] << 16 | (uint32_t)file[q + 3] << 24;
          match = w == strips.counts[k];
        }
        if (!match) continue;
        for (int k = 0; k < 4; ++k) file[p + k] = (uint8_t)(cut >> (8 * k));
        done = true;
      }
      if (!done) {
        *why = "the strip's byte count was not found";
        return false;
      }
      break;
    }
  }
  WriteWholeFile(damaged, file);
  return true;
}

TEST_P(ResyncRead, RowsAsLibtiffDecodesThem) {
  const ResyncCase &c = GetParam();
  std::string sound = ScratchPath(std::string(c.name) + ".tif");
  std::string damaged = ScratchPath(std::string(c.name) + "-damaged.tif");
  ASSERT_TRUE(RunCommand(Replace(c.command, MakePage(), sound) + " 2>/dev/null"));
  std::string why;
  ASSERT_TRUE(Damage(c, sound, damaged, &why)) << why;
  std::vector<std::string> notes;
  bool libtiffReads = LibtiffReads(damaged, &notes);
  EXPECT_EQ(libtiffReads && notes.empty(), c.silent)
      << (notes.empty() ? "libtiff said nothing" : "libtiff: " + notes[0]);

  Dib before, expected;
  ASSERT_TRUE(OracleDib(sound, false, &before, &why)) << why;
  const int damagedRow = c.row;
  if (c.recovers) {
    ASSERT_TRUE(OracleDib(damaged, false, &expected, &why)) << why;
  }

  for (bool extended : {false, true}) {
    UseSettings(extended);
    std::string what = extended ? "ExtendedRead=1" : "baseline";
    for (StoreKind kind : {kKindHandle, kKindFile}) {
      ModuleRead got = ReadWithModule(damaged, kind);
      ASSERT_EQ(got.header, 1) << what;
      if (c.recovers) {
        EXPECT_EQ(got.result, 1) << what << ": ErrorCode " << got.errorCode;
        for (int r = 0; r < kHeight; ++r)
          ASSERT_EQ(TopRow(got.dib, r), TopRow(expected, r)) << what << ", row " << r;
      } else {
        EXPECT_EQ(got.result, 0) << what;
        EXPECT_EQ(got.errorCode, kErrorRead) << what;
        EXPECT_EQ(got.lastError, kLastErrorFormat) << what;
        for (int r = 0; r < damagedRow; ++r)
          ASSERT_EQ(TopRow(got.dib, r), TopRow(before, r)) << what << ", row " << r;
      }
    }
    Streamed s = StreamFile(damaged, before.dataBytes);
    if (c.recovers) {
      EXPECT_EQ(s.result, 1) << what << ": ErrorCode " << s.errorCode;
      ASSERT_EQ((int)s.rows.size(), kHeight) << what;
      for (int r = 0; r < kHeight; ++r)
        ASSERT_EQ(s.rows[r], TopRow(expected, r)) << what << ", streamed row " << r;
    } else {
      EXPECT_EQ(s.result, 0) << what;
      EXPECT_EQ(s.errorCode, kErrorRead) << what;
      EXPECT_EQ(s.lastError, kLastErrorFormat) << what;
      ASSERT_GE((int)s.rows.size(), damagedRow) << what;
      for (int r = 0; r < damagedRow; ++r)
        ASSERT_EQ(s.rows[r], TopRow(before, r)) << what << ", streamed row " << r;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Pages, ResyncRead, ::testing::ValuesIn(kCases),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
