/* The decoder's view of the code stream: a 64-bit window over the bytes of
 * the current piece, most significant bit first. It never reads past the
 * piece; what is left of a code at the piece's end stays in the window until
 * the next piece arrives. */
#ifndef IXO_CCITT_BIT_READER_H
#define IXO_CCITT_BIT_READER_H

#include <stdint.h>

#include "codecs/ccitt/ccitt_codes.h"
#include "codecs/ccitt/ccitt_session.h"

namespace ccitt {

struct BitReader {
  const uint8_t *next; /* first byte not yet in the window */
  const uint8_t *end;  /* end of the piece */
  uint64_t window;     /* the next `bits` bits of the stream, left-aligned */
  uint32_t bits;
  bool lsbFirst;

  /* Tops the window up to at least 56 bits while the piece lasts. With 8
   * bytes at hand one load does it; the bits it brings beyond `bits` belong
   * to the next byte, which a later top-up ORs in again unchanged. */
  inline void Refill() {
    if (end - next >= 8) {
      uint64_t word = LoadBig64(next);
      if (lsbFirst) word = ReverseByteBits(word);
      window |= word >> bits;
      next += (63 - bits) >> 3;
      bits |= 56;
      return;
    }
    while (bits <= 56 && next < end) {
      uint8_t byte = *next++;
      if (lsbFirst) byte = kReversed[byte];
      window |= (uint64_t)byte << (56 - bits);
      bits += 8;
    }
  }

  inline uint32_t Peek(uint32_t count) const { return (uint32_t)(window >> (64 - count)); }

  inline void Consume(uint32_t count) {
    window = count >= 64 ? 0 : window << count;
    bits -= count;
  }

  /* Leaves the rest of the current byte: rows of modified Huffman start on
   * byte boundaries. The window always holds whole bytes of the stream minus
   * what was consumed, so the bits to drop are `bits` modulo 8. */
  inline void AlignToByte() { Consume(bits & 7); }
};

}  // namespace ccitt

#endif
