// PackBits chunks as the chunk reader decodes them: all of a chunk's rows as
// one span, runs going on from one row into the next, and what a chunk whose
// data ends inside a run gives. Buffers are exact, so the sanitizer build
// sees the wide stores keep inside them.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <random>
#include <vector>

#include "chunk_support.h"
#include "reader/chunk_codecs.h"
#include "reader/codecs/codec_table.h"

namespace {

using Bytes = std::vector<uint8_t>;

int32_t DecodeChunk(const Bytes &coded, Bytes &out, int32_t *damaged) {
  ExactBuffer in(coded);
  ExactBuffer target((int32_t)out.size(), 0xAA);
  ChunkDecodeCall call = {};
  call.in = in.data();
  call.inBytes = in.size;
  call.out = target.data();
  call.outBytes = target.size;
  call.compression = kCompressionPackBits;
  int32_t got = FindChunkCodec(kCompressionPackBits)->decode(call, damaged);
  memcpy(out.data(), target.data(), out.size());
  return got;
}

struct PackBitsCase {
  const char *name;
  Bytes coded;
  int32_t outBytes;
  int32_t produced;
  int32_t damaged;
  Bytes expected;  // all outBytes bytes, zero fill included
};

class PackBitsChunks : public ::testing::TestWithParam<PackBitsCase> {};

TEST_P(PackBitsChunks, GivesTheBytesAndSaysWhetherTheyFellShort) {
  const PackBitsCase &c = GetParam();
  Bytes out((size_t)c.outBytes);
  int32_t damaged = -1;
  EXPECT_EQ(DecodeChunk(c.coded, out, &damaged), c.produced);
  EXPECT_EQ(damaged, c.damaged);
  EXPECT_EQ(out, c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PackBitsChunks,
    ::testing::Values(
        // Two rows of three: a repeat of five crosses the first row's end and
        // the literal after it is read as a literal, not as headers.
        PackBitsCase{"repeat_across_rows", {0xFC, 7, 0x00, 9}, 6, 6, 0, {7, 7, 7, 7, 7, 9}},
        PackBitsCase{"literal_across_rows", {0x04, 1, 2, 3, 4, 5, 0xFF, 6}, 6, 6, 0,
                     {1, 2, 3, 4, 5, 6}},
        PackBitsCase{"no_op_headers", {0x80, 0x01, 1, 2, 0x80, 0xFF, 3}, 4, 4, 0, {1, 2, 3, 3}},
        // More data than the chunk holds is not damage.
        PackBitsCase{"run_past_the_chunk", {0xF9, 4, 0x01, 5, 6}, 3, 3, 0, {4, 4, 4}},
        PackBitsCase{"literal_cut_by_the_data", {0x00, 8, 0x05, 1, 2}, 6, 3, 1, {8, 1, 2, 0, 0, 0}},
        PackBitsCase{"repeat_without_its_value", {0x00, 8, 0xFE}, 4, 1, 1, {8, 0, 0, 0}},
        PackBitsCase{"header_alone_at_the_end", {0xFF, 3, 0x02}, 4, 2, 1, {3, 3, 0, 0}},
        PackBitsCase{"no_data", {}, 3, 0, 1, {0, 0, 0}}),
    [](const ::testing::TestParamInfo<PackBitsCase> &info) { return std::string(info.param.name); });

// Runs of every length, literal and repeat, with the data ending exactly at
// the chunk's last byte: the wide stores near both ends must neither read
// nor write outside the buffers, and the bytes are those the runs describe.
TEST(PackBitsChunkRuns, EveryRunLengthUpToTheBuffersEnds) {
  std::mt19937 random(7);
  for (int32_t round = 0; round < 50; ++round) {
    Bytes coded, expected;
    while (expected.size() < 20000) {
      int32_t length = 1 + (int32_t)(random() % 128);
      if (random() % 2) {
        coded.push_back((uint8_t)(length - 1));
        for (int32_t i = 0; i < length; ++i) {
          expected.push_back((uint8_t)random());
          coded.push_back(expected.back());
        }
      } else if (length > 1) {
        uint8_t value = (uint8_t)random();
        coded.push_back((uint8_t)(1 - length));
        coded.push_back(value);
        expected.insert(expected.end(), (size_t)length, value);
      } else {
        coded.push_back(0x80);
      }
    }
    Bytes out(expected.size());
    int32_t damaged = -1;
    ASSERT_EQ(DecodeChunk(coded, out, &damaged), (int32_t)expected.size()) << round;
    EXPECT_EQ(damaged, 0);
    ASSERT_EQ(out, expected) << round;
    // The same data cut one byte short gives all but what the lost byte held.
    coded.pop_back();
    Bytes cut(expected.size());
    int32_t got = DecodeChunk(coded, cut, &damaged);
    EXPECT_EQ(damaged, 1);
    ASSERT_LT(got, (int32_t)expected.size());
    EXPECT_TRUE(std::equal(cut.begin(), cut.begin() + got, expected.begin())) << round;
    EXPECT_TRUE(std::all_of(cut.begin() + got, cut.end(), [](uint8_t b) { return b == 0; }));
  }
}

}  // namespace

// The run reader that unpacks a chunk span by span straight from the file
// gives the chunk entry's bytes, whatever the spans: runs cut at a span's end
// go on in the next, a run the data cuts short gives what the entry gives,
// bytes passed over count as given. Random runs (no-op headers, literal and
// repeat runs of every length) and random cuts of the data, read in spans of
// 1 to 300 bytes, some of them passed over, through a file written here.
TEST(PackBitsRunReader, SpansGiveTheChunkEntrysBytes) {
  std::mt19937 random(20270103);
  std::string path = ::testing::TempDir() + "packbits-runs.bin";
  for (int trial = 0; trial < 400; ++trial) {
    Bytes coded;
    int32_t runs = 1 + random() % 60;
    for (int32_t i = 0; i < runs; ++i) {
      int32_t kind = random() % 7;
      if (kind == 0) {
        coded.push_back(0x80);
      } else if (kind < 4) {
        int32_t n = 1 + random() % 128;
        coded.push_back((uint8_t)(n - 1));
        for (int32_t k = 0; k < n; ++k) coded.push_back((uint8_t)random());
      } else {
        int32_t n = 2 + random() % 127;
        coded.push_back((uint8_t)(257 - n));
        coded.push_back((uint8_t)random());
      }
    }
    // Cut the data anywhere, also inside a run.
    if (trial % 3 == 0) coded.resize(random() % (coded.size() + 1));
    int32_t outBytes = 1 + random() % 6000;
    Bytes expected((size_t)outBytes);
    int32_t damaged = 0;
    int32_t produced = DecodeChunk(coded, expected, &damaged);

    // Junk after the chunk's bytes, which the reader must not take.
    Bytes file(7, 0x55);
    file.insert(file.end(), coded.begin(), coded.end());
    file.insert(file.end(), 300, 0x02);
    FILE *f = fopen(path.c_str(), "wb");
    ASSERT_TRUE(f);
    ASSERT_EQ(fwrite(file.data(), 1, file.size(), f), file.size());
    fclose(f);
    FileHandle handle = open(path.c_str(), O_RDONLY);
    ASSERT_GE(handle, 0);
    ASSERT_EQ(SeekFile(handle, 7, FILE_BEGIN), 7);
    PackBitsRunReader reader;
    reader.Begin(handle, (int32_t)coded.size());
    Bytes got((size_t)outBytes, 0);
    int32_t given = 0;
    bool passed = false;
    while (given < outBytes) {
      int32_t span = 1 + random() % 300;
      if (span > outBytes - given) span = outBytes - given;
      bool pass = random() % 5 == 0;
      passed |= pass;
      int32_t n = reader.Unpack(pass ? nullptr : got.data() + given, span);
      if (pass) memcpy(got.data() + given, expected.data() + given, (size_t)n);
      given += n;
      if (n < span) break;
    }
    // As at the end of an export: the next trial's file may get the same
    // handle.
    FlushIo();
    close(handle);
    ASSERT_EQ(given, produced) << "trial " << trial;
    got.resize((size_t)given);
    expected.resize((size_t)given);
    size_t at = 0;
    while (at < got.size() && got[at] == expected[at]) ++at;
    ASSERT_EQ(at, got.size()) << "trial " << trial << ": bytes differ from " << at << " of "
                              << given << " (passed over: " << passed << ")";
  }
}
