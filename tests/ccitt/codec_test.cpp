// The CCITT codec library against itself and against libtiff: every framing
// the module asks for, both directions, whole strips and the piecewise
// protocol.
#include <gtest/gtest.h>

#include <stdlib.h>

#include "ccitt_client.h"

namespace {

struct Framing {
  const char *name;
  uint16_t compression;  // TIFF compression
  uint32_t t4Options;
  uint16_t expandMode, expandOptions;
  uint16_t compressMode, compressOptions;
};

// The words the module gives the library for each TIFF layout. The 2-D and
// aligned T.4 layouts are read by the module but written only by others, so
// they are compressed here with the words their expansion uses.
const Framing kFramings[] = {
    {"mh", 2, 0, 1, kExpandMh, 1, kCompressMh},
    {"g3", 3, 0, 1, kExpandG3, 1, kCompressG3},
    {"g3_aligned", 3, 4, 1, kExpandG3Aligned, 1, (uint16_t)(kCompressG3 & ~kCcittEolsNotAligned)},
    {"g3_2d", 3, 1, 2, kExpandG3, 2, kCompressG3},
    {"g3_2d_aligned", 3, 5, 2, kExpandG3Aligned, 2,
     (uint16_t)(kCompressG3 & ~kCcittEolsNotAligned)},
    {"g4", 4, 0, 2, kExpandG4, 2, kCompressG4},
};

struct Picture {
  const char *name;
  uint32_t width, height;
  int kind;  // 0 text, 1 sparse noise, 2 dense noise, 3 white, 4 black, 5 stripes
};

const Picture kPictures[] = {
    {"text_a4", 2480, 120, 0},  {"text_1728", 1728, 90, 0}, {"noise_odd", 1001, 40, 2},
    {"sparse_wide", 6000, 20, 1}, {"white", 77, 9, 3},        {"black", 2600, 5, 4},
    {"stripes", 64, 12, 5},       {"one_pixel", 1, 7, 2},    {"nine", 9, 33, 2},
};

Bytes Draw(const Picture &p) {
  switch (p.kind) {
    case 0: return TextPage(p.width, p.height, 7);
    case 1: return NoisePage(p.width, p.height, 3, 1);
    case 2: return NoisePage(p.width, p.height, 5, 50);
    case 3: return Bytes((size_t)RowBytes(p.width) * p.height, 0);
    case 4: return Bytes((size_t)RowBytes(p.width) * p.height, 0xFF);
    default: {
      // Nearly every pixel a change: about the longest rows a width can code
      // (libtiff cannot decode a 1-D row that changes at every pixel and
      // starts black, so these rows start white).
      Bytes rows((size_t)RowBytes(p.width) * p.height, 0);
      for (size_t k = 0; k < rows.size(); ++k) rows[k] = (k / RowBytes(p.width)) % 2 ? 0x55 : 0x4D;
      return rows;
    }
  }
}

class CcittTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    lib_ = LoadCcittLibrary(&why);
    ASSERT_TRUE(lib_) << why;
  }
  const CcittLibrary *lib_ = nullptr;
};

typedef std::tuple<Framing, Picture> Case;

class FramingTest : public CcittTest, public ::testing::WithParamInterface<Case> {
 protected:
  FaxShape Shape() const {
    const Framing &f = std::get<0>(GetParam());
    const Picture &p = std::get<1>(GetParam());
    FaxShape shape;
    shape.width = p.width;
    shape.height = p.height;
    shape.compression = f.compression;
    shape.t4Options = f.t4Options;
    return shape;
  }
  Compressed Compress(const Bytes &rows, uint16_t chunkRows = 0, uint16_t outBytes = 64000) {
    const Framing &f = std::get<0>(GetParam());
    const Picture &p = std::get<1>(GetParam());
    CompressPlan plan;
    plan.mode = f.compressMode;
    plan.options = f.compressOptions;
    plan.width = (uint16_t)p.width;
    plan.chunkRows = chunkRows;
    plan.outBytes = outBytes;
    return CompressRows(*lib_, rows, p.height, plan);
  }
  Expanded Expand(const Bytes &strip, size_t piece = 65535, uint16_t batch = 0) {
    const Framing &f = std::get<0>(GetParam());
    const Picture &p = std::get<1>(GetParam());
    ExpandPlan plan;
    plan.mode = f.expandMode;
    plan.options = f.expandOptions;
    plan.width = (uint16_t)p.width;
    plan.stripRows = (uint16_t)p.height;
    plan.piece = piece;
    plan.batchRows = batch;
    return ExpandStrip(*lib_, strip, plan);
  }
};

// Our coding, decoded by libtiff, gives the picture back; and so does ours.
TEST_P(FramingTest, CompressedRowsDecodeInLibtiffAndHere) {
  const Picture &p = std::get<1>(GetParam());
  Bytes rows = Draw(p);
  Compressed coded = Compress(rows);
  ASSERT_EQ(coded.open, 0);
  ASSERT_EQ(coded.close, 0);
  ASSERT_FALSE(coded.bytes.empty());
  Bytes oracle;
  ASSERT_TRUE(LibtiffDecode(coded.bytes, Shape(), &oracle));
  uint32_t bad = 0;
  EXPECT_TRUE(SameRows(oracle, rows, p.width, p.height, &bad)) << "libtiff differs at row " << bad;
  Expanded back = Expand(coded.bytes);
  EXPECT_EQ(back.open, 0);
  EXPECT_EQ(back.rowCount, p.height);
  EXPECT_TRUE(SameRows(back.rows, rows, p.width, p.height, &bad)) << "row " << bad;
}

// libtiff's coding of the picture, decoded here, whole and in small pieces
// and batches, equals libtiff's own decoding.
TEST_P(FramingTest, LibtiffStripsDecodeAsLibtiffDecodesThem) {
  const Picture &p = std::get<1>(GetParam());
  Bytes rows = Draw(p), strip, oracle;
  ASSERT_TRUE(LibtiffEncode(rows, Shape(), &strip));
  ASSERT_TRUE(LibtiffDecode(strip, Shape(), &oracle));
  const struct { size_t piece; uint16_t batch; } plans[] = {{65535, 0}, {1, 1}, {7, 3}, {1000, 2}};
  for (const auto &plan : plans) {
    Expanded ours = Expand(strip, plan.piece, plan.batch);
    EXPECT_EQ(ours.open, 0);
    EXPECT_EQ(ours.rowCount, p.height) << "piece " << plan.piece;
    uint32_t bad = 0;
    EXPECT_TRUE(SameRows(ours.rows, oracle, p.width, p.height, &bad))
        << "piece " << plan.piece << " batch " << plan.batch << " row " << bad;
  }
}

// Chunks of rows and a small output buffer give the very bytes of one call.
TEST_P(FramingTest, ChunksAndSmallOutputGiveTheSameBytes) {
  const Picture &p = std::get<1>(GetParam());
  Bytes rows = Draw(p);
  Compressed whole = Compress(rows);
  Compressed pieces = Compress(rows, 3, 37);
  EXPECT_EQ(pieces.close, 0);
  EXPECT_EQ(pieces.bytes, whole.bytes);
}

// A row that changes colour at every pixel, starting black, in every
// framing: the most changes a row can hold.
TEST_P(FramingTest, EveryPixelAChangeRoundTrips) {
  const Picture &p = std::get<1>(GetParam());
  Bytes rows((size_t)RowBytes(p.width) * p.height);
  for (size_t k = 0; k < rows.size(); ++k) rows[k] = (k / RowBytes(p.width)) % 3 ? 0xAA : 0x55;
  Compressed coded = Compress(rows, 0, 64000);
  ASSERT_EQ(coded.close, 0);
  Expanded back = Expand(coded.bytes, 5, 2);
  uint32_t bad = 0;
  EXPECT_EQ(back.rowCount, p.height);
  EXPECT_TRUE(SameRows(back.rows, rows, p.width, p.height, &bad)) << "row " << bad;
}

std::string CaseName(const ::testing::TestParamInfo<Case> &info) {
  return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
}

INSTANTIATE_TEST_SUITE_P(All, FramingTest,
                         ::testing::Combine(::testing::ValuesIn(kFramings),
                                            ::testing::ValuesIn(kPictures)),
                         CaseName);

}  // namespace
