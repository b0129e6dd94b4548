// JPEG chunks through the JPEG codec library, decoded straight into the
// chunk's rows a few lines per call.
#include "reader/codecs/jpeg_chunks.h"

#include <stddef.h>
#include <string.h>

#include <new>

#include "interface/jpeg_state.h"
#include "interface/workers.h"
#include "reader/codecs/codec_table.h"

static_assert(offsetof(JpegChunks, params) == 0, "the source callback finds the chunk from the record");

namespace {

const int32_t kLinesPerCall = 8;
const uint16_t kPhotoRgb = 2;
const uint16_t kPhotoYCbCr = 6;

// The library asks for a chunk's bytes through the source callback, once,
// and is given an end-of-image marker after them.
int32_t KOV_CALL ChunkSource(uint8_t **data, int32_t, JpegExpandParams *params) {
  return JpegGiveDatastream(reinterpret_cast<JpegChunks *>(params)->chunk, data, params);
}

}  // namespace

int32_t SetUpJpegChunks(FileHandle file, uint32_t base, JpegChunks &jpeg) {
  JpegExpandParams &p = jpeg.params;
  memset(&p, 0, sizeof p);
  jpeg.chunk = nullptr;
  p.source = ChunkSource;
  p.word54 = 1;
  if (TiffDirInfo.photometric == kPhotoYCbCr) p.flags |= kJpegExpandFlags;
  if (TiffDirInfo.photometric == kPhotoRgb) p.flags |= kJpegStoredRgb;
  jpeg.workSize = 0;
  // Tables past the end of the file hold nothing; a count past it is cut to
  // what the file holds.
  int64_t offset = (int64_t)TiffDirInfo.jpegTablesOffset + base;
  int64_t count = TiffDirInfo.jpegTablesCount;
  int64_t size = FileSize(file);
  if (TiffDirInfo.jpegTablesOffset == 0 || count <= 0 || offset >= size || offset > INT32_MAX) {
    return 1;
  }
  if (count > size - offset) count = size - offset;
  uint8_t *tables = jpeg.tables.Take((uint32_t)count, true);
  if (!tables) {
    SetFailure(kErrorMemory, kLastErrorMemory);
    return 0;
  }
  if (SeekFile(file, (int32_t)offset, FILE_BEGIN) != offset) return 1;
  ReadBytes(file, tables, (int32_t)count);
  p.tables = tables;
  p.tablesBytes = (uint32_t)count;
  p.flags |= kJpegHasTables;
  return 1;
}

void ShareJpegChunks(const JpegChunks &from, JpegChunks &jpeg) {
  jpeg.params = from.params;
  jpeg.chunk = nullptr;
  jpeg.workSize = 0;
}

int32_t ExpandJpegChunk(JpegChunks &jpeg, const uint8_t *in, int32_t inBytes, uint8_t *out,
                        int32_t width, int32_t rows, int32_t rowBytes, int32_t samples,
                        int32_t moreChunks, int32_t *dataEnded) {
  JpegExpandParams &p = jpeg.params;
  *dataEnded = 0;
  if (inBytes <= 0) return 0;
  jpeg.chunk = in;
  p.stripBytesLeft = (uint32_t)inBytes;
  p.keepDecoder = moreChunks ? 1 : 0;
  if (JpegEntries.expandReadHeader(&p) & 0xFFFF) return 0;
  // A datastream of another size or kind would not fill the chunk's rows.
  if (p.width != width || p.rows < rows || JpegComponentsOfColour(p.colour) != samples ||
      p.rowBytes != (uint32_t)rowBytes) {
    p.keepDecoder = 0;
    return 0;
  }
  if (p.workSize > jpeg.workSize) {
    jpeg.workSize = 0;
    if (!jpeg.work.Take(p.workSize)) return 0;
    jpeg.workSize = p.workSize;
  }
  p.work = jpeg.work.address();
  p.lineBuffer = out;
  p.lineBytes = (uint32_t)rowBytes;
  p.lines = 1;
  if (JpegEntries.expandOpen(&p) & 0xFFFF) return 0;
  int32_t given = ExpandJpegLines(p, out, rows, rowBytes, dataEnded);
  JpegEntries.expandClose(&p);
  return given;
}

int32_t ExpandJpegLines(JpegExpandParams &p, uint8_t *out, int32_t lines, int32_t lineBytes,
                        int32_t *dataEnded) {
  int32_t given = 0;
  while (given < lines) {
    int32_t count = lines - given < kLinesPerCall ? lines - given : kLinesPerCall;
    p.lineBuffer = out + (int64_t)given * lineBytes;
    p.lineBytes = (uint32_t)(count * lineBytes);
    p.lines = (uint16_t)count;
    // A call that gives nothing would never end the chunk.
    int32_t result = JpegEntries.expandData(&p);
    if ((result & 0xFFFF) || p.lines == 0) break;
    if (result == KOV_JPEG_DATA_ENDED) *dataEnded = 1;
    given += p.lines;
  }
  return given;
}

// ---------------------------------------------------------------- the table's entries

namespace {

// One record per worker, all sharing the first one's tables.
struct JpegImageState {
  FileHandle file;
  uint32_t base;
  JpegChunks jpeg[kMaxWorkers];
};

void *MakeJpegState(CodecImageSetUp &image) {
  JpegImageState *state = new (std::nothrow) JpegImageState;
  if (!state) {
    SetFailure(kErrorMemory, kLastErrorMemory);
    return nullptr;
  }
  state->file = image.file;
  state->base = image.base;
  return state;
}

int32_t StartJpegState(void *context, const CodecChunkShape &) {
  JpegImageState &state = *static_cast<JpegImageState *>(context);
  if (!SetUpJpegChunks(state.file, state.base, state.jpeg[0])) return 0;
  for (int32_t w = 1; w < kMaxWorkers; ++w) ShareJpegChunks(state.jpeg[0], state.jpeg[w]);
  return 1;
}

void CloseJpegState(void *context) { delete static_cast<JpegImageState *>(context); }

}  // namespace

void ReleaseJpegWorker(void *, int32_t) { JpegExpandRelease(); }

const CodecStateEntries kJpegChunkState = {MakeJpegState, StartJpegState, ReleaseJpegWorker,
                                           CloseJpegState};

int32_t JpegChunkEntry(const ChunkDecodeCall &call, int32_t *damaged) {
  JpegImageState &state = *static_cast<JpegImageState *>(call.state);
  int32_t ended;
  int32_t got = ExpandJpegChunk(state.jpeg[call.worker], call.in, call.inBytes, call.out,
                                call.width, call.rows, call.rowBytes, call.samples,
                                call.moreChunks, &ended);
  int32_t done = got * call.rowBytes;
  // Rows the library made up after the data ended came, but not from the
  // file.
  *damaged = got < call.rows || ended;
  return done < call.outBytes ? done : call.outBytes;
}
