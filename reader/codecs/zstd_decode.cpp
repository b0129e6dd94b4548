// ZSTD decoding of one chunk (compression 50000) through libzstd, a block at
// a time with its buffer-less decoder.
//
// The blocks are decoded straight into the chunk's rows, which are the only
// history the decoder needs: no window buffer is allocated, whatever window
// the frame declares, so a tiny file costs no more memory than its chunk.
// A block fails rather than give part of itself when it does not fit in
// what is left of the rows; data that gives more than the chunk is then
// decoded once more into a buffer one largest block longer than the chunk,
// which holds every block that starts inside it.
#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>
#include <zstd_errors.h>

#include <string.h>

#include "interface/memory.h"
#include "interface/workers.h"
#include "reader/chunk_codecs.h"
#include "reader/codecs/codec_table.h"

namespace {

// One per worker, made on its first chunk and kept for the process, as the
// Deflate decompressors are: a context decodes one chunk at a time.
ZSTD_DCtx *Contexts[kMaxWorkers];

ZSTD_DCtx *Context(int32_t worker) {
  if (worker < 0 || worker >= kMaxWorkers) return nullptr;
  if (!Contexts[worker]) Contexts[worker] = ZSTD_createDCtx();
  return Contexts[worker];
}

enum FrameResult { kFrameDone, kFrameShort, kFrameTooBig, kFrameBad };

// Decodes the first frame of in into out[0, capacity) until the frame ends
// or enough bytes are there. *got is the count of bytes its whole blocks
// gave: kFrameDone when the frame ended or gave enough, kFrameShort when
// the data ended first, kFrameTooBig when a block reaches past capacity,
// kFrameBad when the data is not a valid frame from there on. Only the first
// frame counts, as in readers that stop at the end of one.
FrameResult DecodeFrame(ZSTD_DCtx *context, const uint8_t *in, size_t inBytes, uint8_t *out,
                        size_t capacity, size_t enough, size_t *got) {
  *got = 0;
  if (ZSTD_isError(ZSTD_decompressBegin(context))) return kFrameBad;
  size_t at = 0, pos = 0;
  for (;;) {
    size_t need = ZSTD_nextSrcSizeToDecompress(context);
    if (need == 0) return kFrameDone;
    if (need > inBytes - at) return kFrameShort;
    ZSTD_nextInputType_e type = ZSTD_nextInputType(context);
    size_t r = ZSTD_decompressContinue(context, out + pos, capacity - pos, in + at, need);
    if (ZSTD_isError(r)) {
      bool block = type == ZSTDnit_block || type == ZSTDnit_lastBlock;
      return block && ZSTD_getErrorCode(r) == ZSTD_error_dstSize_tooSmall ? kFrameTooBig
                                                                          : kFrameBad;
    }
    at += need;
    pos += r;
    *got = pos;
    if (pos >= enough) return kFrameDone;
  }
}

// Data that gives more than outBytes, decoded into a buffer in which no
// block that starts before outBytes can fail to fit.
int32_t DecodeOverflowing(ZSTD_DCtx *context, const uint8_t *in, size_t inBytes, uint8_t *out,
                          int32_t outBytes) {
  uint64_t size = static_cast<uint64_t>(outBytes) + ZSTD_BLOCKSIZE_MAX;
  if (size > UINT32_MAX) return 0;
  HeapBuffer buffer;
  uint8_t *bigger = buffer.Take(static_cast<uint32_t>(size));
  if (!bigger) return 0;
  size_t got = 0;
  DecodeFrame(context, in, inBytes, bigger, static_cast<size_t>(size),
              static_cast<size_t>(outBytes), &got);
  if (got > static_cast<size_t>(outBytes)) got = static_cast<size_t>(outBytes);
  memcpy(out, bigger, got);
  return static_cast<int32_t>(got);
}

}  // namespace

int32_t ZstdDecodeChunk(const uint8_t *in, int32_t inBytes, uint8_t *out, int32_t outBytes,
                        int32_t *damaged) {
  return ZstdDecodeChunkOn(0, in, inBytes, out, outBytes, damaged);
}

int32_t ZstdDecodeChunkOn(int32_t worker, const uint8_t *in, int32_t inBytes, uint8_t *out,
                          int32_t outBytes, int32_t *damaged) {
  if (inBytes < 0) inBytes = 0;
  if (outBytes < 0) outBytes = 0;
  int32_t given = 0;
  ZSTD_DCtx *context = outBytes > 0 && inBytes > 0 ? Context(worker) : nullptr;
  if (context) {
    size_t got = 0;
    size_t bytes = static_cast<size_t>(outBytes);
    if (DecodeFrame(context, in, static_cast<size_t>(inBytes), out, bytes, bytes, &got) ==
        kFrameTooBig) {
      given = DecodeOverflowing(context, in, static_cast<size_t>(inBytes), out, outBytes);
    } else {
      // Short or bad data keeps what its whole blocks gave.
      given = static_cast<int32_t>(got);
    }
  }
  *damaged = given < outBytes;
  if (given < outBytes) memset(out + given, 0, static_cast<size_t>(outBytes - given));
  return given;
}

int32_t ZstdChunkEntry(const ChunkDecodeCall &call, int32_t *damaged) {
  return ZstdDecodeChunkOn(call.worker, call.in, call.inBytes, call.out, call.outBytes, damaged);
}
