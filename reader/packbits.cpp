// The PackBits row decoder: one row straight from the file into its target.
// Run headers and literal runs come through ReadBytes, whose read-ahead block
// makes each of them a copy from memory rather than a system call.
#include "reader/strip_reader.h"

#include <string.h>

int32_t UnpackBitsRow(FileHandle file, uint8_t *out, int32_t count) {
  int32_t produced = 0;
  while (produced < count) {
    int8_t header;
    if (ReadBytes(file, &header, 1) != 1) return 0;
    if (header == -128) continue;  // a no-op header between runs
    int32_t left = count - produced;
    if (header >= 0) {
      // A literal run longer than what is left of the row is cut at the row's
      // end; its remaining bytes start the next row.
      int32_t take = header + 1 < left ? header + 1 : left;
      if (ReadBytes(file, out + produced, take) != take) return 0;
      produced += take;
    } else {
      int32_t take = 1 - header < left ? 1 - header : left;
      uint8_t value;
      if (ReadBytes(file, &value, 1) != 1) return 0;
      memset(out + produced, value, (size_t)take);
      produced += take;
    }
  }
  return 1;
}
