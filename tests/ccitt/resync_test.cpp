// Group 3 strips with damage in them, against libtiff's decoding of the same
// bytes. EOL codes let a decoder find the next row after a damaged one:
// what libtiff decodes without a word must come out here exactly as libtiff
// has it, and a strip with no EOL left after the damage stays damaged.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ccitt_client.h"

namespace {

class ResyncTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    lib_ = LoadCcittLibrary(&why);
    ASSERT_TRUE(lib_) << why;
  }
  const CcittLibrary *lib_ = nullptr;
};

// Bytes from a string of '0' and '1' (other characters are ignored), most
// significant bit first, the last byte padded with zeros.
Bytes FromBits(const std::string &bits) {
  Bytes out;
  int filled = 0;
  for (char c : bits) {
    if (c != '0' && c != '1') continue;
    if (filled % 8 == 0) out.push_back(0);
    if (c == '1') out.back() |= (uint8_t)(0x80 >> (filled % 8));
    ++filled;
  }
  return out;
}

bool BitAt(const Bytes &strip, size_t bit, bool lsbFirst) {
  uint8_t byte = strip[bit / 8];
  return lsbFirst ? (byte >> (bit % 8)) & 1 : (byte >> (7 - bit % 8)) & 1;
}

void FlipBit(Bytes &strip, size_t bit, bool lsbFirst) {
  strip[bit / 8] ^= (uint8_t)(lsbFirst ? 1 << (bit % 8) : 0x80 >> (bit % 8));
}

// Where the EOL codes of a strip end (eleven or more zeros and a one): the
// first bit after each.
std::vector<size_t> EolEnds(const Bytes &strip, bool lsbFirst) {
  std::vector<size_t> ends;
  size_t zeros = 0;
  for (size_t bit = 0; bit < strip.size() * 8; ++bit) {
    if (!BitAt(strip, bit, lsbFirst)) {
      ++zeros;
      continue;
    }
    if (zeros >= 11) ends.push_back(bit + 1);
    zeros = 0;
  }
  return ends;
}

// ---------------------------------------------------------------- single bits

struct Layout {
  const char *name;
  uint32_t t4Options;  // bit 0: 2-D rows, bit 2: EOLs padded to end on a byte
  uint16_t fillOrder;
};

void PrintTo(const Layout &l, std::ostream *os) { *os << l.name; }

const Layout kLayouts[] = {
    {"g3_1d", 0, 1},         {"g3_1d_fill", 4, 1}, {"g3_1d_fill_lsb", 4, 2},
    {"g3_2d", 1, 1},         {"g3_2d_fill", 5, 1}, {"g3_2d_lsb", 1, 2},
};

class SingleBits : public ResyncTest, public ::testing::WithParamInterface<Layout> {};

// Every bit of two rows of a page, with the EOL codes in front of them,
// flipped in turn. Where libtiff decodes the page without a word, the
// library gives libtiff's rows and finishes the strip; in one-dimensional
// rows it also gives libtiff's rows where libtiff complains about a row and
// goes on. In two-dimensional rows libtiff resumes after a damaged row
// without waiting for an EOL code when the damage looks like the start of
// one, and decodes what follows as rows; the library waits for the EOL, so
// there the rows after the damage are the page's own.
TEST_P(SingleBits, DamagedRowsReadAsLibtiffReadsThem) {
  const Layout &layout = GetParam();
  const uint32_t width = 1728, height = 40;
  const bool lsbFirst = layout.fillOrder == 2, twoD = layout.t4Options & 1;
  FaxShape shape;
  shape.width = width;
  shape.height = height;
  shape.t4Options = layout.t4Options;
  shape.fillOrder = layout.fillOrder;
  Bytes page = TextPage(width, height, 7), strip, sound;
  ASSERT_TRUE(LibtiffEncode(page, shape, &strip));
  ASSERT_TRUE(LibtiffDecode(strip, shape, &sound));
  std::vector<size_t> eols = EolEnds(strip, lsbFirst);
  ASSERT_GE(eols.size(), (size_t)height);

  ExpandPlan plan;
  plan.mode = twoD ? 2 : 1;
  plan.options = layout.t4Options & 4 ? kExpandG3Aligned : kExpandG3;
  if (lsbFirst) plan.options &= (uint16_t)~kCcittMsbFirst;
  plan.width = width;
  plan.stripRows = height;
  Expanded clean = ExpandStrip(*lib_, strip, plan);
  ASSERT_EQ(clean.last, kCcittDone);
  uint32_t bad = 0;
  ASSERT_TRUE(SameRows(clean.rows, sound, width, height, &bad)) << "row " << bad;

  // Rows 20 and 21, from the first bit of the EOL code in front of row 20.
  const size_t from = eols[20] - 12, to = eols[22] - 12;
  int silent = 0;
  for (size_t bit = from; bit < to; ++bit) {
    Bytes damaged = strip;
    FlipBit(damaged, bit, lsbFirst);
    Bytes oracle;
    std::vector<std::string> notes;
    if (!LibtiffDecode(damaged, shape, &oracle, &notes)) continue;  // libtiff gives up too
    Expanded got = ExpandStrip(*lib_, damaged, plan);
    std::string what = "bit " + std::to_string(bit) + (notes.empty() ? "" : ", libtiff: " + notes[0]);
    bool same = got.rowCount == height && SameRows(got.rows, oracle, width, height, &bad);
    if (notes.empty() || !twoD) {
      silent += notes.empty();
      EXPECT_EQ(got.last, kCcittDone) << what;
      EXPECT_TRUE(same) << what << ": row " << bad;
    } else {
      EXPECT_EQ(got.last, kCcittDone) << what;
      ASSERT_EQ(got.rowCount, height) << what;
      uint32_t before = 0;
      EXPECT_TRUE(SameRows(got.rows, sound, width, 20, &before)) << what << ": row " << before;
      // libtiff's writer codes every second row in one dimension: the rows
      // from 22 on are decoded without the damaged ones.
      const size_t skip = (size_t)RowBytes(width) * 22;
      Bytes gotTail(got.rows.begin() + skip, got.rows.end());
      Bytes soundTail(sound.begin() + skip, sound.end());
      EXPECT_TRUE(same || SameRows(gotTail, soundTail, width, height - 22, &bad)) << what;
    }
    if (HasFailure()) break;
  }
  // The range holds damage libtiff reads without a word.
  EXPECT_GT(silent, 0);
}

INSTANTIATE_TEST_SUITE_P(Layouts, SingleBits, ::testing::ValuesIn(kLayouts),
                         [](const auto &info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- crafted rows

// Codes of a 100-pixel row, most significant bit first:
//   EOL 000000000001; white 8 10011, 10 00111, 20 0001000, 58 01011011,
//   2 0111, 50 01010011, 88 110110101000 (make-up 64 and 24); black 4 011,
//   8 000101, 10 0000100, 100 0000001111000011010100 (make-up 64 and 36), make-up 64
//   0000001111; no code: 000000001; modes: pass 0001, horizontal 001,
//   V0 1, VR3 0000011.
const char kEol[] = "000000000001";
const std::string kRow1D = std::string(kEol) + "10011 011 110110101000";  // white 8, black 4
// T.4 two-dimensional coding: a tag bit after each EOL, 1 for a 1-D row.
// Changes at 8, 12, 32 and 42.
const std::string kTagged1D = std::string(kEol) + "1 10011 011 0001000 0000100 01011011";
// Five V0 codes: the row above again, when it changes four times.
const std::string kSameAgain = std::string(kEol) + "0 1 1 1 1 1";

struct Crafted {
  const char *name;
  uint32_t t4Options, height;
  std::string bits;
};

void PrintTo(const Crafted &c, std::ostream *os) { *os << c.name; }

const Crafted kCrafted[] = {
    // Bits between a row's last code and the next EOL are skipped.
    {"bits_after_a_whole_row", 0, 3, kRow1D + "1101" + kRow1D + kRow1D},
    // ... also before the first EOL (a flipped fill bit).
    {"bits_before_the_first_eol", 0, 3, "0100" + kRow1D + kRow1D + kRow1D},
    // A 1-D row keeps its runs, a black make-up code read so far too, and
    // is white after them.
    {"no_code_after_black_make_up", 0, 3,
     kRow1D + kEol + "10011 0000001111 000000001" + kRow1D},
    {"eol_before_the_row_end", 0, 3, kRow1D + kEol + "10011" + kRow1D},
    // A run past the row's end is dropped.
    {"black_run_past_the_end", 0, 3,
     kRow1D + kEol + "10011 011 00111 0000001111000011010100" + kRow1D},
    // A 2-D row broken off at a mode code is filled with the colour at a0,
    // and a pass code's span follows in the other colour.
    {"mode_code_missing_after_pass", 1, 3, kTagged1D + kEol + "0 1 0001 000000001" + kSameAgain},
    {"eol_after_one_change", 1, 3, kTagged1D + kEol + "0 1" + kSameAgain},
    // Broken inside a horizontal mode: the runs so far, white after them.
    {"horizontal_mode_broken", 1, 3, kTagged1D + kEol + "0 1 1 001 0111 000000001" + kSameAgain},
    // A vertical code past the end: white from where the run began.
    {"vertical_code_past_the_end", 1, 3,
     std::string(kEol) + "1 10011 011 0001000 0000100 01010011 000101" + kEol + "0 11111 0000011" +
         kEol + "0 111111"},
    // A 2-D row below a broken 1-D row sees the broken row's last colour go
    // on to its end, though it is painted white.
    {"coded_against_a_broken_row", 1, 3,
     kTagged1D + kEol + "1 10011 011 00111 000000001" + kSameAgain},
};

class CraftedRows : public ResyncTest, public ::testing::WithParamInterface<Crafted> {};

TEST_P(CraftedRows, AsLibtiffReadsThem) {
  const Crafted &c = GetParam();
  FaxShape shape;
  shape.width = 100;
  shape.height = c.height;
  shape.t4Options = c.t4Options;
  Bytes strip = FromBits(c.bits), oracle;
  std::vector<std::string> notes;
  ASSERT_TRUE(LibtiffDecode(strip, shape, &oracle, &notes));
  ExpandPlan plan;
  plan.mode = c.t4Options & 1 ? 2 : 1;
  plan.width = 100;
  plan.stripRows = (uint16_t)c.height;
  for (size_t piece : {(size_t)65535, (size_t)1}) {
    plan.piece = piece;
    Expanded got = ExpandStrip(*lib_, strip, plan);
    EXPECT_EQ(got.last, kCcittDone) << "piece " << piece;
    uint32_t bad = 0;
    EXPECT_EQ(got.rowCount, c.height) << "piece " << piece;
    EXPECT_TRUE(SameRows(got.rows, oracle, 100, c.height, &bad)) << "piece " << piece << ", row " << bad;
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, CraftedRows, ::testing::ValuesIn(kCrafted),
                         [](const auto &info) { return std::string(info.param.name); });

// Damage with no EOL after it cannot be read past: the strip is not
// finished. The rows before it are whole, and Close hands out the row the
// damage is in as far as it was decoded.
TEST_F(ResyncTest, NoEolAfterTheDamageLeavesTheStripUnfinished) {
  const struct {
    const char *name;
    std::string bits;
  } cases[] = {
      {"last_row_broken", kRow1D + kRow1D + kEol + "10011 000000001 000"},
      {"cut_inside_the_last_row", kRow1D + kRow1D + kEol + "10011 011"},
      {"bits_after_a_row_and_no_eol", kRow1D + "1101 1101 1101 1101 1101 1101"},
  };
  Bytes whole;
  FaxShape shape;
  shape.width = 100;
  shape.height = 3;
  ASSERT_TRUE(LibtiffDecode(FromBits(kRow1D + kRow1D + kRow1D), shape, &whole));
  for (const auto &c : cases) {
    ExpandPlan plan;
    plan.width = 100;
    plan.stripRows = 3;
    Expanded got = ExpandStrip(*lib_, FromBits(c.bits), plan);
    EXPECT_NE(got.last, kCcittDone) << c.name;
    EXPECT_NE(got.last, kCcittFull) << c.name;
    ASSERT_GE(got.rowCount, 1u) << c.name;
    uint32_t bad = 0;
    EXPECT_TRUE(SameRows(got.rows, whole, 100, 1, &bad)) << c.name;
  }
}

// A strip's first row may come without an EOL code in front of it (libtiff
// would skip it, looking for the EOL): it is the strip's first row, and the
// rows after it still need their EOL codes.
TEST_F(ResyncTest, FirstRowWithoutItsEol) {
  const std::string row = "10011 011 110110101000";  // white 8, black 4, white 88
  Bytes expected;
  FaxShape shape;
  shape.width = 100;
  shape.height = 3;
  ASSERT_TRUE(LibtiffDecode(FromBits(kRow1D + kRow1D + kRow1D), shape, &expected));
  ExpandPlan plan;
  plan.width = 100;
  plan.stripRows = 3;
  for (size_t piece : {(size_t)65535, (size_t)1}) {
    plan.piece = piece;
    Expanded got = ExpandStrip(*lib_, FromBits(row + kRow1D + kRow1D), plan);
    EXPECT_EQ(got.last, kCcittDone);
    ASSERT_EQ(got.rowCount, 3u);
    uint32_t bad = 0;
    EXPECT_TRUE(SameRows(got.rows, expected, 100, 3, &bad)) << "row " << bad;
    // A second row without its EOL is bits after the first row.
    got = ExpandStrip(*lib_, FromBits(row + row + kRow1D + kRow1D), plan);
    EXPECT_EQ(got.last, kCcittDone);
    EXPECT_TRUE(SameRows(got.rows, expected, 100, 3, &bad)) << "row " << bad;
  }
}

// Group 4 and modified Huffman have no EOL codes to resume at: a code that
// cannot be decoded still ends the strip.
TEST_F(ResyncTest, FramingsWithoutEolsStillStopAtBadCodes) {
  const uint32_t width = 300, height = 20;
  Bytes rows = TextPage(width, height, 4);
  const struct { uint16_t mode, compress, expand; } codings[] = {
      {1, kCompressMh, kExpandMh}, {2, kCompressG4, kExpandG4}};
  for (const auto &c : codings) {
    CompressPlan plan;
    plan.mode = c.mode;
    plan.options = c.compress;
    plan.width = width;
    Bytes good = CompressRows(*lib_, rows, height, plan).bytes;
    // A run of bytes that is no code of either table, in the middle.
    Bytes bad = good;
    for (size_t k = bad.size() / 2; k < bad.size() / 2 + 3; ++k) bad[k] = 0x00;
    bad[bad.size() / 2 + 3] = 0x80;
    ExpandPlan expand;
    expand.mode = c.mode;
    expand.options = c.expand;
    expand.width = width;
    expand.stripRows = height;
    Expanded got = ExpandStrip(*lib_, bad, expand);
    EXPECT_EQ(got.last, kCcittError) << "mode " << c.mode;
    EXPECT_LT(got.rowCount, height) << "mode " << c.mode;
  }
}

}  // namespace
