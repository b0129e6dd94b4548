// JPEG chunks through the JPEG codec library, decoded straight into the
// chunk's rows a few lines per call.
#include "reader/codecs/jpeg_chunks.h"

#include <stddef.h>
#include <string.h>

#include <new>

#if defined(__x86_64__) || defined(__i386__)
#include <emmintrin.h>
#define IXO_STREAM_STORES 1
#endif

#if defined(__x86_64__) || defined(__i386__)
#include <emmintrin.h>
#define IXO_STREAM_STORES 1
#endif

#include "interface/jpeg_state.h"
#include "interface/workers.h"
#include "reader/codecs/codec_table.h"

static_assert(offsetof(JpegChunks, params) == 0, "the source callback finds the chunk from the record");

namespace {

const int32_t kLinesPerCall = 8;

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
  jpeg.linesSize = 0;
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
  jpeg.linesSize = 0;
}

namespace {

// Reads the chunk's header and starts decoding it: 0 when the library
// refuses it, or when it is a datastream of another size or kind, which
// would not fill the chunk's rows.
int32_t OpenJpegChunk(JpegChunks &jpeg, const uint8_t *in, int32_t inBytes, uint8_t *out,
                      int32_t width, int32_t rows, int32_t rowBytes, int32_t samples,
                      int32_t moreChunks) {
  JpegExpandParams &p = jpeg.params;
  if (inBytes <= 0) return 0;
  jpeg.chunk = in;
  p.stripBytesLeft = (uint32_t)inBytes;
  p.keepDecoder = moreChunks ? 1 : 0;
  if (JpegEntries.expandReadHeader(&p) & 0xFFFF) return 0;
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
  return (JpegEntries.expandOpen(&p) & 0xFFFF) == 0;
}

// bytes from from to to, past the caches where the processor can: the
// host's rows are written once and read later, and a line the caches had
// to fetch only to overwrite it would cost the memory's time twice, which
// is what bounds several workers writing one DIB.
void StreamBytes(uint8_t *to, const uint8_t *from, size_t bytes) {
#ifdef IXO_STREAM_STORES
  // Only whole cache lines: a line written in part past the caches is
  // merged in memory, slower than an ordinary store.
  size_t head = (size_t)(-(uintptr_t)to & 63);
  if (bytes >= head + 64) {
    memcpy(to, from, head);
    to += head, from += head, bytes -= head;
    for (; bytes >= 64; to += 64, from += 64, bytes -= 64) {
      const __m128i *in = reinterpret_cast<const __m128i *>(from);
      __m128i *out = reinterpret_cast<__m128i *>(to);
      _mm_stream_si128(out, _mm_loadu_si128(in));
      _mm_stream_si128(out + 1, _mm_loadu_si128(in + 1));
      _mm_stream_si128(out + 2, _mm_loadu_si128(in + 2));
      _mm_stream_si128(out + 3, _mm_loadu_si128(in + 3));
    }
  }
#endif
  memcpy(to, from, bytes);
}

// The streamed stores reach memory before another thread reads the rows.
void EndStreaming() {
#ifdef IXO_STREAM_STORES
  _mm_sfence();
#endif
}

// Lines of the record's line block: about 32 KB of them, so that they are
// still in the caches when they are copied out; at most 16.
int32_t BlockLines(int32_t rowBytes) {
  int32_t lines = 32768 / rowBytes;
  return lines < 1 ? 1 : lines > 16 ? 16 : lines;
}

// A line per data call, each straight into its row and converted there
// while it is in the caches: on one thread the library's stores into the
// rows overlap its decoding, where a copy's would stall on every line.
int32_t ExpandIntoRows(JpegExpandParams &p, uint8_t *first, int64_t step, int32_t rows,
                       int32_t rowBytes, JpegLineConversion convert, int32_t *dataEnded) {
  int32_t given = 0;
  for (; given < rows; ++given) {
    uint8_t *row = first + given * step;
    if (ExpandJpegLines(p, row, 1, rowBytes, dataEnded) != 1) break;
    if (convert) convert(row, rowBytes, p.width);
  }
  return given;
}

// A few lines at a time into the line block, converted there and copied
// out: the shown pixels of each, so a chunk past the image's right edge
// writes nothing beside its rows; with stream past the caches.
int32_t ExpandThroughBlock(JpegExpandParams &p, uint8_t *block, int32_t lines, uint8_t *first,
                           int64_t step, int32_t rows, int32_t rowBytes, int32_t shown,
                           int32_t samples, JpegLineConversion convert, int32_t stream,
                           int32_t *dataEnded) {
  int32_t shownBytes = shown * samples;
  int32_t given = 0;
  while (given < rows) {
    int32_t count = rows - given < lines ? rows - given : lines;
    int32_t got = ExpandJpegLines(p, block, count, rowBytes, dataEnded);
    for (int32_t i = 0; i < got; ++i) {
      uint8_t *line = block + (int64_t)i * rowBytes;
      if (convert) convert(line, shownBytes, shown);
      if (stream) StreamBytes(first + (given + i) * step, line, (size_t)shownBytes);
      else memcpy(first + (given + i) * step, line, (size_t)shownBytes);
    }
    given += got;
    if (got < count) break;
  }
  if (stream) EndStreaming();
  return given;
}

}  // namespace

int32_t ExpandJpegChunk(JpegChunks &jpeg, const uint8_t *in, int32_t inBytes, uint8_t *out,
                        int32_t width, int32_t rows, int32_t rowBytes, int32_t samples,
                        int32_t moreChunks, int32_t *dataEnded) {
  *dataEnded = 0;
  if (!OpenJpegChunk(jpeg, in, inBytes, out, width, rows, rowBytes, samples, moreChunks)) {
    return 0;
  }
  int32_t given = ExpandJpegLines(jpeg.params, out, rows, rowBytes, dataEnded);
  JpegEntries.expandClose(&jpeg.params);
  return given;
}

int32_t ExpandJpegChunkInto(JpegChunks &jpeg, const uint8_t *in, int32_t inBytes, uint8_t *first,
                            int64_t step, int32_t width, int32_t shown, int32_t rows,
                            int32_t samples, JpegLineConversion convert, int32_t stream,
                            int32_t *dataEnded) {
  *dataEnded = 0;
  int32_t rowBytes = width * samples;
  int32_t lines = BlockLines(rowBytes);
  uint32_t need = (uint32_t)(lines * rowBytes);
  if (need > jpeg.linesSize) {
    jpeg.linesSize = 0;
    if (!jpeg.lines.Take(need)) return 0;
    jpeg.linesSize = need;
  }
  uint8_t *block = jpeg.lines.address();
  if (!OpenJpegChunk(jpeg, in, inBytes, block, width, rows, rowBytes, samples, 1)) return 0;
  int32_t given = stream || shown < width
                      ? ExpandThroughBlock(jpeg.params, block, lines, first, step, rows, rowBytes,
                                           shown, samples, convert, stream, dataEnded)
                      : ExpandIntoRows(jpeg.params, first, step, rows, rowBytes, convert, dataEnded);
  JpegEntries.expandClose(&jpeg.params);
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

JpegChunks &JpegChunksOfWorker(void *state, int32_t worker) {
  return static_cast<JpegImageState *>(state)->jpeg[worker];
}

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
