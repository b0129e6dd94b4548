// What the chunk decoder tests share: a scratch folder, exact-size buffers a
// sanitizer guards, and a plain LZW packer for streams no tool writes.
#ifndef IXO_TESTS_CHUNKCODECS_CHUNK_SUPPORT_H
#define IXO_TESTS_CHUNKCODECS_CHUNK_SUPPORT_H

#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

std::string ScratchFile(const std::string &name);
bool RunCommand(const std::string &command);

// A heap block of exactly n bytes (new[] of n, so that the sanitizer build
// reports the first byte read or written past it), filled with fill.
struct ExactBuffer {
  ExactBuffer(const std::vector<uint8_t> &bytes);
  ExactBuffer(int32_t n, uint8_t fill);
  std::unique_ptr<uint8_t[]> bytes;
  int32_t size;
  uint8_t *data() { return bytes.get(); }
};

// How the packer writes its codes: the bit order (least significant bit first
// is the old bit-reversed stream, whose width grows without the early change)
// and whether it sends a clear code when the table is full or keeps on with
// 12-bit codes and a table that no longer grows.
struct LzwPacking {
  bool lsbFirst;
  bool clearWhenFull;
};
std::vector<uint8_t> PackLzw(const std::vector<uint8_t> &data, LzwPacking packing);

// Codes written as given, each 9 bits wide, for hand-made streams that stay
// below the first width change.
std::vector<uint8_t> NineBitCodes(const std::vector<int> &codes, bool lsbFirst);

#endif
