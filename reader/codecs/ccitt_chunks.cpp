// CCITT chunks for the chunk reader: modified Huffman, Group 3 and Group 4
// strips or tiles expanded by the fax codec library straight into the
// chunk's rows. The library keeps one decoder, so these chunks are decoded
// on one thread.
#include <string.h>

#include <new>

#include "interface/memory.h"
#include "interface/module.h"
#include "reader/codecs/codec_table.h"
#include "reader/strip_reader.h"

namespace {

// The library takes at most this many bytes, rows and pixels at once.
const int32_t kCcittLimit = 65535;

int32_t Fail(int32_t code, int32_t category) {
  SetFailure(code, category);
  return 0;
}

// The library's record and blocks for the chunks of one image.
struct CcittChunks {
  CcittParams params;
  GlobalBlock table;
  GlobalBlock work;
};

void *MakeCcittState(CodecImageSetUp &) {
  CcittChunks *ccitt = new (std::nothrow) CcittChunks;
  if (!ccitt) Fail(kErrorMemory, kLastErrorMemory);
  return ccitt;
}

int32_t StartCcittState(void *state, const CodecChunkShape &shape) {
  CcittChunks &ccitt = *static_cast<CcittChunks *>(state);
  CcittParams &params = ccitt.params;
  memset(&params, 0, sizeof params);
  if (shape.width > kCcittLimit || shape.rowBytes > kCcittLimit ||
      shape.samples * TiffDirInfo.bitsPerSample != 1) {
    return Fail(kErrorImageType, kLastErrorFormat);
  }
  CcittEntries.initTable(&params);
  if (params.tableSize) {
    params.table = ccitt.table.Take(params.tableSize, true);
    if (!params.table) return Fail(kErrorMemory, kLastErrorMemory);
    CcittEntries.initTable(&params);
  }
  // Coded white comes as 0 bits, as TIFF decoders give it; the photometric
  // interpretation then decides the host's bits like for every other
  // bilevel image.
  ChooseCcittCoding(TiffDirInfo, params, 0);
  params.width = (uint16_t)shape.width;
  params.rowBytes = (uint16_t)shape.rowBytes;
  params.rowCount = (uint16_t)(shape.rows > kCcittLimit ? 0 : shape.rows);
  CcittEntries.expandBuffer(&params);
  params.work = ccitt.work.Take(params.workSize ? params.workSize : 1, true);
  if (!params.work) return Fail(kErrorMemory, kLastErrorMemory);
  return 1;
}

void CloseCcittState(void *state) { delete static_cast<CcittChunks *>(state); }

// One chunk's code through the library, straight into the chunk's rows:
// the rows it gives, at most rows.
int32_t ExpandCcittChunk(CcittChunks &ccitt, const uint8_t *in, int32_t inBytes, uint8_t *out,
                         int32_t rows, int32_t rowBytes) {
  CcittParams &params = ccitt.params;
  int32_t given = 0;
  int32_t piece = inBytes < kCcittLimit ? inBytes : kCcittLimit;
  const uint8_t *next = in + piece;
  int32_t left = inBytes - piece;
  params.data = const_cast<uint8_t *>(in);
  params.dataBytes = (uint16_t)piece;
  params.rows = out;
  params.rowCount = (uint16_t)(rows < kCcittLimit ? rows : kCcittLimit);
  if ((CcittEntries.expandOpen(&params) & 0xFFFF) != 0) return 0;
  for (;;) {
    int32_t result = CcittEntries.expandData(&params) & 0xFFFF;
    if (result == kCcittMore && left > 0) {
      piece = left < kCcittLimit ? left : kCcittLimit;
      params.data = const_cast<uint8_t *>(next);
      params.dataBytes = (uint16_t)piece;
      next += piece;
      left -= piece;
      continue;
    }
    // The rows field holds the rows finished since the rows address was set.
    int32_t got = params.rowCount;
    given += got;
    if (result != kCcittFull || got <= 0 || given >= rows) break;
    params.rows = out + (int64_t)given * rowBytes;
    params.rowCount = (uint16_t)(rows - given < kCcittLimit ? rows - given : kCcittLimit);
  }
  CcittEntries.expandClose(&params);
  return given < rows ? given : rows;
}

}  // namespace

const CodecStateEntries kCcittChunkState = {MakeCcittState, StartCcittState, nullptr,
                                            CloseCcittState};

int32_t CcittChunkEntry(const ChunkDecodeCall &call, int32_t *damaged) {
  CcittChunks &ccitt = *static_cast<CcittChunks *>(call.state);
  int32_t got = ExpandCcittChunk(ccitt, call.in, call.inBytes, call.out, call.rows, call.rowBytes);
  int32_t done = got * call.rowBytes;
  if (done < call.outBytes) memset(call.out + done, 0, (size_t)(call.outBytes - done));
  *damaged = got < call.rows;
  return done < call.outBytes ? done : call.outBytes;
}
