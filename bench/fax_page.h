// The benchmarks' fax page: lines of "text" (runs of short black strokes in
// words) with margins, the same page for every program.
#ifndef IXO_BENCH_FAX_PAGE_H
#define IXO_BENCH_FAX_PAGE_H

#include <stddef.h>
#include <stdint.h>

#include <random>
#include <vector>

inline std::vector<uint8_t> FaxPage(uint32_t width, uint32_t height) {
  uint32_t rowBytes = (width + 7) / 8;
  std::vector<uint8_t> page((size_t)rowBytes * height, 0);
  std::mt19937 random(42);
  for (uint32_t y = 200; y + 40 < height - 200; y += 50) {
    for (uint32_t x = 150; x + 30 < width - 150;) {
      uint32_t word = 20 + random() % 120;
      for (uint32_t dy = 0; dy < 30; ++dy)
        for (uint32_t dx = 0; dx < word; dx += 1 + random() % 3)
          if (random() % 4 == 0) {
            uint32_t px = x + dx, py = y + dy;
            page[(size_t)py * rowBytes + px / 8] |= (uint8_t)(0x80 >> (px % 8));
          }
      x += word + 25;
    }
  }
  return page;
}

#endif
