// Deflate decoding of one chunk (compressions 8 and 32946) through
// libdeflate, which decodes a whole buffer at once: a chunk is one call.
//
// The zlib wrapper is taken apart here rather than by libdeflate, so that
// the trailing checksum is not required: a reader that stops once it has the
// chunk's bytes (as the common ones do) never looks at it, and files whose
// writers got it wrong or left it out are read by them.
#include "reader/chunk_codecs.h"

#include <libdeflate.h>
#include <string.h>

#include "interface/memory.h"
#include "interface/workers.h"

namespace {

const int32_t kZlibHeaderBytes = 2;
// Deflate gives at most 258 bytes for a length code of at least 2 bits (a
// ratio just above 1,032): bounds the buffer that data giving more than the
// chunk needs is decoded into.
const int64_t kMaxExpansion = 1036;
const int64_t kLargestOverflowBuffer = 0x7FFFFFFF;

// One per worker, made on its first chunk and kept for the process: making
// one costs more than decoding a small chunk, and a decompressor decodes one
// chunk at a time.
libdeflate_decompressor *Decompressors[kMaxWorkers];

libdeflate_decompressor *Decompressor(int32_t worker) {
  if (worker < 0 || worker >= kMaxWorkers) return nullptr;
  if (!Decompressors[worker]) Decompressors[worker] = libdeflate_alloc_decompressor();
  return Decompressors[worker];
}

// RFC 1950: method 8 with a window of at most 32 KB, no preset dictionary,
// and the check bits that make the two bytes a multiple of 31.
bool ZlibHeaderValid(const uint8_t *in, int32_t inBytes) {
  if (inBytes < kZlibHeaderBytes) return false;
  uint32_t cmf = in[0], flg = in[1];
  return (cmf & 0x0F) == 8 && (cmf >> 4) <= 7 && (flg & 0x20) == 0 && (cmf * 256 + flg) % 31 == 0;
}

// Data that gives more than outBytes: decoded into ever larger buffers until
// it fits, then its first outBytes kept. Returns outBytes, or 0 when the
// data is bad or no buffer large enough could be had.
int32_t DecodeOverflowing(libdeflate_decompressor *d, const uint8_t *data, int32_t dataBytes,
                          uint8_t *out, int32_t outBytes) {
  int64_t limit = static_cast<int64_t>(dataBytes) * kMaxExpansion + 1024;
  if (limit > kLargestOverflowBuffer) limit = kLargestOverflowBuffer;
  int64_t size = static_cast<int64_t>(outBytes) * 2 + 1024;
  HeapBuffer buffer;
  for (;;) {
    if (size > limit) size = limit;
    uint8_t *bigger = buffer.Take(static_cast<uint32_t>(size));
    if (!bigger) return 0;
    size_t used = 0, got = 0;
    libdeflate_result r =
        libdeflate_deflate_decompress_ex(d, data, static_cast<size_t>(dataBytes), bigger,
                                         static_cast<size_t>(size), &used, &got);
    if (r == LIBDEFLATE_SUCCESS && got >= static_cast<size_t>(outBytes)) {
      memcpy(out, bigger, static_cast<size_t>(outBytes));
      return outBytes;
    }
    if (r != LIBDEFLATE_INSUFFICIENT_SPACE || size == limit) return 0;
    size *= 2;
  }
}

int32_t DecodeRaw(const uint8_t *data, int32_t dataBytes, uint8_t *out, int32_t outBytes,
                  int32_t worker) {
  libdeflate_decompressor *d = Decompressor(worker);
  if (!d) return 0;
  size_t used = 0, got = 0;
  libdeflate_result r = libdeflate_deflate_decompress_ex(
      d, data, static_cast<size_t>(dataBytes), out, static_cast<size_t>(outBytes), &used, &got);
  if (r == LIBDEFLATE_SUCCESS) return static_cast<int32_t>(got);
  if (r == LIBDEFLATE_INSUFFICIENT_SPACE) return DecodeOverflowing(d, data, dataBytes, out, outBytes);
  return 0;
}

}  // namespace

int32_t DeflateDecodeChunk(const uint8_t *in, int32_t inBytes, uint8_t *out, int32_t outBytes,
                           int32_t *damaged) {
  return DeflateDecodeChunkOn(0, in, inBytes, out, outBytes, damaged);
}

int32_t DeflateDecodeChunkOn(int32_t worker, const uint8_t *in, int32_t inBytes, uint8_t *out,
                             int32_t outBytes, int32_t *damaged) {
  if (inBytes < 0) inBytes = 0;
  if (outBytes < 0) outBytes = 0;
  int32_t got = 0;
  if (outBytes > 0 && ZlibHeaderValid(in, inBytes))
    got = DecodeRaw(in + kZlibHeaderBytes, inBytes - kZlibHeaderBytes, out, outBytes, worker);
  // A failed decoding leaves the output undefined: none of it is kept.
  *damaged = got < outBytes;
  if (got < outBytes) memset(out + got, 0, static_cast<size_t>(outBytes - got));
  return got;
}
