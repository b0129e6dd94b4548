// What the LZW decoders that copy strings in pieces share: the codes of the
// stream, the two ways its codes are packed, the bytes of the literal codes
// and the piece copies of a string.
#ifndef IXO_READER_CODECS_LZW_CODES_H
#define IXO_READER_CODECS_LZW_CODES_H

#include <stdint.h>
#include <string.h>

namespace lzw {

const int32_t kClearCode = 256;
const int32_t kEndCode = 257;
const int32_t kFirstCode = 258;
const int32_t kMinWidth = 9;
const int32_t kMaxWidth = 12;

// Eight input bytes as one word, the first byte most significant.
inline uint64_t BigWord(const uint8_t *p) {
  uint64_t word;
  memcpy(&word, p, 8);
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  word = __builtin_bswap64(word);
#endif
  return word;
}

// The two code streams: TIFF 6.0's, most significant bit first and the
// width growing one code early, and the old writers' bit-reversed one. Take
// cuts the code of width bits that starts shift bits into the eight bytes at
// p.
struct MsbFirst {
  static const int32_t kEarlyChange = 1;
  static uint32_t Take(const uint8_t *p, uint32_t shift, int32_t width) {
    return static_cast<uint32_t>((BigWord(p) << shift) >> (64 - width));
  }
};

struct LsbFirst {
  static const int32_t kEarlyChange = 0;
  static uint32_t Take(const uint8_t *p, uint32_t shift, int32_t width) {
    uint64_t word;
    memcpy(&word, p, 8);
#if __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
    word = __builtin_bswap64(word);
#endif
    return static_cast<uint32_t>(word >> shift) & ((1u << width) - 1);
  }
};

// The bytes of the 256 literal codes, each a string of its own, with room
// for the 16-byte pieces Copy16 reads.
struct LiteralBytes {
  uint8_t bytes[256 + 16];
};
constexpr LiteralBytes BuildLiteralBytes() {
  LiteralBytes l{};
  for (int32_t i = 0; i < 256; ++i) l.bytes[i] = static_cast<uint8_t>(i);
  return l;
}
constexpr LiteralBytes kLiterals = BuildLiteralBytes();

// Copies length bytes from from to to in 16-byte pieces, the last one
// running up to 15 bytes past the string on both sides. Each piece is read
// whole before it is written; the source's bytes inside the string lie
// before to, so a piece never reads a byte of the string that an earlier
// piece wrote.
inline void Copy16(uint8_t *to, const uint8_t *from, uint32_t length) {
  uint32_t i = 0;
  do {
    uint8_t piece[16];
    memcpy(piece, from + i, 16);
    memcpy(to + i, piece, 16);
    i += 16;
  } while (i < length);
}

// Copies a string of length bytes from from (earlier in the output, so that
// from + length <= to, or a literal) to to; at most room bytes are written.
// Where the output has room beyond the string, it goes in 8-byte pieces, the
// last one running past the string into bytes not yet decoded, which the
// next strings overwrite. A piece is read whole before it is written.
inline void CopyString(uint8_t *to, const uint8_t *from, int32_t length, int64_t room) {
  if (length + 7 <= room) {
    int32_t i = 0;
    do {
      uint64_t piece;
      memcpy(&piece, from + i, 8);
      memcpy(to + i, &piece, 8);
      i += 8;
    } while (i < length);
    return;
  }
  int32_t n = length < room ? length : (int32_t)room;
  for (int32_t i = 0; i < n; ++i) to[i] = from[i];
}

}  // namespace lzw

#endif
