// LZW decoding of one chunk (compression 5), straight into the chunk's
// output.
//
// Every string the decoder emits has already been written to the output once
// (a table entry is the previous string plus the first byte of the one after
// it, and those two lie side by side in the output), so the string table
// holds, for each code, where its string lies (in the output, or for the 256
// literal codes in a table of their bytes) and how long it is. Emitting a
// code is then one forward copy, mostly a single 8-byte piece, with no walk
// down a chain of prefixes and no call per byte.
//
// Damaged data is bounded at every step: a code is taken only when it names
// a literal, an entry already in the table, or the one entry about to be made
// (the "KwKwK" string, which needs a previous string); the table stops
// growing at 4,096 entries; a string is cut at the end of the output; the
// input is read through a bit reader that stops at its last byte. Each code
// consumes at least 9 bits, so decoding ends after at most 8 x inBytes / 9
// codes whatever they are.
#include "reader/chunk_codecs.h"
#include "reader/codecs/codec_table.h"
#include "reader/codecs/lzw_codes.h"

#include <string.h>

namespace {

const int32_t kClearCode = 256;
const int32_t kEndCode = 257;
const int32_t kFirstCode = 258;
const int32_t kTableSize = 4096;
const int32_t kMinWidth = 9;
const int32_t kMaxWidth = 12;

// The order of the code bits and the moment the width grows are what tell the
// two streams apart. TIFF 6.0 writers grow the width one code before the
// table needs it; the bit-reversed stream of old writers grows it when the
// table does. Word makes eight input bytes one word, the first byte in the
// place whose bits come first; Take cuts a code out of it shift bits in.
struct MsbFirst {
  static const int32_t kEarlyChange = 1;
  static uint64_t Word(const uint8_t *p) {
    return static_cast<uint64_t>(p[0]) << 56 | static_cast<uint64_t>(p[1]) << 48 |
           static_cast<uint64_t>(p[2]) << 40 | static_cast<uint64_t>(p[3]) << 32 |
           static_cast<uint64_t>(p[4]) << 24 | static_cast<uint64_t>(p[5]) << 16 |
           static_cast<uint64_t>(p[6]) << 8 | static_cast<uint64_t>(p[7]);
  }
  static uint32_t Take(uint64_t word, uint32_t shift, int32_t width) {
    return static_cast<uint32_t>((word << shift) >> (64 - width));
  }
};

struct LsbFirst {
  static const int32_t kEarlyChange = 0;
  static uint64_t Word(const uint8_t *p) {
    return static_cast<uint64_t>(p[7]) << 56 | static_cast<uint64_t>(p[6]) << 48 |
           static_cast<uint64_t>(p[5]) << 40 | static_cast<uint64_t>(p[4]) << 32 |
           static_cast<uint64_t>(p[3]) << 24 | static_cast<uint64_t>(p[2]) << 16 |
           static_cast<uint64_t>(p[1]) << 8 | static_cast<uint64_t>(p[0]);
  }
  static uint32_t Take(uint64_t word, uint32_t shift, int32_t width) {
    return static_cast<uint32_t>(word >> shift) & ((1u << width) - 1);
  }
};

// Codes read by their bit position: each code is cut from the eight bytes at
// its first bit, so no bits are carried from one code to the next. Within the
// last eight bytes the bytes are first copied to a zero-padded word, so that
// nothing past the input is read.
template <class Order>
struct BitReader {
  const uint8_t *in;
  int32_t inBytes;
  int64_t at;  // bit position of the next code

  // The next code, or -1 when fewer than width bits are left.
  int32_t Code(int32_t width) {
    int64_t bit = at;
    if (bit + width > static_cast<int64_t>(inBytes) * 8) return -1;
    at = bit + width;
    int32_t byte = static_cast<int32_t>(bit >> 3);
    uint32_t shift = static_cast<uint32_t>(bit & 7);
    if (inBytes - byte >= 8) return static_cast<int32_t>(Order::Take(Order::Word(in + byte), shift, width));
    uint8_t tail[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    memcpy(tail, in + byte, static_cast<size_t>(inBytes - byte));
    return static_cast<int32_t>(Order::Take(Order::Word(tail), shift, width));
  }
};



struct LzwTable {
  const uint8_t *from[kTableSize];  // where the code's string lies
  uint16_t length[kTableSize];      // its length (at most 4,096); 0 for the clear and end codes
};

template <class Order>
int32_t DecodeStream(const uint8_t *in, int32_t inBytes, uint8_t *out, int32_t outBytes,
                     int32_t *damaged) {
  LzwTable table;  // entries at and above nextCode are set before they are read
  for (int32_t c = 0; c < kClearCode; ++c) {
    table.from[c] = lzw::kLiterals.bytes + c;
    table.length[c] = 1;
  }
  table.length[kClearCode] = 0;
  table.length[kEndCode] = 0;
  BitReader<Order> reader{in, inBytes, 0};
  int32_t width = kMinWidth;
  int32_t nextCode = kFirstCode;
  int32_t prevPos = 0;     // where the previous string was written
  int32_t prevLength = 0;  // its length; 0 right after a clear code
  int32_t pos = 0;
  *damaged = 0;
  while (pos < outBytes) {
    int32_t code = reader.Code(width);
    if (code < 0) break;
    int32_t length;
    if (code < nextCode) {
      length = table.length[code];
      if (length == 0) {
        if (code == kEndCode) break;
        width = kMinWidth;
        nextCode = kFirstCode;
        prevLength = 0;
        continue;
      }
      lzw::CopyString(out + pos, table.from[code], length, outBytes - pos);
    } else if (code == nextCode && prevLength > 0) {
      // The entry this code makes: the previous string and its own first byte.
      length = prevLength + 1;
      lzw::CopyString(out + pos, out + prevPos, prevLength, outBytes - pos);
      if (prevLength < outBytes - pos) out[pos + prevLength] = out[prevPos];
    } else {
      *damaged = 1;
      break;
    }
    if (prevLength > 0 && nextCode < kTableSize) {
      // The previous string and this one's first byte, which follows it.
      table.from[nextCode] = out + prevPos;
      table.length[nextCode] = static_cast<uint16_t>(prevLength + 1);
      ++nextCode;
      if (nextCode == (1 << width) - Order::kEarlyChange && width < kMaxWidth) ++width;
    }
    prevPos = pos;
    prevLength = length;
    pos += length < outBytes - pos ? length : outBytes - pos;
  }
  if (pos < outBytes) {
    *damaged = 1;
    memset(out + pos, 0, static_cast<size_t>(outBytes - pos));
  }
  return pos;
}

}  // namespace

int32_t LzwDecodeChunk(const uint8_t *in, int32_t inBytes, uint8_t *out, int32_t outBytes,
                       int32_t *damaged) {
  if (inBytes < 0) inBytes = 0;
  if (outBytes < 0) outBytes = 0;
  // Every writer starts with a clear code: 80 as the first byte of a TIFF 6.0
  // stream, 00 01 (low bit) least significant bit first.
  if (inBytes >= 2 && in[0] == 0 && (in[1] & 1))
    return DecodeStream<LsbFirst>(in, inBytes, out, outBytes, damaged);
  return DecodeStream<MsbFirst>(in, inBytes, out, outBytes, damaged);
}

int32_t LzwChunkEntry(const ChunkDecodeCall &call, int32_t *damaged) {
  return LzwDecodeChunk(call.in, call.inBytes, call.out, call.outBytes, damaged);
}
