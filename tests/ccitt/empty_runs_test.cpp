// Empty runs in the code stream: two-dimensional rows coded against a row
// that holds runs of length zero, written bit by bit, expanded here and by
// libtiff. A horizontal mode of two empty runs adds nothing to the picture,
// but the row below it counts those runs when it finds b1 and b2.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "ccitt_client.h"

namespace {

// The codes the cases use (ITU-T T.4 tables), most significant bit first.
const char kEol[] = "000000000001";
const char kPass[] = "0001", kHoriz[] = "001", kV0[] = "1", kVR1[] = "011", kVL3[] = "0000010";
const char kW0[] = "00110101", kW4[] = "1011", kW8[] = "10011";
const char kB0[] = "0000110111", kB4[] = "011";
const char kTag1D[] = "1", kTag2D[] = "0";

// Code strings joined into whole bytes, the last one filled with zeros.
Bytes Pack(const std::vector<std::string> &codes) {
  std::string bits;
  for (const std::string &c : codes) bits += c;
  Bytes out((bits.size() + 7) / 8, 0);
  for (size_t k = 0; k < bits.size(); ++k)
    if (bits[k] == '1') out[k / 8] |= (uint8_t)(0x80 >> (k % 8));
  return out;
}

std::vector<std::string> Repeat(const std::vector<std::string> &codes, int times) {
  std::vector<std::string> out;
  for (int k = 0; k < times; ++k) out.insert(out.end(), codes.begin(), codes.end());
  return out;
}

std::vector<std::string> Join(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> out;
  for (const auto &p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

struct EmptyRunCase {
  const char *name;
  uint16_t compression;  // 3 (2-D T.4) or 4
  uint32_t height;
  std::vector<std::string> codes;
};

// Width 16 throughout. Row 1 of the first cases is 0000111100000000 with two
// empty runs at pixel 8; row 2 then goes V0 to 4, passes over b1 = 8 and
// b2 = 8 (the empty runs), and VL3 puts a1 three left of the change after
// them, 16: 0000111111111000. Without the empty runs b2 would be 16, and the
// pass would end the row.
const EmptyRunCase kCases[] = {
    {"g4_after_the_runs", 4, 2,
     {kHoriz, kW4, kB4, kHoriz, kW0, kB0, kV0, kV0, kPass, kVL3, kV0, kEol, kEol}},
    {"g3_2d_after_the_runs", 3, 2,
     {kEol, kTag2D, kHoriz, kW4, kB4, kHoriz, kW0, kB0, kV0, kEol, kTag2D, kV0, kPass, kVL3, kV0}},
    // The empty runs first: b1 = b2 = 0, the pass leaves a0 on them and the
    // next b1 is 4; row 2 is 0000111110000000.
    {"g4_at_the_row_start", 4, 2,
     {kHoriz, kW0, kB0, kHoriz, kW4, kB4, kV0, kPass, kV0, kVR1, kV0, kEol, kEol}},
    // A one-dimensional row with an empty black run and an empty white run
    // (W4 B0 W0 B4 W8): the row below passes over 4 and 4 and codes V0 from
    // there; row 2 is 0000111100000000.
    {"g3_2d_black_then_white_empty", 3, 2,
     {kEol, kTag1D, kW4, kB0, kW0, kB4, kW8, kEol, kTag2D, kPass, kV0, kV0, kV0}},
    // An empty white run followed by an empty black run in a one-dimensional
    // row (W4 B4 W0 B0 W8) is no change at all; libtiff leaves the pair out
    // of the reference, so the pass goes to 16.
    {"g3_2d_white_then_black_empty", 3, 2,
     {kEol, kTag1D, kW4, kB4, kW0, kB0, kW8, kEol, kTag2D, kV0, kPass, kVL3, kV0}},
    // Twenty empty pairs in one row, within the bound a row's changes have.
    {"g4_many_pairs", 4, 2,
     Join({{kHoriz, kW4, kB4}, Repeat({kHoriz, kW0, kB0}, 20),
           {kV0, kV0, kPass, kVL3, kV0, kEol, kEol}})},
};

void PrintTo(const EmptyRunCase &c, std::ostream *os) { *os << c.name; }

class EmptyRuns : public ::testing::TestWithParam<EmptyRunCase> {
 protected:
  void SetUp() override {
    std::string why;
    lib_ = LoadCcittLibrary(&why);
    ASSERT_TRUE(lib_) << why;
  }
  ExpandPlan Plan(uint16_t compression, uint32_t height, size_t piece) const {
    ExpandPlan plan;
    plan.mode = 2;
    plan.options = compression == 4 ? kExpandG4 : kExpandG3;
    plan.width = 16;
    plan.stripRows = (uint16_t)height;
    plan.piece = piece;
    return plan;
  }
  const CcittLibrary *lib_ = nullptr;
};

// Whole, and a byte at a time so that rows stop and resume anywhere (also
// right after a code that stepped b1 back before the reference's first
// change).
TEST_P(EmptyRuns, ReferenceKeepsThemAsLibtiffDoes) {
  const EmptyRunCase &c = GetParam();
  Bytes strip = Pack(c.codes);
  FaxShape shape;
  shape.width = 16;
  shape.height = c.height;
  shape.compression = c.compression;
  shape.t4Options = c.compression == 3 ? 1 : 0;
  Bytes oracle;
  ASSERT_TRUE(LibtiffDecode(strip, shape, &oracle)) << "libtiff cannot decode the fixture";
  for (size_t piece : {(size_t)65535, (size_t)1}) {
    Expanded ours = ExpandStrip(*lib_, strip, Plan(c.compression, c.height, piece));
    ASSERT_EQ(ours.open, 0);
    EXPECT_EQ(ours.last, kCcittDone) << "piece " << piece;
    EXPECT_EQ(ours.rowCount, c.height) << "piece " << piece;
    uint32_t bad = 0;
    EXPECT_TRUE(SameRows(ours.rows, oracle, 16, c.height, &bad))
        << "piece " << piece << ", row " << bad;
  }
}

INSTANTIATE_TEST_SUITE_P(Streams, EmptyRuns, ::testing::ValuesIn(kCases),
                         [](const auto &info) { return std::string(info.param.name); });

// Empty pairs without end in one row cannot be a row of this width: the
// strip fails (as in libtiff) instead of filling the row arrays past their
// end, and the row before it is still handed out.
TEST_F(EmptyRuns, EndlessEmptyPairsFail) {
  Bytes strip = Pack(Join({{kHoriz, kW4, kB4, kV0}, {kHoriz, kW4, kB4}, Repeat({kHoriz, kW0, kB0}, 5000),
                           {kV0, kEol, kEol}}));
  FaxShape shape;
  shape.width = 16;
  shape.height = 2;
  shape.compression = 4;
  Bytes oracle;
  EXPECT_FALSE(LibtiffDecode(strip, shape, &oracle));
  for (size_t piece : {(size_t)65535, (size_t)3}) {
    Expanded ours = ExpandStrip(*lib_, strip, Plan(4, 2, piece));
    ASSERT_EQ(ours.open, 0);
    EXPECT_EQ(ours.last, kCcittError) << "piece " << piece;
    ASSERT_GE(ours.rowCount, 1u);
    EXPECT_EQ(ours.rows[0], 0x0F);
    EXPECT_EQ(ours.rows[1], 0x00);
  }
}

}  // namespace
