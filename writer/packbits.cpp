// PackBits row encoder. Runs of three or more equal bytes become repeat runs
// (so does a pair at the very start of a row); other pairs stay inside
// literal runs; no run is longer than 128 bytes, and the header -128 never
// appears. The runs of a row are gathered and handed to the file primitives
// in few large writes rather than two small ones per run.
#include "writer/writer.h"

#include <string.h>

namespace {

const int32_t kMaxRun = 128;
const int32_t kGatherBytes = 4096;

struct RunWriter {
  FileHandle file;
  int32_t written;  // header and data bytes of every run so far
  int32_t used;     // bytes waiting in gather
  int32_t failed;
  uint8_t gather[kGatherBytes];
};

void Flush(RunWriter *out) {
  if (out->used > 0 && WriteBytes(out->file, out->gather, out->used) != out->used)
    out->failed = 1;
  out->used = 0;
}

void Put(RunWriter *out, const uint8_t *bytes, int32_t count) {
  if (out->used + count > kGatherBytes) Flush(out);
  memcpy(out->gather + out->used, bytes, (size_t)count);
  out->used += count;
  out->written += count;
}

// One run: repeat runs are the header 1 - count and the byte; literal runs
// the header count - 1 and the count bytes.
void PackBitsPutRun(RunWriter *out, const uint8_t *start, int32_t count, int32_t repeat) {
  uint8_t header = repeat ? (uint8_t)(1 - count) : (uint8_t)(count - 1);
  Put(out, &header, 1);
  Put(out, start, repeat ? 1 : count);
}

}  // namespace

int32_t PackBitsEncodeRow(FileHandle file, const uint8_t *row, int32_t length, int32_t *count) {
  RunWriter out;
  out.file = file;
  out.written = out.used = out.failed = 0;
  *count = 0;
  if (length <= 0) return 1;
  int32_t start = 0;  // first byte of the pending run
  int32_t pending = 1;
  int32_t repeat = 1;
  for (int32_t i = 1; i < length; ++i) {
    uint8_t b = row[i];
    uint8_t prev = row[i - 1];
    int32_t nextEqual = i + 1 < length && row[i + 1] == b;
    if (b == prev) {
      if (!repeat) {
        // A third equal byte ahead: the literal run ends before the pair.
        if (pending > 1 && nextEqual) {
          PackBitsPutRun(&out, row + start, pending - 1, 0);
          start = i - 1;
          pending = 1;
        }
        if (nextEqual) repeat = 1;
      }
    } else if (repeat) {
      if (pending > 1) {
        PackBitsPutRun(&out, row + start, pending, 1);
        start = i;
        pending = 0;
      }
      repeat = 0;
    }
    if (pending == kMaxRun) {
      PackBitsPutRun(&out, row + start, pending, repeat);
      start = i;
      pending = 0;
    }
    ++pending;
  }
  PackBitsPutRun(&out, row + start, pending, repeat);
  Flush(&out);
  *count = out.written;
  return out.failed ? 0 : 1;
}
