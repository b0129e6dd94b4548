// The chunk reader. Chunks are decoded a window at a time: as many bands --
// the chunks that share a row of chunks, in every plane -- as the window's
// bytes hold, or the chunks of one band that fit, each placed into its
// band's image rows; a band whose last chunk is done goes to the sink. A
// strip image of one plane needs no band: its chunk's rows are the image's
// rows. What a window costs is what its chunks' rows inside the image, their
// stored bytes and their records take, so a directory that claims more than
// the file holds or the image shows costs no more than the file and image.
#include "reader/chunk_reader.h"

#include <string.h>

#include <algorithm>

#include "interface/memory.h"
#include "interface/workers.h"
#include "reader/chunk_codecs.h"
#include "reader/chunks/chunk_index.h"
#include "reader/codecs/lzw_rows.h"
#include "reader/conversions.h"
#include "reader/directory.h"
#include "reader/jpeg_chunks.h"
#include "reader/layouts.h"
#include "reader/ojpeg_chunks.h"
#include "reader/strip_reader.h"

namespace {

const int16_t kPhotoWhiteIsZero = 0;
const int16_t kPhotoRgb = 2;
const int16_t kPhotoSeparated = 5;
const int16_t kPhotoYCbCr = 6;

int32_t Fail(int32_t code, int32_t category) {
  SetFailure(code, category);
  return 0;
}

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
  int32_t sampleBytes;     // bytes of a sample, for planes (8- or 16-bit samples)
  int32_t chunkPixelBits;  // decoded bits of a pixel within a chunk
  int32_t chunkRowBytes;   // decoded bytes of one chunk row as the file codes it
  int32_t outRowBytes;     // bytes of one chunk row after YCbCr became B, G, R
  int32_t pixelBits;       // bits of one pixel of an image row as handed over
  int32_t imageRowBytes;
  int32_t ycbcrH;          // subsampling; 0 when the data is not YCbCr
  int32_t ycbcrV;
  const YCbCrConversion *colour;  // how YCbCr becomes B, G, R
  int32_t predictor;
  int32_t reverseBits;
  int16_t compression;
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

int32_t IsCcitt(int16_t compression) {
  return compression == kCompressionCcittRle || compression == kCompressionCcittFax3 ||
         compression == kCompressionCcittFax4;
}

int32_t IsSupportedCompression(int16_t compression) {
  switch (compression) {
    case kCompressionNone:
    case kCompressionPackBits:
    case kCompressionLzw:
    case kCompressionDeflate:
    case kCompressionAdobeDeflate:
    case kCompressionZstd:
    case kCompressionLzma:
    case kCompressionWebp:
    case kCompressionThunderScan:
    case kCompressionSgiLog:
    case kCompressionSgiLog24:
      return 1;
    case kCompressionJpeg:
      return JpegBound();
    case kCompressionOldJpeg:
      return JpegBound() && JpegExpandRawOpen != nullptr;
    default:
      return IsCcitt(compression) && CcittBound();
  }
}

// ---------------------------------------------------------------- CCITT chunks

// The library takes at most this many bytes, rows and pixels at once.
const int32_t kCcittLimit = 65535;

// The library's record and blocks for the chunks of one image.
struct CcittChunks {
  CcittParams params;
  GlobalBlock table;
  GlobalBlock work;
};

int32_t SetUpCcitt(const ChunkPlan &plan, int32_t rows, CcittChunks &ccitt) {
  CcittParams &params = ccitt.params;
  memset(&params, 0, sizeof params);
  if (plan.chunkWidth > kCcittLimit || plan.chunkRowBytes > kCcittLimit ||
      plan.chunkSamples * TiffDirInfo.bitsPerSample != 1) {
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
  params.width = (uint16_t)plan.chunkWidth;
  params.rowBytes = (uint16_t)plan.chunkRowBytes;
  params.rowCount = (uint16_t)(rows > kCcittLimit ? 0 : rows);
  CcittEntries.expandBuffer(&params);
  params.work = ccitt.work.Take(params.workSize ? params.workSize : 1, true);
  if (!params.work) return Fail(kErrorMemory, kLastErrorMemory);
  return 1;
}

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

// ThunderScan codes 4-bit grey; SGILog decodes to the host's grey or colour
// bytes, whatever its samples say. Neither takes the predictor.
int32_t PlanRowCoded(const TiffDirRecord &dir, ChunkPlan &plan) {
  if (plan.predictor || plan.planes > 1) return Fail(kErrorImageType, kLastErrorFormat);
  if (dir.compression == kCompressionThunderScan) {
    if (dir.bitsPerSample != 4 || dir.samplesPerPixel != 1) {
      return Fail(kErrorImageType, kLastErrorFormat);
    }
    return 1;
  }
  if (!IsLogLuvPicture(dir)) return Fail(kErrorImageType, kLastErrorFormat);
  plan.pixelBits = HostBitsPerPixel(dir);
  plan.chunkPixelBits = plan.pixelBits;
  return 1;
}

int32_t PlanLayout(const TiffDirRecord &dir, ChunkPlan &plan) {
  plan.compression = dir.compression;
  if (!IsSupportedCompression(dir.compression)) return Fail(kErrorSubformat, kLastErrorFormat);
  int32_t bits = dir.bitsPerSample;
  int32_t samples = dir.samplesPerPixel;
  plan.planes = dir.planarConfig == 2 && samples > 1 ? samples : 1;
  plan.chunkSamples = plan.planes > 1 ? 1 : samples;
  if (plan.planes > 1) {
    // Planes are interleaved a whole sample at a time.
    if (bits != 8 && bits != 16) return Fail(kErrorImageType, kLastErrorFormat);
    plan.sampleBytes = bits / 8;
  }
  plan.predictor = dir.predictor == 2;
  if (dir.predictor > 2) return Fail(kErrorImageType, kLastErrorFormat);
  if (plan.predictor && bits != 8 && bits != 16) return Fail(kErrorImageType, kLastErrorFormat);
  plan.reverseBits = dir.fillOrder == 2;
  plan.pixelBits = bits * samples;
  plan.chunkPixelBits = plan.chunkSamples * bits;
  if (dir.compression == kCompressionThunderScan || dir.compression == kCompressionSgiLog ||
      dir.compression == kCompressionSgiLog24) {
    return PlanRowCoded(dir, plan);
  }
  if (dir.compression == kCompressionJpeg) {
    // The library decodes 8-bit samples, and YCbCr already into B, G, R.
    if (bits != 8 || plan.predictor) return Fail(kErrorImageType, kLastErrorFormat);
    return 1;
  }
  if (dir.compression == kCompressionWebp) {
    // A WebP image is one plane of 8-bit R, G, B or R, G, B, A.
    if (bits != 8 || (samples != 3 && samples != 4) || plan.planes > 1 || plan.predictor ||
        dir.photometric != kPhotoRgb) {
      return Fail(kErrorImageType, kLastErrorFormat);
    }
    return 1;
  }
  if (dir.compression == kCompressionOldJpeg) {
    // Samples as coded: YCbCr is converted here, sampled as the frame says.
    if (bits != 8 || plan.predictor || plan.planes > 1) return Fail(kErrorImageType, kLastErrorFormat);
    if (dir.photometric == kPhotoYCbCr) plan.colour = &ImageYCbCrConversion();
    return 1;
  }
  if (dir.photometric == kPhotoYCbCr) {
    if (plan.planes > 1 || plan.predictor || bits != 8 || samples != 3) {
      return Fail(kErrorImageType, kLastErrorFormat);
    }
    // Without the tag the format's default, 2 x 2, holds.
    plan.ycbcrH = dir.ycbcrSubsamplingH ? dir.ycbcrSubsamplingH : 2;
    plan.ycbcrV = dir.ycbcrSubsamplingV ? dir.ycbcrSubsamplingV : 2;
    int32_t h = plan.ycbcrH, v = plan.ycbcrV;
    if ((h != 1 && h != 2 && h != 4) || (v != 1 && v != 2 && v != 4) || v > h) {
      return Fail(kErrorImageType, kLastErrorFormat);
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
    return Fail(kErrorIllegalFormat, kLastErrorFormat);
  }
  int32_t chunkBits;
  int32_t rowBits;
  if (!CheckedMul32(plan.chunkWidth, plan.chunkPixelBits, &chunkBits) ||
      !CheckedMul32(plan.width, plan.pixelBits, &rowBits)) {
    return Fail(kErrorMemory, kLastErrorMemory);
  }
  // Tiles of sub-byte pixels must start on a byte to be placed.
  if (plan.tiled && (plan.chunkWidth * (int64_t)plan.pixelBits) % 8 != 0) {
    return Fail(kErrorImageType, kLastErrorFormat);
  }
  plan.chunkRowBytes = (int32_t)(((int64_t)chunkBits + 7) / 8);
  if (plan.ycbcrH) {
    plan.pixelBits = 24;
    if (!CheckedMul32(plan.width, 3, &plan.imageRowBytes) ||
        !CheckedMul32(plan.chunkWidth, 3, &plan.outRowBytes)) {
      return Fail(kErrorMemory, kLastErrorMemory);
    }
  } else {
    plan.imageRowBytes = (int32_t)(((int64_t)rowBits + 7) / 8);
    plan.outRowBytes = plan.chunkRowBytes;
  }
  plan.across = (int32_t)(((int64_t)plan.width + plan.chunkWidth - 1) / plan.chunkWidth);
  plan.down = (int32_t)(((int64_t)plan.height + plan.chunkRows - 1) / plan.chunkRows);
  uint64_t count = (uint64_t)plan.across * (uint64_t)plan.down * (uint64_t)plan.planes;
  if (count > UINT32_MAX / 2) return Fail(kErrorMemory, kLastErrorMemory);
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
  CcittChunks ccitt;
  JpegChunks jpeg[kMaxWorkers];  // one per worker that expands JPEG chunks
  const OldJpegImage *oldJpeg;
  OldJpegChunks oldJpegChunks[kMaxWorkers];
  int32_t keepJpegDecoders;      // workers keep theirs until the window ends
  int32_t bandDamaged = 0;  // some chunk of the band not yet handed over was damaged
  int32_t damaged;     // some chunk was missing, short or damaged
};

// One chunk of the window being read: where its bytes are stored, its
// decoded rows, and where they go.
struct ChunkSlot {
  uint8_t *raw = nullptr;  // the chunk's bytes as stored, in the window's raw block
  GlobalBlock decoded;  // the chunk's decoded bytes
  GlobalBlock colour;   // YCbCr: the chunk as B, G, R rows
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

// PackBits from memory: the chunk's bytes unpacked into out.
int32_t UnpackBitsChunk(const uint8_t *in, int32_t inBytes, uint8_t *out, int32_t outBytes,
                        int32_t *damaged) {
  int32_t i = 0, o = 0;
  while (o < outBytes && i < inBytes) {
    int32_t n = (int8_t)in[i++];
    if (n >= 0) {
      int32_t take = n + 1;
      if (take > inBytes - i) take = inBytes - i;
      if (take > outBytes - o) take = outBytes - o;
      memcpy(out + o, in + i, (size_t)take);
      i += n + 1;
      o += take;
    } else if (n != -128) {
      if (i >= inBytes) break;
      int32_t take = 1 - n;
      if (take > outBytes - o) take = outBytes - o;
      memset(out + o, in[i++], (size_t)take);
      o += take;
    }
  }
  if (o < outBytes) memset(out + o, 0, (size_t)(outBytes - o));
  *damaged = o < outBytes;
  return o;
}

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
  } else if (read.plan->compression == kCompressionNone) {
    count = decodedBytes;
  } else {
    count = chunks.ChunkEnd(start, read.dataEnd) - start;
  }
  int32_t cut;
  count = CutToFile(start, count, read.fileSize, &cut);
  if (cut) slot.damaged = 1;
  if (count < 0) count = 0;
  // Bytes past the chunk's decoded size belong to no row.
  if (read.plan->compression == kCompressionNone && count > decodedBytes) count = decodedBytes;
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

LogLuvForm LogLuvFormOf(const ChunkPlan &plan) {
  if (plan.compression == kCompressionSgiLog24) return kLogLuv24;
  return TiffDirInfo.photometric == kPhotoLogL ? kLogL16 : kLogLuv32;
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
  int32_t shown = ShownPixels(plan, slot.column);
  if (stored < 0) {
    ZeroRest(plan, out, 0, bytes, shown);
    damaged = 1;
  } else {
    uint8_t *in = plan.compression == kCompressionNone ? out : slot.raw;
    // The fax and JPEG libraries read their data as it is stored.
    if (plan.reverseBits && !IsCcitt(plan.compression) && plan.compression != kCompressionJpeg &&
        plan.compression != kCompressionOldJpeg) {
      ReverseBits(in, stored);
    }
    switch (plan.compression) {
      case kCompressionNone:
        // The bytes came straight into the chunk's rows.
        ZeroRest(plan, out, stored, bytes, shown);
        damaged = stored < bytes;
        given = damaged ? stored : bytes;
        break;
      case kCompressionPackBits:
        given = UnpackBitsChunk(in, stored, out, bytes, &damaged);
        break;
      case kCompressionLzw:
        given = LzwDecodeChunk(in, stored, out, bytes, &damaged);
        break;
      case kCompressionJpeg: {
        int32_t ended;
        int32_t got = ExpandJpegChunk(read.jpeg[worker], in, stored, out, plan.chunkWidth, rows,
                                      plan.chunkRowBytes, plan.chunkSamples,
                                      read.keepJpegDecoders || index + 1 < plan.chunkCount, &ended);
        int32_t done = got * plan.chunkRowBytes;
        ZeroRest(plan, out, done, bytes, shown);
        // Rows the library made up after the data ended came, but not from
        // the file.
        damaged = got < rows || ended;
        given = done < bytes ? done : bytes;
        break;
      }
      case kCompressionThunderScan:
        given = ThunderScanDecodeChunk(in, stored, out, bytes, plan.chunkWidth, &damaged);
        break;
      case kCompressionSgiLog:
      case kCompressionSgiLog24:
        given = LogLuvDecodeChunk(in, stored, out, bytes, plan.chunkWidth, LogLuvFormOf(plan),
                                  &damaged);
        break;
      case kCompressionOldJpeg:
        given = ExpandOldJpegChunk(read.oldJpegChunks[worker], *read.oldJpeg, in, stored, out, bytes,
                                   plan.chunkWidth, rows,
                                   read.keepJpegDecoders || index + 1 < plan.chunkCount, &damaged);
        break;
      case kCompressionCcittRle:
      case kCompressionCcittFax3:
      case kCompressionCcittFax4: {
        int32_t got = ExpandCcittChunk(read.ccitt, in, stored, out, rows, plan.chunkRowBytes);
        int32_t done = got * plan.chunkRowBytes;
        ZeroRest(plan, out, done, bytes, shown);
        damaged = got < rows;
        given = done < bytes ? done : bytes;
        break;
      }
      case kCompressionZstd:
        given = ZstdDecodeChunkOn(worker, in, stored, out, bytes, &damaged);
        break;
      case kCompressionLzma:
        given = LzmaDecodeChunk(in, stored, out, bytes, &damaged);
        break;
      case kCompressionWebp:
        // A tile's image holds its whole length; only the rows inside the
        // picture are decoded.
        given = WebpDecodeChunk(in, stored, out, bytes, plan.chunkWidth,
                                plan.tiled ? plan.chunkRows : rows, plan.chunkSamples, &damaged);
        break;
      default:
        given = DeflateDecodeChunkOn(worker, in, stored, out, bytes, &damaged);
        break;
    }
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
    // image's edge are left as they are.
    for (int32_t r = 0; r < undo; ++r) {
      UndoHorizontalPredictor(out + (int64_t)r * plan.chunkRowBytes, shown, plan.chunkSamples,
                              TiffDirInfo.bitsPerSample, MotorolaOrder);
    }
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
  int32_t sampleBytes = plan.sampleBytes;
  int32_t step = plan.planes * sampleBytes;
  for (int32_t r = 0; r < rows; ++r) {
    const uint8_t *from = chunk + (int64_t)r * plan.chunkRowBytes;
    uint8_t *to = band + (int64_t)r * plan.imageRowBytes + (int64_t)firstPixel * step +
                  plane * sampleBytes;
    if (sampleBytes == 1) {
      for (int32_t i = 0; i < pixels; ++i, to += step) *to = from[i];
    } else {
      for (int32_t i = 0; i < pixels; ++i, to += step) memcpy(to, from + 2 * i, 2);
    }
  }
}

// Chunks worth decoding several at once, with decoders that share no state.
// The fax library keeps one decoder, and so may a JPEG library other than
// ours (which keeps one per thread, and says so by its release entry);
// uncompressed chunky rows that only need copying go faster through one
// thread's caches.
int32_t DecodesInParallel(const ChunkPlan &plan) {
  switch (plan.compression) {
    case kCompressionJpeg:
    case kCompressionOldJpeg:
      return JpegExpandRelease != nullptr;
    case kCompressionPackBits:
    case kCompressionLzw:
    case kCompressionDeflate:
    case kCompressionAdobeDeflate:
    case kCompressionZstd:
    case kCompressionLzma:
    case kCompressionWebp:
    case kCompressionThunderScan:
    case kCompressionSgiLog:
    case kCompressionSgiLog24:
      return 1;
    case kCompressionNone:
      return plan.predictor || plan.planes > 1;
    default:
      return 0;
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
  int32_t colourBytes;   // and its colour block, for YCbCr
  int64_t slotBytes;     // what a slot costs before its chunk's stored bytes
  int32_t bandBytes;     // the image rows of one band, when chunks are placed into bands
  int32_t bands;         // band blocks: the most bands a window holds
  int32_t slots;         // the most chunks a window holds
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
  if (!ChunkDataBytes(plan, shape.maxRows, &shape.decodedBytes) ||
      (plan.ycbcrH && !CheckedMul32(plan.outRowBytes, shape.maxRows, &shape.colourBytes)) ||
      (!shape.direct && !CheckedMul32(plan.imageRowBytes, shape.maxRows, &shape.bandBytes))) {
    return Fail(kErrorMemory, kLastErrorMemory);
  }
  shape.slotBytes = (int64_t)shape.decodedBytes + shape.colourBytes + kSlotBookkeeping;
  shape.bands = 1;
  shape.slots = 1;
  if (!parallel) return 1;
  int64_t fit = kWorkerWindowBytes / shape.slotBytes;
  int64_t bands = 0;
  if (fit >= shape.bandChunks) {
    bands = kWorkerWindowBytes / (shape.slotBytes * shape.bandChunks + shape.bandBytes);
  }
  if (bands >= 1) {
    shape.bands = (int32_t)(bands < plan.down ? bands : plan.down);
    shape.slots = shape.bands * shape.bandChunks;
    return 1;
  }
  fit = (kWorkerWindowBytes - shape.bandBytes) / shape.slotBytes;
  if (fit > shape.bandChunks) fit = shape.bandChunks;
  shape.slots = fit < 1 ? 1 : (int32_t)fit;
  return 1;
}

// Every slot's decoded block (and colour block), and the window's band rows
// when chunks are placed into bands.
int32_t TakeWorkBlocks(const WindowShape &shape, ChunkSlot *slots, GlobalBlock &band) {
  int32_t bandBytes = 0;
  if (!shape.direct && !CheckedMul32(shape.bandBytes, shape.bands, &bandBytes)) {
    return Fail(kErrorMemory, kLastErrorMemory);
  }
  for (int32_t i = 0; i < shape.slots; ++i) {
    if (!slots[i].decoded.Take((uint32_t)shape.decodedBytes) ||
        (shape.colourBytes && !slots[i].colour.Take((uint32_t)shape.colourBytes, true))) {
      return Fail(kErrorMemory, kLastErrorMemory);
    }
  }
  if (bandBytes && !band.Take((uint32_t)bandBytes, true)) return Fail(kErrorMemory, kLastErrorMemory);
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
  int32_t stored = read.plan->compression == kCompressionNone ? 0 : slot.count;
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
      if (used > 0 && cost + chunkCost > kWorkerWindowBytes) break;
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
    if (cost + bandCost > kWorkerWindowBytes) break;
    cost += bandCost;
    used += shape.bandChunks;
  }
  return used;
}

// The window's stored bytes in the file's order: compressed chunks one
// after another into the read's raw block, uncompressed ones straight into
// their decoded blocks. 0 when memory fails.
int32_t LoadWindow(ChunkRead &read, ChunkSlot *slots, int32_t used) {
  int32_t none = read.plan->compression == kCompressionNone;
  int64_t rawBytes = 0;
  for (int32_t i = 0; !none && i < used; ++i) rawBytes += slots[i].count;
  if (!read.raw.address() || rawBytes > read.rawSize) {
    read.rawSize = 0;
    if (rawBytes > INT32_MAX || !read.raw.Take((uint32_t)rawBytes)) {
      return Fail(kErrorMemory, kLastErrorMemory);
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
      return Fail(kErrorRead, kLastErrorFormat);
    }
    read.damaged |= read.bandDamaged;
    read.bandDamaged = 0;
    const uint8_t *rows = shape.direct ? slot.result : slot.band;
    int32_t stride = shape.direct ? plan.outRowBytes : plan.imageRowBytes;
    int64_t firstRow = (int64_t)slot.bandIndex * plan.chunkRows;
    for (int32_t r = 0; r < slot.bandRows; ++r) {
      if (!sink.put(sink.context, (int32_t)(firstRow + r), rows + (int64_t)r * stride)) return 0;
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

// A worker's JPEG decoder, kept from chunk to chunk of the window, goes at
// its end.
void ReleaseJpegDecoder(void *, int32_t) { JpegExpandRelease(); }

void DecodeSlot(void *context, int32_t index, int32_t worker) {
  WindowJob &job = *static_cast<WindowJob *>(context);
  ChunkSlot &slot = job.slots[index];
  DecodeChunk(*job.read, slot, worker);
  if (!job.direct) {
    PlaceChunk(*job.read->plan, slot.result, slot.bandRows, slot.column, slot.plane, slot.band);
  }
}

}  // namespace

int32_t UsesChunkReader(const TiffDirRecord &dir) {
  return NeedsChunkReader(dir) ||
         (dir.fillOrder == 2 && dir.compression == kCompressionPackBits);
}

int32_t ReadChunkedImage(FileHandle file, int32_t useBase, uint32_t base, uint32_t dataEnd,
                         const ChunkRowSink &sink, int32_t stopOnDamage) {
  const TiffDirRecord &dir = TiffDirInfo;
  ChunkPlan plan = ChunkPlan();
  OldJpegImage oldJpeg;
  if (!PlanLayout(dir, plan)) return 0;
  // Old-style JPEG samples its data units as the image's frame says.
  if (plan.compression == kCompressionOldJpeg) {
    if (!SetUpOldJpeg(file, useBase ? base : 0, oldJpeg)) return 0;
    if (plan.colour) plan.ycbcrH = oldJpeg.samplingH, plan.ycbcrV = oldJpeg.samplingV;
  }
  if (!PlanChunks(dir, plan)) return 0;

  ChunkRead read;
  read.file = file;
  read.base = useBase ? base : 0;
  read.plan = &plan;
  read.fileSize = FileSize(file);
  read.dataEnd = useBase ? (int64_t)dataEnd + read.base : read.fileSize;
  read.hasCounts = dir.hasStripByteCounts;
  read.keepJpegDecoders = 0;
  read.damaged = 0;
  if (!read.index.Load(file, read.base, plan.chunkCount, read.hasCounts) ||
      (!read.hasCounts && plan.compression != kCompressionNone && !read.index.SortOffsets())) {
    return Fail(kErrorMemory, kLastErrorMemory);
  }
  int32_t parallel = WorkerCount() > 1 && DecodesInParallel(plan);
  WindowShape shape;
  if (!ShapeWindow(plan, parallel, shape)) return 0;
  HeapArray<ChunkSlot> slots;
  GlobalBlock band;
  if (!slots.Take(shape.slots)) return Fail(kErrorMemory, kLastErrorMemory);
  if (!TakeWorkBlocks(shape, slots.address(), band)) return 0;
  if (IsCcitt(plan.compression) && !SetUpCcitt(plan, plan.chunkRows, read.ccitt)) return 0;
  if (plan.compression == kCompressionJpeg) {
    if (!SetUpJpegChunks(file, read.base, read.jpeg[0])) return 0;
    for (int32_t w = 1; w < kMaxWorkers; ++w) ShareJpegChunks(read.jpeg[0], read.jpeg[w]);
    read.keepJpegDecoders = parallel;
  }
  read.oldJpeg = &oldJpeg;
  if (plan.compression == kCompressionOldJpeg) {
    for (int32_t w = 0; w < kMaxWorkers; ++w) StartOldJpegChunks(oldJpeg, read.oldJpegChunks[w]);
    read.keepJpegDecoders = parallel;
  }

  int64_t total = (int64_t)plan.down * shape.bandChunks;
  WindowJob job = {&read, slots.address(), shape.direct};
  for (int64_t next = 0; next < total;) {
    int32_t used = FormWindow(read, shape, slots.address(), band.address(), next, total);
    if (!LoadWindow(read, slots.address(), used)) return 0;
    if (parallel && HasTwoChunksOfData(slots.address(), used)) {
      RunOnWorkers(used, DecodeSlot, &job,
                   plan.compression == kCompressionJpeg || plan.compression == kCompressionOldJpeg
                       ? ReleaseJpegDecoder
                       : nullptr);
    } else {
      for (int32_t i = 0; i < used; ++i) DecodeSlot(&job, i, 0);
      if (read.keepJpegDecoders) JpegExpandRelease();
    }
    if (!HandOverBands(read, shape, slots.address(), used, sink, stopOnDamage)) return 0;
    next += used;
  }
  if (read.damaged) return Fail(kErrorRead, kLastErrorFormat);
  return 1;
}

// ---------------------------------------------------------------- LZW rows

namespace {
int32_t lzwRowsOn = 1;
}  // namespace

void UseLzwRows(int32_t on) { lzwRowsOn = on; }

int32_t ReadsLzwIntoRows(const TiffDirRecord &dir) {
  // The rows become the host's as ChunkRowToHost's last case makes them
  // (ConvertChunkyRow where they lie); every other case takes the windows.
  if (!lzwRowsOn || !UsesChunkReader(dir) || dir.compression != kCompressionLzw ||
      dir.tileWidth > 0 || TiffStripArrays.tiled || dir.fillOrder == 2 ||
      (dir.planarConfig == 2 && dir.samplesPerPixel > 1) || dir.sampleFormat > 1 ||
      dir.photometric == kPhotoYCbCr || IsLogLuvPicture(dir) || dir.samplesPerPixel == 2 ||
      (dir.photometric == kPhotoSeparated && dir.samplesPerPixel == 4)) {
    return 0;
  }
  // The file's rows must be the host's rows, converted where they lie.
  int32_t fileRow = DecodedRowBytes(dir.width, dir.bitsPerSample * dir.samplesPerPixel);
  if (fileRow <= 0 || fileRow != DecodedRowBytes(dir.width, HostBitsPerPixel(dir))) return 0;
  // Several strips go faster through the windows on several workers.
  return StripRows() >= (uint32_t)dir.height || WorkerCount() <= 1;
}

int32_t ReadLzwStripsInto(FileHandle file, int32_t useBase, uint32_t base, uint32_t dataEnd,
                          uint8_t *top, int64_t stride) {
  const TiffDirRecord &dir = TiffDirInfo;
  ChunkPlan plan = ChunkPlan();
  if (!PlanLayout(dir, plan) || !PlanChunks(dir, plan)) return 0;
  ChunkRead read;
  read.file = file;
  read.base = useBase ? base : 0;
  read.plan = &plan;
  read.fileSize = FileSize(file);
  read.dataEnd = useBase ? (int64_t)dataEnd + read.base : read.fileSize;
  read.hasCounts = dir.hasStripByteCounts;
  read.damaged = 0;
  if (!read.index.Load(file, read.base, plan.chunkCount, read.hasCounts) ||
      (!read.hasCounts && !read.index.SortOffsets())) {
    return Fail(kErrorMemory, kLastErrorMemory);
  }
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
      return Fail(kErrorMemory, kLastErrorMemory);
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
    for (int32_t done = 0; done < rows;) {
      int32_t row = first + done;
      if (ProgressOn && (row & 7) == 0 && !ProgressStep(row)) {
        convertTo(done);
        ErrorCode = kErrorIllegalFormat;
        return 0;
      }
      int32_t next = ProgressOn ? done + (8 - (row & 7)) : done + band;
      if (next > rows) next = rows;
      decoder.DecodeRows(next);
      int32_t frozen = decoder.frozenRows();
      convertTo(frozen < next ? frozen : next);
      done = next;
    }
    convertTo(rows);
    read.damaged |= slot.damaged || decoder.damaged();
  }
  if (read.damaged) return Fail(kErrorRead, kLastErrorFormat);
  return 1;
}

void ChunkRowToHost(const uint8_t *row, uint8_t *host, int32_t width) {
  const TiffDirRecord &dir = TiffDirInfo;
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
