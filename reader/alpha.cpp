// Reading the alpha plane alone from a 32-bit RGBA image: uncompressed chunky
// strips, and with extended reading every RGBA layout the pixel exports read.
// The host keeps transparency apart from colour, as an 8-bit bottom-up plane
// with rows padded to 4 bytes that holds the complement of the file's alpha.
// Colour and alpha in one pass go through ReadImage (ixoReadImageWithAlpha).
#include "reader/chunk_codecs.h"
#include "reader/chunks/chunk_reader.h"
#include "reader/chunks/read_rules.h"
#include "reader/chunks/strip_lookup.h"
#include "reader/directory.h"
#include "reader/layouts/conversions.h"
#include "reader/layouts/picture.h"
#include "reader/layouts/sample_families.h"

namespace {

// The store size beyond which the alpha reader reports progress.
const int32_t kProgressStoreBytes = 786432;

int32_t AlphaReadable(const TiffDirRecord &dir) {
  return dir.bitsPerPixel == 32 && dir.planarConfig == 1 && dir.compression == kCompressionNone &&
         IsRgba32(dir) && dir.width > 0 && dir.height > 0;
}

// Reads the rows' alpha samples into the plane, bottom row first.
void ReadAlphaRows(FileHandle file, uint8_t *buffer, int32_t rowBytes, uint8_t *alphaRow,
                   int32_t alphaStride) {
  const TiffDirRecord &dir = TiffDirInfo;
  uint32_t stripRows = StripRows();
  StripArrayScope arrays(file, 0, 0);
  bool positioned = false;
  for (int32_t r = 0; r < dir.height; ++r) {
    if ((uint32_t)r % stripRows == 0) {
      positioned = SeekStrip(file, (int32_t)((uint32_t)r / stripRows), 0, 0) >= 0;
    }
    if (!positioned || ReadBytes(file, buffer, rowBytes) != rowBytes) {
      SetFailure(kErrorRead, kLastErrorFormat);
    }
    if (positioned) {
      if (dir.fillOrder == 2) ReverseBits(buffer, rowBytes);
      SplitRgba(nullptr, buffer, rowBytes, alphaRow);
    }
    if (r + 1 < dir.height) alphaRow -= alphaStride;
  }
}

// The alpha samples of the rows the chunk reader assembles.
struct ChunkAlpha {
  uint8_t *row;
  int32_t stride;
  int32_t rowBytes;
  int32_t height;
};

int32_t TakeChunkAlpha(void *context, int32_t imageRow, const uint8_t *fileRow) {
  ChunkAlpha &alpha = *static_cast<ChunkAlpha *>(context);
  if (!ProgressBeforeRow(RulesFor(kRulesChunks, kTargetDib), imageRow)) {
    ErrorCode = kErrorIllegalFormat;
    return 0;
  }
  SplitRgba(nullptr, fileRow, alpha.rowBytes, alpha.row);
  if (imageRow + 1 < alpha.height) alpha.row -= alpha.stride;
  return 1;
}

void ReadChunkAlpha(FileHandle file, int32_t rowBytes, uint8_t *alphaRow, int32_t alphaStride) {
  ChunkAlpha alpha = {alphaRow, alphaStride, rowBytes, TiffDirInfo.height};
  ChunkRowSink sink = {TakeChunkAlpha, &alpha};
  ReadChunkedImage(file, 0, 0, 0, sink, !RulesFor(kRulesChunks, kTargetDib).shortRowGoesOn);
}

int32_t ReadAlphaPlane(FileHandle file, PixelStore *alphaStore, int32_t alphaOffset);

}  // namespace

extern "C" IXO_EXPORT int32_t WINAPI ixoReadAlpha(int32_t file, PixelStore *alphaStore,
                                                  int32_t alphaOffset) {
  ReadExportScope scope(file, kReadsPixels);
  return scope.Done(ReadAlphaPlane(file, alphaStore, alphaOffset));
}

namespace {

int32_t ReadAlphaPlane(FileHandle file, PixelStore *alphaStore, int32_t alphaOffset) {
  if (file == kInvalidFile || !alphaStore) {
    SetFailure(kErrorUnpredictable, kLastErrorBadHandle);
    return 0;
  }
  if (DirectoryReadInPart()) return RefuseDirectoryReadInPart();
  if (UntakenTiles()) return RefuseLayout();
  TiffDirRecord &dir = TiffDirInfo;
  dir.bitsPerPixel = (int16_t)(dir.bitsPerSample * dir.samplesPerPixel);
  // The row loop below takes uncompressed chunky strips; the chunk reader
  // places every other layout the extended reader takes (PackBits, planes),
  // as ReadImage's strip loop does for the colour.
  int32_t chunked = UsesChunkReader(dir) || (ExtendedRead && !AlphaReadable(dir));
  if (dir.compression == kCompressionLzw && !chunked) {
    SetFailure(kErrorSubformat, kLastErrorLzwAlpha);
    return 0;
  }
  if (!IsHostPicture(dir)) {
    SetFailure(kErrorImageType, kLastErrorFormat);
    return 0;
  }
  int32_t rgba = IsRgba32(dir) || SampleFamilyOf(dir) == kFamilyRgba16;
  if (chunked ? !rgba || HostBitsPerPixel(dir) != 32 : !AlphaReadable(dir)) {
    SetFailure(kErrorImageType, kLastErrorFormat);
    return 0;
  }
  int16_t planeOffset = (int16_t)alphaOffset;
  int32_t alphaStride;
  int32_t rowBytes;
  int32_t planeBytes;
  if (!CheckedMul32(8, dir.width, &alphaStride) || !CheckedAdd32(alphaStride, 31, &alphaStride) ||
      !CheckedMul32(4, dir.width, &rowBytes)) {
    SetFailure(kErrorMemory, kLastErrorMemory);
    return 0;
  }
  alphaStride = alphaStride / 32 * 4;
  // The plane's rows must fit in what the store offers.
  int64_t capacity = alphaStore->kind == kStoreMemoryHandle
                         ? (int64_t)GlobalSize(reinterpret_cast<HGLOBAL>(alphaStore->location))
                         : alphaStore->size;
  if (planeOffset < 0 || !CheckedMul32(alphaStride, dir.height, &planeBytes) ||
      capacity < planeOffset + (int64_t)planeBytes) {
    SetFailure(kErrorMemory, kLastErrorMemory);
    return 0;
  }
  IoScope io;
  uint8_t *address = LockPixelStore(alphaStore);
  if (!address) return 0;
  uint8_t *plane = address + planeOffset;
  {
    HeapBuffer buffer;
    uint8_t *rgba = buffer.Take((uint32_t)rowBytes);
    if (!rgba) {
      UnlockPixelStore(alphaStore);
      SetFailure(kErrorMemory, kLastErrorMemory);
      return 0;
    }
    ErrorCode = kErrorUnpredictable;
    ProgressScope progress;
    if (alphaStore->size > kProgressStoreBytes) progress.Begin(0, dir.height - 1);
    else ProgressOn = 0;
    uint8_t *bottom = plane + (int64_t)(dir.height - 1) * alphaStride;
    if (chunked) ReadChunkAlpha(file, rowBytes, bottom, alphaStride);
    else ReadAlphaRows(file, rgba, rowBytes, bottom, alphaStride);
  }
  XorDwords(plane, 0xFFFFFFFFu, (uint32_t)(((int64_t)dir.width + 3) / 4 * dir.height));
  UnlockPixelStore(alphaStore);
  return ErrorCode == 0 ? 1 : 0;
}

}  // namespace
