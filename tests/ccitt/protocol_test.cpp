// The record's option bits and the piecewise protocol as the module relies on
// them: white sense, bit order, the strip's row limit, the ends of a strip.
#include <gtest/gtest.h>

#include "ccitt_client.h"

namespace {

class ProtocolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    lib_ = LoadCcittLibrary(&why);
    ASSERT_TRUE(lib_) << why;
    rows_ = TextPage(kWidth, kHeight, 3);
  }
  Bytes Code(uint16_t mode, uint16_t options, const Bytes &rows, uint32_t height = kHeight) {
    CompressPlan plan;
    plan.mode = mode;
    plan.options = options;
    plan.width = kWidth;
    Compressed c = CompressRows(*lib_, rows, height, plan);
    EXPECT_EQ(c.close, 0);
    return c.bytes;
  }
  Expanded Decode(uint16_t mode, uint16_t options, const Bytes &strip, uint16_t stripRows = kHeight,
                  size_t piece = 65535) {
    ExpandPlan plan;
    plan.mode = mode;
    plan.options = options;
    plan.width = kWidth;
    plan.stripRows = stripRows;
    plan.piece = piece;
    return ExpandStrip(*lib_, strip, plan);
  }
  static constexpr uint32_t kWidth = 1728, kHeight = 60;
  const CcittLibrary *lib_ = nullptr;
  Bytes rows_;
};

// Expanding T.4, bit 0x8000 delivers coded white as 1 bits; T.6 rows keep
// white as 0 bits (the module inverts them itself).
TEST_F(ProtocolTest, WhiteSenseWhenExpanding) {
  uint32_t bad = 0;
  Bytes g3 = Code(1, kCompressG3, rows_);
  Expanded plain = Decode(1, kExpandG3, g3), flipped = Decode(1, kExpandG3 | kCcittWhiteSense, g3);
  EXPECT_TRUE(SameRows(plain.rows, rows_, kWidth, kHeight, &bad));
  EXPECT_TRUE(SameRows(flipped.rows, InvertRows(rows_), kWidth, kHeight, &bad));
  // The word the reader gives a 2-D Group 3 strip with fill bits (T4Options 5).
  Bytes g32d = Code(2, kCompressG3 & ~kCcittEolsNotAligned, rows_);
  Expanded reader = Decode(2, 0x0900 + 0x1000 + 0xA000, g32d);
  EXPECT_TRUE(SameRows(reader.rows, InvertRows(rows_), kWidth, kHeight, &bad));
  Bytes g4 = Code(2, kCompressG4, rows_);
  Expanded g4Rows = Decode(2, kExpandG4 | kCcittWhiteSense, g4);
  EXPECT_TRUE(SameRows(g4Rows.rows, rows_, kWidth, kHeight, &bad));
}

// Compressing, rows without bit 0x8000 hold white as 1 bits.
TEST_F(ProtocolTest, WhiteSenseWhenCompressing) {
  for (uint16_t options : {kCompressMh, kCompressG3, kCompressG4}) {
    uint16_t mode = options == kCompressG4 ? 2 : 1;
    EXPECT_EQ(Code(mode, options & ~kCcittWhiteSense, InvertRows(rows_)), Code(mode, options, rows_))
        << std::hex << options;
  }
}

// Without 0x1000 the code stream fills bytes from the least significant bit.
TEST_F(ProtocolTest, LsbFirstIsTheBitReversedStream) {
  for (uint16_t options : {kCompressMh, kCompressG3, kCompressG4}) {
    uint16_t mode = options == kCompressG4 ? 2 : 1;
    Bytes msb = Code(mode, options, rows_), lsb = Code(mode, options & ~kCcittMsbFirst, rows_);
    ASSERT_EQ(msb.size(), lsb.size());
    for (uint8_t &b : lsb) {
      uint8_t r = 0;
      for (int k = 0; k < 8; ++k) r |= ((b >> k) & 1) << (7 - k);
      b = r;
    }
    EXPECT_EQ(lsb, msb);
    uint16_t expand = options == kCompressMh ? kExpandMh : options == kCompressG3 ? kExpandG3 : kExpandG4;
    Expanded back = Decode(mode, expand & ~kCcittMsbFirst, Code(mode, options & ~kCcittMsbFirst, rows_));
    uint32_t bad = 0;
    EXPECT_TRUE(SameRows(back.rows, rows_, kWidth, kHeight, &bad)) << std::hex << options;
  }
}

// The table set-up asks for no table block and leaves the modified Huffman
// word, which the reader keeps for compression 2.
TEST_F(ProtocolTest, InitTableLeavesTheModifiedHuffmanWord) {
  CcittParams params;
  memset(&params, 0, sizeof params);
  EXPECT_EQ(lib_->initTable(&params) & 0xFFFF, 0);
  EXPECT_EQ(params.tableSize, 0u);
  uint16_t word = (uint16_t)(params.options | 0x1000 | 0xA000);
  Bytes mh = Code(1, kCompressMh, rows_);
  Expanded back = Decode(1, word, mh);
  uint32_t bad = 0;
  EXPECT_EQ(back.rowCount, kHeight);
  EXPECT_TRUE(SameRows(back.rows, InvertRows(rows_), kWidth, kHeight, &bad));
}

// The rows the Buffer call was given bound the strip: data for more rows
// ends with result 1 after them.
TEST_F(ProtocolTest, StripEndsAtItsRowCount) {
  for (uint16_t options : {kCompressMh, kCompressG3, kCompressG4}) {
    uint16_t mode = options == kCompressG4 ? 2 : 1;
    uint16_t expand = options == kCompressMh ? kExpandMh : options == kCompressG3 ? kExpandG3 : kExpandG4;
    Expanded part = Decode(mode, expand, Code(mode, options, rows_), 25);
    EXPECT_EQ(part.last, kCcittDone);
    EXPECT_EQ(part.rowCount, 25u);
  }
}

// A strip that ends on its own: EOFB (T.6) and RTC (T.4 outside a TIFF
// strip) finish it with result 1 however many rows were announced; a TIFF
// strip without them runs out of data (result 2) and Close hands out the
// rows still in the batch.
TEST_F(ProtocolTest, EndsOfAStrip) {
  const struct { uint16_t mode, compress, expand; int32_t last; } cases[] = {
      {2, kCompressG4, kExpandG4, kCcittDone},
      {1, (uint16_t)(kCompressG3 & ~kCcittTiffStrip), kExpandG3, kCcittDone},
      {2, (uint16_t)(kCompressG3 & ~kCcittTiffStrip), kExpandG3, kCcittDone},
      {1, kCompressG3, kExpandG3, kCcittMore},
      {1, kCompressMh, kExpandMh, kCcittMore},
  };
  for (const auto &c : cases) {
    Expanded e = Decode(c.mode, c.expand, Code(c.mode, c.compress, rows_), 1000);
    EXPECT_EQ(e.last, c.last) << std::hex << c.compress;
    EXPECT_EQ(e.rowCount, kHeight) << std::hex << c.compress;
    uint32_t bad = 0;
    EXPECT_TRUE(SameRows(e.rows, rows_, kWidth, kHeight, &bad)) << std::hex << c.compress;
  }
}

// A strip cut inside a row: the rows before it, and the cut row as far as it
// was decoded, white after that.
TEST_F(ProtocolTest, TruncatedStripKeepsItsRows) {
  Bytes g4 = Code(2, kCompressG4, rows_);
  Bytes cut(g4.begin(), g4.begin() + g4.size() / 2);
  Expanded e = Decode(2, kExpandG4, cut, kHeight, 100);
  EXPECT_EQ(e.last, kCcittMore);
  ASSERT_GT(e.rowCount, 1u);
  ASSERT_LT(e.rowCount, kHeight);
  uint32_t bad = 0;
  EXPECT_TRUE(SameRows(e.rows, rows_, kWidth, e.rowCount - 1, &bad)) << "row " << bad;
}

// After the strip is done, Data keeps answering 1 with no rows, and Close
// has nothing left to hand out.
TEST_F(ProtocolTest, DataAfterDoneAndClose) {
  Bytes g4 = Code(2, kCompressG4, rows_);
  CcittParams params;
  memset(&params, 0, sizeof params);
  lib_->initTable(&params);
  params.mode = 2;
  params.options = kExpandG4;
  params.width = kWidth;
  params.rowCount = kHeight;
  lib_->expandBuffer(&params);
  Bytes work(params.workSize), out(65535);
  params.work = work.data();
  params.data = g4.data();
  params.dataBytes = (uint16_t)g4.size();
  params.rows = out.data();
  params.rowBytes = kWidth / 8;
  params.rowCount = (uint16_t)(65535 / params.rowBytes);
  ASSERT_EQ(lib_->expandOpen(&params) & 0xFFFF, 0);
  EXPECT_EQ(lib_->expandData(&params) & 0xFFFF, kCcittDone);
  EXPECT_EQ(params.rowCount, kHeight);
  params.rowCount = (uint16_t)(65535 / params.rowBytes);
  EXPECT_EQ(lib_->expandData(&params) & 0xFFFF, kCcittDone);
  EXPECT_EQ(params.rowCount, 0);
  lib_->expandClose(&params);
  EXPECT_EQ(params.rowCount, 0);
  // A closed session is refused.
  EXPECT_EQ(lib_->expandData(&params) & 0xFFFF, kCcittError);
}

// The streaming encoder's chunking: 216 bytes a row, 296 rows a chunk.
TEST_F(ProtocolTest, ChunkedCompressionOfAFullPage) {
  const uint32_t height = 1000;
  Bytes page = TextPage(kWidth, height, 9);
  CompressPlan plan;
  plan.mode = 2;
  plan.options = kCompressG4;
  plan.width = kWidth;
  Compressed whole = CompressRows(*lib_, page, height, plan);
  plan.chunkRows = 296;
  Compressed chunked = CompressRows(*lib_, page, height, plan);
  EXPECT_EQ(chunked.bytes, whole.bytes);
  Bytes oracle;
  FaxShape shape;
  shape.width = kWidth;
  shape.height = height;
  shape.compression = 4;
  ASSERT_TRUE(LibtiffDecode(chunked.bytes, shape, &oracle));
  uint32_t bad = 0;
  EXPECT_TRUE(SameRows(oracle, page, kWidth, height, &bad)) << "row " << bad;
}

}  // namespace
