// The image writer: the pixels of the image the last directory write
// described, taken from the host's DIB (bottom-up, rows padded to 4 bytes),
// top row first, converted to TIFF sample order and written as one strip at
// the data position; then the strip's position and byte count go into the
// slots the directory writer left.
#include "writer/writer.h"

#include "interface/memory.h"
#include "interface/row_swaps.h"

#include <string.h>

int32_t IsCcitt(int16_t compression) {
  return compression == kCompressionCcittRle || compression == kCompressionCcittFax3 ||
         compression == kCompressionCcittFax4;
}

uint16_t CcittOptions(int16_t compression, int32_t flipped) {
  uint16_t options = compression == kCompressionCcittRle    ? 0x2A00
                     : compression == kCompressionCcittFax3 ? 0x2B00
                                                             : 0x6200;
  options |= kCcittMsbFirst;
  if (!flipped) options |= kCcittWhiteSense;
  return options;
}

namespace {

// Saves of more than this many bytes (and every save from a file) report
// progress.
const int32_t kProgressThreshold = 786432;
const int32_t kRowsStepInterval = 5;
const int32_t kCcittStepInterval = 3;
const uint16_t kCcittOutputBytes = 64000;
const int32_t kCcittMaxWidth = 65535;  // the codec's width field is 16 bits

enum Conversion { kConvertNone, kConvertBgr24, kConvertRgb48, kConvertSwap16, kConvertBgra32 };

// The sample-order change each layout needs; the alpha-plane case is the
// interleave instead (FetchSourceRow).
Conversion ConversionOf(int32_t bitsPerPixel, int16_t photometric) {
  if (bitsPerPixel == 24 && (photometric == 2 || photometric == 6)) return kConvertBgr24;
  if (bitsPerPixel == 48 && photometric == 2) return kConvertRgb48;
  if (bitsPerPixel == 16 && photometric == 1) return kConvertSwap16;
  if (bitsPerPixel == 32 && photometric == 2) return kConvertBgra32;
  return kConvertNone;
}

// Each conversion is its own inverse, so the reading side's row swaps serve.
void ConvertRow(Conversion conversion, uint8_t *row, int32_t width) {
  switch (conversion) {
    case kConvertBgr24:
      SwapRgb24(row, width);
      break;
    case kConvertRgb48:
      // B, G, R samples most significant byte first become R, G, B least
      // significant first: the six bytes of the pixel reversed.
      ReverseRgb48(row, width);
      break;
    case kConvertSwap16:
      SwapSampleBytes16(row, width);
      break;
    case kConvertBgra32:
      // The host keeps the complement of the file's alpha.
      ConvertRgba32Row(row, width);
      break;
    case kConvertNone:
      break;
  }
}

uint8_t ClampSample(double value) {
  if (value >= 255.0) return 255;
  if (value <= 0.0) return 0;
  return (uint8_t)value;  // truncation toward zero
}

// Y of pixel i and i + 1, then Cb and Cr of pixel i alone, as the directory
// declares (subsampling 2, 1, co-sited). 0.589 rather than 0.587 so that,
// with the truncation, every grey value keeps its value as Y. An odd last
// pixel pairs with a Y of 0.
void YcbcrRow(const uint8_t *rgb, int32_t width, uint8_t *out) {
  for (int32_t i = 0; i < width; i += 2, rgb += 6, out += 4) {
    double r = rgb[0], g = rgb[1], b = rgb[2];
    int32_t y = (int32_t)(0.299 * r + 0.589 * g + 0.114 * b);
    uint8_t secondY = 0;
    if (i + 1 < width) secondY = ClampSample((double)(int32_t)(0.299 * rgb[3] + 0.589 * rgb[4] +
                                                                0.114 * rgb[5]));
    out[0] = ClampSample((double)y);
    out[1] = secondY;
    out[2] = ClampSample((double)(int32_t)((b - y) * 0.5643340857787811 + 128.0));
    out[3] = ClampSample((double)(int32_t)((r - y) * 0.7132667617689016 + 128.0));
  }
}

// Packed TIFF row bytes and padded DIB row bytes of a row of width pixels of
// bits each; the caller has checked that width × bits fits.
int32_t PackedRowBytes(int32_t width, int32_t bits) {
  if (bits == 24) return 3 * width;
  if (bits == 8) return width;
  return (int32_t)(((int64_t)width * bits + 7) / 8);
}
int32_t DibRowBytes(int32_t width, int32_t bits) {
  return (int32_t)(((int64_t)width * bits + 31) / 32 * 4);
}

int32_t KnownCompression(int16_t compression) {
  switch (compression) {
    case kCompressionNone:
    case kCompressionPackBits:
    case kCompressionCcittRle:
    case kCompressionCcittFax3:
    case kCompressionCcittFax4:
    case kCompressionLzw:
    case kCompressionJpeg:
      return 1;
    case kCompressionDeflate:
      // Only an extended save codes Deflate.
      return StripsGoToWorkers(compression);
    default:
      return 0;
  }
}

// The image must be one the directory writer could have described; a host
// that calls the image export after a read, or without a header call, gets
// a refusal rather than a file built on stale values.
int32_t ImageWritable(const TiffDirRecord &dir) {
  int32_t bits = dir.bitsPerPixel;
  int32_t rowBits;
  if (dir.width < 1 || dir.height < 1 || !KnownCompression(dir.compression)) return 0;
  if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32 &&
      bits != 48)
    return 0;
  if (!CheckedMul32(dir.width, bits, &rowBits) || rowBits > INT32_MAX - 31) return 0;
  if (IsCcitt(dir.compression) && (bits != 1 || dir.width > kCcittMaxWidth)) return 0;
  return 1;
}

// A movable memory store must hold every row we will read from it.
int32_t StoreHolds(const PixelStore *store, int64_t bytes) {
  if (store->kind != kStoreMemoryHandle) return 1;
  return (int64_t)GlobalSize(reinterpret_cast<HGLOBAL>(store->location)) >= bytes;
}

// Keeps a store locked for the save and unlocks it on every exit.
class StoreLock {
 public:
  StoreLock() = default;
  StoreLock(const StoreLock &) = delete;
  StoreLock &operator=(const StoreLock &) = delete;
  ~StoreLock() {
    if (address_) UnlockPixelStore(store_);
  }
  uint8_t *Lock(const PixelStore *store) {
    store_ = store;
    address_ = LockPixelStore(store);
    return address_;
  }

 private:
  const PixelStore *store_ = nullptr;
  uint8_t *address_ = nullptr;
};

int32_t Seek(const StripTarget &target, int32_t position) {
  int32_t at = target.useBase ? position + target.base : position;
  return SeekFile(target.file, at, FILE_BEGIN) == at;
}

// Writes the strip's byte count into its slot and moves the slot on.
void PatchByteCount(const StripTarget &target, uint32_t total) {
  if (!Seek(target, StripByteCountPatchPos) || !WriteLong(target.file, total))
    ErrorCode = kErrorWrite;
  StripByteCountPatchPos += 4;
}

// A DIB row into out (rowBytes bytes) in the file's sample order: colour
// rows swapped on the way, in one pass; the other conversions on the copy.
void ConvertInto(const SourceRows *rows, const uint8_t *row, uint8_t *out) {
  Conversion conversion = ConversionOf(rows->bitsPerPixel, rows->photometric);
  if (conversion == kConvertBgr24) {
    SwapRgb24Into(out, row, rows->width);
    return;
  }
  memcpy(out, row, (size_t)rows->rowBytes);
  ConvertRow(conversion, out, rows->width);
}

// Row n of a DIB in memory, converted to the file's sample order, into out
// (rowBytes bytes).
void ConvertedRowInto(const SourceRows *rows, int32_t n, uint8_t *out) {
  ConvertInto(rows, rows->pixels + (size_t)(rows->height - 1 - n) * rows->lineBytes, out);
}

// Uncompressed, PackBits and uncompressed YCbCr: one row at a time.
void WriteRowsStrip(const StripTarget &target, SourceRows *rows, uint8_t *ycbcr,
                    int32_t ycbcrBytes) {
  FileHandle file = target.file;
  uint32_t sum = 0;
  int32_t packBits = TiffDirInfo.compression == kCompressionPackBits;
  int32_t gathers = !packBits && rows->converts && rows->file == kInvalidFile && !rows->alpha &&
                    rows->photometric != 6;
  for (int32_t n = 0; ErrorCode == 0 && n < rows->height; ++n) {
    if (ProgressOn && n % kRowsStepInterval == 0 && !ProgressStep(n)) {
      ErrorCode = kErrorHostStopped;
      break;
    }
    PrefetchNextRow(rows, n);
    // A row that needs converting is converted where it is gathered for
    // writing: one copy of it before the system's.
    uint8_t *place;
    if (gathers && GatherBytes(file, rows->rowBytes, &place) == rows->rowBytes) {
      ConvertedRowInto(rows, n, place);
      sum += (uint32_t)rows->rowBytes;
      continue;
    }
    const uint8_t *row = FetchSourceRow(rows, n);
    if (packBits) {
      int32_t count = 0;
      if (!PackBitsEncodeRow(file, row, rows->rowBytes, &count)) ErrorCode = kErrorWrite;
      sum += (uint32_t)count;
      continue;
    }
    const uint8_t *out = row;
    int32_t bytes = rows->rowBytes;
    if (rows->photometric == 6 && rows->bitsPerPixel == 24) {
      YcbcrRow(row, rows->width, ycbcr);
      out = ycbcr;
      bytes = ycbcrBytes;
    }
    int32_t written = WriteBytes(file, out, bytes);
    if (written != bytes) SetFailure(kErrorWrite, kLastErrorWrite);
    if (written > 0) sum += (uint32_t)written;
  }
  TiffDirInfo.stripOffsetsRef = (uint32_t)SeekFile(file, 0, FILE_CURRENT);
  PatchByteCount(target, sum);
}

// Gathers the strip's rows, top row first, packed without padding.
int32_t FillCcittStrip(SourceRows *rows, uint8_t *strip, int32_t count) {
  for (int32_t n = 0; n < count; ++n) {
    const uint8_t *row = FetchSourceRow(rows, n);
    if (ErrorCode != 0) return 0;
    memcpy(strip + (size_t)n * rows->rowBytes, row, (size_t)rows->rowBytes);
    int32_t copied = n + 1;
    if (ProgressOn && copied % kCcittStepInterval == 0 && !ProgressStep(copied)) {
      ErrorCode = kErrorHostStopped;
      return 0;
    }
  }
  return 1;
}

int32_t WriteCcittOutput(FileHandle file, const uint8_t *bytes, uint16_t count, uint32_t *total) {
  if (count == 0) return 1;
  if (!WriteOrFail(file, bytes, count)) return 0;
  *total += count;
  return 1;
}

// Runs the codec over the gathered strip and writes what it produces.
uint32_t CompressCcittStrip(FileHandle file, CcittParams *params, uint8_t *out) {
  uint32_t total = 0;
  params->data = out;
  params->dataBytes = kCcittOutputBytes;
  if ((CcittEntries.compressOpen(params) & 0xFFFF) != 0) {
    ErrorCode = kErrorCcittCompressOpen;
    return 0;
  }
  while (ErrorCode == 0) {
    int32_t result = CcittEntries.compressData(params) & 0xFFFF;
    if (result == kCcittFull || result == kCcittDone) {
      WriteCcittOutput(file, out, params->dataBytes, &total);
      params->data = out;
      params->dataBytes = kCcittOutputBytes;
      if (result == kCcittDone) break;
      continue;
    }
    // Rows consumed with nothing to hand out yet ends the loop as well; any
    // other answer means the codec failed, and the strip is not whole.
    if (result != kCcittMore) ErrorCode = kErrorCcittCompressOpen;
    break;
  }
  // The close codes the end of the strip; a failure there leaves it cut
  // short.
  if ((CcittEntries.compressClose(params) & 0xFFFF) != 0 && ErrorCode == 0)
    ErrorCode = kErrorCcittCompressOpen;
  WriteCcittOutput(file, out, params->dataBytes, &total);
  return total;
}

void WriteCcittStrip(const StripTarget &target, SourceRows *rows) {
  const TiffDirRecord &dir = TiffDirInfo;
  CcittParams params;
  memset(&params, 0, sizeof params);
  GlobalBlock table, strip, out, work;
  CcittEntries.initTable(&params);
  if (params.tableSize != 0) {
    params.table = table.Take(params.tableSize, true);
    if (!params.table) {
      ErrorCode = kErrorMemory;
      return;
    }
    CcittEntries.initTable(&params);
  }
  int32_t count = (uint16_t)dir.rowsPerStrip;
  if (count == 0 || count > rows->height) count = rows->height;
  params.mode = dir.compression == kCompressionCcittFax4 ? 2 : 1;
  params.options = CcittOptions(dir.compression, dir.ccittFlipped);
  params.rowBytes = (uint16_t)rows->rowBytes;
  params.width = (uint16_t)rows->width;
  params.rowCount = (uint16_t)count;
  CcittEntries.compressBuffer(&params);
  int32_t stripBytes;
  if (!CheckedMul32(count, rows->lineBytes, &stripBytes) ||
      !strip.Take((uint32_t)stripBytes, true) || !out.Take(kCcittOutputBytes, true) ||
      !work.Take(params.workSize, true)) {
    ErrorCode = kErrorMemory;
    return;
  }
  params.work = work.address();
  if (!FillCcittStrip(rows, strip.address(), count)) return;
  params.rows = strip.address();
  params.rowCount = (uint16_t)count;
  uint32_t total = CompressCcittStrip(target.file, &params, out.address());
  PatchByteCount(target, total);
}

void WriteJpegStrips(FileHandle file, const PixelStore *store, int32_t useOffset, int32_t offset,
                     const uint8_t *pixels) {
  // The set-up has filled the first slot already; the JPEG writer fills
  // every slot itself, starting with that one.
  StripOffsetPatchPos -= 4;
  if (!JpegWriteStrips(file, store, (int16_t)(useOffset ? offset : 0), pixels,
                       &StripOffsetPatchPos, &StripByteCountPatchPos) &&
      ErrorCode == 0)
    ErrorCode = kErrorJpegWrite;
}

// The encoders a compression needs must be bound before anything is written.
int32_t CodecReady(int16_t compression) {
  if (IsCcitt(compression) && !CcittBound()) {
    SetFailure(kErrorCcittCompressOpen, kLastErrorFormat);
    return 0;
  }
  if (compression == kCompressionJpeg && !JpegBound()) {
    SetFailure(kErrorJpegWrite, kLastErrorFormat);
    return 0;
  }
  return 1;
}

}  // namespace

int32_t InterleaveAlphaRow(int32_t width, uint8_t *out, const uint8_t *bgrRow,
                           const uint8_t *alphaRow) {
  for (int32_t i = 0; i < width; ++i, out += 4, bgrRow += 3) {
    out[0] = bgrRow[2];
    out[1] = bgrRow[1];
    out[2] = bgrRow[0];
    out[3] = (uint8_t)~alphaRow[i];
  }
  return 1;
}

void CopySourceRow(const SourceRows *rows, int32_t n, uint8_t *out, int32_t raw) {
  int32_t dibRow = rows->height - 1 - n;
  const uint8_t *row = rows->pixels + (size_t)dibRow * rows->lineBytes;
  if (rows->alpha && !raw) {
    InterleaveAlphaRow(rows->width, out, row, rows->alpha + (size_t)dibRow * rows->alphaLineBytes);
    return;
  }
  if (rows->converts && !raw)
    ConvertInto(rows, row, out);
  else
    memcpy(out, row, (size_t)rows->rowBytes);
}

void PrefetchNextRow(const SourceRows *rows, int32_t n) {
  if (!rows->pixels || n + 1 >= rows->height) return;
  const uint8_t *next = rows->pixels + (size_t)(rows->height - 2 - n) * rows->lineBytes;
  for (int32_t at = 0; at < rows->rowBytes; at += 64) __builtin_prefetch(next + at, 0, 3);
}

const uint8_t *FetchSourceRow(SourceRows *rows, int32_t n) {
  int32_t dibRow = rows->height - 1 - n;
  const uint8_t *row;
  if (rows->file != kInvalidFile) {
    int32_t position = rows->fileStart + dibRow * rows->lineBytes;  // checked at set-up
    if (SeekFile(rows->file, position, FILE_BEGIN) != position ||
        ReadBytes(rows->file, rows->work, rows->lineBytes) != rows->lineBytes)
      ErrorCode = kErrorRead;
    row = rows->work;
    if (rows->converts)
      ConvertRow(ConversionOf(rows->bitsPerPixel, rows->photometric), rows->work, rows->width);
  } else {
    row = rows->pixels + (size_t)dibRow * rows->lineBytes;
    if (rows->converts) {
      ConvertInto(rows, row, rows->work);
      row = rows->work;
    }
  }
  // Rows with an alpha plane need no conversion: the interleave orders them.
  if (rows->alpha) {
    InterleaveAlphaRow(rows->width, rows->rgba, row,
                       rows->alpha + (size_t)dibRow * rows->alphaLineBytes);
    return rows->rgba;
  }
  return row;
}

namespace {

// What one save takes from the set-up to the finish; every member releases
// itself on every exit.
struct WriteFrame {
  SourceRows rows;
  StoreLock storeLock;
  StoreLock alphaLock;
  HeapBuffer rgba;
  GlobalBlock work;
  GlobalBlock ycbcr;
  int32_t ycbcrBytes = 0;
};

void DescribeRows(SourceRows *rows, int32_t withAlpha) {
  const TiffDirRecord &dir = TiffDirInfo;
  memset(rows, 0, sizeof *rows);
  rows->file = kInvalidFile;
  rows->width = dir.width;
  rows->height = dir.height;
  rows->bitsPerPixel = dir.bitsPerPixel;
  rows->photometric = dir.photometric;
  // With an alpha plane, a 32-bit image's colour comes as 24-bit DIB rows.
  rows->lineBytes = DibRowBytes(rows->width, withAlpha ? 24 : rows->bitsPerPixel);
  rows->alphaLineBytes = DibRowBytes(rows->width, 8);
  rows->rowBytes = PackedRowBytes(rows->width, rows->bitsPerPixel);
  rows->converts =
      !withAlpha && ConversionOf(rows->bitsPerPixel, rows->photometric) != kConvertNone;
}

// Reaches the pixels and the alpha plane and takes the work rows. 0 (with
// ErrorCode 3) when something cannot be reached or taken.
int32_t SetUpFrame(WriteFrame *frame, const PixelStore *store, int16_t pixelOffset,
                   const PixelStore *alphaStore, int16_t alphaOffset) {
  SourceRows &rows = frame->rows;
  int32_t withAlpha = alphaStore != nullptr && TiffDirInfo.bitsPerPixel == 32;
  DescribeRows(&rows, withAlpha);
  // Every row position must be addressable: the offsets are 16-bit and must
  // not point before the store, and the image must fit in 32-bit positions.
  int32_t imageBytes, alphaBytes;
  if (!store || pixelOffset < 0 || alphaOffset < 0 ||
      !CheckedMul32(rows.height, rows.lineBytes, &imageBytes) ||
      !CheckedAdd32(imageBytes, pixelOffset, &imageBytes) ||
      !CheckedMul32(rows.height, rows.alphaLineBytes, &alphaBytes) ||
      !CheckedAdd32(alphaBytes, alphaOffset, &alphaBytes))
    return 0;
  if (store->kind == kStoreFile) {
    rows.file = PixelStoreFile(store);
    rows.fileStart = pixelOffset;
  } else {
    uint8_t *address = frame->storeLock.Lock(store);
    if (!address || !StoreHolds(store, imageBytes)) return 0;
    rows.pixels = address + pixelOffset;
  }
  if (alphaStore) {
    // An alpha plane in a file cannot be reached.
    uint8_t *alpha = frame->alphaLock.Lock(alphaStore);
    if (!alpha || !StoreHolds(alphaStore, alphaBytes) ||
        !frame->rgba.Take((uint32_t)rows.alphaLineBytes + (uint32_t)rows.lineBytes))
      return 0;
    if (withAlpha) {
      rows.alpha = alpha + alphaOffset;
      rows.rgba = frame->rgba.address();
    }
  }
  frame->ycbcrBytes = (int32_t)(((int64_t)rows.width + 1) / 2 * 4);
  int32_t needsWork = rows.file != kInvalidFile || rows.converts;
  if (needsWork && !frame->work.Take((uint32_t)rows.lineBytes)) return 0;
  if (TiffDirInfo.photometric == 6 && !frame->ycbcr.Take((uint32_t)frame->ycbcrBytes, true))
    return 0;
  rows.work = frame->work.address();
  return 1;
}

}  // namespace

int32_t WriteImage(FileHandle file, const PixelStore *store, int32_t useOffset, int32_t offset,
                   const PixelStore *alphaStore, int32_t alphaOffset, int32_t useBase,
                   int32_t base) {
  TiffDirRecord &dir = TiffDirInfo;
  ErrorCode = 0;
  dir.bitsPerPixel = (int16_t)(dir.bitsPerSample * dir.samplesPerPixel);
  if (!ImageWritable(dir)) {
    SetFailure(kErrorImageType, kLastErrorFormat);
    return 0;
  }
  if (!CodecReady(dir.compression)) return 0;

  WriteFrame frame;
  if (!SetUpFrame(&frame, store, (int16_t)(useOffset ? offset : 0), alphaStore,
                  (int16_t)alphaOffset)) {
    SetFailure(kErrorMemory, kLastErrorMemory);
    return 0;
  }
  SourceRows &rows = frame.rows;

  ProgressScope progress;
  ProgressOn = 0;
  // The whole height, as reading reports it: images of more than 32,768
  // rows would wrap in a 16-bit range.
  if (rows.file != kInvalidFile || PixelStoreSize(store) > kProgressThreshold)
    progress.Begin(0, rows.height - 1);

  StripTarget target = {file, useBase, base};
  if (StripsGoToWorkers(dir.compression)) {
    // The strip arrays are written once every strip is.
    WriteStripsOnWorkers(target, &rows);
    if (!FinishWrites() && ErrorCode == 0) SetFailure(kErrorWrite, kLastErrorWrite);
    return ErrorCode == 0 ? 1 : 0;
  }
  if (!Seek(target, StripOffsetPatchPos) || !WriteLong(file, dir.stripOffsetsRef))
    ErrorCode = kErrorWrite;
  StripOffsetPatchPos += 4;
  Seek(target, (int32_t)dir.stripOffsetsRef);

  switch (dir.compression) {
    case kCompressionNone:
    case kCompressionPackBits:
      WriteRowsStrip(target, &rows, frame.ycbcr.address(), frame.ycbcrBytes);
      break;
    case kCompressionLzw:
      LzwWriteStrip(file, &rows, useBase, base);
      break;
    case kCompressionJpeg:
      WriteJpegStrips(file, store, useOffset, offset, rows.pixels);
      break;
    default:
      if (ErrorCode == 0) WriteCcittStrip(target, &rows);
      break;
  }
  if (!FinishWrites() && ErrorCode == 0) SetFailure(kErrorWrite, kLastErrorWrite);
  return ErrorCode == 0 ? 1 : 0;
}

extern "C" {

IXO_EXPORT int32_t WINAPI ixoSaveImg(int32_t file, PixelStore *store) {
  if (file == kInvalidFile) return 0;
  IoScope io;
  return WriteImage(file, store, 0, 0, nullptr, 0, 0, 0);
}

IXO_EXPORT int32_t WINAPI ixoSaveDIBImg(int32_t file, PixelStore *store, int32_t offset) {
  if (file == kInvalidFile) return 0;
  IoScope io;
  return WriteImage(file, store, 1, offset, nullptr, 0, 0, 0);
}

// Exported as _ixoSaveDIBImgExt@20 on Windows; the fifth argument is ignored.
IXO_EXPORT int32_t WINAPI ixoSaveDIBImgExt(int32_t file, PixelStore *store, int32_t offset,
                                           int32_t base, int32_t ignored) {
  (void)ignored;
  if (file == kInvalidFile) return 0;
  IoScope io;
  return WriteImage(file, store, 1, offset, nullptr, 0, 1, base);
}

}  // extern "C"
