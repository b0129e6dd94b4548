// Bad input: any bytes, cut or damaged strips, impossible records. Each must
// give a result code and nothing else; the sanitizer build checks that no
// byte outside the caller's blocks is touched (the client hands every piece
// and batch over in a block of exactly its size).
#include <gtest/gtest.h>

#include <random>

#include "ccitt_client.h"

namespace {

struct Word {
  uint16_t mode, options;
};
const Word kWords[] = {{1, kExpandMh},  {1, kExpandG3},          {2, kExpandG3},
                       {2, kExpandG3Aligned}, {2, kExpandG4},    {1, kExpandG3 & ~kCcittMsbFirst}};

class MalformedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    lib_ = LoadCcittLibrary(&why);
    ASSERT_TRUE(lib_) << why;
  }
  void ExpectClean(const Bytes &strip, const Word &word, uint16_t width, uint16_t rows,
                   size_t piece, uint16_t batch = 0) {
    ExpandPlan plan;
    plan.mode = word.mode;
    plan.options = word.options;
    plan.width = width;
    plan.stripRows = rows;
    plan.piece = piece;
    plan.batchRows = batch;
    Expanded e = ExpandStrip(*lib_, strip, plan);
    EXPECT_EQ(e.open, 0);
    EXPECT_GE(e.last, 0);
    EXPECT_LE(e.last, 4);
    if (rows) EXPECT_LE(e.rowCount, rows);
  }
  const CcittLibrary *lib_ = nullptr;
};

TEST_F(MalformedTest, RandomBytesInEveryFraming) {
  std::mt19937 random(2024);
  for (const Word &word : kWords) {
    for (int round = 0; round < 40; ++round) {
      Bytes strip(1 + random() % 3000);
      // Mostly zeros and ones in long stretches, like fill bits and EOLs.
      int density = round % 4;
      for (auto &b : strip) b = density == 0 ? (uint8_t)random() : (random() % 4 < density ? 0 : (uint8_t)random());
      uint16_t width = round % 5 == 0 ? 65535 : (uint16_t)(1 + random() % 3000);
      ExpectClean(strip, word, width, (uint16_t)(random() % 200), 1 + random() % 700,
                  (uint16_t)(1 + random() % 4));
    }
  }
}

// Every cut of a good strip, and every single-bit damage of its first bytes.
TEST_F(MalformedTest, CutAndDamagedStrips) {
  const uint32_t width = 300, height = 30;
  Bytes rows = TextPage(width, height, 4);
  const struct { uint16_t mode, compress; Word expand; } codings[] = {
      {1, kCompressMh, {1, kExpandMh}},
      {2, (uint16_t)(kCompressG3 & ~kCcittEolsNotAligned), {2, kExpandG3Aligned}},
      {2, kCompressG4, {2, kExpandG4}}};
  for (const auto &c : codings) {
    CompressPlan plan;
    plan.mode = c.mode;
    plan.options = c.compress;
    plan.width = width;
    Bytes good = CompressRows(*lib_, rows, height, plan).bytes;
    for (size_t cut = 0; cut < good.size(); cut += 3)
      ExpectClean(Bytes(good.begin(), good.begin() + cut), c.expand, width, height, 64);
    for (size_t bit = 0; bit < std::min<size_t>(good.size() * 8, 800); ++bit) {
      Bytes bad = good;
      bad[bit / 8] ^= (uint8_t)(0x80 >> (bit % 8));
      ExpectClean(bad, c.expand, width, height, 65535, 7);
    }
  }
}

// Records the library cannot work with are refused at Open.
TEST_F(MalformedTest, ImpossibleRecordsAreRefused) {
  uint8_t data[16] = {0}, out[4096] = {0};
  auto open = [&](void (*change)(CcittParams &, Bytes &)) {
    CcittParams params;
    memset(&params, 0, sizeof params);
    lib_->initTable(&params);
    params.mode = 2;
    params.options = kExpandG4;
    params.width = 1728;
    params.rowCount = 10;
    lib_->expandBuffer(&params);
    Bytes work(params.workSize);
    params.work = work.data();
    params.data = data;
    params.dataBytes = sizeof data;
    params.rows = out;
    params.rowBytes = 216;
    params.rowCount = sizeof out / 216;
    change(params, work);
    int32_t r = lib_->expandOpen(&params) & 0xFFFF;
    if (r == 0) lib_->expandClose(&params);
    return r;
  };
  EXPECT_EQ(open([](CcittParams &, Bytes &) {}), 0);
  EXPECT_NE(open([](CcittParams &p, Bytes &) { p.work = nullptr; }), 0);
  EXPECT_NE(open([](CcittParams &p, Bytes &) { p.workSize = 8; }), 0);
  EXPECT_NE(open([](CcittParams &p, Bytes &) { p.mode = 3; }), 0);
  EXPECT_NE(open([](CcittParams &p, Bytes &) { p.options |= kCcittT4; }), 0);
  EXPECT_NE(open([](CcittParams &p, Bytes &) { p.width = 0; }), 0);
  EXPECT_NE(open([](CcittParams &p, Bytes &) { p.rowBytes = 215; }), 0);
  EXPECT_NE(open([](CcittParams &p, Bytes &) { p.rows = nullptr; }), 0);
  EXPECT_NE(open([](CcittParams &p, Bytes &) { p.data = nullptr; }), 0);
  // Modified Huffman has no tag bits for 2-D rows.
  EXPECT_NE(open([](CcittParams &p, Bytes &) { p.options = kExpandMh; }), 0);

  // Data and Close on a work block that was never opened.
  CcittParams params;
  memset(&params, 0, sizeof params);
  Bytes work(256);
  params.work = work.data();
  params.workSize = (uint16_t)work.size();
  EXPECT_EQ(lib_->expandData(&params) & 0xFFFF, kCcittError);
  EXPECT_EQ(lib_->compressData(&params) & 0xFFFF, kCcittError);
  EXPECT_EQ(lib_->expandData(nullptr) & 0xFFFF, kCcittError);
  EXPECT_EQ(lib_->compressClose(nullptr) & 0xFFFF, kCcittError);
}

// The widest rows the record can describe, both directions.
TEST_F(MalformedTest, WidestRowsRoundTrip) {
  const uint32_t width = 65535, height = 6;
  Bytes rows = NoisePage(width, height, 8, 30);
  for (uint16_t options : {kCompressMh, kCompressG4}) {
    CompressPlan plan;
    plan.mode = options == kCompressG4 ? 2 : 1;
    plan.options = options;
    plan.width = (uint16_t)width;
    plan.outBytes = 1000;
    Compressed c = CompressRows(*lib_, rows, height, plan);
    ASSERT_EQ(c.close, 0);
    ExpandPlan back;
    back.mode = plan.mode;
    back.options = options == kCompressG4 ? kExpandG4 : kExpandMh;
    back.width = (uint16_t)width;
    back.stripRows = height;
    back.piece = 5000;
    Expanded e = ExpandStrip(*lib_, c.bytes, back);
    uint32_t bad = 0;
    EXPECT_EQ(e.rowCount, height);
    EXPECT_TRUE(SameRows(e.rows, rows, width, height, &bad)) << "row " << bad;
  }
}

}  // namespace
