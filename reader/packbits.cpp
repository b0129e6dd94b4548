// The PackBits row decoder: one row straight from the file into its target.
// Run headers and runs come through ReadBytes, whose read-ahead block makes
// each of them a copy from memory rather than a system call. When the row
// goes on after a run, the next run's header is read together with the run,
// which halves the calls.
#include "reader/strip_reader.h"

#include <string.h>

int32_t UnpackBitsRow(FileHandle file, uint8_t *out, int32_t count) {
  int32_t produced = 0;
  int8_t header = 0;
  bool haveHeader = false;
  while (produced < count) {
    if (!haveHeader && ReadBytes(file, &header, 1) != 1) return 0;
    haveHeader = false;
    if (header == -128) continue;  // a no-op header between runs
    int32_t left = count - produced;
    if (header >= 0) {
      // A literal run longer than what is left of the row is cut at the row's
      // end; its remaining bytes start the next row.
      int32_t take = header + 1 < left ? header + 1 : left;
      // The byte after a run that ends inside the row is the next header; it
      // lands in the row where the next run's output overwrites it.
      int32_t ask = take < left ? take + 1 : take;
      int32_t got = ReadBytes(file, out + produced, ask);
      if (got < take) return 0;
      if (got > take) {
        header = (int8_t)out[produced + take];
        haveHeader = true;
      }
      produced += take;
    } else {
      int32_t take = 1 - header < left ? 1 - header : left;
      uint8_t bytes[2];
      int32_t ask = take < left ? 2 : 1;
      int32_t got = ReadBytes(file, bytes, ask);
      if (got < 1) return 0;
      memset(out + produced, bytes[0], (size_t)take);
      if (got > 1) {
        header = (int8_t)bytes[1];
        haveHeader = true;
      }
      produced += take;
    }
  }
  return 1;
}
