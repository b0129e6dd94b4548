// LZMA decoding of one chunk (compression 34925): an .xz stream, decoded by
// liblzma's stream decoder until the chunk's bytes are all there.
//
// The stream's filter header names the dictionary the decoder allocates, and
// a damaged or hostile one can name 1.5 GiB for a chunk of a few bytes. The
// decoder is therefore given a memory limit: a dictionary as large as the
// chunk's decoded bytes or as the largest one the xz presets use (64 MiB, so
// every writer's preset reads), whichever is larger. Only the pages the
// decoder writes, at most the chunk's bytes, are touched.
//
// Each call has its own stream and frees it before it returns, so the calls
// share nothing and run on any worker, and no dictionary outlives the chunk.
#include <lzma.h>

#include <string.h>

#include "reader/chunk_codecs.h"
#include "reader/codecs/codec_table.h"

namespace {

const uint64_t kLargestPresetDictionary = 64u << 20;
// The decoder's state beside its dictionary (about 30 KB for LZMA2), with
// room to spare.
const uint64_t kDecoderOverhead = 1u << 20;

uint64_t MemoryLimit(int32_t outBytes) {
  uint64_t dictionary = static_cast<uint64_t>(outBytes);
  if (dictionary < kLargestPresetDictionary) dictionary = kLargestPresetDictionary;
  return dictionary + kDecoderOverhead;
}

}  // namespace

int32_t LzmaDecodeChunk(const uint8_t *in, int32_t inBytes, uint8_t *out, int32_t outBytes,
                        int32_t *damaged) {
  if (inBytes < 0) inBytes = 0;
  if (outBytes < 0) outBytes = 0;
  int32_t given = 0;
  lzma_stream stream = LZMA_STREAM_INIT;
  if (outBytes > 0 && inBytes > 0 &&
      lzma_stream_decoder(&stream, MemoryLimit(outBytes), 0) == LZMA_OK) {
    stream.next_in = in;
    stream.avail_in = static_cast<size_t>(inBytes);
    stream.next_out = out;
    stream.avail_out = static_cast<size_t>(outBytes);
    for (;;) {
      size_t inBefore = stream.avail_in, outBefore = stream.avail_out;
      // All the input is there: the decoder says so by LZMA_FINISH, and
      // answers data that ends early with an error rather than waiting.
      lzma_ret r = lzma_code(&stream, LZMA_FINISH);
      // Bytes written before an error came from data that decoded; they
      // are kept as far as they go, and the chunk is damaged.
      if (r != LZMA_OK || stream.avail_out == 0) break;
      if (stream.avail_in == inBefore && stream.avail_out == outBefore) break;
    }
    given = outBytes - static_cast<int32_t>(stream.avail_out);
  }
  lzma_end(&stream);
  *damaged = given < outBytes;
  if (given < outBytes) memset(out + given, 0, static_cast<size_t>(outBytes - given));
  return given;
}

int32_t LzmaChunkEntry(const ChunkDecodeCall &call, int32_t *damaged) {
  return LzmaDecodeChunk(call.in, call.inBytes, call.out, call.outBytes, damaged);
}
