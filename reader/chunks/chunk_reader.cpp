// The chunk reader. Chunks are decoded a window at a time: as many bands --
// the chunks that share a row of chunks, in every plane -- as the window's
// bytes hold, or the chunks of one band that fit, each placed into its
// band's image rows; a band whose last chunk is done goes to the sink. A
// strip image of one plane needs no band: its chunk's rows are the image's
// rows. What a window costs is what its chunks' rows inside the image, their
// stored bytes and their records take, so a directory that claims more than
// the file holds or the image shows costs no more than the file and image.
#include "reader/chunks/chunk_reader.h"

#include <string.h>

#include <algorithm>

#include "interface/workers.h"
#include "reader/chunk_codecs.h"
#include "reader/chunks/chunk_parts.h"
#include "reader/chunks/read_rules.h"
#include "reader/chunks/strip_lookup.h"
#include "reader/codecs/lzw_stream.h"
#include "reader/codecs/ojpeg_chunks.h"
#include "reader/directory.h"
#include "reader/layouts/picture.h"

namespace {

// Horizontal differencing of 8- and 16-bit samples, and of 32- and 64-bit
// words of the families; the floating-point predictor of float samples.
int32_t PlanPredictor(const TiffDirRecord &dir, SampleFamily family, ChunkPlan &plan) {
  int32_t bits = dir.bitsPerSample;
  plan.predictor = dir.predictor == 2 || dir.predictor == 3 ? dir.predictor : 0;
  if (dir.predictor > 3) return Refuse(kErrorImageType, kLastErrorFormat);
  if (plan.predictor == 2) {
    int32_t words = bits == 8 || bits == 16 || (family != kFamilyNone && (bits == 32 || bits == 64));
    if (!words) return Refuse(kErrorImageType, kLastErrorFormat);
  }
  if (plan.predictor == 3 && family != kFamilyFloat) return Refuse(kErrorImageType, kLastErrorFormat);
  return 1;
}

// ThunderScan codes 4-bit grey; SGILog decodes to the host's grey or colour
// bytes, whatever its samples say. Neither takes the predictor.
int32_t PlanRowCoded(const TiffDirRecord &dir, ChunkPlan &plan) {
  if (plan.predictor || plan.planes > 1) return Refuse(kErrorImageType, kLastErrorFormat);
  if (dir.compression == kCompressionThunderScan) {
    if (dir.bitsPerSample != 4 || dir.samplesPerPixel != 1) {
      return Refuse(kErrorImageType, kLastErrorFormat);
    }
    return 1;
  }
  if (!IsLogLuvPicture(dir)) return Refuse(kErrorImageType, kLastErrorFormat);
  plan.pixelBits = HostBitsPerPixel(dir);
  plan.chunkPixelBits = plan.pixelBits;
  return 1;
}

// ---------------------------------------------------------------- one chunk

// B, G, R pixels of colour into the first pixels of every one of rows rows:
// the first row pixel by pixel, the others copied from it.
void FillBgrRows(uint8_t *to, int32_t rows, int32_t pixels, int32_t stride,
                 const uint8_t colour[3]) {
  if (rows <= 0 || pixels <= 0) return;
  for (int32_t i = 0; i < pixels; ++i) memcpy(to + 3 * i, colour, 3);
  for (int32_t r = 1; r < rows; ++r) memcpy(to + (int64_t)r * stride, to, (size_t)pixels * 3);
}

// Subsampled YCbCr into B, G, R rows, as far as the data reached and the
// image shows: units past given bytes are zero bytes, all of one colour,
// so a chunk that claims far more rows than its data gives costs no more
// than its data and a fill.
void ChunkYCbCrToBgr(const ChunkPlan &plan, const uint8_t *units, int32_t given, int32_t rows,
                     int32_t shown, uint8_t *colour) {
  int32_t h = plan.ycbcrH, v = plan.ycbcrV;
  int32_t unitBytes = h * v + 2;
  int64_t unitsAcross = (plan.chunkWidth + h - 1) / h;
  int64_t reached = ((int64_t)given + unitBytes - 1) / unitBytes;
  static const uint8_t kZeroUnit[4 * 4 + 2] = {0};
  uint8_t zero[3];
  YCbCrUnitToBgr(*plan.colour, kZeroUnit, 1, 1, h, 0, 0, zero, 0);
  int32_t y = 0;
  for (int64_t first = 0; y < rows && first < reached; y += v, first += unitsAcross) {
    int32_t down = rows - y < v ? rows - y : v;
    uint8_t *line = colour + (int64_t)y * plan.outRowBytes;
    int32_t x = 0;
    for (; x < shown && first + x / h < reached; x += h) {
      const uint8_t *unit = units + (first + x / h) * unitBytes;
      int32_t across = shown - x < h ? shown - x : h;
      YCbCrUnitToBgr(*plan.colour, unit, across, down, h, unit[h * v], unit[h * v + 1],
                     line + 3 * x, plan.outRowBytes);
    }
    if (x < shown) FillBgrRows(line + 3 * x, down, shown - x, plan.outRowBytes, zero);
  }
  FillBgrRows(colour + (int64_t)y * plan.outRowBytes, rows - y, shown, plan.outRowBytes, zero);
}

// Zeros what the data did not give of a chunk's decoded bytes, from byte
// from to bytes, as far as it is ever looked at: the columns of each row
// inside the image, or for YCbCr the rest of the last data unit reached. A
// tile far wider than the image then costs its rows inside the image.
void ZeroRest(const ChunkPlan &plan, uint8_t *out, int32_t from, int32_t bytes, int32_t shown) {
  if (from >= bytes) return;
  if (plan.ycbcrH) {
    int32_t unitBytes = plan.ycbcrH * plan.ycbcrV + 2;
    int64_t end = ((int64_t)from + unitBytes - 1) / unitBytes * unitBytes;
    if (end > bytes) end = bytes;
    memset(out + from, 0, (size_t)(end - from));
    return;
  }
  int64_t rowBytes = plan.chunkRowBytes;
  int64_t shownBytes = (rowBytes * shown + plan.chunkWidth - 1) / plan.chunkWidth;
  if (shownBytes >= rowBytes) {
    memset(out + from, 0, (size_t)(bytes - from));
    return;
  }
  for (int64_t row = from / rowBytes * rowBytes; row < bytes; row += rowBytes) {
    int64_t start = row > from ? row : from;
    int64_t end = row + shownBytes < bytes ? row + shownBytes : bytes;
    if (start < end) memset(out + start, 0, (size_t)(end - start));
  }
}

// Decodes the slot's loaded chunk into its decoded block (and its colour
// block for YCbCr); the bytes it did not give are 0. Touches nothing but the
// slot, and the worker's own decoder state, so that slots can be decoded on
// several workers at once.
void DecodeChunk(ChunkRead &read, ChunkSlot &slot, int32_t worker) {
  const ChunkPlan &plan = *read.plan;
  int32_t rows = slot.rows;
  uint32_t index = slot.index;
  int32_t bytes;
  ChunkDataBytes(plan, rows, &bytes);
  uint8_t *out = slot.decoded.address();
  int32_t stored = slot.stored;
  int32_t damaged = 0;
  int32_t given = 0;  // bytes the data gave; the rest of out is 0
  // The floating-point predictor's byte planes span the whole row: every
  // column of it is needed to undo them.
  int32_t shown = plan.predictor == 3 ? plan.chunkWidth : ShownPixels(plan, slot.column);
  if (stored < 0) {
    ZeroRest(plan, out, 0, bytes, shown);
    damaged = 1;
  } else {
    const ChunkCodec &codec = *plan.codec;
    // Uncompressed bytes came straight into the chunk's rows.
    uint8_t *in = codec.storedAsRows ? out : slot.raw;
    if (plan.reverseBits && !codec.takesFillOrder) ReverseBits(in, stored);
    ChunkDecodeCall call;
    call.in = in;
    call.inBytes = stored;
    call.out = out;
    call.outBytes = bytes;
    call.width = plan.chunkWidth;
    call.rows = rows;
    call.codedRows = plan.tiled ? plan.chunkRows : rows;
    call.rowBytes = plan.chunkRowBytes;
    call.samples = plan.chunkSamples;
    call.compression = plan.compression;
    call.worker = worker;
    call.moreChunks = read.keepDecoders || index + 1 < plan.chunkCount;
    call.state = read.codecState;
    given = codec.decode(call, &damaged);
    ZeroRest(plan, out, given, bytes, shown);
  }
  if (damaged) slot.damaged = 1;
  if (plan.predictor) {
    // Only rows the image shows and the data reached: the rest stay 0 (a
    // row of zero differences is a row of zeros), so a chunk that claims
    // far more rows than its data gives costs no more than its data.
    int64_t reached = ((int64_t)given + plan.chunkRowBytes - 1) / plan.chunkRowBytes;
    int32_t undo = slot.bandRows < rows ? slot.bandRows : rows;
    if (reached < undo) undo = (int32_t)reached;
    // A pixel depends only on those to its left: the columns past the
    // image's edge are left as they are (all of them are undone for the
    // floating-point predictor, whose byte planes span the whole row).
    UndoChunkPredictor(plan.predictor, out, undo, plan.chunkRowBytes, shown, plan.chunkSamples,
                       TiffDirInfo.bitsPerSample, MotorolaOrder, slot.colour.address());
  }
  slot.result = out;
  if (!plan.ycbcrH) return;
  // Data units of h x v luma samples and their chroma, into B, G, R rows.
  uint8_t *colour = slot.colour.address();
  ChunkYCbCrToBgr(plan, out, given, rows, shown, colour);
  slot.result = colour;
}

// Copies the rows of a decoded chunk into the band at its column; planes
// put their samples between the other planes'.
void PlaceChunk(const ChunkPlan &plan, const uint8_t *chunk, int32_t rows, int32_t column,
                int32_t plane, uint8_t *band) {
  int32_t firstPixel = column * plan.chunkWidth;
  if (plan.planes == 1) {
    int64_t at = (int64_t)firstPixel * plan.pixelBits / 8;
    int64_t bytes = plan.imageRowBytes - at;
    if (bytes > plan.outRowBytes) bytes = plan.outRowBytes;
    for (int32_t r = 0; r < rows; ++r) {
      memcpy(band + (int64_t)r * plan.imageRowBytes + at, chunk + (int64_t)r * plan.outRowBytes,
             (size_t)bytes);
    }
    return;
  }
  int32_t pixels = plan.width - firstPixel < plan.chunkWidth ? plan.width - firstPixel
                                                             : plan.chunkWidth;
  if (plan.planeBits) {
    for (int32_t r = 0; r < rows; ++r) {
      InterleavePlaneBits(chunk + (int64_t)r * plan.chunkRowBytes,
                          band + (int64_t)r * plan.imageRowBytes, firstPixel, pixels, plane,
                          plan.planes, plan.planeBits);
    }
    return;
  }
  int32_t sampleBytes = plan.sampleBytes;
  int32_t step = plan.planes * sampleBytes;
  for (int32_t r = 0; r < rows; ++r) {
    const uint8_t *from = chunk + (int64_t)r * plan.chunkRowBytes;
    uint8_t *to = band + (int64_t)r * plan.imageRowBytes + (int64_t)firstPixel * step +
                  plane * sampleBytes;
    if (sampleBytes == 1) {
      for (int32_t i = 0; i < pixels; ++i, to += step) *to = from[i];
    } else {
      for (int32_t i = 0; i < pixels; ++i, to += step) {
        memcpy(to, from + (int64_t)sampleBytes * i, (size_t)sampleBytes);
      }
    }
  }
}

// ---------------------------------------------------------------- windows

// What a slot costs beside its decoded blocks: its record and the headers
// of its blocks.
const int64_t kSlotBookkeeping = (int64_t)sizeof(ChunkSlot) + 2 * 64;

// Decoded on several workers, a window takes whole bands while they fit in
// the window's bytes, else as many chunks of one band as fit; on one, a
// single slot takes each chunk in turn while its bytes are still in the
// caches.
int32_t ShapeWindow(const ChunkPlan &plan, int32_t parallel, WindowShape &shape) {
  shape.direct = plan.across == 1 && plan.planes == 1;
  shape.bandChunks = plan.across * plan.planes;
  shape.maxRows = plan.chunkRows < plan.height ? plan.chunkRows : plan.height;
  shape.colourBytes = 0;
  shape.bandBytes = 0;
  if (plan.predictor == 3) shape.colourBytes = plan.chunkRowBytes;
  if (!ChunkDataBytes(plan, shape.maxRows, &shape.decodedBytes) ||
      (plan.ycbcrH && !CheckedMul32(plan.outRowBytes, shape.maxRows, &shape.colourBytes)) ||
      (!shape.direct && !CheckedMul32(plan.imageRowBytes, shape.maxRows, &shape.bandBytes))) {
    return Refuse(kErrorMemory, kLastErrorMemory);
  }
  shape.slotBytes = (int64_t)shape.decodedBytes + shape.colourBytes + kSlotBookkeeping;
  shape.bands = 1;
  shape.slots = 1;
  if (!parallel) return 1;
  int64_t fit = shape.windowBytes / shape.slotBytes;
  int64_t bands = 0;
  if (fit >= shape.bandChunks) {
    bands = shape.windowBytes / (shape.slotBytes * shape.bandChunks + shape.bandBytes);
  }
  if (bands >= 1) {
    shape.bands = (int32_t)(bands < plan.down ? bands : plan.down);
    shape.slots = shape.bands * shape.bandChunks;
    return 1;
  }
  fit = (shape.windowBytes - shape.bandBytes) / shape.slotBytes;
  if (fit > shape.bandChunks) fit = shape.bandChunks;
  shape.slots = fit < 1 ? 1 : (int32_t)fit;
  return 1;
}

// Every slot's decoded block (and colour block), and the window's band rows
// when chunks are placed into bands.
int32_t TakeWorkBlocks(const WindowShape &shape, ChunkSlot *slots, GlobalBlock &band) {
  int32_t bandBytes = 0;
  if (!shape.direct && !CheckedMul32(shape.bandBytes, shape.bands, &bandBytes)) {
    return Refuse(kErrorMemory, kLastErrorMemory);
  }
  for (int32_t i = 0; i < shape.slots; ++i) {
    if (!slots[i].decoded.Take((uint32_t)shape.decodedBytes) ||
        (shape.colourBytes && !slots[i].colour.Take((uint32_t)shape.colourBytes, true))) {
      return Refuse(kErrorMemory, kLastErrorMemory);
    }
  }
  if (bandBytes && !band.Take((uint32_t)bandBytes, true)) return Refuse(kErrorMemory, kLastErrorMemory);
  return 1;
}

// What the slot's chunk adds to its window: the slot, and the chunk's
// stored bytes where they need a block of their own.
int64_t ChunkCost(const ChunkRead &read, const WindowShape &shape, const ChunkSlot &slot) {
  int32_t stored = read.plan->codec->storedAsRows ? 0 : slot.count;
  return shape.slotBytes + stored;
}

// Fills the slots with the chunks of the next window, from chunk next on:
// as many as the slots and the window's bytes take, and at least one. A band
// after the window's first comes whole or not at all, so that only a
// window's first band is ever read in parts. The count of chunks taken.
int32_t FormWindow(const ChunkRead &read, const WindowShape &shape, ChunkSlot *slots,
                   uint8_t *bands, int64_t next, int64_t total) {
  int64_t firstBand = next / shape.bandChunks;
  int64_t cost = shape.bandBytes;
  int32_t used = 0;
  while (next + used < total && used < shape.slots) {
    int64_t k = next + used;
    int64_t band = k / shape.bandChunks;
    if (band == firstBand) {
      SetUpSlot(read, shape, bands, k, 0, slots[used]);
      int64_t chunkCost = ChunkCost(read, shape, slots[used]);
      if (used > 0 && cost + chunkCost > shape.windowBytes) break;
      cost += chunkCost;
      ++used;
      continue;
    }
    int32_t inWindow = (int32_t)(band - firstBand);
    if (inWindow >= shape.bands || used + shape.bandChunks > shape.slots) break;
    int64_t bandCost = shape.bandBytes;
    for (int32_t i = 0; i < shape.bandChunks; ++i) {
      SetUpSlot(read, shape, bands, k + i, inWindow, slots[used + i]);
      bandCost += ChunkCost(read, shape, slots[used + i]);
    }
    if (cost + bandCost > shape.windowBytes) break;
    cost += bandCost;
    used += shape.bandChunks;
  }
  return used;
}

// Hands every band whose last chunk the window decoded to the sink; a band
// of which the window held only the first chunks waits for the next window.
// 0 when the read stops.
int32_t HandOverBands(ChunkRead &read, const WindowShape &shape, const ChunkSlot *slots,
                      int32_t used, const ChunkRowSink &sink, int32_t stopOnDamage) {
  const ChunkPlan &plan = *read.plan;
  for (int32_t i = 0; i < used; ++i) {
    const ChunkSlot &slot = slots[i];
    read.bandDamaged |= slot.damaged;
    if (slot.plane != plan.planes - 1 || slot.column != plan.across - 1) continue;
    if (stopOnDamage && read.bandDamaged) {
      read.damaged = 1;
      return Refuse(kErrorRead, kLastErrorFormat);
    }
    read.damaged |= read.bandDamaged;
    read.bandDamaged = 0;
    const uint8_t *rows = shape.direct ? slot.result : slot.band;
    int32_t stride = shape.direct ? plan.outRowBytes : plan.imageRowBytes;
    int64_t firstRow = (int64_t)slot.bandIndex * plan.chunkRows;
    for (int32_t r = 0; r < slot.bandRows; ++r) {
      const uint8_t *row = rows + (int64_t)r * stride;
      if (read.rangePass) {
        read.family->TakeRange(row);
        continue;
      }
      if (read.family) row = read.family->Convert(row);
      if (!sink.put(sink.context, (int32_t)(firstRow + r), row)) return 0;
    }
  }
  return 1;
}

// Workers are started for a window only when two of its chunks have data to
// decode: the chunks a directory names but the file does not hold are a
// fill, cheaper than a thread.
int32_t HasTwoChunksOfData(const ChunkSlot *slots, int32_t used) {
  int32_t found = 0;
  for (int32_t i = 0; i < used && found < 2; ++i) found += slots[i].stored > 0;
  return found >= 2;
}

// A window's slots, decoded on the workers.
struct WindowJob {
  ChunkRead *read;
  ChunkSlot *slots;
  int32_t direct;
};

// A worker's library decoder, kept from chunk to chunk of the window, goes
// at its end.
void ReleaseWorkerDecoder(void *context, int32_t worker) {
  WindowJob &job = *static_cast<WindowJob *>(context);
  job.read->plan->codec->state->releaseWorker(job.read->codecState, worker);
}

void DecodeSlot(void *context, int32_t index, int32_t worker) {
  WindowJob &job = *static_cast<WindowJob *>(context);
  ChunkSlot &slot = job.slots[index];
  DecodeChunk(*job.read, slot, worker);
  if (!job.direct) {
    PlaceChunk(*job.read->plan, slot.result, slot.bandRows, slot.column, slot.plane, slot.band);
  }
}

// Every window of the image, decoded and handed over in order. 0 when the
// read stops.
int32_t DecodeWindows(ChunkRead &read, const WindowShape &shape, WindowJob &job, GlobalBlock &band,
                      int32_t parallel, const ChunkRowSink &sink, int32_t stopOnDamage) {
  const ChunkPlan &plan = *read.plan;
  int32_t releases = plan.codec->state && plan.codec->state->releaseWorker;
  int64_t total = (int64_t)plan.down * shape.bandChunks;
  for (int64_t next = 0; next < total;) {
    int32_t used = FormWindow(read, shape, job.slots, band.address(), next, total);
    if (!LoadWindow(read, job.slots, used)) return 0;
    if (parallel && HasTwoChunksOfData(job.slots, used)) {
      RunOnWorkers(used, DecodeSlot, &job, releases ? ReleaseWorkerDecoder : nullptr);
    } else {
      for (int32_t i = 0; i < used; ++i) DecodeSlot(&job, i, 0);
      if (read.keepDecoders) plan.codec->state->releaseWorker(read.codecState, 0);
    }
    if (!HandOverBands(read, shape, job.slots, used, sink, stopOnDamage)) return 0;
    next += used;
  }
  return 1;
}

}  // namespace

int32_t PlanLayout(const TiffDirRecord &dir, ChunkPlan &plan) {
  plan.compression = dir.compression;
  plan.codec = FindChunkCodec(dir.compression);
  if (!CodecAvailable(plan.codec)) return Refuse(kErrorSubformat, kLastErrorFormat);
  int32_t bits = dir.bitsPerSample;
  int32_t samples = dir.samplesPerPixel;
  plan.planes = dir.planarConfig == 2 && samples > 1 ? samples : 1;
  plan.chunkSamples = plan.planes > 1 ? 1 : samples;
  SampleFamily family = SampleFamilyOf(dir);
  if (plan.planes > 1) {
    // Planes are interleaved a whole sample at a time; the families' planes
    // of other depths bit by bit.
    if (family != kFamilyNone && bits % 8 != 0) plan.planeBits = bits;
    else if (bits == 8 || bits == 16 || (family != kFamilyNone && bits <= 64)) plan.sampleBytes = bits / 8;
    else return Refuse(kErrorImageType, kLastErrorFormat);
  }
  if (!PlanPredictor(dir, family, plan)) return 0;
  plan.reverseBits = dir.fillOrder == 2;
  plan.pixelBits = bits * samples;
  plan.chunkPixelBits = plan.chunkSamples * bits;
  if (dir.compression == kCompressionThunderScan || dir.compression == kCompressionSgiLog ||
      dir.compression == kCompressionSgiLog24) {
    return PlanRowCoded(dir, plan);
  }
  if (dir.compression == kCompressionJpeg) {
    // The library decodes 8-bit samples, and YCbCr already into B, G, R.
    if (bits != 8 || plan.predictor) return Refuse(kErrorImageType, kLastErrorFormat);
    return 1;
  }
  if (dir.compression == kCompressionWebp) {
    // A WebP image is one plane of 8-bit R, G, B or R, G, B, A.
    if (bits != 8 || (samples != 3 && samples != 4) || plan.planes > 1 || plan.predictor ||
        dir.photometric != kPhotoRgb) {
      return Refuse(kErrorImageType, kLastErrorFormat);
    }
    return 1;
  }
  if (dir.compression == kCompressionOldJpeg) {
    // Samples as coded: YCbCr is converted here, sampled as the frame says.
    if (bits != 8 || plan.predictor || plan.planes > 1) return Refuse(kErrorImageType, kLastErrorFormat);
    if (dir.photometric == kPhotoYCbCr) plan.colour = &ImageYCbCrConversion();
    return 1;
  }
  if (dir.photometric == kPhotoYCbCr) {
    if (plan.planes > 1 || plan.predictor || bits != 8 || samples != 3) {
      return Refuse(kErrorImageType, kLastErrorFormat);
    }
    // Without the tag the format's default, 2 x 2, holds.
    plan.ycbcrH = dir.ycbcrSubsamplingH ? dir.ycbcrSubsamplingH : 2;
    plan.ycbcrV = dir.ycbcrSubsamplingV ? dir.ycbcrSubsamplingV : 2;
    int32_t h = plan.ycbcrH, v = plan.ycbcrV;
    if ((h != 1 && h != 2 && h != 4) || (v != 1 && v != 2 && v != 4) || v > h) {
      return Refuse(kErrorImageType, kLastErrorFormat);
    }
    plan.colour = &ImageYCbCrConversion();
  }
  return 1;
}

int32_t PlanChunks(const TiffDirRecord &dir, ChunkPlan &plan) {
  plan.width = dir.width;
  plan.height = dir.height;
  // Tile positions without a usable tile size are never taken for strips.
  plan.tiled = dir.tileWidth > 0 || TiffStripArrays.tiled;
  plan.chunkWidth = plan.tiled ? dir.tileWidth : dir.width;
  plan.chunkRows = plan.tiled ? dir.tileLength : (int32_t)StripRows();
  if (plan.width <= 0 || plan.height <= 0 || plan.chunkWidth <= 0 || plan.chunkRows <= 0) {
    return Refuse(kErrorIllegalFormat, kLastErrorFormat);
  }
  int32_t chunkBits;
  int32_t rowBits;
  if (!CheckedMul32(plan.chunkWidth, plan.chunkPixelBits, &chunkBits) ||
      !CheckedMul32(plan.width, plan.pixelBits, &rowBits)) {
    return Refuse(kErrorMemory, kLastErrorMemory);
  }
  // Tiles of sub-byte pixels must start on a byte to be placed.
  if (plan.tiled && (plan.chunkWidth * (int64_t)plan.pixelBits) % 8 != 0) {
    return Refuse(kErrorImageType, kLastErrorFormat);
  }
  plan.chunkRowBytes = (int32_t)(((int64_t)chunkBits + 7) / 8);
  if (plan.ycbcrH) {
    plan.pixelBits = 24;
    if (!CheckedMul32(plan.width, 3, &plan.imageRowBytes) ||
        !CheckedMul32(plan.chunkWidth, 3, &plan.outRowBytes)) {
      return Refuse(kErrorMemory, kLastErrorMemory);
    }
  } else {
    plan.imageRowBytes = (int32_t)(((int64_t)rowBits + 7) / 8);
    plan.outRowBytes = plan.chunkRowBytes;
  }
  plan.across = (int32_t)(((int64_t)plan.width + plan.chunkWidth - 1) / plan.chunkWidth);
  plan.down = (int32_t)(((int64_t)plan.height + plan.chunkRows - 1) / plan.chunkRows);
  uint64_t count = (uint64_t)plan.across * (uint64_t)plan.down * (uint64_t)plan.planes;
  if (count > UINT32_MAX / 2) return Refuse(kErrorMemory, kLastErrorMemory);
  plan.chunkCount = (uint32_t)count;
  return 1;
}

int32_t ChunkDataBytes(const ChunkPlan &plan, int32_t rows, int32_t *bytes) {
  if (!plan.ycbcrH) return CheckedMul32(plan.chunkRowBytes, rows, bytes);
  int64_t unitsAcross = (plan.chunkWidth + plan.ycbcrH - 1) / plan.ycbcrH;
  int64_t unitsDown = (rows + plan.ycbcrV - 1) / plan.ycbcrV;
  return CheckedMul32(unitsAcross * unitsDown, plan.ycbcrH * plan.ycbcrV + 2, bytes);
}

int32_t OpenChunkRead(FileHandle file, int32_t useBase, uint32_t base, uint32_t dataEnd,
                      const ChunkPlan &plan, ChunkRead &read) {
  read.file = file;
  read.base = useBase ? base : 0;
  read.plan = &plan;
  read.fileSize = FileSize(file);
  read.dataEnd = useBase ? (int64_t)dataEnd + read.base : read.fileSize;
  read.hasCounts = TiffDirInfo.hasStripByteCounts;
  read.damaged = 0;
  if (!read.index.Load(file, read.base, plan.chunkCount, read.hasCounts) ||
      (!read.hasCounts && !plan.codec->storedAsRows && !read.index.SortOffsets())) {
    return Refuse(kErrorMemory, kLastErrorMemory);
  }
  return 1;
}

void FindChunkBytes(const ChunkRead &read, ChunkSlot &slot, int32_t decodedBytes) {
  uint32_t index = slot.index;
  slot.present = 0;
  slot.count = 0;
  const ChunkIndex &chunks = read.index;
  if (index >= chunks.offsetsHeld() || chunks.offsets()[index] > (uint64_t)INT32_MAX) return;
  int64_t start = (int64_t)chunks.offsets()[index] + read.base;
  if (start >= read.fileSize || start > INT32_MAX) return;
  int64_t count;
  if (read.hasCounts) {
    if (index >= chunks.countsHeld()) return;
    // A count beyond what a 32-bit file holds is cut below like any other.
    uint64_t stored = chunks.counts()[index];
    count = stored > (uint64_t)INT32_MAX ? INT32_MAX : (int64_t)stored;
  } else if (read.plan->codec->storedAsRows) {
    count = decodedBytes;
  } else {
    count = chunks.ChunkEnd(start, read.dataEnd) - start;
  }
  int32_t cut;
  count = CutToFile(start, count, read.fileSize, &cut);
  if (cut) slot.damaged = 1;
  if (count < 0) count = 0;
  // Bytes past the chunk's decoded size belong to no row.
  if (read.plan->codec->storedAsRows && count > decodedBytes) count = decodedBytes;
  slot.present = 1;
  slot.start = start;
  slot.count = (int32_t)count;
}

int32_t LoadChunkBytes(const ChunkRead &read, ChunkSlot &slot, uint8_t *to) {
  if (!slot.present) return -1;
  int32_t got = 0;
  if (SeekFile(read.file, (int32_t)slot.start, FILE_BEGIN) != slot.start) return -1;
  ReadChunked(read.file, to, slot.count, &got);
  if (got < slot.count) slot.damaged = 1;
  return got;
}

int32_t ShownPixels(const ChunkPlan &plan, int32_t column) {
  int64_t left = (int64_t)plan.width - (int64_t)column * plan.chunkWidth;
  return left < plan.chunkWidth ? (int32_t)left : plan.chunkWidth;
}

int32_t LoadWindow(ChunkRead &read, ChunkSlot *slots, int32_t used) {
  int32_t none = read.plan->codec->storedAsRows;
  int64_t rawBytes = 0;
  for (int32_t i = 0; !none && i < used; ++i) rawBytes += slots[i].count;
  if (!read.raw.address() || rawBytes > read.rawSize) {
    read.rawSize = 0;
    if (rawBytes > INT32_MAX || !read.raw.Take((uint32_t)rawBytes)) {
      return Refuse(kErrorMemory, kLastErrorMemory);
    }
    read.rawSize = rawBytes;
  }
  uint8_t *at = read.raw.address();
  for (int32_t i = 0; i < used; ++i) {
    ChunkSlot &slot = slots[i];
    slot.raw = none ? slot.decoded.address() : at;
    if (!none) at += slot.count;
    slot.stored = LoadChunkBytes(read, slot, slot.raw);
  }
  return 1;
}

void SetUpSlot(const ChunkRead &read, const WindowShape &shape, uint8_t *bands, int64_t k,
               int32_t bandInWindow, ChunkSlot &slot) {
  const ChunkPlan &plan = *read.plan;
  int32_t d = (int32_t)(k / shape.bandChunks);
  int32_t inBand = (int32_t)(k % shape.bandChunks);
  int32_t p = inBand / plan.across;
  int32_t a = inBand % plan.across;
  uint32_t chunksPerPlane = (uint32_t)plan.across * (uint32_t)plan.down;
  slot.index = (uint32_t)p * chunksPerPlane + (uint32_t)d * plan.across + (uint32_t)a;
  int64_t left = (int64_t)plan.height - (int64_t)d * plan.chunkRows;
  slot.rows = left < plan.chunkRows ? (int32_t)left : plan.chunkRows;
  slot.bandRows = slot.rows;
  slot.bandIndex = d;
  slot.column = a;
  slot.plane = p;
  slot.band = shape.direct ? nullptr : bands + (int64_t)shape.bandBytes * bandInWindow;
  slot.damaged = 0;
  slot.stored = 0;
  slot.raw = nullptr;
  int32_t bytes;
  ChunkDataBytes(plan, slot.rows, &bytes);
  FindChunkBytes(read, slot, bytes);
}

int32_t OpenPlannedRead(FileHandle file, int32_t useBase, uint32_t base, uint32_t dataEnd,
                        ChunkPlan &plan, ChunkRead &read) {
  plan = ChunkPlan();
  return PlanLayout(TiffDirInfo, plan) && PlanChunks(TiffDirInfo, plan) &&
         OpenChunkRead(file, useBase, base, dataEnd, plan, read);
}

int32_t UsesChunkReader(const TiffDirRecord &dir) {
  return NeedsChunkReader(dir) ||
         (dir.fillOrder == 2 && dir.compression == kCompressionPackBits);
}

int32_t ForcedChunkReads() {
  static int32_t forced = getenv("IXO_FORCE_CHUNKS") && getenv("IXO_FORCE_CHUNKS")[0] == '1';
  return forced;
}

int32_t ReadChunkedImage(FileHandle file, int32_t useBase, uint32_t base, uint32_t dataEnd,
                         const ChunkRowSink &sink, int32_t stopOnDamage) {
  return ReadChunkedImageWithin(file, useBase, base, dataEnd, sink, stopOnDamage,
                                kWorkerWindowBytes);
}

namespace {

// LZW strips whose decoded rows a window cannot hold (a row of many
// samples, a tall strip) are decoded a row at a time with the stream's
// bounded history, each row handed over as the windows would: rows up to
// where the data ended or went wrong, zeros after. For reads that keep going
// after damage; a reader that must see a strip whole first keeps the
// windows.
int32_t DecodesLzwByRows(const ChunkPlan &plan, int64_t windowBytes, int32_t stopOnDamage) {
  return !stopOnDamage && plan.compression == kCompressionLzw && !plan.tiled &&
         plan.planes == 1 && !plan.ycbcrH && !plan.planeBits &&
         (int64_t)plan.chunkRows * plan.chunkRowBytes > windowBytes;
}

int32_t DecodeLzwStripsByRows(ChunkRead &read, LzwStreamDecoder &decoder, uint8_t *work,
                              uint8_t *scratch, const ChunkRowSink &sink) {
  const ChunkPlan &plan = *read.plan;
  const TiffDirRecord &dir = TiffDirInfo;
  int32_t rowBytes = plan.chunkRowBytes;
  for (int32_t d = 0; d < plan.down; ++d) {
    int32_t first = d * plan.chunkRows;
    int32_t rows = plan.height - first < plan.chunkRows ? plan.height - first : plan.chunkRows;
    ChunkSlot slot;
    slot.index = (uint32_t)d;
    FindChunkBytes(read, slot, 0);
    int32_t placed = slot.present && SeekFile(read.file, (int32_t)slot.start, FILE_BEGIN) == slot.start;
    decoder.Begin(read.file, placed ? slot.count : 0, (int64_t)rows * rowBytes, plan.reverseBits);
    for (int32_t r = 0; r < rows; ++r) {
      // The history keeps the differences: later codes copy from them.
      memcpy(work, decoder.NextRow(), (size_t)rowBytes);
      if (plan.predictor) {
        UndoChunkPredictor(plan.predictor, work, 1, rowBytes, plan.width, plan.chunkSamples,
                           dir.bitsPerSample, MotorolaOrder, scratch);
      }
      if (read.rangePass) {
        read.family->TakeRange(work);
        continue;
      }
      const uint8_t *row = read.family ? read.family->Convert(work) : work;
      if (!sink.put(sink.context, first + r, row)) return 0;
    }
    read.damaged |= !placed || slot.damaged || decoder.damaged();
  }
  return 1;
}

int32_t ReadLzwStripsByRows(ChunkRead &read, const ChunkRowSink &sink) {
  const ChunkPlan &plan = *read.plan;
  LzwStreamDecoder decoder;
  HeapBuffer rows;
  int32_t rowBytes = plan.chunkRowBytes;
  if (rowBytes > INT32_MAX / 2 || !rows.Take((uint32_t)rowBytes * 2) ||
      !decoder.Prepare(rowBytes)) {
    return Refuse(kErrorMemory, kLastErrorMemory);
  }
  uint8_t *work = rows.address();
  uint8_t *scratch = work + rowBytes;
  FamilyRows family;
  if (ExtendedRead && SampleFamilyOf(TiffDirInfo) != kFamilyNone) {
    if (!family.Pick(read.file, read.base, plan.width)) return 0;
    read.family = &family;
  }
  if (read.family && family.NeedsRangePass()) {
    read.rangePass = 1;
    if (!DecodeLzwStripsByRows(read, decoder, work, scratch, sink)) return 0;
    read.rangePass = 0;
    read.damaged = 0;
  }
  if (!DecodeLzwStripsByRows(read, decoder, work, scratch, sink)) return 0;
  if (read.damaged) return Refuse(kErrorRead, kLastErrorFormat);
  return 1;
}

}  // namespace

int32_t ReadChunkedImageWithin(FileHandle file, int32_t useBase, uint32_t base, uint32_t dataEnd,
                               const ChunkRowSink &sink, int32_t stopOnDamage,
                               int64_t windowBytes) {
  const TiffDirRecord &dir = TiffDirInfo;
  ChunkPlan plan = ChunkPlan();
  if (!PlanLayout(dir, plan)) return 0;
  CodecStateScope codecState(*plan.codec);
  CodecImageSetUp setUp = {file, useBase ? base : 0, 0, 0};
  if (!codecState.Make(setUp)) return 0;
  // A codec whose own headers say how its data units are sampled (old-style
  // JPEG's frame) overrides the tag.
  if (plan.colour && setUp.samplingH) plan.ycbcrH = setUp.samplingH, plan.ycbcrV = setUp.samplingV;
  if (!PlanChunks(dir, plan)) return 0;

  ChunkRead read;
  if (!OpenChunkRead(file, useBase, base, dataEnd, plan, read)) return 0;
  if (DecodesLzwByRows(plan, windowBytes, stopOnDamage)) return ReadLzwStripsByRows(read, sink);
  // Planes interleaved bit by bit share the bytes of the band they go to.
  int32_t parallel = WorkerCount() > 1 && !plan.planeBits &&
                     CodecDecodesInParallel(*plan.codec, plan.predictor, plan.planes);
  WindowShape shape;
  shape.windowBytes = windowBytes;
  if (!ShapeWindow(plan, parallel, shape)) return 0;
  HeapArray<ChunkSlot> slots;
  GlobalBlock band;
  if (!slots.Take(shape.slots)) return Refuse(kErrorMemory, kLastErrorMemory);
  if (!TakeWorkBlocks(shape, slots.address(), band)) return 0;
  int32_t releases = plan.codec->state && plan.codec->state->releaseWorker;
  read.keepDecoders = parallel && releases;
  CodecChunkShape chunkShape = {plan.chunkWidth, plan.chunkRows, plan.chunkRowBytes,
                                plan.chunkSamples, read.keepDecoders};
  if (!codecState.Start(chunkShape)) return 0;
  read.codecState = codecState.state();

  FamilyRows family;
  if (ExtendedRead && SampleFamilyOf(dir) != kFamilyNone) {
    if (!family.Pick(file, read.base, plan.width)) return 0;
    read.family = &family;
  }
  WindowJob job = {&read, slots.address(), shape.direct};
  if (read.family && family.NeedsRangePass()) {
    // The range of the samples first: the image is decoded twice, a window
    // at a time each, rather than held whole. Damage is the second pass's
    // to report.
    read.rangePass = 1;
    if (!DecodeWindows(read, shape, job, band, parallel, sink, 0)) return 0;
    read.rangePass = 0;
    read.damaged = 0;
    read.bandDamaged = 0;
  }
  if (!DecodeWindows(read, shape, job, band, parallel, sink, stopOnDamage)) return 0;
  if (read.damaged) return Refuse(kErrorRead, kLastErrorFormat);
  return 1;
}

int32_t VisitStripBytes(FileHandle file, int32_t useBase, uint32_t base, uint32_t dataEnd,
                        int32_t (*visit)(void *context, const StripBytes &strip), void *context) {
  ChunkPlan plan;
  ChunkRead read;
  if (!OpenPlannedRead(file, useBase, base, dataEnd, plan, read)) return 0;
  if (plan.tiled || plan.planes > 1) return Refuse(kErrorImageType, kLastErrorFormat);
  for (int32_t d = 0; d < plan.down; ++d) {
    ChunkSlot slot;
    slot.index = (uint32_t)d;
    int32_t first = d * plan.chunkRows;
    int32_t rows = plan.height - first < plan.chunkRows ? plan.height - first : plan.chunkRows;
    int32_t bytes;
    if (!ChunkDataBytes(plan, rows, &bytes)) return Refuse(kErrorMemory, kLastErrorMemory);
    FindChunkBytes(read, slot, bytes);
    StripBytes strip = {first, rows, slot.present, slot.start, slot.count, slot.damaged};
    if (!visit(context, strip)) return 0;
  }
  return 1;
}

int32_t ChunkRowsConvertInPlace(const TiffDirRecord &dir) {
  // The rows become the host's as ChunkRowToHost's last case makes them
  // (ConvertChunkyRow where they lie); every other case takes the windows.
  if (!UsesChunkReader(dir) || dir.fillOrder == 2 ||
      (dir.planarConfig == 2 && dir.samplesPerPixel > 1) || dir.sampleFormat > 1 ||
      dir.photometric == kPhotoYCbCr || IsLogLuvPicture(dir) || dir.samplesPerPixel == 2 ||
      (dir.photometric == kPhotoSeparated && dir.samplesPerPixel == 4)) {
    return 0;
  }
  // A sample family's rows are made by its converter, even where they are
  // as long as the host's (8-bit Lab).
  if (ExtendedRead && SampleFamilyOf(dir) != kFamilyNone) return 0;
  // The file's rows must be the host's rows, converted where they lie.
  int32_t fileRow = DecodedRowBytes(dir.width, dir.bitsPerSample * dir.samplesPerPixel);
  return fileRow > 0 && fileRow == DecodedRowBytes(dir.width, HostBitsPerPixel(dir));
}

int32_t StripRowsConvertInPlace(const TiffDirRecord &dir) {
  return dir.tileWidth <= 0 && !TiffStripArrays.tiled && ChunkRowsConvertInPlace(dir);
}

int32_t BandRowsUntil(const ChunkPlan &plan, int32_t d, int32_t untilRow) {
  int64_t first = (int64_t)d * plan.chunkRows;
  int64_t end = first + plan.chunkRows < plan.height ? first + plan.chunkRows : plan.height;
  if (end > untilRow) end = untilRow;
  return end > first ? (int32_t)(end - first) : 0;
}

int32_t StepProgress(int32_t first, int32_t end) {
  const ReadRules &rules = RulesFor(kRulesChunks, kTargetDib);
  int32_t every = rules.progressEvery;
  if (!ProgressOn || !every) return end;
  for (int32_t row = (first + every - 1) / every * every; row < end; row += every) {
    if (!ProgressStep(row)) return row;
  }
  return end;
}

void ChunkRowToHost(const uint8_t *row, uint8_t *host, int32_t width) {
  const TiffDirRecord &dir = TiffDirInfo;
  if (ExtendedRead && SampleFamilyOf(dir) != kFamilyNone) {
    // The family's converter made the host's row.
    memcpy(host, row, (size_t)DecodedRowBytes(width, HostBitsPerPixel(dir)));
    return;
  }
  if (dir.photometric == kPhotoYCbCr) {
    memcpy(host, row, (size_t)width * 3);
    return;
  }
  if (IsLogLuvPicture(dir)) {
    // The decoder gave grey bytes, or R, G, B.
    int32_t colour = dir.photometric == kPhotoLogLuv;
    memcpy(host, row, (size_t)width * (colour ? 3 : 1));
    if (colour) SwapRgb24(host, width);
    return;
  }
  if (dir.photometric == kPhotoSeparated && dir.samplesPerPixel == 4) {
    // Inks to light: each colour is what its ink and the black leave.
    for (int32_t i = 0; i < width; ++i, row += 4, host += 3) {
      int32_t white = 255 - row[3];
      host[0] = (uint8_t)((255 - row[2]) * white / 255);
      host[1] = (uint8_t)((255 - row[1]) * white / 255);
      host[2] = (uint8_t)((255 - row[0]) * white / 255);
    }
    return;
  }
  int32_t rowBytes = DecodedRowBytes(width, HostBitsPerPixel(dir));
  if (dir.samplesPerPixel == 2) {
    // Grey with an extra sample: the grey samples alone.
    int32_t sampleBytes = dir.bitsPerSample / 8;
    for (int32_t i = 0; i < width; ++i) {
      memcpy(host + (int64_t)i * sampleBytes, row + (int64_t)i * 2 * sampleBytes,
             (size_t)sampleBytes);
    }
    if (dir.photometric == kPhotoWhiteIsZero) InvertBytes(host, rowBytes);
    if (sampleBytes == 2 && !MotorolaOrder) SwapSampleBytes16(host, width);
    return;
  }
  memcpy(host, row, (size_t)rowBytes);
  ConvertChunkyRow(host, rowBytes, width);
}
