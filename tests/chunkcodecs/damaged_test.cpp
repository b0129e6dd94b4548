// Hand-made and damaged chunks: what each decoder must give, and that it
// says so when the data does not hold the chunk. Buffers are exactly as
// large as the chunk, so the sanitizer build catches a step outside them;
// outputs start filled with 0xAA so that the zero fill is seen.
#include <gtest/gtest.h>

#include <libdeflate.h>
#include <string.h>

#include <string>
#include <vector>

#include "chunk_support.h"
#include "interface/workers.h"
#include "reader/chunk_codecs.h"

namespace {

const int A = 'A', B = 'B', C = 'C';
const int kClear = 256, kEnd = 257;

struct DecodeCase {
  const char *name;
  std::vector<uint8_t> (*input)();
  int32_t outBytes;
  int32_t produced;      // bytes the decoder must report
  int32_t damaged;
  const char *expected;  // the bytes produced, or null when any will do
};

void ExpectCase(int32_t (*decode)(const uint8_t *, int32_t, uint8_t *, int32_t, int32_t *),
                const DecodeCase &c) {
  ExactBuffer in(c.input());
  ExactBuffer out(c.outBytes, 0xAA);
  int32_t damaged = -1;
  int32_t got = decode(in.data(), in.size, out.data(), c.outBytes, &damaged);
  EXPECT_EQ(got, c.produced);
  EXPECT_EQ(damaged, c.damaged);
  if (c.expected && got == c.produced) {
    EXPECT_EQ(memcmp(out.data(), c.expected, got), 0);
  }
  for (int32_t i = got < 0 ? 0 : got; i < c.outBytes; ++i) ASSERT_EQ(out.data()[i], 0) << "at " << i;
}

std::string CaseName(const ::testing::TestParamInfo<DecodeCase> &info) { return info.param.name; }

// ---------------------------------------------------------------- LZW

std::vector<uint8_t> Msb(std::vector<int> codes) { return NineBitCodes(codes, false); }
std::vector<uint8_t> Lsb(std::vector<int> codes) { return NineBitCodes(codes, true); }

const DecodeCase kLzwCases[] = {
    // 258 = AB, 259 = BA, 260 = ABA: code 260 is the entry its own decoding makes.
    {"kwkwk", [] { return Msb({kClear, A, B, 258, 260, kEnd}); }, 7, 7, 0, "ABABABA"},
    {"kwkwk_run", [] { return Msb({kClear, A, 258, kEnd}); }, 3, 3, 0, "AAA"},
    {"old_bit_reversed_kwkwk", [] { return Lsb({kClear, A, B, 258, 260, kEnd}); }, 7, 7, 0, "ABABABA"},
    {"no_clear_code_first", [] { return Msb({A, B, 258, kEnd}); }, 4, 4, 0, "ABAB"},
    {"string_cut_at_chunk_end", [] { return Msb({kClear, A, B, 258, 260}); }, 5, 5, 0, "ABABA"},
    {"clear_code_again", [] { return Msb({kClear, A, B, kClear, B, 258, kEnd}); }, 4, 4, 0, "ABBB"},
    {"clear_code_empties_table", [] { return Msb({kClear, A, B, C, kClear, B, 259, kEnd}); }, 6, 4, 1,
     "ABCB"},
    {"kwkwk_after_clear", [] { return Msb({kClear, 258, A, kEnd}); }, 4, 0, 1, nullptr},
    {"kwkwk_after_second_clear", [] { return Msb({kClear, A, B, kClear, 258, kEnd}); }, 4, 2, 1, "AB"},
    {"code_beyond_table", [] { return Msb({kClear, A, 300, kEnd}); }, 4, 1, 1, "A"},
    {"code_one_beyond_next", [] { return Msb({kClear, A, B, 260, kEnd}); }, 6, 2, 1, "AB"},
    {"old_bit_reversed_beyond_table", [] { return Lsb({kClear, A, 511, kEnd}); }, 4, 1, 1, "A"},
    {"end_code_early", [] { return Msb({kClear, A, B, kEnd}); }, 4, 2, 1, "AB"},
    {"data_ends_early", [] { return Msb({kClear, A, B}); }, 4, 2, 1, "AB"},
    {"empty", [] { return std::vector<uint8_t>(); }, 4, 0, 1, nullptr},
    {"one_byte", [] { return std::vector<uint8_t>{0x80}; }, 4, 0, 1, nullptr},
    {"nothing_to_give", [] { return Msb({kClear, A, kEnd}); }, 0, 0, 0, nullptr},
};

class LzwCases : public ::testing::TestWithParam<DecodeCase> {};
TEST_P(LzwCases, GiveWhatTheyHold) { ExpectCase(LzwDecodeChunk, GetParam()); }
INSTANTIATE_TEST_SUITE_P(Lzw, LzwCases, ::testing::ValuesIn(kLzwCases), CaseName);

// Random codes after a clear code, in both bit orders: decoding ends (no
// loop), stays inside its buffers and reports the damage.
TEST(LzwGarbage, RandomCodesEndDamaged) {
  uint32_t seed = 99;
  for (int round = 0; round < 400; ++round) {
    std::vector<uint8_t> bytes(1 + round % 7 * 300);
    for (auto &b : bytes) b = static_cast<uint8_t>((seed = seed * 1664525u + 1013904223u) >> 24);
    bytes[0] = round % 2 ? 0x00 : 0x80;
    if (round % 2 && bytes.size() > 1) bytes[1] |= 1;
    ExactBuffer in(bytes);
    ExactBuffer out(1 << 16, 0xAA);
    int32_t damaged = -1;
    int32_t got = LzwDecodeChunk(in.data(), in.size, out.data(), out.size, &damaged);
    ASSERT_EQ(damaged, 1) << "round " << round;
    ASSERT_GE(got, 0);
    ASSERT_LT(got, out.size);
    for (int32_t i = got; i < out.size; ++i) ASSERT_EQ(out.data()[i], 0) << "round " << round;
  }
}

// ---------------------------------------------------------------- Deflate

std::vector<uint8_t> Plain() {
  std::vector<uint8_t> p(20000);
  for (size_t i = 0; i < p.size(); ++i) p[i] = static_cast<uint8_t>(i % 251 < 100 ? i / 97 : i * 7);
  return p;
}

std::vector<uint8_t> Zlib(const std::vector<uint8_t> &data) {
  libdeflate_compressor *c = libdeflate_alloc_compressor(6);
  std::vector<uint8_t> out(libdeflate_zlib_compress_bound(c, data.size()));
  out.resize(libdeflate_zlib_compress(c, data.data(), data.size(), out.data(), out.size()));
  libdeflate_free_compressor(c);
  return out;
}

std::vector<uint8_t> ZlibPlain() { return Zlib(Plain()); }

std::vector<uint8_t> WithHeader(uint8_t cmf, uint8_t flg) {
  std::vector<uint8_t> z = ZlibPlain();
  z[0] = cmf;
  z[1] = flg;
  return z;
}

const char kSixteen[] = "0123456789ABCDEF";
std::vector<uint8_t> Sixteen() { return std::vector<uint8_t>(kSixteen, kSixteen + 16); }

// One stored block, the last of its stream or not, in a zlib stream with its
// checksum (after a last block) or without.
std::vector<uint8_t> Stored(const std::vector<uint8_t> &data, bool last) {
  uint16_t n = static_cast<uint16_t>(data.size());
  const uint8_t head[] = {0x78, 0x01, static_cast<uint8_t>(last ? 1 : 0), static_cast<uint8_t>(n),
                          static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(~n),
                          static_cast<uint8_t>(~n >> 8)};
  std::vector<uint8_t> z(head, head + sizeof head);
  for (uint8_t b : data) z.push_back(b);
  if (!last) return z;
  uint32_t check = libdeflate_adler32(1, data.data(), data.size());
  for (int shift = 24; shift >= 0; shift -= 8) z.push_back(static_cast<uint8_t>(check >> shift));
  return z;
}

const std::string kPlainBytes = [] {
  std::vector<uint8_t> p = Plain();
  return std::string(p.begin(), p.end());
}();

const DecodeCase kDeflateCases[] = {
    {"whole", ZlibPlain, 20000, 20000, 0, kPlainBytes.data()},
    {"more_than_the_chunk_needs", ZlibPlain, 15001, 15001, 0, kPlainBytes.data()},
    {"fewer_than_the_chunk_needs", ZlibPlain, 20100, 20000, 1, kPlainBytes.data()},
    // A stream that ends within its chunk has its checksum checked.
    {"no_checksum",
     [] {
       std::vector<uint8_t> z = ZlibPlain();
       z.resize(z.size() - 4);
       return z;
     },
     20000, 0, 1, nullptr},
    {"checksum_cut_short",
     [] {
       std::vector<uint8_t> z = ZlibPlain();
       z.resize(z.size() - 2);
       return z;
     },
     20000, 0, 1, nullptr},
    {"wrong_checksum",
     [] {
       std::vector<uint8_t> z = ZlibPlain();
       z.back() ^= 0x5A;
       return z;
     },
     20000, 0, 1, nullptr},
    {"one_stored_byte_changed",
     [] {
       std::vector<uint8_t> z = Stored(Sixteen(), true);
       z[2 + 5 + 7] = 185;
       return z;
     },
     16, 0, 1, nullptr},
    {"bytes_after_the_checksum",
     [] {
       std::vector<uint8_t> z = ZlibPlain();
       z.insert(z.end(), {0x12, 0x34, 0x56, 0x78, 0x9A});
       return z;
     },
     20000, 20000, 0, kPlainBytes.data()},
    // One that goes on past its chunk is cut there: what follows, the
    // checksum among it, is not the chunk's.
    {"more_than_the_chunk_needs_wrong_checksum",
     [] {
       std::vector<uint8_t> z = ZlibPlain();
       z.back() ^= 0x5A;
       return z;
     },
     15001, 15001, 0, kPlainBytes.data()},
    {"more_than_the_chunk_needs_cut_past_it",
     [] {
       std::vector<uint8_t> z = ZlibPlain();
       z.resize(z.size() * 9 / 10);
       return z;
     },
     8000, 8000, 0, kPlainBytes.data()},
    {"more_than_the_chunk_needs_stored", [] { return Stored(Sixteen(), true); }, 9, 9, 0, kSixteen},
    // The chunk's bytes in a block that is not the last, then no more of the
    // stream, or a block of no valid type: no end, no checksum.
    {"chunk_bytes_then_cut", [] { return Stored(Sixteen(), false); }, 16, 0, 1, nullptr},
    {"chunk_bytes_then_bad_block",
     [] {
       std::vector<uint8_t> z = Stored(Sixteen(), false);
       z.insert(z.end(), {0x07, 0xFF, 0xFF});
       return z;
     },
     16, 0, 1, nullptr},
    // Raw Deflate without the zlib header, as libtiff and zlib refuse it.
    {"raw_deflate",
     [] {
       std::vector<uint8_t> z = Stored(Sixteen(), true);
       return std::vector<uint8_t>(z.begin() + 2, z.end() - 4);
     },
     16, 0, 1, nullptr},
    {"cut_in_the_blocks",
     [] {
       std::vector<uint8_t> z = ZlibPlain();
       z.resize(z.size() / 2);
       return z;
     },
     20000, 0, 1, nullptr},
    {"not_deflate", [] { return WithHeader(0x79, 0x5E); }, 20000, 0, 1, nullptr},
    {"check_bits_wrong", [] { return WithHeader(0x78, 0x9D); }, 20000, 0, 1, nullptr},
    // 0x78 0xBB: a preset dictionary, which a chunk cannot name.
    {"preset_dictionary", [] { return WithHeader(0x78, 0xBB); }, 20000, 0, 1, nullptr},
    {"stored_block_longer_than_data",
     [] { return std::vector<uint8_t>{0x78, 0x9C, 0x01, 0x60, 0xEA, 0x9F, 0x15, 1, 2, 3}; }, 20000, 0, 1,
     nullptr},
    {"random_blocks",
     [] {
       std::vector<uint8_t> z(1000);
       uint32_t seed = 7;
       for (auto &b : z) b = static_cast<uint8_t>((seed = seed * 1664525u + 1013904223u) >> 24);
       z[0] = 0x78;
       z[1] = 0x9C;
       return z;
     },
     // More than 1,000 bytes of Deflate data can ever give.
     2000000, 0, 1, nullptr},
    {"empty", [] { return std::vector<uint8_t>(); }, 16, 0, 1, nullptr},
    {"header_only", [] { return std::vector<uint8_t>{0x78, 0x9C}; }, 16, 0, 1, nullptr},
};

class DeflateCases : public ::testing::TestWithParam<DecodeCase> {};
TEST_P(DeflateCases, GiveWhatTheyHold) { ExpectCase(DeflateDecodeChunk, GetParam()); }
INSTANTIATE_TEST_SUITE_P(Deflate, DeflateCases, ::testing::ValuesIn(kDeflateCases), CaseName);

// Each worker keeps its decoders between chunks: streams decoded one after
// the other on every worker, those cut at their chunk among them, each give
// what they would give alone, also after one that failed on that worker.
TEST(DeflateWorkers, EachChunkDecodedAsIfAlone) {
  std::vector<uint8_t> plain = ZlibPlain();
  std::vector<uint8_t> bad = plain;
  bad[bad.size() / 3] ^= 0xFF;
  for (int32_t worker = 0; worker < kMaxWorkers; ++worker) {
    for (int round = 0; round < 3; ++round) {
      for (int32_t outBytes : {15001, 20000, 7}) {
        ExactBuffer in(plain);
        ExactBuffer out(outBytes, 0xAA);
        int32_t damaged = -1;
        ASSERT_EQ(DeflateDecodeChunkOn(worker, in.data(), in.size, out.data(), outBytes, &damaged), outBytes);
        ASSERT_EQ(damaged, 0);
        ASSERT_EQ(memcmp(out.data(), kPlainBytes.data(), outBytes), 0) << "worker " << worker;
      }
      ExactBuffer in(bad);
      ExactBuffer out(19000, 0xAA);
      int32_t damaged = -1;
      ASSERT_EQ(DeflateDecodeChunkOn(worker, in.data(), in.size, out.data(), out.size, &damaged), 0);
      ASSERT_EQ(damaged, 1);
    }
  }
}

}  // namespace
