// The chunk reader. Chunks are decoded a window at a time: as many bands --
// the chunks that share a row of chunks, in every plane -- as the window's
// bytes hold, or the chunks of one band that fit, each placed into its
// band's image rows; a band whose last chunk is done goes to the sink. A
// strip image of one plane needs no band: its chunk's rows are the image's
// rows. What a window costs is what its chunks' rows inside the image, their
// stored bytes and their records take, so a directory that claims more than
// the file holds or the image shows costs no more than the file and image.
#include "reader/chunk_reader.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "interface/memory.h"
#include "interface/row_swaps.h"
#include "interface/workers.h"
#include "reader/chunk_codecs.h"
#include "reader/chunks/chunk_index.h"
#include "reader/chunks/read_rules.h"
#include "reader/chunks/strip_lookup.h"
#include "reader/codecs/codec_table.h"
#include "reader/codecs/jpeg_chunks.h"
#include "reader/codecs/lzw_rows.h"
#include "reader/codecs/ojpeg_chunks.h"
#include "reader/directory.h"
#include "reader/layouts/conversions.h"
#include "reader/layouts/picture.h"
#include "reader/layouts/sample_families.h"

namespace {

const int16_t kPhotoWhiteIsZero = 0;
const int16_t kPhotoBlackIsZero = 1;
const int16_t kPhotoRgb = 2;
const int16_t kPhotoPalette = 3;
const int16_t kPhotoSeparated = 5;
const int16_t kPhotoYCbCr = 6;

// Everything the read derives from the directory, checked once.
struct ChunkPlan {
  int32_t width;
  int32_t height;
  int32_t chunkWidth;
  int32_t chunkRows;       // rows of a chunk (the last strip may hold fewer)
  int32_t tiled;
  int32_t across;          // chunks in a row of chunks
  int32_t down;            // rows of chunks
  int32_t planes;          // 1 for chunky data
  int32_t chunkSamples;    // samples of one pixel within a chunk
  int32_t sampleBytes;     // bytes of a sample, for planes of whole-byte samples
  int32_t planeBits;       // bits of a sample, for planes of other depths (0 otherwise)
  int32_t chunkPixelBits;  // decoded bits of a pixel within a chunk
  int32_t chunkRowBytes;   // decoded bytes of one chunk row as the file codes it
  int32_t outRowBytes;     // bytes of one chunk row after YCbCr became B, G, R
  int32_t pixelBits;       // bits of one pixel of an image row as handed over
  int32_t imageRowBytes;
  int32_t ycbcrH;          // subsampling; 0 when the data is not YCbCr
  int32_t ycbcrV;
  const YCbCrConversion *colour;  // how YCbCr becomes B, G, R
  int32_t predictor;       // 0, or the predictor to undo (2 or 3)
  int32_t reverseBits;
  int16_t compression;
  const ChunkCodec *codec;  // the table's row of the compression
  uint32_t chunkCount;
};

// The decoded size of a chunk of rows rows: whole rows, or whole data units
// of subsampled YCbCr.
int32_t ChunkDataBytes(const ChunkPlan &plan, int32_t rows, int32_t *bytes) {
  if (!plan.ycbcrH) return CheckedMul32(plan.chunkRowBytes, rows, bytes);
  int64_t unitsAcross = (plan.chunkWidth + plan.ycbcrH - 1) / plan.ycbcrH;
  int64_t unitsDown = (rows + plan.ycbcrV - 1) / plan.ycbcrV;
  return CheckedMul32(unitsAcross * unitsDown, plan.ycbcrH * plan.ycbcrV + 2, bytes);
}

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

// ---------------------------------------------------------------- one chunk

struct ChunkRead {
  FileHandle file;
  uint32_t base;
  int64_t dataEnd;     // end of the image's data: the embedded TIFF's end or the file's
  int64_t fileSize;
  const ChunkPlan *plan;
  // Without byte counts a compressed chunk ends where the next one starts.
  ChunkIndex index;
  int32_t hasCounts;
  GlobalBlock raw;       // the stored bytes of a window's chunks, one after another
  int64_t rawSize = 0;
  void *codecState = nullptr;  // the codec's state for the image, if it keeps one
  int32_t keepDecoders = 0;    // workers keep their library decoders until the window ends
  int32_t bandDamaged = 0;  // some chunk of the band not yet handed over was damaged
  int32_t damaged;     // some chunk was missing, short or damaged
  FamilyRows *family = nullptr;  // a sample family's converter: rows go through it
  int32_t rangePass = 0;         // the rows go to its range pass instead of the sink
};

// One chunk of the window being read: where its bytes are stored, its
// decoded rows, and where they go.
struct ChunkSlot {
  uint8_t *raw = nullptr;  // the chunk's bytes as stored, in the window's raw block
  GlobalBlock decoded;  // the chunk's decoded bytes
  GlobalBlock colour;   // YCbCr: the chunk as B, G, R rows; the floating-point
                        // predictor: one row's bytes
  uint32_t index = 0;
  int32_t rows = 0;     // rows decoded: those of the chunk inside the image
  int32_t bandRows = 0; // rows of its band inside the image (the same count)
  int32_t bandIndex = 0;
  int32_t column = 0;
  int32_t plane = 0;
  uint8_t *band = nullptr;  // its band's first row, when chunks are placed into bands
  int32_t present = 0;  // the chunk has a position inside the data
  int64_t start = 0;    // where its bytes begin in the file
  int32_t count = 0;    // how many of them are loaded
  int32_t stored = 0;   // bytes loaded; -1 when the chunk is missing
  int32_t damaged = 0;
  const uint8_t *result = nullptr;  // the decoded rows, after the colour step
};

// Where the slot's chunk lies and how many of its bytes are loaded: the
// count the file gives, the decoded size for uncompressed chunks without
// one, and for compressed chunks without one the bytes up to the next chunk.
// The chunk is missing without a position, or with one outside the data.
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

// The slot's stored bytes into to (its raw bytes, or for uncompressed data
// its decoded block); their count, or -1 when the chunk is missing.
int32_t LoadChunkBytes(const ChunkRead &read, ChunkSlot &slot, uint8_t *to) {
  if (!slot.present) return -1;
  int32_t got = 0;
  if (SeekFile(read.file, (int32_t)slot.start, FILE_BEGIN) != slot.start) return -1;
  ReadChunked(read.file, to, slot.count, &got);
  if (got < slot.count) slot.damaged = 1;
  return got;
}

// The pixels of a chunk's rows that lie inside the image: a tile may reach
// far past the image's right edge, and its columns there are never looked
// at.
int32_t ShownPixels(const ChunkPlan &plan, int32_t column) {
  int64_t left = (int64_t)plan.width - (int64_t)column * plan.chunkWidth;
  return left < plan.chunkWidth ? (int32_t)left : plan.chunkWidth;
}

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

// The sizes a window is made of. A chunk is decoded only as far as its rows
// inside the image, so a tile that reaches far below the image costs the
// rows the image shows, not its whole length.
struct WindowShape {
  int32_t direct;        // the chunks' rows are the image's rows: no band blocks
  int32_t bandChunks;    // chunks of one band, in every plane
  int32_t maxRows;       // rows of a chunk inside the image, at most
  int32_t decodedBytes;  // a slot's decoded block
  int32_t colourBytes;   // and its colour block, for YCbCr and the floating-point predictor
  int64_t slotBytes;     // what a slot costs before its chunk's stored bytes
  int32_t bandBytes;     // the image rows of one band, when chunks are placed into bands
  int32_t bands;         // band blocks: the most bands a window holds
  int32_t slots;         // the most chunks a window holds
  int64_t windowBytes;   // what a window may cost (at least one chunk)
};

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

// Puts chunk k, counted in the file's order of bands, planes and columns,
// into slot, for the window's band block bandInWindow.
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

// The window's stored bytes in the file's order: compressed chunks one
// after another into the read's raw block, uncompressed ones straight into
// their decoded blocks. 0 when memory fails.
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

// The codec's state for one image, closed on every exit of the read.
class CodecStateScope {
 public:
  explicit CodecStateScope(const ChunkCodec &codec) : entries_(codec.state) {}
  ~CodecStateScope() {
    if (state_) entries_->close(state_);
  }
  CodecStateScope(const CodecStateScope &) = delete;
  CodecStateScope &operator=(const CodecStateScope &) = delete;
  int32_t Make(CodecImageSetUp &setUp) {
    if (!entries_) return 1;
    state_ = entries_->make(setUp);
    return state_ != nullptr;
  }
  int32_t Start(const CodecChunkShape &shape) { return !entries_ || entries_->start(state_, shape); }
  void *state() const { return state_; }

 private:
  const CodecStateEntries *entries_;
  void *state_ = nullptr;
};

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

// The file, the data's bounds and the chunk index of one read; 0 (ErrorCode
// 3) when the index cannot be had. Without byte counts, compressed chunks
// end where the next one in the file begins, so the index sorts the
// positions.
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

}  // namespace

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
  ChunkPlan plan = ChunkPlan();
  if (!PlanLayout(TiffDirInfo, plan) || !PlanChunks(TiffDirInfo, plan)) return 0;
  if (plan.tiled || plan.planes > 1) return Refuse(kErrorImageType, kLastErrorFormat);
  ChunkRead read;
  if (!OpenChunkRead(file, useBase, base, dataEnd, plan, read)) return 0;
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

// ---------------------------------------------------------------- LZW rows

namespace {
int32_t lzwRowsOn = 1;
}  // namespace

void UseLzwRows(int32_t on) { lzwRowsOn = on; }

namespace {
// Chunks of one plane whose file rows become the host's rows where they lie.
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

// Strips of one plane whose file rows become the host's rows where they lie.
int32_t StripRowsConvertInPlace(const TiffDirRecord &dir) {
  return dir.tileWidth <= 0 && !TiffStripArrays.tiled && ChunkRowsConvertInPlace(dir);
}
}  // namespace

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

int32_t BandRowsUntil(const ChunkPlan &plan, int32_t d, int32_t untilRow) {
  int64_t first = (int64_t)d * plan.chunkRows;
  int64_t end = first + plan.chunkRows < plan.height ? first + plan.chunkRows : plan.height;
  if (end > untilRow) end = untilRow;
  return end > first ? (int32_t)(end - first) : 0;
}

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

// Progress before every 8th row of [first, end), as the windows' sink gives
// it; the row it stopped at, or end.
int32_t StepProgress(int32_t first, int32_t end) {
  const ReadRules &rules = RulesFor(kRulesChunks, kTargetDib);
  int32_t every = rules.progressEvery;
  if (!ProgressOn || !every) return end;
  for (int32_t row = (first + every - 1) / every * every; row < end; row += every) {
    if (!ProgressStep(row)) return row;
  }
  return end;
}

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
  const TiffDirRecord &dir = TiffDirInfo;
  ChunkPlan plan = ChunkPlan();
  if (!PlanLayout(dir, plan) || !PlanChunks(dir, plan)) return 0;
  ChunkRead read;
  if (!OpenChunkRead(file, useBase, base, dataEnd, plan, read)) return 0;
  if (plan.planes > 1) return ReadLzwPlanes(read, top, stride);
  if (!plan.tiled && (plan.down == 1 || WorkerCount() <= 1)) {
    return ReadLzwStripsInOrder(read, top, stride);
  }
  return ReadLzwBands(read, top, stride);
}

// ---------------------------------------------------------------- Deflate rows

namespace {
int32_t deflateRowsOn = 1;
// The pad bytes of a DIB's rows are kept aside while the strip's decoded
// bytes lie over them; beyond this many the windows read the image.
const int64_t kMaxKeptPadBytes = 256 * 1024;
}  // namespace

void UseDeflateRows(int32_t on) { deflateRowsOn = on; }

int32_t ReadsDeflateIntoRows(const TiffDirRecord &dir, int64_t stride) {
  if (!deflateRowsOn ||
      (dir.compression != kCompressionDeflate && dir.compression != kCompressionAdobeDeflate) ||
      dir.predictor == 3 || !StripRowsConvertInPlace(dir) || StripRows() < (uint32_t)dir.height) {
    return 0;
  }
  // The strip is decoded over the DIB's rows in the file's order, before any
  // row is in its place: a host that may stop the read part way gets the
  // windows, which leave the rows from the stop on untouched.
  if (ProgressOn && WaitingCallback) return 0;
  int32_t rowBytes = DecodedRowBytes(dir.width, HostBitsPerPixel(dir));
  return stride >= rowBytes && (stride - rowBytes) * dir.height <= kMaxKeptPadBytes;
}

namespace {

// Where the strip's stored bytes are read from: a view of the file where the
// system maps it (no copy, and nothing of the strip's size on the heap), the
// bytes loaded into a block of the heap otherwise. The file's position is
// left after them, as a load leaves it. Returns their count, -1 when the
// strip is missing, -2 when the block cannot be had.
int32_t ViewStripBytes(const ChunkRead &read, ChunkSlot &slot, FileView &view, HeapBuffer &raw,
                       const uint8_t **bytes) {
  *bytes = nullptr;
  if (!slot.present) return -1;
  *bytes = view.Map(read.file, slot.start, slot.count);
  if (*bytes) {
    if (SeekFile(read.file, (int32_t)(slot.start + slot.count), FILE_BEGIN) < 0) return -1;
    return slot.count;
  }
  if (!raw.Take((uint32_t)slot.count)) return -2;
  *bytes = raw.address();
  return LoadChunkBytes(read, slot, raw.address());
}

// The strip decoded at bottom as one run of rows rowBytes apart; the bytes
// past what the data gave are zeros. 1 when the data was whole.
int32_t DecodeStripRun(const ChunkPlan &plan, const uint8_t *in, int32_t stored, uint8_t *bottom,
                       int32_t bytes) {
  int32_t damaged = 1;
  int32_t given = 0;
  if (stored >= 0) {
    ChunkDecodeCall call;
    call.in = const_cast<uint8_t *>(in);
    call.inBytes = stored;
    call.out = bottom;
    call.outBytes = bytes;
    call.width = plan.chunkWidth;
    call.rows = plan.height;
    call.codedRows = plan.height;
    call.rowBytes = plan.chunkRowBytes;
    call.samples = plan.chunkSamples;
    call.compression = plan.compression;
    call.worker = 0;
    call.moreChunks = 0;
    call.state = nullptr;
    damaged = 0;
    given = plan.codec->decode(call, &damaged);
    if (given < 0) given = 0;
  }
  if (given < bytes) memset(bottom + given, 0, (size_t)(bytes - given));
  return !damaged;
}

// The run of rows spread to the stride, the last first so that none is
// overwritten before it has moved, and the pad bytes (kept in pads) back as
// they were.
void SpreadRows(uint8_t *bottom, int32_t rows, int32_t rowBytes, int64_t stride,
                const uint8_t *pads) {
  int32_t pad = (int32_t)(stride - rowBytes);
  if (pad <= 0) return;
  for (int32_t r = rows - 1; r > 0; --r) {
    memmove(bottom + (int64_t)r * stride, bottom + (int64_t)r * rowBytes, (size_t)rowBytes);
  }
  for (int32_t r = 0; r < rows; ++r) {
    memcpy(bottom + (int64_t)r * stride + rowBytes, pads + (int64_t)r * pad, (size_t)pad);
  }
}

// 8-bit rows whose host form is made while they move, in one pass: grey
// rows other than WhiteIsZero (which are inverted) and palette rows as they
// are, RGB rows as B, G, R, the predictor undone on the way.
int32_t MovesRowsToHost(const TiffDirRecord &dir, int32_t rowBytes) {
  // A row is held aside while its place is taken: rows of a size that fits
  // the caches, so that holding one costs little.
  if (dir.bitsPerSample != 8 || rowBytes > 256 * 1024) return 0;
  return (dir.samplesPerPixel == 1 && (dir.photometric == kPhotoBlackIsZero ||
                                       dir.photometric == kPhotoPalette)) ||
         (dir.samplesPerPixel == 3 && dir.photometric == kPhotoRgb);
}

// Image row r lies where the DIB's row rows - 1 - r belongs: each pair
// changes places. Rows past what the data gave are zeros, which undoing
// differences keeps.
//
// For the rows MovesRowsToHost takes, one of each pair is held aside and
// each is made the host's row as it moves to the other's place; every other
// row is converted where it lies (differences undone, samples in the host's
// order) and then the pair is exchanged.
int32_t RowsToHostOrder(const ChunkPlan &plan, uint8_t *bottom, int32_t rows, int32_t rowBytes,
                        int64_t stride) {
  const TiffDirRecord &dir = TiffDirInfo;
  if (MovesRowsToHost(dir, rowBytes)) {
    HeapBuffer held;
    if (!held.Take((uint32_t)rowBytes)) return Refuse(kErrorMemory, kLastErrorMemory);
    int32_t reverse = dir.samplesPerPixel == 3;
    auto move = [&](uint8_t *to, const uint8_t *from) {
      if (plan.predictor) {
        UndoHorizontalPredictorInto(to, from, plan.width, dir.samplesPerPixel, reverse);
      } else if (reverse) {
        SwapRgb24Into(to, from, plan.width);
      } else {
        memcpy(to, from, (size_t)rowBytes);
      }
    };
    for (int32_t r = 0, s = rows - 1; r <= s; ++r, --s) {
      uint8_t *a = bottom + (int64_t)r * stride;
      uint8_t *b = bottom + (int64_t)s * stride;
      memcpy(held.address(), a, (size_t)rowBytes);
      if (a != b) move(a, b);
      move(b, held.address());
    }
    return 1;
  }
  auto convert = [&](uint8_t *row) {
    if (plan.predictor) {
      UndoHorizontalPredictor(row, plan.chunkWidth, plan.chunkSamples, dir.bitsPerSample,
                              MotorolaOrder);
    }
    ConvertChunkyRow(row, rowBytes, plan.width);
  };
  for (int32_t r = 0, s = rows - 1; r <= s; ++r, --s) {
    uint8_t *a = bottom + (int64_t)r * stride;
    uint8_t *b = bottom + (int64_t)s * stride;
    convert(a);
    if (a == b) break;
    convert(b);
    for (int32_t at = 0; at < rowBytes;) {
      uint8_t piece[4096];
      size_t n = rowBytes - at < (int32_t)sizeof piece ? (size_t)(rowBytes - at) : sizeof piece;
      memcpy(piece, a + at, n);
      memcpy(a + at, b + at, n);
      memcpy(b + at, piece, n);
      at += (int32_t)n;
    }
  }
  return 1;
}

}  // namespace

int32_t ReadDeflateStripInto(FileHandle file, int32_t useBase, uint32_t base, uint32_t dataEnd,
                             uint8_t *top, int64_t stride) {
  const TiffDirRecord &dir = TiffDirInfo;
  ChunkPlan plan = ChunkPlan();
  if (!PlanLayout(dir, plan) || !PlanChunks(dir, plan)) return 0;
  ChunkRead read;
  if (!OpenChunkRead(file, useBase, base, dataEnd, plan, read)) return 0;
  int32_t rows = plan.height;
  int32_t rowBytes = plan.imageRowBytes;
  int32_t bytes;
  if (!ChunkDataBytes(plan, rows, &bytes) || bytes != (int64_t)rows * rowBytes) {
    return Refuse(kErrorMemory, kLastErrorMemory);
  }
  // The DIB's lowest row (the image's last) starts its memory: the strip is
  // decoded there as one run of rows rowBytes apart.
  uint8_t *bottom = top - (int64_t)(rows - 1) * stride;
  int32_t pad = (int32_t)(stride - rowBytes);
  ChunkSlot slot;
  slot.index = 0;
  FindChunkBytes(read, slot, bytes);
  HeapBuffer pads;
  if (pad > 0 && !pads.Take((uint32_t)((int64_t)pad * rows))) {
    return Refuse(kErrorMemory, kLastErrorMemory);
  }
  FileView view;
  HeapBuffer raw;
  const uint8_t *in;
  int32_t stored = ViewStripBytes(read, slot, view, raw, &in);
  if (stored == -2) return Refuse(kErrorMemory, kLastErrorMemory);
  for (int32_t r = 0; pad > 0 && r < rows; ++r) {
    memcpy(pads.address() + (int64_t)r * pad, bottom + (int64_t)r * stride + rowBytes, (size_t)pad);
  }
  int32_t whole = DecodeStripRun(plan, in, stored, bottom, bytes);
  view.Release();
  raw.Release();
  SpreadRows(bottom, rows, rowBytes, stride, pads.address());
  if (!RowsToHostOrder(plan, bottom, rows, rowBytes, stride)) return 0;
  if (slot.damaged || !whole) return Refuse(kErrorRead, kLastErrorFormat);
  return 1;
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

// ---------------------------------------------------------------- JPEG rows

namespace {
int32_t jpegRowsOn = 1;
// The most chunks one window of stored bytes takes on several workers, so
// that the slots' records stay small beside those bytes.
const int32_t kJpegWindowSlots = 1024;

struct JpegRowsJob {
  const ChunkPlan *plan;
  ChunkSlot *slots;
  void *state;
  uint8_t *top;
  int32_t stride;
  int32_t stream;  // several workers: rows stored past the caches
};

// The slot's chunk into the host's rows at its own rows and columns: what
// the data did not give is 0, and the rows become the host's where they lie,
// as the windows' sink makes them. Touches only those rows, the slot and the
// worker's record.
void DecodeJpegSlotInto(void *context, int32_t index, int32_t worker) {
  JpegRowsJob &job = *static_cast<JpegRowsJob *>(context);
  const ChunkPlan &plan = *job.plan;
  ChunkSlot &slot = job.slots[index];
  int32_t shown = ShownPixels(plan, slot.column);
  int32_t samples = plan.chunkSamples;
  uint8_t *first = job.top - (int64_t)slot.bandIndex * plan.chunkRows * job.stride +
                   (int64_t)slot.column * plan.chunkWidth * samples;
  // YCbCr comes from the library as the host's B, G, R.
  JpegLineConversion convert = TiffDirInfo.photometric == kPhotoYCbCr ? nullptr : ConvertChunkyRow;
  int32_t given = 0;
  int32_t ended = 0;
  if (slot.stored >= 0) {
    given = ExpandJpegChunkInto(JpegChunksOfWorker(job.state, worker), slot.raw, slot.stored,
                                first, -job.stride, plan.chunkWidth, shown, slot.rows, samples,
                                convert, job.stream, &ended);
  }
  if (given < slot.rows || ended) slot.damaged = 1;
  int32_t shownBytes = shown * samples;
  for (int32_t r = given; r < slot.rows; ++r) {
    uint8_t *row = first - (int64_t)r * job.stride;
    memset(row, 0, (size_t)shownBytes);
    if (convert) convert(row, shownBytes, shown);
  }
}

void ReleaseJpegThread(void *, int32_t) { JpegExpandRelease(); }

// The library decoder the reading thread keeps from chunk to chunk (a
// library that keeps one per thread, with its release entry) goes on every
// exit of the read.
struct KeptJpegDecoder {
  ~KeptJpegDecoder() { JpegExpandRelease(); }
};

// Fills slots with the chunks of the next window from chunk next on: at
// most most of them, as many as kWorkerWindowBytes of stored bytes take, at
// least one. The count taken.
int32_t FormJpegWindow(const ChunkRead &read, const WindowShape &shape, ChunkSlot *slots,
                       int32_t most, int64_t next, int64_t total) {
  int64_t bytes = 0;
  int32_t used = 0;
  while (next + used < total && used < most) {
    SetUpSlot(read, shape, nullptr, next + used, 0, slots[used]);
    if (used > 0 && bytes + slots[used].count > kWorkerWindowBytes) break;
    bytes += slots[used].count;
    ++used;
  }
  return used;
}
}  // namespace

void UseJpegRows(int32_t on) { jpegRowsOn = on; }

int32_t ReadsJpegIntoRows(const TiffDirRecord &dir, int64_t stride) {
  if (!jpegRowsOn || dir.compression != kCompressionJpeg || !JpegExpandRelease ||
      !UsesChunkReader(dir) || dir.bitsPerSample != 8 ||
      (dir.planarConfig == 2 && dir.samplesPerPixel > 1) ||
      (ExtendedRead && SampleFamilyOf(dir) != kFamilyNone)) {
    return 0;
  }
  // Rows decoded where they lie cannot be taken back: a host that may stop
  // the read part way gets the windows, which leave the rows from the stop
  // on untouched.
  if (ProgressOn && WaitingCallback) return 0;
  // YCbCr comes from the library as the host's B, G, R; grey, palette and
  // RGB rows become the host's where they lie.
  int32_t samples = dir.photometric == kPhotoYCbCr || dir.photometric == kPhotoRgb ? 3
                    : dir.photometric <= 3                                         ? 1
                                                                                   : 0;
  if (samples == 0 || dir.samplesPerPixel != samples) return 0;
  int64_t rowBytes = DecodedRowBytes(dir.width, HostBitsPerPixel(dir));
  return rowBytes > 0 && rowBytes == (int64_t)dir.width * samples && stride >= rowBytes &&
         stride <= INT32_MAX;
}

int32_t ReadJpegChunksInto(FileHandle file, int32_t useBase, uint32_t base, uint32_t dataEnd,
                           uint8_t *top, int64_t stride) {
  const TiffDirRecord &dir = TiffDirInfo;
  ChunkPlan plan = ChunkPlan();
  if (!PlanLayout(dir, plan)) return 0;
  CodecStateScope codecState(*plan.codec);
  CodecImageSetUp setUp = {file, useBase ? base : 0, 0, 0};
  if (!codecState.Make(setUp) || !PlanChunks(dir, plan)) return 0;
  ChunkRead read;
  if (!OpenChunkRead(file, useBase, base, dataEnd, plan, read)) return 0;
  CodecChunkShape chunkShape = {plan.chunkWidth, plan.chunkRows, plan.chunkRowBytes,
                                plan.chunkSamples, 1};
  if (!codecState.Start(chunkShape)) return 0;
  KeptJpegDecoder kept;
  // On one thread each chunk's bytes are loaded as it is decoded; on
  // several, a window's, the workers started once for it.
  int64_t total = (int64_t)plan.down * plan.across;
  int32_t most = WorkerCount() > 1 ? (int32_t)std::min<int64_t>(total, kJpegWindowSlots) : 1;
  HeapArray<ChunkSlot> slots;
  if (!slots.Take(most)) return Refuse(kErrorMemory, kLastErrorMemory);
  WindowShape shape = WindowShape();
  shape.direct = 1;
  shape.bandChunks = plan.across;
  JpegRowsJob job = {&plan, slots.address(), codecState.state(), top, (int32_t)stride, most > 1};
  for (int64_t next = 0; next < total;) {
    int32_t used = FormJpegWindow(read, shape, slots.address(), most, next, total);
    if (!LoadWindow(read, slots.address(), used)) return 0;
    if (used > 1) {
      RunOnWorkers(used, DecodeJpegSlotInto, &job, ReleaseJpegThread);
    } else {
      DecodeJpegSlotInto(&job, 0, 0);
    }
    for (int32_t i = 0; i < used; ++i) read.damaged |= slots.address()[i].damaged;
    next += used;
  }
  if (read.damaged) return Refuse(kErrorRead, kLastErrorFormat);
  return 1;
}

// ---------------------------------------------------------------- uncompressed rows

namespace {
int32_t uncompressedRowsOn = 1;
}  // namespace

void UseUncompressedRows(int32_t on) { uncompressedRowsOn = on; }

int32_t ReadsUncompressedIntoRows(const TiffDirRecord &dir) {
  // A predictor over uncompressed samples is undone by the windows.
  return uncompressedRowsOn && dir.compression == kCompressionNone && dir.predictor <= 1 &&
         ChunkRowsConvertInPlace(dir);
}

namespace {

// The bytes of a chunk's row that lie right of the image (or that the row
// of a tile far wider than the image codes there) are read past: through a
// block of this size, or with a seek when there are more.
const int32_t kSkipBlockBytes = 16 * 1024;

// Count bytes of the file passed over, through the skip block where that
// is cheaper than moving the file's position. What could not be passed over
// is what the chunk did not give.
int32_t SkipStored(FileHandle file, int32_t count, uint8_t *block) {
  if (count <= kSkipBlockBytes) return ReadBytes(file, block, count) == count;
  int32_t here = SeekFile(file, 0, FILE_CURRENT);
  return here >= 0 && here <= INT32_MAX - count && SeekFile(file, here + count, FILE_BEGIN) == here + count;
}

// A row's shown bytes of file data from `from` into their place as the
// host's: R, G, B turned as they move, other layouts converted there.
void PutShownRow(uint8_t *to, const uint8_t *from, int32_t shown, int32_t pixels) {
  const TiffDirRecord &dir = TiffDirInfo;
  if (dir.bitsPerPixel == 24 && dir.photometric == kPhotoRgb) {
    SwapRgb24Into(to, from, pixels);
    return;
  }
  memcpy(to, from, (size_t)shown);
  ConvertChunkyRow(to, shown, pixels);
}

}  // namespace

namespace {

// One band's tiles (or one strip) as the uncompressed reader places them.
struct UncompressedChunk {
  int32_t present;  // the chunk has a position inside the data
  int64_t start;    // where its bytes begin in the file
  int32_t count;    // how many of them belong to its rows
  int32_t damaged;  // missing, short or cut
  int64_t at;      // where its rows start in a DIB row
  int32_t shown;   // bytes of a row inside the image
  int32_t pixels;  // pixels of a row inside the image
};

// A row of a chunk whose data gave have of its shown bytes (from `from`)
// into its place as the host's: what the data did not give is 0 bytes made
// the host's, as the windows give it.
void PutChunkRow(uint8_t *to, const uint8_t *from, int32_t have, const UncompressedChunk &c) {
  if (have >= c.shown) {
    PutShownRow(to, from, c.shown, c.pixels);
    return;
  }
  if (have > 0) memcpy(to, from, (size_t)have);
  memset(to + (have > 0 ? have : 0), 0, (size_t)(c.shown - (have > 0 ? have : 0)));
  ConvertChunkyRow(to, c.shown, c.pixels);
}

// Rows [first, first + rows) of the band from the file, chunk by chunk:
// each row from the read-ahead block into its place, the bytes right of the
// image passed over.
void PlaceBandFromFile(const ChunkRead &read, UncompressedChunk *chunks, int32_t count,
                       int32_t first, int32_t rows, uint8_t *top, int64_t stride, uint8_t *skip) {
  const ChunkPlan &plan = *read.plan;
  FileHandle file = read.file;
  for (int32_t a = 0; a < count; ++a) {
    UncompressedChunk &c = chunks[a];
    // Bytes of the chunk still to come from the file.
    int32_t left = c.present && SeekFile(file, (int32_t)c.start, FILE_BEGIN) == c.start ? c.count : 0;
    for (int32_t r = 0; r < rows; ++r) {
      uint8_t *to = top - (int64_t)(first + r) * stride + c.at;
      int32_t want = left < plan.chunkRowBytes ? left : plan.chunkRowBytes;
      uint8_t *from = nullptr;
      int32_t got = want > 0 ? TakeBytes(file, want, &from) : 0;
      if (got >= 0) {
        if (got < want) c.damaged = 1;
        left = got < want ? 0 : left - got;
        PutChunkRow(to, from, got < c.shown ? got : c.shown, c);
        continue;
      }
      // A row longer than the block: read into its place, the bytes right
      // of the image passed over.
      int32_t take = left < c.shown ? left : c.shown;
      got = take > 0 ? ReadBytes(file, to, take) : 0;
      if (got < 0) got = 0;
      left = got < take ? 0 : left - got;
      if (got < take) c.damaged = 1;
      int32_t past = plan.chunkRowBytes - c.shown;
      if (past > left) past = left;
      if (past > 0 && !SkipStored(file, past, skip)) {
        c.damaged = 1;
        left = 0;
      } else {
        left -= past;
      }
      PutChunkRow(to, to, got, c);
    }
  }
}

}  // namespace

int32_t ReadUncompressedChunksInto(FileHandle file, int32_t useBase, uint32_t base,
                                   uint32_t dataEnd, uint8_t *top, int64_t stride) {
  const TiffDirRecord &dir = TiffDirInfo;
  ChunkPlan plan = ChunkPlan();
  if (!PlanLayout(dir, plan) || !PlanChunks(dir, plan)) return 0;
  ChunkRead read;
  if (!OpenChunkRead(file, useBase, base, dataEnd, plan, read)) return 0;
  HeapArray<UncompressedChunk> chunks;
  HeapBuffer skip;
  if (!chunks.Take(plan.across)) return Refuse(kErrorMemory, kLastErrorMemory);
  // Rows longer than the read-ahead block pass over the columns right of
  // the image through this.
  if ((int64_t)plan.across * plan.chunkRowBytes > plan.imageRowBytes &&
      plan.chunkRowBytes > kSkipBlockBytes && !skip.Take(kSkipBlockBytes)) {
    return Refuse(kErrorMemory, kLastErrorMemory);
  }
  for (int32_t d = 0; d < plan.down; ++d) {
    int32_t first = d * plan.chunkRows;
    int32_t end = plan.height - first < plan.chunkRows ? plan.height : first + plan.chunkRows;
    // Progress for the band's rows before any of them is written, as the
    // windows' sink gives it: a stop leaves that row and the later ones as
    // they were.
    int32_t until = StepProgress(first, end);
    int32_t decodedBytes;
    ChunkDataBytes(plan, end - first, &decodedBytes);
    for (int32_t a = 0; a < plan.across; ++a) {
      UncompressedChunk &c = chunks.address()[a];
      ChunkSlot slot;
      slot.index = (uint32_t)d * (uint32_t)plan.across + (uint32_t)a;
      FindChunkBytes(read, slot, decodedBytes);
      c.present = slot.present;
      c.start = slot.start;
      c.count = slot.count;
      c.damaged = slot.damaged || !slot.present || slot.count < decodedBytes;
      c.at = (int64_t)a * plan.chunkWidth * plan.pixelBits / 8;
      c.shown = plan.imageRowBytes - c.at < plan.chunkRowBytes ? (int32_t)(plan.imageRowBytes - c.at)
                                                               : plan.chunkRowBytes;
      c.pixels = ShownPixels(plan, a);
    }
    PlaceBandFromFile(read, chunks.address(), plan.across, first, until - first, top, stride,
                      skip.address());
    for (int32_t a = 0; a < plan.across; ++a) read.damaged |= chunks.address()[a].damaged;
    if (until < end) {
      ErrorCode = kErrorIllegalFormat;
      return 0;
    }
  }
  if (read.damaged) return Refuse(kErrorRead, kLastErrorFormat);
  return 1;
}
