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

// Runs go to the file through the gather block, or straight into memory
// that has room for the whole row's runs.
struct RunWriter {
  FileHandle file;
  uint8_t *memory;  // null: to the file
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

// One run: repeat runs are the header 1 - count and the byte; literal runs
// the header count - 1 and the count bytes.
void PackBitsPutRun(RunWriter *out, const uint8_t *start, int32_t count, int32_t repeat) {
  int32_t size = repeat ? 2 : count + 1;
  uint8_t *at;
  if (out->memory) {
    at = out->memory + out->written;
  } else {
    if (out->used + size > kGatherBytes) Flush(out);
    at = out->gather + out->used;
  }
  at[0] = repeat ? (uint8_t)(1 - count) : (uint8_t)(count - 1);
  if (repeat)
    at[1] = start[0];
  else
    memcpy(at + 1, start, (size_t)count);
  out->used += size;
  out->written += size;
}

// How many of the bytes from row[i] on, at most limit, equal row[i - 1]: a
// row of a fax page is mostly long stretches of white.
int32_t EqualStretch(const uint8_t *row, int32_t i, int32_t limit) {
  uint8_t value = row[i - 1];
  uint64_t pattern = 0x0101010101010101ull * value;
  int32_t k = 0;
  while (k + 8 <= limit) {
    uint64_t word;
    memcpy(&word, row + i + k, 8);
    // The first differing byte is the lowest non-zero byte of the difference.
    uint64_t diff = word ^ pattern;
    if (diff) return k + (int32_t)(__builtin_ctzll(diff) >> 3);
    k += 8;
  }
  while (k < limit && row[i + k] == value) ++k;
  return k;
}

// How many of the bytes from row[i] on, at most limit, a literal run takes
// in as they come: all but the middle byte of three equal ones (a pair of
// equal bytes stays inside the literal run).
int32_t LiteralStretch(const uint8_t *row, int32_t i, int32_t limit, int32_t length) {
  int32_t k = 0;
  // Eight positions at a time: a zero byte of (a ^ b) | (b ^ c), with a, b
  // and c the words at j - 1, j and j + 1, marks three equal bytes. The
  // lowest flagged byte is exact (a borrow only flags bytes above a zero one;
  // both builds run on little-endian processors, so lowest is first).
  const uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
  while (k + 8 <= limit && i + k + 8 < length) {
    uint64_t a, b, c;
    memcpy(&a, row + i + k - 1, 8);
    memcpy(&b, row + i + k, 8);
    memcpy(&c, row + i + k + 1, 8);
    uint64_t t = (a ^ b) | (b ^ c);
    uint64_t zero = (t - ones) & ~t & highs;
    if (zero) return k + (int32_t)(__builtin_ctzll(zero) >> 3);
    k += 8;
  }
  for (; k < limit; ++k) {
    int32_t j = i + k;
    if (row[j] == row[j - 1] && j + 1 < length && row[j + 1] == row[j]) break;
  }
  return k;
}

}  // namespace

namespace {

void EncodeRuns(RunWriter &out, const uint8_t *row, int32_t length) {
  int32_t start = 0;  // first byte of the pending run
  int32_t pending = 1;
  int32_t repeat = 1;
  for (int32_t i = 1; i < length; ++i) {
    if (pending < kMaxRun) {
      // Equal bytes in a repeat run, and anything short of three equal bytes
      // in a literal run, only lengthen the run, up to the longest run.
      int32_t limit = length - i < kMaxRun - pending ? length - i : kMaxRun - pending;
      int32_t k = repeat ? EqualStretch(row, i, limit) : LiteralStretch(row, i, limit, length);
      pending += k;
      i += k;
      if (i >= length) break;
    }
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
}

}  // namespace

int32_t PackBitsEncodeRow(FileHandle file, const uint8_t *row, int32_t length, int32_t *count) {
  RunWriter out;
  out.file = file;
  out.memory = nullptr;
  out.written = out.used = out.failed = 0;
  *count = 0;
  if (length <= 0) return 1;
  EncodeRuns(out, row, length);
  Flush(&out);
  *count = out.written;
  return out.failed ? 0 : 1;
}

int32_t PackBitsEncodeRowInto(const uint8_t *row, int32_t length, uint8_t *memory) {
  if (length <= 0) return 0;
  RunWriter out;  // its gather block stays unused
  out.file = kInvalidFile;
  out.memory = memory;
  out.written = out.used = out.failed = 0;
  EncodeRuns(out, row, length);
  return out.written;
}
