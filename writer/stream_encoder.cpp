// The streaming encoder: a whole single-page file in one call, its rows pulled
// one by one (or one chunk at a time for fax coding) from the host's row
// function. The image is described by a BITMAPINFOHEADER and the compression
// by a subformat number; the directory writer lays out the file, the rows go
// into one strip, and the file is closed once it is complete.
//
// A failure returns 0 and leaves the file open, whatever step failed: the
// host closes it, so it is never closed twice.
#include <math.h>
#include <string.h>

#include "interface/memory.h"
#include "interface/row_swaps.h"
#include "options/settings.h"
#include "reader/chunks/strip_lookup.h"
#include "writer/writer.h"

namespace {

const int32_t kLzwSubformat = 3;
// The image is one strip, and RowsPerStrip holds 16 bits.
const int32_t kMaxRows = 65535;
// The CCITT library's width field is 16 bits.
const int32_t kCcittMaxWidth = 65535;
const uint16_t kCcittChunkBytes = 64000;

// What each subformat number selects.
struct SubformatChoice {
  int32_t subformat;
  int16_t compression;
  int32_t compressType;
};
const SubformatChoice kSubformats[] = {
    {0, kCompressionNone, kCompressTypeNone},     {1, kCompressionCcittFax3, kCompressTypeFax3},
    {2, kCompressionCcittFax3, kCompressTypeFax3}, {4, kCompressionCcittFax4, kCompressTypeFax4},
    {5, kCompressionPackBits, kCompressTypePackBits},
    {6, kCompressionCcittFax4, kCompressTypeFax4}};

const SubformatChoice *ChoiceOf(int32_t subformat) {
  for (const SubformatChoice &choice : kSubformats)
    if (choice.subformat == subformat) return &choice;
  return nullptr;
}

// The bit counts a host may stream, and how each is written.
struct StreamLayout {
  int16_t bitCount;
  int16_t bitsPerSample;
  int16_t samplesPerPixel;
  int16_t photometric;  // bilevel: the value for uncompressed and PackBits rows
};
const StreamLayout kLayouts[] = {{1, 1, 1, 1}, {8, 8, 1, 1}, {24, 8, 3, 2}};

const StreamLayout *LayoutOf(int32_t bitCount) {
  for (const StreamLayout &layout : kLayouts)
    if (layout.bitCount == bitCount) return &layout;
  return nullptr;
}

// Pixels per metre as dots per inch, rounded to the nearest.
int32_t DotsPerInch(int32_t pelsPerMeter) {
  return (int32_t)lround((double)pelsPerMeter * 0.0254000508);
}

// The image must be one the file can describe and the rows one the strip can
// hold: 0 with ErrorCode 7 (5 for fax coding of a non-bilevel image) and
// LastError 4 otherwise. Nothing is changed or written before this passes.
int32_t CheckStreamImage(const BITMAPINFOHEADER &header, const SubformatChoice &choice) {
  const StreamLayout *layout = LayoutOf(header.biBitCount);
  int32_t rowBits, rowBytes, stripBytes;
  if (!layout || header.biWidth < 1 || header.biHeight < 1 || header.biHeight > kMaxRows ||
      !CheckedMul32(header.biWidth, layout->bitCount, &rowBits) || rowBits > INT32_MAX - 31) {
    return Refuse(kErrorImageType, kLastErrorFormat);
  }
  if (IsCcitt(choice.compression) &&
      (layout->bitCount != 1 || header.biWidth > kCcittMaxWidth)) {
    return Refuse(kErrorSubformat, kLastErrorFormat);
  }
  // The strip, PackBits' worst case included, must fit in 32-bit file
  // positions behind the directory.
  rowBytes = DecodedRowBytes(header.biWidth, layout->bitCount);
  if (!CheckedAdd32(rowBytes, rowBytes / 128 + 1, &stripBytes) ||
      !CheckedMul32(stripBytes, header.biHeight, &stripBytes) ||
      !CheckedAdd32(stripBytes, 4096, &stripBytes)) {
    return Refuse(kErrorImageType, kLastErrorFormat);
  }
  return 1;
}

void FillStreamDirectory(const BITMAPINFOHEADER &header, const SubformatChoice &choice) {
  const StreamLayout &layout = *LayoutOf(header.biBitCount);
  TiffDirRecord &dir = TiffDirInfo;
  // Start from a clean record: nothing a previous read or save left may
  // reach this file.
  dir = TiffDirRecord();
  dir.width = header.biWidth;
  dir.height = header.biHeight;
  dir.rowsPerStrip = (int16_t)header.biHeight;
  dir.xResolution = DotsPerInch(header.biXPelsPerMeter);
  dir.yResolution = DotsPerInch(header.biYPelsPerMeter);
  dir.bitsPerPixel = layout.bitCount;
  dir.bitsPerSample = layout.bitsPerSample;
  dir.samplesPerPixel = layout.samplesPerPixel;
  dir.photometric = layout.photometric;
  dir.planarConfig = 1;
  dir.compression = choice.compression;
  dir.stripCount = 1;
  if (layout.bitCount == 1) {
    dir.fillOrder = 1;
    // Fax coding stores the bilevel image as WhiteIsZero. The host's rows
    // are the same as for an uncompressed file, black as 0 bits, so the
    // coder is told that 1 bits are white: the picture is the same in every
    // compression.
    if (IsCcitt(choice.compression)) {
      dir.photometric = 0;
      dir.ccittFlipped = 1;
    }
  }
}

// Writes count bytes of the strip, adding them to *total; 0 (ErrorCode 2)
// when fewer were written.
int32_t PutStripBytes(FileHandle file, const uint8_t *bytes, int32_t count, uint32_t *total) {
  if (count <= 0) return 1;
  int32_t written = WriteBytes(file, bytes, count);
  if (written > 0) *total += (uint32_t)written;
  if (written != count) return Refuse(kErrorWrite, kLastErrorWrite);
  return 1;
}

struct RowPull {
  IxoEncodeRowCallback callback;
  intptr_t value;
  int32_t next;  // index of the next row to ask for
  int32_t height;
};

// Uncompressed and PackBits rows. Stops at the first write that fails.
int32_t EncodeRows(FileHandle file, const TiffDirRecord &dir, RowPull &pull, int32_t rowBytes,
                   int32_t stride, uint32_t *total) {
  // Twice the stride for RGB, as hosts of the family were given; zero-filled
  // so that a host that fills less than a row writes no stale bytes.
  int32_t bufferBytes = dir.bitsPerPixel == 24 ? 2 * stride : stride;
  GlobalBlock block;
  uint8_t *row = block.Take((uint32_t)bufferBytes, true);
  if (!row) return Refuse(kErrorMemory, kLastErrorMemory);
  int32_t packBits = dir.compression == kCompressionPackBits;
  for (; pull.next < pull.height; ++pull.next) {
    pull.callback(pull.value, row, pull.next, 0);
    if (dir.bitsPerPixel == 24 && dir.photometric == 2) SwapRgb24(row, dir.width);
    if (packBits) {
      int32_t count = 0;
      int32_t ok = PackBitsEncodeRow(file, row, rowBytes, &count);
      *total += (uint32_t)count;
      if (!ok) return Refuse(kErrorWrite, kLastErrorWrite);
    } else if (!PutStripBytes(file, row, rowBytes, total)) {
      return 0;
    }
  }
  return 1;
}

// ---------------------------------------------------------------- CCITT

struct CcittRun {
  FileHandle file;
  CcittParams params;
  uint8_t *rows;    // the chunk's rows, packed one after another
  uint8_t *output;  // the coder's output buffer
  int32_t rowBytes;
  int32_t chunkRows;
  uint32_t total;
};

// Pulls the next chunk of rows from the host into the row buffer and hands it
// to the coder; 0 when every row has been pulled.
int32_t FetchChunk(CcittRun &run, RowPull &pull) {
  int32_t count = pull.height - pull.next;
  if (count <= 0) return 0;
  if (count > run.chunkRows) count = run.chunkRows;
  for (int32_t k = 0; k < count; ++k, ++pull.next) {
    pull.callback(pull.value, run.rows + (int64_t)k * run.rowBytes, pull.next, 0);
  }
  run.params.rows = run.rows;
  run.params.rowCount = (uint16_t)count;
  return 1;
}

// Writes what the coder counted in its output buffer and gives it the whole
// buffer again.
int32_t DrainOutput(CcittRun &run) {
  int32_t ok = PutStripBytes(run.file, run.output, run.params.dataBytes, &run.total);
  run.params.data = run.output;
  run.params.dataBytes = kCcittChunkBytes;
  return ok;
}

// The coder's loop over the chunks; 0 when a write failed or the coder gave
// up before the last row.
int32_t CompressChunks(CcittRun &run, RowPull &pull) {
  FetchChunk(run, pull);
  for (;;) {
    int32_t result = CcittEntries.compressData(&run.params) & 0xFFFF;
    if (result == kCcittFull) {
      if (!DrainOutput(run)) return 0;
      continue;
    }
    if (result == kCcittDone) {
      if (!DrainOutput(run)) return 0;
      if (!FetchChunk(run, pull)) return 1;
      continue;
    }
    if (result == kCcittMore) {
      if (!FetchChunk(run, pull)) return 1;
      continue;
    }
    return Refuse(kErrorCcittCompressOpen, kLastErrorFormat);
  }
}

int32_t EncodeCcitt(FileHandle file, const TiffDirRecord &dir, RowPull &pull, int32_t rowBytes,
                    uint32_t *total) {
  CcittRun run;
  memset(&run, 0, sizeof run);
  run.file = file;
  run.rowBytes = rowBytes;
  run.chunkRows = kCcittChunkBytes / rowBytes;
  if (run.chunkRows > dir.height) run.chunkRows = dir.height;
  GlobalBlock table, rows, output, work;
  CcittParams &params = run.params;
  CcittEntries.initTable(&params);
  if (params.tableSize != 0) {
    params.table = table.Take(params.tableSize, true);
    if (!params.table) return Refuse(kErrorMemory, kLastErrorMemory);
    CcittEntries.initTable(&params);
  }
  run.rows = rows.Take(kCcittChunkBytes, true);
  run.output = output.Take(kCcittChunkBytes, true);
  if (!run.rows || !run.output) return Refuse(kErrorMemory, kLastErrorMemory);
  params.mode = dir.compression == kCompressionCcittFax4 ? 2 : 1;
  params.options = CcittOptions(dir.compression, dir.ccittFlipped);
  params.width = (uint16_t)dir.width;
  params.rowBytes = (uint16_t)rowBytes;
  params.rowCount = (uint16_t)run.chunkRows;
  params.rows = run.rows;
  CcittEntries.compressBuffer(&params);
  if (params.workSize != 0) {
    params.work = work.Take(params.workSize, true);
    if (!params.work) return Refuse(kErrorMemory, kLastErrorMemory);
  }
  params.data = run.output;
  params.dataBytes = kCcittChunkBytes;
  if ((CcittEntries.compressOpen(&params) & 0xFFFF) != 0) {
    return Refuse(kErrorCcittCompressOpen, kLastErrorFormat);
  }
  int32_t ok = CompressChunks(run, pull);
  CcittEntries.compressClose(&params);
  if (ok && !PutStripBytes(file, run.output, params.dataBytes, &run.total)) ok = 0;
  *total = run.total;
  return ok;
}

}  // namespace

extern "C" IXO_EXPORT int32_t WINAPI ixoEncodeImg(int32_t file, const BITMAPINFOHEADER *header,
                                                  int32_t subformat,
                                                  IxoEncodeRowCallback callback, intptr_t value) {
  if (file == kInvalidFile || subformat == kLzwSubformat || !header || !callback) return 0;
  const SubformatChoice *choice = ChoiceOf(subformat);
  if (!choice) return Refuse(kErrorSubformat, kLastErrorFormat);
  if (!CheckStreamImage(*header, *choice)) return 0;
  // Without the fax coder there is nothing to write the strip with.
  if (IsCcitt(choice->compression) && !CcittBound()) {
    return Refuse(kErrorCcittCompressOpen, kLastErrorFormat);
  }
  IoScope io;
  CompressType = choice->compressType;
  FillStreamDirectory(*header, *choice);
  if (!WriteDirectory(file)) return 0;

  const TiffDirRecord &dir = TiffDirInfo;
  int32_t rowBytes = DecodedRowBytes(dir.width, dir.bitsPerPixel);
  int32_t stride = (int32_t)(((int64_t)dir.bitsPerPixel * dir.width + 31) / 32 * 4);
  if (SeekFile(file, (int32_t)dir.stripOffsetsRef, FILE_BEGIN) != (int32_t)dir.stripOffsetsRef) {
    return Refuse(kErrorWrite, kLastErrorWrite);
  }
  RowPull pull = {callback, value, 0, dir.height};
  uint32_t total = 0;
  int32_t ok = IsCcitt(dir.compression) ? EncodeCcitt(file, dir, pull, rowBytes, &total)
                                        : EncodeRows(file, dir, pull, rowBytes, stride, &total);
  if (!ok) return 0;
  if (SeekFile(file, StripByteCountPatchPos, FILE_BEGIN) != StripByteCountPatchPos ||
      !WriteLong(file, total)) {
    return Refuse(kErrorWrite, kLastErrorWrite);
  }
  if (!IsCcitt(dir.compression)) StripByteCountPatchPos += 4;
  if (!FinishWrites()) return Refuse(kErrorWrite, kLastErrorWrite);
  // Everything has reached the system; only then is the host's file closed.
  FlushIo();
  _lclose((HFILE)file);
  return 1;
}
