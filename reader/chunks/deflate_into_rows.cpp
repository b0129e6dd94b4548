// One Deflate strip decoded straight into a memory DIB.
#include "reader/chunks/chunk_reader.h"

#include <string.h>

#include "reader/chunk_codecs.h"
#include "reader/chunks/chunk_parts.h"
#include "reader/codecs/codec_table.h"
#include "reader/chunks/strip_lookup.h"
#include "reader/layouts/picture.h"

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
  ChunkPlan plan;
  ChunkRead read;
  if (!OpenPlannedRead(file, useBase, base, dataEnd, plan, read)) return 0;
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

const IntoRowsEntries kDeflateIntoRows = {ReadsDeflateIntoRows, ReadDeflateStripInto};
