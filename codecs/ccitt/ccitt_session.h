/* Private declarations of the CCITT codec library: how the option word and
 * mode are read, the sessions that live in the caller's work block, and the
 * bit reader and writer the two directions share. */
#ifndef IXO_CCITT_SESSION_H
#define IXO_CCITT_SESSION_H

#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "codecs/ccitt_contract.h"

/* The entry points are the library's only exported names (the Windows build
 * exports them through its .def file). */
#if defined(__ELF__)
#define KOV_EXPORT extern "C" __attribute__((visibility("default")))
#else
#define KOV_EXPORT extern "C"
#endif

namespace ccitt {

/* How the rows are framed in the code stream. */
enum Framing : uint8_t {
  kFramingMh,  /* TIFF modified Huffman: 1-D rows, each starting on a byte */
  kFramingT4,  /* T.4 with EOL codes, 1-D or (mode 2) with a tag bit per row */
  kFramingT6   /* T.6: 2-D rows against the previous one, no EOL codes */
};

/* The option word and mode as the coder applies them. */
struct Coding {
  Framing framing;
  bool twoDimensional; /* T.4 mode 2: rows may be coded against the row above */
  bool lsbFirst;       /* the code stream fills bytes from the least significant bit */
  bool alignedEols;    /* compressing T.4: fill bits make every EOL end on a byte */
  bool tiffStrip;      /* compressing T.4: no RTC after the last row */
  bool whiteIsOne;     /* rows hold white pixels as 1 bits */
};

/* Reads the record's mode and option word for expanding (expand) or
 * compressing. False when they name no coding this library has. */
bool ReadCoding(const CcittParams *params, bool expand, Coding *coding);

/* Bytes per row that a width needs, and the room the row arrays of the
 * changing elements take: a row of w pixels changes colour at most w times,
 * and the coders keep a few copies of the row's end after the last one. */
inline uint32_t PackedRowBytes(uint32_t width) { return (width + 7) / 8; }
const uint32_t kChangeSlack = 8;

/* The session lives at the first 16-byte boundary of the work block; the
 * work size the Buffer calls report leaves room for that. */
const uint32_t kWorkAlign = 16;
template <typename Session>
Session *SessionIn(CcittParams *params) {
  if (!params || !params->work || params->workSize < sizeof(Session) + kWorkAlign) return nullptr;
  uintptr_t at = ((uintptr_t)params->work + (kWorkAlign - 1)) & ~(uintptr_t)(kWorkAlign - 1);
  return reinterpret_cast<Session *>(at);
}
template <typename Session>
uint16_t WorkSizeFor() {
  return (uint16_t)(sizeof(Session) + kWorkAlign);
}

/* Marks a session that was opened, so that a data call on a work block that
 * was never opened (or is already closed) is refused. */
const uint32_t kExpandMagic = 0x43435845u;   /* "EXCC" */
const uint32_t kCompressMagic = 0x43434F43u; /* "COCC" */

/* Frees what Open allocated for a session and marks it closed. */
template <typename Session>
void ReleaseSession(Session *s) {
  free(s->heap);
  s->heap = nullptr;
  s->magic = 0;
}

/* Big-endian 64-bit load; the callers guarantee 8 readable bytes. */
inline uint64_t LoadBig64(const uint8_t *p) {
  uint64_t v;
  memcpy(&v, p, 8);
  return __builtin_bswap64(v);
}

/* Reverses the bits of every byte of a word. */
inline uint64_t ReverseByteBits(uint64_t v) {
  v = ((v >> 1) & 0x5555555555555555ull) | ((v & 0x5555555555555555ull) << 1);
  v = ((v >> 2) & 0x3333333333333333ull) | ((v & 0x3333333333333333ull) << 2);
  v = ((v >> 4) & 0x0F0F0F0F0F0F0F0Full) | ((v & 0x0F0F0F0F0F0F0F0Full) << 4);
  return v;
}

}  // namespace ccitt

#endif
