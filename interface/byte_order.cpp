// Byte-order reversal of 16- and 32-bit values, for big-endian files.
#include "interface/module.h"

// Swaps in place, byte by byte, so buffer needs no alignment; n counts values, not bytes.
void SwapShorts(void *buffer, uint16_t n) {
  uint8_t *p = static_cast<uint8_t *>(buffer);
  for (uint32_t i = 0; i < n; ++i, p += 2) {
    uint8_t t = p[0];
    p[0] = p[1];
    p[1] = t;
  }
}

void SwapLongs(void *buffer, uint32_t n) {
  uint8_t *p = static_cast<uint8_t *>(buffer);
  for (uint32_t i = 0; i < n; ++i, p += 4) {
    // Saved first, since the next two stores overwrite them: 01 02 03 04 becomes 04 03 02 01.
    uint8_t t0 = p[0], t1 = p[1];
    p[0] = p[3];
    p[1] = p[2];
    p[2] = t1;
    p[3] = t0;
  }
}
