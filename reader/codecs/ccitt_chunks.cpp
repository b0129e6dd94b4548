// CCITT chunks for the chunk reader: modified Huffman, Group 3 and Group 4
// strips or tiles expanded by the image's CCITT session straight into the
// chunk's rows. The library keeps one decoder, so these chunks are decoded
// on one thread.
#include <new>

#include "interface/module.h"
#include "reader/codecs/ccitt_session.h"
#include "reader/codecs/codec_table.h"

namespace {

void *MakeCcittState(CodecImageSetUp &) {
  CcittSession *session = new (std::nothrow) CcittSession;
  if (!session) SetFailure(kErrorMemory, kLastErrorMemory);
  return session;
}

int32_t StartCcittState(void *state, const CodecChunkShape &shape) {
  if (shape.width > kCcittLimit || shape.rowBytes > kCcittLimit ||
      shape.samples * TiffDirInfo.bitsPerSample != 1) {
    SetFailure(kErrorImageType, kLastErrorFormat);
    return 0;
  }
  // Coded white comes as 0 bits, as TIFF decoders give it; the photometric
  // interpretation then decides the host's bits like for every other
  // bilevel image.
  return static_cast<CcittSession *>(state)->SetUp(TiffDirInfo, 0, shape.width, shape.rowBytes,
                                                   shape.rows);
}

void CloseCcittState(void *state) { delete static_cast<CcittSession *>(state); }

// The chunk's rows as the session fills them, one hand-over after another.
struct ChunkRows {
  uint8_t *out;
  int32_t rows;
  int32_t rowBytes;
  int32_t given;
};

// Counts the rows the library finished, also those before a stop, and moves
// the rows address past them; Close's rows are not counted, so a row the
// data broke off in is not taken for one the data gave.
int32_t TakeChunkRows(void *context, CcittParams &params, CcittRowsEvent event) {
  ChunkRows &chunk = *static_cast<ChunkRows *>(context);
  if (event == kCcittRowsClosed) return 0;
  int32_t got = params.rowCount;
  chunk.given += got;
  if (event != kCcittRowsFull || got <= 0 || chunk.given >= chunk.rows) return 0;
  int32_t left = chunk.rows - chunk.given;
  params.rows = chunk.out + (int64_t)chunk.given * chunk.rowBytes;
  params.rowCount = (uint16_t)(left < kCcittLimit ? left : kCcittLimit);
  return 1;
}

}  // namespace

const CodecStateEntries kCcittChunkState = {MakeCcittState, StartCcittState, nullptr,
                                            CloseCcittState};

int32_t CcittChunkEntry(const ChunkDecodeCall &call, int32_t *damaged) {
  CcittSession &session = *static_cast<CcittSession *>(call.state);
  CcittMemoryCode code = {call.in, call.inBytes};
  ChunkRows chunk = {call.out, call.rows, call.rowBytes, 0};
  CcittRowTaker taker = {TakeChunkRows, &chunk};
  session.Expand(MemoryCodeSource(code), taker, call.out,
                 call.rows < kCcittLimit ? call.rows : kCcittLimit);
  int32_t got = chunk.given < call.rows ? chunk.given : call.rows;
  int32_t done = got * call.rowBytes;
  *damaged = got < call.rows;
  return done < call.outBytes ? done : call.outBytes;
}
