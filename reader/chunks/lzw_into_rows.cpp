// LZW chunks decoded straight into a memory DIB's rows: strips in order on
// one thread, bands of strips or tiles on the workers, three RGB planes each
// into its third of the rows.
#include "reader/chunks/chunk_reader.h"

#include <string.h>

#include "interface/workers.h"
#include "reader/chunk_codecs.h"
#include "reader/chunks/chunk_parts.h"
#include "reader/codecs/codec_table.h"
#include "reader/chunks/read_rules.h"
#include "reader/chunks/strip_lookup.h"
#include "reader/codecs/lzw_rows.h"
#include "reader/directory.h"
#include "reader/layouts/picture.h"

namespace {
int32_t lzwRowsOn = 1;
}  // namespace

void UseLzwRows(int32_t on) { lzwRowsOn = on; }

namespace {
// Strips of three planes of 8- or 16-bit RGB: a plane's rows fill a third of
// the host's rows, and the planes are interleaved where they lie.
int32_t PlaneRowsInterleaveInPlace(const TiffDirRecord &dir) {
  if (!UsesChunkReader(dir) || dir.planarConfig != 2 || dir.samplesPerPixel != 3 ||
      dir.photometric != kPhotoRgb || (dir.bitsPerSample != 8 && dir.bitsPerSample != 16) ||
      dir.fillOrder == 2 || dir.sampleFormat > 1 || dir.tileWidth > 0 || TiffStripArrays.tiled) {
    return 0;
  }
  if (ExtendedRead && SampleFamilyOf(dir) != kFamilyNone) return 0;
  int32_t fileRow = DecodedRowBytes(dir.width, dir.bitsPerSample * dir.samplesPerPixel);
  return fileRow > 0 && fileRow == DecodedRowBytes(dir.width, HostBitsPerPixel(dir));
}
}  // namespace

int32_t ReadsLzwIntoRows(const TiffDirRecord &dir) {
  if (!lzwRowsOn || dir.compression != kCompressionLzw) return 0;
  if (PlaneRowsInterleaveInPlace(dir)) return 1;
  if (!ChunkRowsConvertInPlace(dir)) return 0;
  if (dir.tileWidth <= 0 && !TiffStripArrays.tiled) return 1;
  // A tile's rows are decoded whole inside the image's rows, the edge
  // tile's a little left of its place: a tile wider than the image has no
  // room there.
  int64_t pixelBits = (int64_t)dir.bitsPerSample * dir.samplesPerPixel;
  int64_t tileRow = ((int64_t)dir.tileWidth * pixelBits + 7) / 8;
  return dir.tileWidth > 0 && tileRow <= ((int64_t)dir.width * pixelBits + 7) / 8;
}

namespace {

// The rows of the strips, one after another on the reading thread, with
// progress before every 8th row as the windows' sink gives it.
int32_t ReadLzwStripsInOrder(ChunkRead &read, uint8_t *top, int64_t stride) {
  const ChunkPlan &plan = *read.plan;
  const TiffDirRecord &dir = TiffDirInfo;
  FileHandle file = read.file;
  int32_t rowBytes = plan.imageRowBytes;
  // Without progress, bands of about 64 KB: converted while in the caches.
  int32_t band = rowBytes < 65536 ? 65536 / rowBytes : 1;
  LzwRowDecoder decoder;
  for (int32_t d = 0; d < plan.down; ++d) {
    int32_t first = d * plan.chunkRows;
    int32_t rows = plan.height - first < plan.chunkRows ? plan.height - first : plan.chunkRows;
    ChunkSlot slot;
    slot.index = (uint32_t)d;
    FindChunkBytes(read, slot, 0);
    int32_t count = slot.present && SeekFile(file, (int32_t)slot.start, FILE_BEGIN) == slot.start
                        ? slot.count
                        : -1;
    uint8_t *strip = top - (int64_t)first * stride;
    if (!decoder.Begin(file, count, LzwRowsTarget{strip, stride, rowBytes, rows})) {
      return Refuse(kErrorMemory, kLastErrorMemory);
    }
    // Rows become the host's (differences undone, samples in the host's
    // order) once no later code reads them.
    int32_t converted = 0;
    auto convertTo = [&](int32_t end) {
      for (; converted < end; ++converted) {
        uint8_t *row = strip - (int64_t)converted * stride;
        if (plan.predictor) {
          UndoHorizontalPredictor(row, plan.chunkWidth, plan.chunkSamples, dir.bitsPerSample,
                                  MotorolaOrder);
        }
        ConvertChunkyRow(row, rowBytes, plan.width);
      }
    };
    // Progress comes before every 8th image row, as the windows' sink gives
    // it: a stop leaves that row and the ones after it as they were.
    const ReadRules &rules = RulesFor(kRulesChunks, kTargetDib);
    for (int32_t done = 0; done < rows;) {
      int32_t row = first + done;
      if (!ProgressBeforeRow(rules, row)) {
        convertTo(done);
        ErrorCode = kErrorIllegalFormat;
        return 0;
      }
      int32_t every = ProgressOn ? rules.progressEvery : 0;
      int32_t next = every ? done + (every - row % every) : done + band;
      if (next > rows) next = rows;
      decoder.DecodeRows(next);
      int32_t frozen = decoder.frozenRows();
      convertTo(frozen < next ? frozen : next);
      done = next;
    }
    convertTo(rows);
    read.damaged |= slot.damaged || decoder.damaged();
  }
  if (read.damaged) return Refuse(kErrorRead, kLastErrorFormat);
  return 1;
}

// Where one chunk of a band is decoded in the host's rows. A chunk whose
// columns all lie inside the image is decoded at its place; the edge tile,
// whose columns reach past the image's right edge, is decoded whole that
// many bytes left of its place (over the tiles before it, decoded after
// it), and each row moves to its place once no later code reads it.
struct LzwChunkPlace {
  uint8_t *top;        // the chunk's first row where it is decoded
  int32_t rows;        // its rows inside the image
  int32_t shift;       // bytes a decoded row moves right to its place
  int32_t shownBytes;  // bytes of a row inside the image
  int32_t shownPixels;
};

LzwChunkPlace PlaceLzwChunk(const ChunkPlan &plan, uint8_t *top, int64_t stride, int32_t d,
                            int32_t a) {
  LzwChunkPlace place;
  int64_t first = (int64_t)d * plan.chunkRows;
  place.rows = plan.height - first < plan.chunkRows ? (int32_t)(plan.height - first)
                                                    : plan.chunkRows;
  int64_t at = (int64_t)a * plan.chunkWidth * plan.pixelBits / 8;
  int64_t shown = plan.imageRowBytes - at;
  place.shownBytes = shown < plan.chunkRowBytes ? (int32_t)shown : plan.chunkRowBytes;
  place.shownPixels = ShownPixels(plan, a);
  place.shift = plan.chunkRowBytes - place.shownBytes;
  place.top = top - first * stride + at - place.shift;
  return place;
}

// Rows [from, to) of a decoded chunk into their place and the host's form:
// differences undone over the pixels the image shows, samples in the host's
// order.
void FinishLzwRows(const ChunkPlan &plan, const LzwChunkPlace &place, int64_t stride,
                   int32_t from, int32_t to) {
  for (int32_t r = from; r < to; ++r) {
    uint8_t *row = place.top - (int64_t)r * stride;
    if (place.shift) {
      memmove(row + place.shift, row, (size_t)place.shownBytes);
      row += place.shift;
    }
    if (plan.predictor) {
      UndoHorizontalPredictor(row, place.shownPixels, plan.chunkSamples,
                              TiffDirInfo.bitsPerSample, MotorolaOrder);
    }
    ConvertChunkyRow(row, place.shownBytes, place.shownPixels);
  }
}

// Decodes a started chunk's rows [0, until), finishing them about 64 KB at
// a time as they freeze, while they are in the caches.
void DecodeLzwChunkRows(const ChunkPlan &plan, const LzwChunkPlace &place, int64_t stride,
                        LzwRowDecoder &decoder, int32_t until) {
  int32_t step = plan.chunkRowBytes < 65536 ? 65536 / plan.chunkRowBytes : 1;
  int32_t finished = 0;
  for (int32_t done = 0; done < until;) {
    int32_t next = until - done < step ? until : done + step;
    decoder.DecodeRows(next);
    int32_t frozen = decoder.frozenRows() < next ? decoder.frozenRows() : next;
    FinishLzwRows(plan, place, stride, finished, frozen);
    if (frozen > finished) finished = frozen;
    done = next;
  }
  FinishLzwRows(plan, place, stride, finished, until);
}

// A chunk's stored bytes, loaded for the workers.
struct LzwStoredChunk {
  const uint8_t *bytes;
  int32_t stored;   // -1 when the chunk is missing
  int32_t damaged;  // cut by the file's end, or read short
};

// Where a band's chunks come from: the file, on the reading thread, or the
// window's bytes in memory, on a worker.
struct LzwSource {
  ChunkRead *read;
  const LzwStoredChunk *chunks;  // the window's chunks, from firstChunk on
  int64_t firstChunk;
};

// Decodes rows [0, until) of the chunk at band d, column a (until <= its
// rows) into the host's rows. 1 when it was damaged, -1 when the input block
// cannot be had.
int32_t DecodeLzwChunk(const LzwSource &source, uint8_t *top, int64_t stride, int32_t d,
                       int32_t a, int32_t until, LzwRowDecoder &decoder) {
  const ChunkPlan &plan = *source.read->plan;
  LzwChunkPlace place = PlaceLzwChunk(plan, top, stride, d, a);
  LzwRowsTarget target = {place.top, stride, plan.chunkRowBytes, place.rows};
  uint32_t index = (uint32_t)d * plan.across + (uint32_t)a;
  int32_t damaged;
  if (source.chunks) {
    const LzwStoredChunk &chunk = source.chunks[index - source.firstChunk];
    decoder.BeginBytes(chunk.bytes, chunk.stored, target);
    damaged = chunk.damaged;
  } else {
    ChunkRead &read = *source.read;
    ChunkSlot slot;
    slot.index = index;
    FindChunkBytes(read, slot, 0);
    int32_t count =
        slot.present && SeekFile(read.file, (int32_t)slot.start, FILE_BEGIN) == slot.start
            ? slot.count
            : -1;
    if (!decoder.Begin(read.file, count, target)) return -1;
    damaged = slot.damaged;
  }
  DecodeLzwChunkRows(plan, place, stride, decoder, until);
  return damaged || decoder.damaged();
}

// 1 when the band's edge tile is decoded left of its place, over the tiles
// before it: the band's chunks are then decoded in turn, that tile first.
int32_t EdgeTileShifts(const ChunkPlan &plan) {
  return plan.chunkRowBytes > plan.imageRowBytes - (int64_t)(plan.across - 1) * plan.chunkWidth *
                                                       plan.pixelBits / 8;
}

// Rows [0, until) of band d's chunks, the edge tile first when it shifts.
// As DecodeLzwChunk, for the band.
int32_t DecodeLzwBand(const LzwSource &source, uint8_t *top, int64_t stride, int32_t d,
                      int32_t until, LzwRowDecoder &decoder) {
  const ChunkPlan &plan = *source.read->plan;
  int32_t damaged = 0;
  int32_t edge = plan.across - 1;
  int32_t edgeFirst = EdgeTileShifts(plan);
  for (int32_t i = 0; i < plan.across; ++i) {
    int32_t a = edgeFirst ? (i == 0 ? edge : i - 1) : i;
    int32_t got = DecodeLzwChunk(source, top, stride, d, a, until, decoder);
    if (got < 0) return -1;
    damaged |= got;
  }
  return damaged;
}

// A window of bands decoded on the workers, a band to a task: the chunks
// of a band share their rows' cache lines, and its edge tile is decoded
// over the tiles before it.
struct LzwBandsJob {
  LzwSource source;
  uint8_t *top;
  int64_t stride;
  int32_t firstBand;
  int32_t untilRow;  // image rows from here on stay as they were
  LzwRowDecoder *decoders;  // one per worker
  int32_t bands;            // bands of the window
  int32_t bandsPerTask;     // consecutive bands one task decodes
  int32_t *damaged;         // one per task
};

// Bands a task decodes: enough rows that a task's hand-over is small beside
// its work, even for an image a few pixels wide in strips of one row.
const int64_t kLzwTaskBytes = 64 * 1024;

void DecodeLzwBandTask(void *context, int32_t index, int32_t worker) {
  LzwBandsJob &job = *static_cast<LzwBandsJob *>(context);
  int32_t from = index * job.bandsPerTask;
  int32_t to = from + job.bandsPerTask < job.bands ? from + job.bandsPerTask : job.bands;
  int32_t damaged = 0;
  for (int32_t i = from; i < to; ++i) {
    int32_t d = job.firstBand + i;
    int32_t until = BandRowsUntil(*job.source.read->plan, d, job.untilRow);
    damaged |= DecodeLzwBand(job.source, job.top, job.stride, d, until, job.decoders[worker]) != 0;
  }
  job.damaged[index] = damaged;
}

// The most chunks a window of the workers holds; bands of more go on the
// reading thread.
const int32_t kMaxWindowChunks = 4096;

// Chunk i of band d, counted across the band's columns and then its planes:
// the file keeps each plane's chunks together.
uint32_t LzwBandChunk(const ChunkPlan &plan, int32_t d, int32_t i) {
  uint32_t p = (uint32_t)(i / plan.across);
  uint32_t a = (uint32_t)(i % plan.across);
  return (p * (uint32_t)plan.down + (uint32_t)d) * (uint32_t)plan.across + a;
}

// The stored bytes of the bands from d on that fit one window: the count of
// bands, 0 when band d alone does not fit (it is read from the file).
int32_t FormLzwWindow(ChunkRead &read, int32_t d, int64_t *bytes) {
  const ChunkPlan &plan = *read.plan;
  int32_t bandChunks = plan.across * plan.planes;
  int32_t bands = 0;
  int64_t total = 0;
  while (d + bands < plan.down && (int64_t)(bands + 1) * bandChunks <= kMaxWindowChunks) {
    int64_t band = 0;
    for (int32_t i = 0; i < bandChunks; ++i) {
      ChunkSlot slot;
      slot.index = LzwBandChunk(plan, d + bands, i);
      FindChunkBytes(read, slot, 0);
      band += slot.present ? slot.count : 0;
    }
    if (total + band > kWorkerWindowBytes) break;
    total += band;
    ++bands;
  }
  *bytes = total;
  return bands;
}

// The window's chunks from the file into raw, one after another, band after
// band, with 8 bytes after the last, which the decoder may read and never
// uses.
void LoadLzwWindow(ChunkRead &read, int32_t d, int32_t bands, uint8_t *raw,
                   LzwStoredChunk *chunks) {
  const ChunkPlan &plan = *read.plan;
  int32_t bandChunks = plan.across * plan.planes;
  int32_t count = bands * bandChunks;
  uint8_t *at = raw;
  for (int32_t i = 0; i < count; ++i) {
    ChunkSlot slot;
    slot.index = LzwBandChunk(plan, d + i / bandChunks, i % bandChunks);
    FindChunkBytes(read, slot, 0);
    int32_t stored = LoadChunkBytes(read, slot, at);
    chunks[i] = LzwStoredChunk{at, stored, slot.damaged};
    if (stored > 0) at += stored;
  }
  memset(at, 0, 8);
}

// Tiles, and strips on several workers: a band of chunks at a time, each
// chunk decoded into the host's rows. Progress for a window's rows comes
// before they are decoded, so that a stop leaves its row and the later ones
// as they were.
int32_t ReadLzwBands(ChunkRead &read, uint8_t *top, int64_t stride) {
  const ChunkPlan &plan = *read.plan;
  int32_t workers = WorkerCount();
  int32_t parallel = workers > 1 && plan.down > 1 && plan.across <= kMaxWindowChunks;
  // One thread keeps its decoder's table on the stack, as the strips do.
  LzwRowDecoder single;
  LzwRowDecoder *decoder = &single;
  HeapArray<LzwRowDecoder> decoders;
  HeapArray<LzwStoredChunk> chunks;
  HeapArray<int32_t> damaged;
  HeapBuffer raw;
  int64_t rawBytes = -1;
  if (parallel && (!decoders.Take(workers) || !chunks.Take(kMaxWindowChunks) ||
                   !damaged.Take(kMaxWindowChunks))) {
    return Refuse(kErrorMemory, kLastErrorMemory);
  }
  if (parallel) decoder = decoders.address();
  for (int32_t d = 0; d < plan.down;) {
    int64_t bytes = 0;
    int32_t bands = parallel ? FormLzwWindow(read, d, &bytes) : 0;
    int32_t first = d * plan.chunkRows;
    int64_t end = (int64_t)(d + (bands ? bands : 1)) * plan.chunkRows;
    int32_t until = StepProgress(first, end < plan.height ? (int32_t)end : plan.height);
    if (bands > 1) {
      if (bytes > rawBytes) {
        if (!raw.Take((uint32_t)bytes + 8)) return Refuse(kErrorMemory, kLastErrorMemory);
        rawBytes = bytes;
      }
      LoadLzwWindow(read, d, bands, raw.address(), chunks.address());
      int64_t bandBytes = (int64_t)plan.chunkRows * plan.imageRowBytes;
      int64_t perTask = kLzwTaskBytes / (bandBytes > 0 ? bandBytes : 1);
      int32_t bandsPerTask = perTask < 1 ? 1 : perTask > bands ? bands : (int32_t)perTask;
      int32_t tasks = (bands + bandsPerTask - 1) / bandsPerTask;
      LzwBandsJob job = {{&read, chunks.address(), (int64_t)d * plan.across},
                         top,
                         stride,
                         d,
                         until,
                         decoder,
                         bands,
                         bandsPerTask,
                         damaged.address()};
      RunOnWorkers(tasks, DecodeLzwBandTask, &job);
      for (int32_t i = 0; i < tasks; ++i) read.damaged |= damaged.address()[i];
    } else {
      // One band: its chunks straight from the file.
      bands = 1;
      LzwSource source = {&read, nullptr, 0};
      int32_t got = DecodeLzwBand(source, top, stride, d, BandRowsUntil(plan, d, until), *decoder);
      if (got < 0) return Refuse(kErrorMemory, kLastErrorMemory);
      read.damaged |= got;
    }
    if (until < end && until < plan.height) {
      ErrorCode = kErrorIllegalFormat;
      return 0;
    }
    d += bands;
  }
  if (read.damaged) return Refuse(kErrorRead, kLastErrorFormat);
  return 1;
}

// ---- planes

// Strips of planes: each plane's strip of a band is decoded into its own
// part of the band's rows -- plane p's row at p times a plane row's bytes,
// the planes together exactly as long as the host's row -- and each row is
// interleaved where it lies once every plane has given it and no later code
// reads it. The heap holds a row beside the decoders, nothing of a band.

// Row row's planes (differences undone in each) into chunky samples and the
// host's order, through spare, a row's bytes.
void InterleaveLzwPlanes(const ChunkPlan &plan, uint8_t *row, uint8_t *spare) {
  int32_t planeBytes = plan.chunkRowBytes;
  int32_t width = plan.width;
  if (plan.predictor) {
    for (int32_t p = 0; p < plan.planes; ++p) {
      UndoHorizontalPredictor(row + (int64_t)p * planeBytes, width, 1, TiffDirInfo.bitsPerSample,
                              MotorolaOrder);
    }
  }
  memcpy(spare, row, (size_t)plan.imageRowBytes);
  if (plan.sampleBytes == 1 && plan.planes == 3) {
    // The host's 24-bit pixels are B, G, R: one pass puts each where it belongs.
    const uint8_t *red = spare, *green = spare + planeBytes, *blue = spare + 2 * planeBytes;
    for (int32_t i = 0; i < width; ++i, row += 3) {
      row[0] = blue[i];
      row[1] = green[i];
      row[2] = red[i];
    }
    return;
  }
  int32_t step = plan.planes * plan.sampleBytes;
  for (int32_t p = 0; p < plan.planes; ++p) {
    const uint8_t *from = spare + (int64_t)p * planeBytes;
    uint8_t *to = row + (int64_t)p * plan.sampleBytes;
    if (plan.sampleBytes == 1) {
      for (int32_t i = 0; i < width; ++i, to += step) *to = from[i];
    } else {
      for (int32_t i = 0; i < width; ++i, to += step, from += 2) memcpy(to, from, 2);
    }
  }
  ConvertChunkyRow(row, plan.imageRowBytes, width);
}

void InterleaveLzwRows(const ChunkPlan &plan, uint8_t *first, int64_t stride, int32_t from,
                       int32_t to, uint8_t *spare) {
  for (int32_t r = from; r < to; ++r) InterleaveLzwPlanes(plan, first - (int64_t)r * stride, spare);
}

// Where plane p of band d is decoded: its part of the band's rows.
LzwRowsTarget LzwPlaneTarget(const ChunkPlan &plan, uint8_t *top, int64_t stride, int32_t d,
                             int32_t p) {
  int64_t first = (int64_t)d * plan.chunkRows;
  int32_t rows = plan.height - first < plan.chunkRows ? (int32_t)(plan.height - first)
                                                      : plan.chunkRows;
  uint8_t *at = top - first * stride + (int64_t)p * plan.chunkRowBytes;
  return LzwRowsTarget{at, stride, plan.chunkRowBytes, rows};
}

// Band d's planes from the file, decoded in step about 64 KB of rows at a
// time, with progress before every 8th image row as the windows' sink gives
// it. 0 when the read stops (rows from the stop on as they were), -1 when
// an input block cannot be had.
int32_t ReadLzwPlanesBand(ChunkRead &read, uint8_t *top, int64_t stride, int32_t d,
                          LzwRowDecoder *decoders, uint8_t *spare) {
  const ChunkPlan &plan = *read.plan;
  int32_t first = d * plan.chunkRows;
  int32_t rows = 0;
  for (int32_t p = 0; p < plan.planes; ++p) {
    ChunkSlot slot;
    slot.index = LzwBandChunk(plan, d, p);
    FindChunkBytes(read, slot, 0);
    LzwRowsTarget target = LzwPlaneTarget(plan, top, stride, d, p);
    rows = target.rows;
    if (!decoders[p].BeginAt(read.file, slot.start, slot.present ? slot.count : -1, target)) {
      return -1;
    }
    read.damaged |= slot.damaged;
  }
  uint8_t *band = top - (int64_t)first * stride;
  int32_t step = plan.imageRowBytes < 65536 ? 65536 / plan.imageRowBytes : 1;
  const ReadRules &rules = RulesFor(kRulesChunks, kTargetDib);
  int32_t done = 0;
  int32_t interleaved = 0;
  while (done < rows) {
    int32_t row = first + done;
    if (!ProgressBeforeRow(rules, row)) {
      InterleaveLzwRows(plan, band, stride, interleaved, done, spare);
      ErrorCode = kErrorIllegalFormat;
      return 0;
    }
    int32_t every = ProgressOn ? rules.progressEvery : 0;
    int32_t next = every ? done + (every - row % every) : done + step;
    if (next > rows) next = rows;
    int32_t frozen = next;
    for (int32_t p = 0; p < plan.planes; ++p) {
      decoders[p].DecodeRows(next);
      if (decoders[p].frozenRows() < frozen) frozen = decoders[p].frozenRows();
    }
    InterleaveLzwRows(plan, band, stride, interleaved, frozen, spare);
    if (frozen > interleaved) interleaved = frozen;
    done = next;
  }
  InterleaveLzwRows(plan, band, stride, interleaved, rows, spare);
  for (int32_t p = 0; p < plan.planes; ++p) read.damaged |= decoders[p].damaged();
  return 1;
}

// A window of bands on the workers. With bands enough for every worker a
// task takes consecutive bands, decoding and interleaving each while its
// rows are in the caches; with fewer (large strips) a task decodes one
// plane's strip, and the rows are interleaved afterwards, a run of them to
// a task.
struct LzwPlanesJob {
  const ChunkPlan *plan;
  const LzwStoredChunk *chunks;  // the window's, band after band
  uint8_t *top;
  int64_t stride;
  int32_t firstBand;
  int32_t untilRow;  // image rows from here on stay as they were
  LzwRowDecoder *decoders;  // one per worker
  uint8_t *spares;          // a row per worker
  int32_t bands;
  int32_t bandsPerTask;
  int32_t rowsPerTask;      // of the interleaving after the planes
  int32_t *damaged;         // one per task
};

// Plane p of the window's band i into its part of the rows; 1 when damaged.
int32_t DecodeLzwPlane(LzwPlanesJob &job, int32_t i, int32_t p, LzwRowDecoder &decoder) {
  const ChunkPlan &plan = *job.plan;
  int32_t d = job.firstBand + i;
  const LzwStoredChunk &chunk = job.chunks[(int64_t)i * plan.planes + p];
  decoder.BeginBytes(chunk.bytes, chunk.stored, LzwPlaneTarget(plan, job.top, job.stride, d, p));
  decoder.DecodeRows(BandRowsUntil(plan, d, job.untilRow));
  return chunk.damaged || decoder.damaged();
}

uint8_t *SpareRow(const LzwPlanesJob &job, int32_t worker) {
  return job.spares + (int64_t)worker * job.plan->imageRowBytes;
}

void DecodeLzwPlanesBandsTask(void *context, int32_t index, int32_t worker) {
  LzwPlanesJob &job = *static_cast<LzwPlanesJob *>(context);
  const ChunkPlan &plan = *job.plan;
  int32_t from = index * job.bandsPerTask;
  int32_t to = from + job.bandsPerTask < job.bands ? from + job.bandsPerTask : job.bands;
  int32_t damaged = 0;
  for (int32_t i = from; i < to; ++i) {
    for (int32_t p = 0; p < plan.planes; ++p) damaged |= DecodeLzwPlane(job, i, p, job.decoders[worker]);
    int32_t d = job.firstBand + i;
    uint8_t *band = job.top - (int64_t)d * plan.chunkRows * job.stride;
    InterleaveLzwRows(plan, band, job.stride, 0, BandRowsUntil(plan, d, job.untilRow),
                      SpareRow(job, worker));
  }
  job.damaged[index] = damaged;
}

void DecodeLzwPlaneTask(void *context, int32_t index, int32_t worker) {
  LzwPlanesJob &job = *static_cast<LzwPlanesJob *>(context);
  int32_t planes = job.plan->planes;
  job.damaged[index] = DecodeLzwPlane(job, index / planes, index % planes, job.decoders[worker]);
}

void InterleaveLzwRowsTask(void *context, int32_t index, int32_t worker) {
  LzwPlanesJob &job = *static_cast<LzwPlanesJob *>(context);
  int32_t first = job.firstBand * job.plan->chunkRows;
  int32_t from = first + index * job.rowsPerTask;
  int32_t to = from + job.rowsPerTask < job.untilRow ? from + job.rowsPerTask : job.untilRow;
  InterleaveLzwRows(*job.plan, job.top, job.stride, from, to, SpareRow(job, worker));
}

// A window's bands on the workers, rows [first band's first, untilRow) of
// them. 1 when a plane of them was damaged.
int32_t DecodeLzwPlanesWindow(LzwPlanesJob &job, int32_t workers) {
  const ChunkPlan &plan = *job.plan;
  int32_t tasks;
  if (job.bands >= workers) {
    int64_t bandBytes = (int64_t)plan.chunkRows * plan.imageRowBytes;
    int64_t perTask = kLzwTaskBytes / (bandBytes > 0 ? bandBytes : 1);
    job.bandsPerTask = perTask < 1 ? 1 : perTask > job.bands ? job.bands : (int32_t)perTask;
    tasks = (job.bands + job.bandsPerTask - 1) / job.bandsPerTask;
    RunOnWorkers(tasks, DecodeLzwPlanesBandsTask, &job);
  } else {
    tasks = job.bands * plan.planes;
    RunOnWorkers(tasks, DecodeLzwPlaneTask, &job);
    int32_t rows = job.untilRow - job.firstBand * plan.chunkRows;
    int32_t perTask = plan.imageRowBytes < kLzwTaskBytes ? (int32_t)(kLzwTaskBytes / plan.imageRowBytes) : 1;
    job.rowsPerTask = perTask;
    if (rows > 0) RunOnWorkers((rows + perTask - 1) / perTask, InterleaveLzwRowsTask, &job);
  }
  int32_t damaged = 0;
  for (int32_t i = 0; i < tasks; ++i) damaged |= job.damaged[i];
  return damaged;
}

// Strips of planes: on one thread every band from the file, its planes in
// step; on the workers a window of stored bytes at a time, progress for its
// rows before it is decoded, and a band whose planes alone do not fit a
// window from the file on the reading thread.
int32_t ReadLzwPlanes(ChunkRead &read, uint8_t *top, int64_t stride) {
  const ChunkPlan &plan = *read.plan;
  int32_t workers = WorkerCount();
  int32_t parallel = workers > 1 && plan.planes <= kMaxWindowChunks;
  HeapArray<LzwRowDecoder> decoders;
  HeapArray<LzwStoredChunk> chunks;
  HeapArray<int32_t> damaged;
  HeapBuffer spares, raw;
  int32_t spareBytes;
  if (!CheckedMul32(plan.imageRowBytes, parallel ? workers : 1, &spareBytes) ||
      !decoders.Take(parallel && workers > plan.planes ? workers : plan.planes) ||
      !spares.Take((uint32_t)spareBytes) ||
      (parallel && (!chunks.Take(kMaxWindowChunks) || !damaged.Take(kMaxWindowChunks)))) {
    return Refuse(kErrorMemory, kLastErrorMemory);
  }
  int64_t rawBytes = -1;
  for (int32_t d = 0; d < plan.down;) {
    int64_t bytes = 0;
    int32_t bands = parallel ? FormLzwWindow(read, d, &bytes) : 0;
    if (!bands) {
      int32_t got = ReadLzwPlanesBand(read, top, stride, d, decoders.address(), spares.address());
      if (got < 0) return Refuse(kErrorMemory, kLastErrorMemory);
      if (!got) return 0;
      ++d;
      continue;
    }
    int32_t first = d * plan.chunkRows;
    int64_t end = (int64_t)(d + bands) * plan.chunkRows;
    if (end > plan.height) end = plan.height;
    int32_t until = StepProgress(first, (int32_t)end);
    if (bytes > rawBytes) {
      if (!raw.Take((uint32_t)bytes + 8)) return Refuse(kErrorMemory, kLastErrorMemory);
      rawBytes = bytes;
    }
    LoadLzwWindow(read, d, bands, raw.address(), chunks.address());
    LzwPlanesJob job = {&plan,    chunks.address(), top,    stride, d, until, decoders.address(),
                        spares.address(), bands, 1, 1, damaged.address()};
    read.damaged |= DecodeLzwPlanesWindow(job, workers);
    if (until < end) {
      ErrorCode = kErrorIllegalFormat;
      return 0;
    }
    d += bands;
  }
  if (read.damaged) return Refuse(kErrorRead, kLastErrorFormat);
  return 1;
}

}  // namespace

int32_t ReadLzwChunksInto(FileHandle file, int32_t useBase, uint32_t base, uint32_t dataEnd,
                          uint8_t *top, int64_t stride) {
  ChunkPlan plan;
  ChunkRead read;
  if (!OpenPlannedRead(file, useBase, base, dataEnd, plan, read)) return 0;
  if (plan.planes > 1) return ReadLzwPlanes(read, top, stride);
  if (!plan.tiled && (plan.down == 1 || WorkerCount() <= 1)) {
    return ReadLzwStripsInOrder(read, top, stride);
  }
  return ReadLzwBands(read, top, stride);
}

namespace {
int32_t Takes(const TiffDirRecord &dir, int64_t) { return ReadsLzwIntoRows(dir); }
}  // namespace

const IntoRowsEntries kLzwIntoRows = {Takes, ReadLzwChunksInto};
