// libFuzzer entry over the CCITT library's expansion, called as the module
// calls it but with what a file alone cannot vary: the coding, the option
// bits, the row width, input pieces of any size (the module's are at most
// 65,535 bytes, larger than any small file) and output batches of any number
// of rows. Every piece and every batch is an allocation of exactly its size,
// so a read or write past one is the sanitizer's to report. A Data call that
// keeps answering without taking input or giving rows would hang the module:
// it aborts here.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "codecs/ccitt_contract.h"

namespace {

struct Reader {
  const uint8_t *data;
  size_t size;
  uint32_t Take(int bytes) {
    uint32_t v = 0;
    for (int i = 0; i < bytes; ++i) {
      v = v << 8 | (size ? *data : 0);
      if (size) ++data, --size;
    }
    return v;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size) {
  Reader in{bytes, size};
  uint32_t choice = in.Take(1);
  uint16_t options = (uint16_t)(in.Take(1) << 8);
  uint32_t width = 1 + in.Take(2) % 4096;
  uint32_t piece = 1 + in.Take(1) * 7;
  uint32_t batch = 1 + in.Take(1) % 40;
  const uint8_t *stream = in.data;
  size_t streamBytes = in.size;

  CcittParams params;
  memset(&params, 0, sizeof params);
  params.mode = (uint16_t)(1 + (choice & 1));
  params.options = options;
  if (KovCCITTInitTable(&params) & 0xFFFF) return 0;
  std::vector<uint8_t> table(params.tableSize ? params.tableSize : 1);
  params.table = table.data();
  params.width = (uint16_t)width;
  params.rowBytes = (uint16_t)((width + 7) / 8);
  params.rowCount = (uint16_t)(1 + (choice >> 1) % 64);
  if (KovCCITTExpandBuffer(&params) & 0xFFFF) return 0;
  uint8_t *work = new uint8_t[params.workSize ? params.workSize : 1];
  params.work = work;

  size_t done = 0;
  auto nextPiece = [&](uint8_t **held) {
    delete[] *held;
    size_t n = streamBytes - done < piece ? streamBytes - done : piece;
    *held = new uint8_t[n ? n : 1];
    if (n) memcpy(*held, stream + done, n);
    done += n;
    params.data = *held;
    params.dataBytes = (uint16_t)n;
  };
  uint8_t *input = nullptr;
  uint8_t *rows = new uint8_t[(size_t)batch * params.rowBytes];
  nextPiece(&input);
  params.rows = rows;
  params.rowCount = (uint16_t)batch;
  if ((KovCCITTExpandOpen(&params) & 0xFFFF) == 0) {
    int idle = 0;
    for (int calls = 0;; ++calls) {
      int32_t r = KovCCITTExpandData(&params) & 0xFFFF;
      if (r == kCcittMore) {
        if (done >= streamBytes) break;
        nextPiece(&input);
        idle = 0;
        continue;
      }
      if (r != kCcittFull) break;
      if (params.rowCount > batch) {
        fprintf(stderr, "ccitt: %u rows reported for a batch of %u\n", params.rowCount, batch);
        abort();
      }
      // Full with no row given and no input taken, again and again, is a loop.
      idle = params.rowCount == 0 ? idle + 1 : 0;
      if (idle > 1000) {
        fprintf(stderr, "ccitt: Data answers Full without rows\n");
        abort();
      }
      params.rows = rows;
      params.rowCount = (uint16_t)batch;
    }
    KovCCITTExpandClose(&params);
  }
  delete[] rows;
  delete[] input;
  delete[] work;
  return 0;
}
