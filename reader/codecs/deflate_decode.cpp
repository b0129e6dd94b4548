// Deflate decoding of one chunk (compressions 8 and 32946): a zlib stream,
// header and checksum included, decoded into the chunk's own buffer and never
// past it.
//
// libdeflate decodes a whole stream at once and is the fast way for the
// streams that fit the chunk, which are nearly all of them: it checks the
// header and the trailing checksum as well. A stream that goes on past what
// the chunk needs (a writer's padding rows, or a small file that expands to
// gigabytes) makes it give up without handing out a prefix, so such a stream
// is decoded once more by zlib's inflater, which stops when the chunk's bytes
// are there: the cost stays that of the chunk, whatever the stream holds, and
// the checksum, which lies beyond, is not looked at.
#include "reader/chunk_codecs.h"
#include "reader/codecs/codec_table.h"

#include <libdeflate.h>
#include <string.h>
#include <zlib.h>

#include "interface/workers.h"

namespace {

// One of each per worker, made on its first chunk that needs it and kept for
// the process: making either costs more than decoding a small chunk, and each
// decodes one chunk at a time. An inflater is about 40 KB with its window;
// being reset instead of made again spares two allocations of that size for
// every chunk of a file whose streams all go on past their chunks.
libdeflate_decompressor *Decompressors[kMaxWorkers];

struct Inflater {
  z_stream stream;
  bool ready;
};
Inflater Inflaters[kMaxWorkers];

libdeflate_decompressor *Decompressor(int32_t worker) {
  if (worker < 0 || worker >= kMaxWorkers) return nullptr;
  if (!Decompressors[worker]) Decompressors[worker] = libdeflate_alloc_decompressor();
  return Decompressors[worker];
}

z_stream *ResetInflater(int32_t worker) {
  if (worker < 0 || worker >= kMaxWorkers) return nullptr;
  Inflater &inflater = Inflaters[worker];
  if (inflater.ready) return inflateReset(&inflater.stream) == Z_OK ? &inflater.stream : nullptr;
  memset(&inflater.stream, 0, sizeof inflater.stream);
  inflater.ready = inflateInit(&inflater.stream) == Z_OK;
  return inflater.ready ? &inflater.stream : nullptr;
}

// A stream that libdeflate could not fit into outBytes: its first outBytes,
// decoded by zlib, which stops when they are there. Returns outBytes, or 0
// when the data fails before then.
//
// The chunk is sound when its bytes are followed by at least one more byte
// of the stream (what follows is not the chunk's and is not looked at), or by
// the stream's end and a checksum that matches. One that stops right after
// the chunk's bytes (cut there, its checksum wrong or missing, or an invalid
// code next) is damaged like one that stops earlier. Such streams come here
// too: libdeflate, which reads ahead, can take a stream cut short for one that
// does not fit.
int32_t DecodeChunkPrefix(const uint8_t *in, int32_t inBytes, uint8_t *out, int32_t outBytes,
                          int32_t worker) {
  z_stream *stream = ResetInflater(worker);
  if (!stream) return 0;
  stream->next_in = const_cast<Bytef *>(in);
  stream->avail_in = static_cast<uInt>(inBytes);
  stream->next_out = out;
  stream->avail_out = static_cast<uInt>(outBytes);
  int r = inflate(stream, Z_NO_FLUSH);
  if (stream->avail_out != 0) return 0;
  if (r == Z_STREAM_END) return outBytes;
  uint8_t next = 0;
  stream->next_out = &next;
  stream->avail_out = 1;
  r = inflate(stream, Z_NO_FLUSH);
  return stream->avail_out == 0 || r == Z_STREAM_END ? outBytes : 0;
}

int32_t DecodeChunk(const uint8_t *in, int32_t inBytes, uint8_t *out, int32_t outBytes,
                    int32_t worker) {
  libdeflate_decompressor *d = Decompressor(worker);
  if (!d) return 0;
  size_t used = 0, got = 0;
  libdeflate_result r = libdeflate_zlib_decompress_ex(
      d, in, static_cast<size_t>(inBytes), out, static_cast<size_t>(outBytes), &used, &got);
  if (r == LIBDEFLATE_SUCCESS) return static_cast<int32_t>(got);
  if (r == LIBDEFLATE_INSUFFICIENT_SPACE) return DecodeChunkPrefix(in, inBytes, out, outBytes, worker);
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
  int32_t got = outBytes > 0 ? DecodeChunk(in, inBytes, out, outBytes, worker) : 0;
  // A failed decoding leaves the output undefined: none of it is kept.
  *damaged = got < outBytes;
  if (got < outBytes) memset(out + got, 0, static_cast<size_t>(outBytes - got));
  return got;
}

int32_t DeflateChunkEntry(const ChunkDecodeCall &call, int32_t *damaged) {
  return DeflateDecodeChunkOn(call.worker, call.in, call.inBytes, call.out, call.outBytes, damaged);
}
