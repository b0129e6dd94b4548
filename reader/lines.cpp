// Line-by-line reading. The host asks ixoIsCompress whether the image allows
// it, positions the file with ixoSkipDIBImgLine and reads each line into a
// buffer of its own with ixoReadCurDIBImgLine, which reads at the file's
// current position. Line reading never adds a base: it serves TIFF files
// that start at position 0. All three read the image of the last header call
// with the extended-reading switch that call read.
#include "reader/lines.h"

#include <string.h>

#include "reader/chunk_codecs.h"
#include "reader/chunks/chunk_reader.h"
#include "reader/chunks/strip_lookup.h"
#include "reader/directory.h"
#include "reader/layouts/conversions.h"
#include "reader/layouts/picture.h"

uint32_t CurrentLine;

namespace {

// Uncompressed chunky strips of a picture; what only the chunk reader
// takes is no line image, whatever its compression, and neither are tiles
// the header call refused or a directory it read only in part.
int32_t LineReadable() {
  const TiffDirRecord &dir = TiffDirInfo;
  return dir.compression == kCompressionNone && dir.planarConfig != 2 && !UsesChunkReader(dir) &&
         !UntakenTiles() && !DirectoryReadInPart() && IsHostPicture(dir);
}

// A line export that cannot serve the image says why.
int32_t RefuseLine() {
  if (DirectoryReadInPart()) return RefuseDirectoryReadInPart();
  if (UntakenTiles() || !IsHostPicture(TiffDirInfo)) SetFailure(kErrorImageType, kLastErrorFormat);
  else SetFailure(kErrorSubformat, kLastErrorFormat);
  return 0;
}

// Sets bitsPerPixel and gives the file's row size, -1 when it does not fit.
int32_t LineRowBytes() {
  TiffDirInfo.bitsPerPixel = (int16_t)(TiffDirInfo.bitsPerSample * TiffDirInfo.samplesPerPixel);
  return TiffDirInfo.width > 0 ? DecodedRowBytes(TiffDirInfo.width, TiffDirInfo.bitsPerPixel) : -1;
}

// The file's bytes of an RGBA line do not fit the host's line of 3-byte
// pixels: they are read into the file primitives' block (a line wider than
// it into a heap block) and split into the line from there. A short read
// leaves zeros where the file ended, never the bytes of an earlier line.
// 0 when no block could be had (the error values are set).
int32_t ReadRgbaLine(FileHandle file, uint8_t *row, int32_t rowBytes) {
  uint8_t *rgba = nullptr;
  int32_t got = TakeBytesOnce(file, rowBytes, &rgba);
  HeapBuffer wide;
  if (!rgba) {
    rgba = wide.Take((uint32_t)rowBytes);
    if (!rgba) {
      SetFailure(kErrorMemory, kLastErrorMemory);
      return 0;
    }
    got = ReadBytesOnce(file, rgba, rowBytes);
  }
  if (got != rowBytes) {
    SetFailure(kErrorRead, kLastErrorFormat);
    int32_t kept = got > 0 ? got : 0;
    memset(rgba + kept, 0, (size_t)(rowBytes - kept));
  }
  if (TiffDirInfo.fillOrder == 2) ReverseBits(rgba, rowBytes);
  SplitRgba(row, rgba, rowBytes, nullptr);
  ++CurrentLine;
  return 1;
}

}  // namespace

extern "C" {

IXO_EXPORT int32_t WINAPI ixoIsCompress(void) {
  RestoreDirectoryContext();
  return TiffDirInfo.compression != kCompressionNone || TiffDirInfo.photometric == 6 ||
                 UsesChunkReader(TiffDirInfo) || UntakenTiles() || DirectoryReadInPart()
             ? 1
             : 0;
}

IXO_EXPORT int32_t WINAPI ixoReadCurDIBImgLine(int32_t file, uint8_t *row) {
  RestoreDirectoryContext();
  if (!LineReadable()) return RefuseLine();
  IoScope io;
  int32_t rowBytes = LineRowBytes();
  const TiffDirRecord &dir = TiffDirInfo;
  if (rowBytes <= 0 || !row) {
    SetFailure(kErrorIllegalFormat, kLastErrorFormat);
    return 0;
  }
  // The host's line holds 3-byte pixels for a 32-bit image; any 32-bit
  // layout but RGBA would not come out as a correct line.
  if (dir.bitsPerPixel == 32 && !IsRgba32(dir)) {
    SetFailure(kErrorImageType, kLastErrorFormat);
    return 0;
  }
  ErrorCode = kErrorUnpredictable;
  if (dir.bitsPerPixel == 32) {
    if (!ReadRgbaLine(file, row, rowBytes)) return 0;
  } else {
    if (ReadBytesOnce(file, row, rowBytes) != rowBytes) SetFailure(kErrorRead, kLastErrorFormat);
    ++CurrentLine;
    if (dir.fillOrder == 2) ReverseBits(row, rowBytes);
    ConvertChunkyRow(row, rowBytes, dir.width);
  }
  return ErrorCode == 0 ? 1 : 0;
}

IXO_EXPORT int32_t WINAPI ixoSkipDIBImgLine(int32_t file, int32_t count) {
  RestoreDirectoryContext();
  if (!LineReadable()) return RefuseLine();
  IoScope io;
  int32_t rowBytes = LineRowBytes();
  uint32_t last = (uint32_t)TiffDirInfo.height - 1;
  CurrentLine += (uint32_t)count;
  if (CurrentLine >= last) CurrentLine = last;
  ErrorCode = kErrorUnpredictable;
  if (rowBytes < 0) {
    ErrorCode = kErrorRead;
    return 1;
  }
  // A file of one strip holds its lines one after the other from its start,
  // whatever RowsPerStrip says.
  uint32_t stripRows = TiffStripArrays.offsetsCount == 1 ? CurrentLine + 1 : StripRows();
  int64_t stored = SeekStrip(file, (int32_t)(CurrentLine / stripRows), 0, 0);
  if (stored >= 0) {
    int64_t target = stored + (int64_t)(CurrentLine % stripRows) * rowBytes;
    if (target > INT32_MAX || SeekFile(file, (int32_t)target, FILE_BEGIN) != target) {
      ErrorCode = kErrorRead;
    }
  }
  return 1;
}

}  // extern "C"
