// Uncompressed and PackBits chunks read straight into a memory DIB's rows,
// from the file through the read-ahead block.
#include "reader/chunks/chunk_reader.h"

#include <string.h>

#include "reader/chunk_codecs.h"
#include "reader/chunks/chunk_parts.h"
#include "reader/codecs/codec_table.h"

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
// host's: R, G, B turned as they move (the turn does not work in place),
// other layouts converted there.
void PutShownRow(uint8_t *to, const uint8_t *from, int32_t shown, int32_t pixels) {
  const TiffDirRecord &dir = TiffDirInfo;
  if (from == to) {
    ConvertChunkyRow(to, shown, pixels);
    return;
  }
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

namespace {

// Rows [first, first + rows) of a band of PackBits chunks: each chunk's runs
// unpacked row by row from the file into its rows' places, the bytes right of
// the image passed over; rows the data did not give are zeros made the
// host's. A chunk that gave fewer bytes than its rows inside the image hold
// is damaged, as the windows find it.
void UnpackBandFromFile(const ChunkRead &read, UncompressedChunk *chunks, int32_t count,
                        int32_t first, int32_t rows, int32_t bandRows, uint8_t *top,
                        int64_t stride) {
  const ChunkPlan &plan = *read.plan;
  FileHandle file = read.file;
  PackBitsRunReader runs;
  for (int32_t a = 0; a < count; ++a) {
    UncompressedChunk &c = chunks[a];
    int32_t placed = c.present && SeekFile(file, (int32_t)c.start, FILE_BEGIN) == c.start;
    runs.Begin(file, placed ? c.count : 0);
    int64_t given = 0;
    for (int32_t r = 0; r < rows; ++r) {
      uint8_t *to = top - (int64_t)(first + r) * stride + c.at;
      int32_t got = runs.Unpack(to, c.shown);
      given += got;
      if (got == c.shown && plan.chunkRowBytes > c.shown) {
        given += runs.Unpack(nullptr, plan.chunkRowBytes - c.shown);
      }
      PutChunkRow(to, to, got, c);
    }
    if (rows == bandRows && given < (int64_t)bandRows * plan.chunkRowBytes) c.damaged = 1;
  }
}

// The chunks of uncompressed or PackBits data into the host's rows.
int32_t ReadChunksFromFile(FileHandle file, int32_t useBase, uint32_t base, uint32_t dataEnd,
                           uint8_t *top, int64_t stride, int32_t packBits) {
  ChunkPlan plan;
  ChunkRead read;
  if (!OpenPlannedRead(file, useBase, base, dataEnd, plan, read)) return 0;
  HeapArray<UncompressedChunk> chunks;
  HeapBuffer skip;
  if (!chunks.Take(plan.across)) return Refuse(kErrorMemory, kLastErrorMemory);
  // Rows longer than the read-ahead block pass over the columns right of
  // the image through this.
  if (!packBits && (int64_t)plan.across * plan.chunkRowBytes > plan.imageRowBytes &&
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
      c.damaged = slot.damaged || !slot.present || (!packBits && slot.count < decodedBytes);
      c.at = (int64_t)a * plan.chunkWidth * plan.pixelBits / 8;
      c.shown = plan.imageRowBytes - c.at < plan.chunkRowBytes ? (int32_t)(plan.imageRowBytes - c.at)
                                                               : plan.chunkRowBytes;
      c.pixels = ShownPixels(plan, a);
    }
    if (packBits) {
      UnpackBandFromFile(read, chunks.address(), plan.across, first, until - first, end - first,
                         top, stride);
    } else {
      PlaceBandFromFile(read, chunks.address(), plan.across, first, until - first, top, stride,
                        skip.address());
    }
    for (int32_t a = 0; a < plan.across; ++a) read.damaged |= chunks.address()[a].damaged;
    if (until < end) {
      ErrorCode = kErrorIllegalFormat;
      return 0;
    }
  }
  if (read.damaged) return Refuse(kErrorRead, kLastErrorFormat);
  return 1;
}

}  // namespace

int32_t ReadUncompressedChunksInto(FileHandle file, int32_t useBase, uint32_t base,
                                   uint32_t dataEnd, uint8_t *top, int64_t stride) {
  return ReadChunksFromFile(file, useBase, base, dataEnd, top, stride, 0);
}

int32_t ReadsPackBitsIntoRows(const TiffDirRecord &dir) {
  return uncompressedRowsOn && dir.compression == kCompressionPackBits && dir.predictor <= 1 &&
         ChunkRowsConvertInPlace(dir);
}

int32_t ReadPackBitsChunksInto(FileHandle file, int32_t useBase, uint32_t base, uint32_t dataEnd,
                               uint8_t *top, int64_t stride) {
  return ReadChunksFromFile(file, useBase, base, dataEnd, top, stride, 1);
}

namespace {
int32_t TakesUncompressed(const TiffDirRecord &dir, int64_t) {
  return ReadsUncompressedIntoRows(dir);
}
int32_t TakesPackBits(const TiffDirRecord &dir, int64_t) { return ReadsPackBitsIntoRows(dir); }
}  // namespace

const IntoRowsEntries kUncompressedIntoRows = {TakesUncompressed, ReadUncompressedChunksInto};
const IntoRowsEntries kPackBitsIntoRows = {TakesPackBits, ReadPackBitsChunksInto};
