// JPEG strip writing: the tables once for JPEGTables, then each strip as an
// abbreviated datastream from the JPEG codec library, its StripOffsets and
// StripByteCounts slots filled as it goes. Rows go to the library exactly as
// the DIB holds them (grey, or blue-green-red; the library converts to YCbCr).
#include "interface/jpeg_state.h"

#include <string.h>

#include "options/settings.h"
#include "writer/writer.h"

namespace {

const uint32_t kTablesBlockBytes = 1024;
const uint32_t kMinOutputBytes = 1024;
// Colour models and table selections of the compression record.
const uint16_t kModelGrey = 1;
const uint16_t kModelYcbcr = 6;
const uint16_t kTablesGrey = 48;
const uint16_t kTablesYcbcr = 112;
const uint16_t kStripDatastreams = 1;
// JPEG frames count rows and columns in 16 bits.
const int32_t kMaxJpegDimension = 65535;

int32_t IsGrey() { return TiffDirInfo.photometric == 1; }

int32_t WriteLittleEndian32(FileHandle file, int32_t value) {
  uint8_t bytes[4] = {(uint8_t)value, (uint8_t)(value >> 8), (uint8_t)(value >> 16),
                      (uint8_t)(value >> 24)};
  return WriteBytes(file, bytes, 4) == 4;
}

// Writes value into the slot at *slot and moves the slot on by 4. 0 (ErrorCode
// 2) when the slot cannot be written.
int32_t FillSlot(FileHandle file, int32_t *slot, int32_t value) {
  if (SeekFile(file, *slot, FILE_BEGIN) != *slot || !WriteLittleEndian32(file, value)) {
    ErrorCode = kErrorWrite;
    return 0;
  }
  *slot += 4;
  return 1;
}

// Rows per strip as an unsigned 16-bit count: the directory writer keeps the
// low 16 bits of the height there, so an image of 32,768 rows or more saved
// as one strip still reads as one strip. 0 means one strip.
int32_t RowsPerStrip() {
  uint16_t rows = (uint16_t)TiffDirInfo.rowsPerStrip;
  return rows ? rows : JpegState.height;
}

// The image and its source DIB into the state. 0 (ErrorCode 7) when the sizes
// do not fit a JPEG frame or 32-bit arithmetic.
int32_t TakeImage(const PixelStore *store, int16_t offset, const uint8_t *base) {
  const TiffDirRecord &dir = TiffDirInfo;
  JpegState.height = dir.height;
  JpegState.width = dir.width;
  JpegState.rowsDone = 0;
  int32_t bits;
  if (dir.width <= 0 || dir.height <= 0 || dir.width > kMaxJpegDimension ||
      dir.height > kMaxJpegDimension || dir.bitsPerPixel <= 0 ||
      !CheckedMul32(dir.bitsPerPixel, dir.width, &bits) || !CheckedAdd32(bits, 31, &bits)) {
    ErrorCode = kErrorImageType;
    return 0;
  }
  JpegState.dibStride = bits / 32 * 4;
  JpegState.packedRowBytes = dir.bitsPerPixel / 8 * dir.width;
  JpegState.dibKind = (int16_t)store->kind;
  if (JpegState.dibKind == kStoreFile) {
    JpegState.dibFile = PixelStoreFile(store);
    JpegState.dibOffset = offset;
  } else {
    // Only read from: the state has one base field for both directions.
    JpegState.dibBase = const_cast<uint8_t *>(base);
  }
  return 1;
}

void FillCompressRecord() {
  JpegCompressParams &c = JpegState.compress;
  memset(&c, 0, sizeof c);
  c.packedRowBytes = (uint32_t)JpegState.packedRowBytes;
  c.lines = 1;
  c.width = (uint16_t)JpegState.width;
  c.height = (uint16_t)JpegState.height;
  c.xResolution = (uint16_t)TiffDirInfo.xResolution;
  c.yResolution = (uint16_t)TiffDirInfo.yResolution;
  c.colourModel = IsGrey() ? kModelGrey : kModelYcbcr;
  c.word58 = IsGrey() ? 0 : 2;
  c.word62 = kStripDatastreams;
  c.quality = (uint16_t)JpegQuality;
  c.sink = JpegSinkCallback;
}

// Output buffer, line buffer and work block as the library sized them.
int32_t TakeCompressBuffers() {
  JpegCompressParams &c = JpegState.compress;
  uint32_t outputBytes = c.outSize < kMinOutputBytes ? kMinOutputBytes : c.outSize;
  int32_t lineBytes;
  int32_t lines = c.lineBytes <= (uint32_t)INT32_MAX
                      ? JpegLinesPerCall((int32_t)c.lineBytes, &lineBytes)
                      : 0;
  uint8_t *output = JpegState.output.Take(outputBytes);
  uint8_t *line = lines && output ? JpegState.lineBuffer.Take((uint32_t)lineBytes) : nullptr;
  uint8_t *work = line ? JpegState.work.Take(c.workSize) : nullptr;
  if (!work) {
    ErrorCode = kErrorMemory;
    return 0;
  }
  c.out = output;
  c.lineBuffer = line;
  c.work = work;
  c.lineBytes = (uint32_t)lineBytes;
  c.lines = (uint16_t)lines;
  return 1;
}

// Compresses the next strip's rows; 0 when fetching or the library failed.
int32_t CompressStrip(int32_t stripRows, int32_t linesPerCall) {
  JpegCompressParams &c = JpegState.compress;
  int32_t fetched = 0;
  int32_t first = JpegState.rowsDone;
  while (fetched < stripRows && JpegState.rowsDone < JpegState.height) {
    int32_t group = stripRows - fetched < linesPerCall ? stripRows - fetched : linesPerCall;
    int32_t end = first + group;
    if (JpegFetchRows(c.lineBuffer, first, end)) return 0;
    c.lines = (uint16_t)(end - first);
    if (JpegEntries.compressData(&c) & 0xFFFF) return 0;
    first = end;
    fetched += group;
  }
  return 1;
}

// The strip loop. Returns 1 when every strip was written, 0 when one failed
// (the slots are all filled), -1 when writing must end now.
int32_t WriteEachStrip(FileHandle file, int32_t *offsetSlot, int32_t *countSlot) {
  JpegCompressParams &c = JpegState.compress;
  int32_t linesPerCall = c.lines;
  int32_t position = SeekFile(file, 0, FILE_CURRENT);
  int32_t allWritten = 1;
  for (int32_t s = 0; s < TiffDirInfo.stripCount; ++s) {
    int32_t left = JpegState.height - JpegState.rowsDone;
    int32_t stripRows = RowsPerStrip() < left ? RowsPerStrip() : left;
    c.bytesToSink = 0;
    if (!FillSlot(file, offsetSlot, position)) return -1;
    SeekFile(file, position, FILE_BEGIN);
    // The library learns each datastream's row count from the record, since
    // a frame header states it before any row is coded.
    c.stripRows = (uint16_t)stripRows;
    if (JpegEntries.compressOpen(&c) & 0xFFFF) return -1;
    if (!CompressStrip(stripRows, linesPerCall)) allWritten = 0;
    JpegEntries.compressClose(&c);
    position = SeekFile(file, 0, FILE_CURRENT);
    if (!FillSlot(file, countSlot, (int32_t)c.bytesToSink)) return -1;
  }
  return allWritten;
}

}  // namespace

int32_t JpegWriteTables(FileHandle file) {
  if (!JpegFormatAccepted()) return 0;
  if (!JpegBound()) return 0;
  JpegState.tiffFile = file;
  JpegAbort = 0;
  JpegCompressParams &c = JpegState.compress;
  memset(&c, 0, sizeof c);
  uint8_t *work = JpegState.work.Take(kTablesBlockBytes);
  if (!work) {
    ErrorCode = kErrorMemory;
    JpegReleaseBuffers();
    return 0;
  }
  c.work = work;
  c.workSize = kTablesBlockBytes;
  LoadSaveSettings();
  c.colourModel = IsGrey() ? kModelGrey : kModelYcbcr;
  c.sink = JpegSinkCallback;
  c.quality = (uint16_t)JpegQuality;
  c.word62 = TiffDirInfo.photometric == 6 ? kTablesYcbcr : kTablesGrey;
  TiffDirInfo.ycbcrSubsamplingH = TiffDirInfo.ycbcrSubsamplingV = IsGrey() ? 1 : 2;
  c.word58 = IsGrey() ? 0 : 2;
  int32_t result = JpegEntries.compressTables(&c);
  JpegReleaseBuffers();
  return (result & 0xFFFF) == 0 ? (int32_t)c.bytesToSink : 0;
}

int32_t JpegWriteStrips(FileHandle file, const PixelStore *store, int16_t offset,
                        const uint8_t *base, int32_t *offsetPatchPos, int32_t *countPatchPos) {
  if (file == kInvalidFile || !store || !offsetPatchPos || !countPatchPos) return 0;
  if (!JpegFormatAccepted()) return 0;
  if (!JpegBound()) return 0;
  JpegState.tiffFile = file;
  JpegAbort = 0;
  if (!TakeImage(store, offset, base)) return 0;
  LoadSaveSettings();
  FillCompressRecord();
  if (JpegEntries.compressBuffer(&JpegState.compress) & 0xFFFF) {
    JpegReleaseBuffers();
    return 0;
  }
  if (!TakeCompressBuffers()) {
    JpegReleaseBuffers();
    return 0;
  }
  if (TiffDirInfo.stripCount <= 0) {
    JpegReleaseBuffers();
    return 1;
  }
  int32_t written = WriteEachStrip(file, offsetPatchPos, countPatchPos);
  JpegReleaseBuffers();
  return written > 0 ? 1 : 0;
}

int32_t JpegFetchRows(uint8_t *buffer, int32_t firstRow, int32_t endRow) {
  for (int32_t r = firstRow; r < endRow && JpegState.rowsDone != JpegState.height; ++r) {
    if (ProgressOn && JpegState.rowsDone % 8 == 0) {
      JpegAbort = ProgressStep(JpegState.rowsDone) == 0;
      if (JpegAbort) {
        ErrorCode = kErrorIllegalFormat;
        return 1;
      }
    }
    int64_t at = JpegDibRowOffset(JpegState.rowsDone);
    if (JpegState.dibKind == kStoreFile) {
      int32_t position;
      if (at < 0 || !CheckedAdd32(JpegState.dibOffset, at, &position) ||
          SeekFile(JpegState.dibFile, position, FILE_BEGIN) == -1 ||
          ReadBytes(JpegState.dibFile, buffer, JpegState.packedRowBytes) !=
              JpegState.packedRowBytes) {
        ErrorCode = kErrorRead;
        return 1;
      }
    } else {
      if (at < 0 || !JpegState.dibBase) {
        ErrorCode = kErrorRead;
        return 1;
      }
      memcpy(buffer, JpegState.dibBase + at, (size_t)JpegState.packedRowBytes);
    }
    JpegState.rowsDone += 1;
    buffer += JpegState.packedRowBytes;
  }
  return 0;
}

int32_t KOV_CALL JpegSinkCallback(const uint8_t *data, int32_t count, JpegCompressParams *params) {
  if (!data || count == 0) return 1;
  if (JpegState.tiffFile == kInvalidFile) return 1;
  if (JpegAbort) {
    ErrorCode = kErrorIllegalFormat;
    return 0;
  }
  if (count < 0 || WriteBytes(JpegState.tiffFile, data, count) != count) {
    ErrorCode = kErrorWrite;
    return 0;
  }
  params->bytesToSink += (uint32_t)count;
  return 1;
}
