// The codec table against the reader's documented sets: which compressions
// a directory may carry with and without extended reading, which the
// baseline strip readers decode, and that each value has one row.
#include <gtest/gtest.h>

#include <set>

#include "interface/module.h"
#include "reader/codecs/codec_table.h"

namespace {

struct TableCase {
  const char *name;
  int32_t compression;
  int32_t baseline;     // admitted without extended reading
  int32_t stripReader;  // decoded by the baseline strip readers
};

class CodecRows : public ::testing::TestWithParam<TableCase> {};

TEST_P(CodecRows, GateAndPipelineAsDocumented) {
  const TableCase &c = GetParam();
  const ChunkCodec *codec = FindChunkCodec((int16_t)c.compression);
  ASSERT_NE(codec, nullptr);
  EXPECT_EQ(CodecAdmits(codec, 0), c.baseline);
  EXPECT_EQ(codec->stripReaderDecodes, c.stripReader);
  ASSERT_NE(codec->decode, nullptr);
  // A row with a state has every entry the chunk reader calls.
  if (codec->state) {
    EXPECT_NE(codec->state->make, nullptr);
    EXPECT_NE(codec->state->start, nullptr);
    EXPECT_NE(codec->state->close, nullptr);
  }
  // A library a row needs can only narrow what extended reading admits.
  if (!codec->libraryBound) {
    EXPECT_EQ(CodecAdmits(codec, 1), 1);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Compressions, CodecRows,
    ::testing::Values(TableCase{"none", 1, 1, 1}, TableCase{"ccitt_rle", 2, 1, 1},
                      TableCase{"group3", 3, 1, 1}, TableCase{"group4", 4, 1, 1},
                      TableCase{"lzw", 5, 1, 0}, TableCase{"old_jpeg", 6, 0, 0},
                      TableCase{"jpeg", 7, 1, 1}, TableCase{"deflate", 8, 0, 0},
                      TableCase{"packbits", 32773, 1, 1}, TableCase{"thunderscan", 32809, 0, 0},
                      TableCase{"adobe_deflate", 32946, 0, 0}, TableCase{"sgilog", 34676, 0, 0},
                      TableCase{"sgilog24", 34677, 0, 0}, TableCase{"lzma", 34925, 0, 0},
                      TableCase{"zstd", 50000, 0, 0}, TableCase{"webp", 50001, 0, 0}),
    [](const ::testing::TestParamInfo<TableCase> &info) { return std::string(info.param.name); });

TEST(CodecTable, UnknownCompressionsHaveNoRowAndAreNotAdmitted) {
  for (int32_t value : {0, 9, 10, 32771, 32947, 34712, 65535}) {
    const ChunkCodec *codec = FindChunkCodec((int16_t)value);
    EXPECT_EQ(codec, nullptr) << value;
    EXPECT_EQ(CodecAdmits(codec, 1), 0) << value;
    EXPECT_EQ(CodecAvailable(codec), 0) << value;
  }
}

TEST(CodecTable, EveryValueHasOneRow) {
  // A value listed in two rows would leave the second row's entries unused.
  std::set<int16_t> seen;
  for (int32_t value = 1; value <= 65535; ++value) {
    const ChunkCodec *codec = FindChunkCodec((int16_t)value);
    if (!codec) continue;
    for (int16_t number : codec->numbers) {
      if (number == 0) break;
      EXPECT_EQ(FindChunkCodec(number), codec) << number;
    }
    seen.insert((int16_t)value);
  }
  EXPECT_EQ(seen.size(), 16u);
}

}  // namespace
