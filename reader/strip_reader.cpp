// The strip image reader: the frame of every pixel read, the row loop for
// uncompressed and PackBits data, and the strip lookup the other readers share.
//
// Rows of a memory store are decoded straight into their DIB row and
// converted there; only RGBA rows split into colour and alpha, YCbCr rows and
// planar rows pass through a buffer. The image's first (top) row lands in the
// DIB's last row, each later row one row lower.
#include "reader/strip_reader.h"

#include <string.h>

#include "reader/chunk_codecs.h"
#include "reader/chunk_reader.h"
#include "reader/chunks/chunk_index.h"
#include "reader/conversions.h"
#include "reader/directory.h"
#include "reader/layouts.h"

StripReadFrame ReadFrame;
GlobalBlock StripBuffer;

namespace {

const int32_t kChunk = 10000;
// The store size beyond which a read reports progress.
const int32_t kProgressStoreBytes = 786432;
// Rows a file store gathers before it writes them: about this many bytes.
const int32_t kFileBatchBytes = 256 * 1024;

// ---------------------------------------------------------------- strip arrays

// The index of the image at hand while a StripArrayScope holds it, for one
// file and base.
struct StripArrayCache {
  const ChunkIndex *index;
  FileHandle file;
  uint32_t base;
};
StripArrayCache arrayCache;

const ChunkIndex *CachedIndex(FileHandle file, int32_t useBase, uint32_t base) {
  const ChunkIndex *index = arrayCache.index;
  return index && arrayCache.file == file && arrayCache.base == (useBase ? base : 0) ? index
                                                                                      : nullptr;
}

// Values beyond 32 bits lie where no 32-bit position reaches.
uint32_t ReachableValue(uint64_t value) {
  return value > UINT32_MAX ? UINT32_MAX : (uint32_t)value;
}

// Value number index of the array (the offsets, or the counts with counts
// set): from the entry's field, the held index, or the file. Returns 0
// (ErrorCode 1) when there is no such value or it cannot be read.
int32_t StripArrayValue(FileHandle file, int32_t counts, int32_t index, int32_t useBase,
                        uint32_t base, uint32_t *value) {
  ChunkArrayEntry entry = counts ? ChunkCountsEntry() : ChunkOffsetsEntry();
  if (index < 0 || (uint32_t)index >= entry.count || !ChunkValueBytes(entry.type)) {
    ErrorCode = kErrorRead;
    return 0;
  }
  const ChunkIndex *held = ChunkValuesInEntry(entry) ? nullptr : CachedIndex(file, useBase, base);
  uint32_t heldCount = held ? counts ? held->countsHeld() : held->offsetsHeld() : 0;
  uint64_t stored;
  if ((uint32_t)index < heldCount) {
    stored = (counts ? held->counts() : held->offsets())[index];
  } else if (!ReadChunkArrayValue(file, entry, (uint32_t)index, useBase ? base : 0, &stored)) {
    ErrorCode = kErrorRead;
    return 0;
  }
  *value = ReachableValue(stored);
  return 1;
}

// File position of a stored offset, or -1 past what a 32-bit position reaches.
int32_t AbsolutePosition(uint32_t stored, int32_t useBase, uint32_t base) {
  int64_t position = (int64_t)stored + (useBase ? base : 0);
  return position > INT32_MAX ? -1 : (int32_t)position;
}

}  // namespace

// ---------------------------------------------------------------- strip lookup

int32_t DecodedRowBytes(int32_t width, int32_t bits) {
  int64_t bytes;
  if (bits == 24) {
    bytes = 3 * (int64_t)width;
  } else if (bits == 8) {
    bytes = width;
  } else {
    bytes = ((int64_t)bits * width + 7) / 8;
  }
  return bytes > INT32_MAX || bytes < 0 ? -1 : (int32_t)bytes;
}

int32_t IsRgba32(const TiffDirRecord &dir) {
  return dir.bitsPerSample == 8 && dir.samplesPerPixel == 4 && dir.photometric == 2;
}

uint32_t StripRows() {
  uint32_t rows = TiffStripArrays.rowsPerStrip;
  uint32_t height = TiffDirInfo.height > 0 ? (uint32_t)TiffDirInfo.height : 0;
  return rows == 0 || rows > height ? (height ? height : 1) : rows;
}

int64_t SeekStrip(FileHandle file, int32_t strip, int32_t useBase, uint32_t base) {
  uint32_t stored;
  if (!StripArrayValue(file, 0, strip, useBase, base, &stored)) return -1;
  int32_t position = AbsolutePosition(stored, useBase, base);
  if (position < 0 || SeekFile(file, position, FILE_BEGIN) != position) {
    ErrorCode = kErrorRead;
    return -1;
  }
  return stored;
}

int64_t StripByteCount(FileHandle file, int32_t strip, int32_t useBase, uint32_t base,
                       uint32_t dataEnd) {
  if (TiffDirInfo.hasStripByteCounts) {
    uint32_t count;
    if (!StripArrayValue(file, 1, strip, useBase, base, &count)) return -1;
    return count;
  }
  // Without StripByteCounts every strip is taken to run to the end of the
  // data: the embedded TIFF's end, or the end of the file.
  int64_t stored = SeekStrip(file, strip, useBase, base);
  if (stored < 0) return -1;
  int64_t end = useBase ? (int64_t)dataEnd : (int64_t)FileSize(file);
  int64_t count = end - stored;
  return count < 0 ? 0 : count;
}

int64_t StripBytesInFile(FileHandle file, int32_t strip, int32_t useBase, uint32_t base,
                         uint32_t dataEnd, int32_t *cut) {
  if (cut) *cut = 0;
  int64_t count = StripByteCount(file, strip, useBase, base, dataEnd);
  if (count < 0) return -1;
  int64_t stored = SeekStrip(file, strip, useBase, base);
  if (stored < 0) return -1;
  return CutToFile(AbsolutePosition((uint32_t)stored, useBase, base), count, FileSize(file), cut);
}

int32_t ReadChunked(FileHandle file, uint8_t *buffer, int32_t count, int32_t *got) {
  if (got) *got = 0;
  if (count < 0) return -1;
  int32_t done = 0;
  while (done < count) {
    int32_t piece = count - done < kChunk ? count - done : kChunk;
    int32_t read = ReadBytes(file, buffer + done, piece);
    if (read > 0) done += read;
    if (read != piece) break;
  }
  if (got) *got = done;
  return done == count ? count : -1;
}

int32_t ReadStripBytes(FileHandle file, int32_t strip, uint8_t *buffer, int32_t count,
                       int32_t useBase, uint32_t base) {
  int32_t got = 0;
  int32_t result = -1;
  if (count >= 0 && SeekStrip(file, strip, useBase, base) >= 0) {
    result = ReadChunked(file, buffer, count, &got);
  }
  if (result != count) {
    ErrorCode = kErrorRead;
    if (count > got) memset(buffer + got, 0, (size_t)(count - got));
  }
  return result;
}

int32_t LoadStrip(FileHandle file, int32_t strip, int32_t useBase, uint32_t base,
                  uint32_t dataEnd) {
  StripBuffer.Release();
  int32_t cut;
  int64_t count = StripBytesInFile(file, strip, useBase, base, dataEnd, &cut);
  if (count < 0) return -1;
  if (cut) ErrorCode = kErrorRead;
  if (!StripBuffer.Take((uint32_t)count)) return -1;
  return (int32_t)count;
}

int32_t StripEntryInFile(FileHandle file, int32_t strip, int32_t useBase, uint32_t base) {
  ChunkArrayEntry entry = ChunkOffsetsEntry();
  int32_t size = ChunkValueBytes(entry.type);
  if (strip < 0 || (uint32_t)strip >= entry.count || !size) return 0;
  if (ChunkValuesInEntry(entry)) return 1;
  if (const ChunkIndex *held = CachedIndex(file, useBase, base)) {
    return (uint32_t)strip < held->offsetsHeld();
  }
  if (entry.position > UINT32_MAX) return 0;
  int64_t end = (int64_t)entry.position + (useBase ? base : 0) + ((int64_t)strip + 1) * size;
  return end <= (int64_t)FileSize(file);
}

StripArrayScope::StripArrayScope(FileHandle file, int32_t useBase, uint32_t base) {
  if (arrayCache.index) return;  // an outer walk holds them already
  owner_ = 1;
  uint32_t usedBase = useBase ? base : 0;
  // Without the memory the lookups read each value from the file.
  if (!index_.Load(file, usedBase, UINT32_MAX, TiffDirInfo.hasStripByteCounts)) return;
  arrayCache.index = &index_;
  arrayCache.file = file;
  arrayCache.base = usedBase;
}

StripArrayScope::~StripArrayScope() {
  if (owner_) arrayCache = StripArrayCache();
}

PlaneLayout ClassifyPlanes(const TiffDirRecord &dir) {
  if (dir.planarConfig != 2 || dir.samplesPerPixel <= 1) return kPlanesChunky;
  if (dir.samplesPerPixel == 4 && dir.bitsPerSample == 1 && dir.photometric != 6)
    return kPlanesFourBits;
  if ((dir.bitsPerSample != 8 && dir.bitsPerSample != 16) || dir.samplesPerPixel > kMaxPlanes ||
      dir.photometric == 6)
    return kPlanesRefused;
  return kPlanesInterleaved;
}

// ---------------------------------------------------------------- the target

uint8_t *NextRowTarget(StripReadFrame &frame) {
  return frame.rowsStored < frame.height ? frame.row : nullptr;
}

int32_t StoreRow(StripReadFrame &frame) {
  if (frame.rowsStored >= frame.height) return 0;
  ++frame.rowsStored;
  if (!frame.toFile) {
    // Past the last row the address is not used again; it stays on the DIB.
    if (frame.rowsStored < frame.height) frame.row -= frame.rowStep;
    return 1;
  }
  ++frame.batchFill;
  int32_t ok = 1;
  if (frame.batchFill == frame.batchRows || frame.rowsStored == frame.height) {
    ok = FlushStoredRows(frame);
  }
  frame.row = frame.batch + (int64_t)(frame.batchRows - 1 - frame.batchFill) * frame.dibStride;
  return ok;
}

int32_t FlushStoredRows(StripReadFrame &frame) {
  if (!frame.toFile || frame.batchFill == 0) return 1;
  // The gathered rows lie one after another in the file, the last one
  // gathered (the lowest in the image) first.
  int32_t bytes = frame.batchFill * frame.dibStride;
  int32_t lowest = frame.filePos - (frame.batchFill - 1) * frame.dibStride;
  const uint8_t *first = frame.batch + (int64_t)(frame.batchRows - frame.batchFill) * frame.dibStride;
  int32_t position = lowest + frame.offset;
  int32_t ok = SeekFile(frame.storeFile, position, FILE_BEGIN) == position &&
               WriteBytes(frame.storeFile, first, bytes) == bytes;
  frame.filePos = lowest - frame.dibStride;
  if (frame.filePos < 0) frame.filePos = 0;
  frame.batchFill = 0;
  return ok;
}

// ---------------------------------------------------------------- the row loop

namespace {

// How the decoded rows of an image become DIB rows.
enum RowShape {
  kShapePlain,      // the file's row as it is, then the chunky conversions
  kShapeRgba4,      // 32 bits in the 32-bit layout: B, G, R, 255 - A
  kShapeRgba3,      // 32 bits in the 3-byte layout, alpha to the alpha plane
  kShapeYCbCr,      // 2 x 1 subsampled YCbCr to B, G, R
  kShapeBitPlanes   // four one-bit planes to 4-bit pixels
};

// Everything one read derives from the directory before it touches the store.
struct ReadPlan {
  RowShape shape;
  int32_t packBits;
  int32_t planes;         // planes read separately (1 for chunky data)
  int32_t planeBytes;     // bytes of one plane's decoded row
  int32_t sampleBytes;    // bytes of one sample when planes are interleaved
  int32_t stripsPerPlane;
  uint32_t stripRows;
  int32_t fileRowBytes;   // bytes of one row of file data, planes interleaved
  int32_t alphaStride;
};

int32_t Refuse(int32_t code, int32_t category) {
  SetFailure(code, category);
  return 0;
}

// Chooses the shape of the rows; 0 (ErrorCode 7) for layouts the reader
// cannot turn into a correct DIB.
int32_t PlanShape(const TiffDirRecord &dir, int32_t bitsPerPixel, ReadPlan &plan) {
  plan.planes = 1;
  plan.sampleBytes = 0;
  switch (ClassifyPlanes(dir)) {
    case kPlanesRefused:
      return Refuse(kErrorImageType, kLastErrorFormat);
    case kPlanesFourBits:
      plan.planes = 4;
      plan.shape = kShapeBitPlanes;
      return 1;
    case kPlanesInterleaved:
      plan.planes = dir.samplesPerPixel;
      plan.sampleBytes = dir.bitsPerSample / 8;
      break;
    case kPlanesChunky:
      break;
  }
  if (dir.photometric == 6) {
    if (bitsPerPixel != 24 || !IsYCbCr21(dir)) return Refuse(kErrorImageType, kLastErrorFormat);
    plan.shape = kShapeYCbCr;
    return 1;
  }
  if (bitsPerPixel == 32) {
    // Only four 8-bit samples of RGB(A) are colour and alpha; a 32-bit
    // WhiteIsZero, CMYK or two-sample image would come out as a wrong
    // picture.
    if (!IsRgba32(dir)) {
      return Refuse(kErrorImageType, kLastErrorFormat);
    }
    plan.shape = kShapeRgba3;  // the layout is chosen with the store
    return 1;
  }
  plan.shape = kShapePlain;
  return 1;
}

// The sizes of the read, all checked: 0 (ErrorCode 3, LastError 1) when one
// does not fit in 32 bits.
int32_t PlanSizes(const TiffDirRecord &dir, StripReadFrame &frame, ReadPlan &plan) {
  int32_t width = frame.width;
  int32_t bpp = frame.bitsPerPixel;
  // A 32-bit image's DIB row is the 24-bit row the header reported.
  int32_t rowBits, fourByteRow;
  if (!CheckedMul32(bpp == 32 ? 24 : bpp, width, &rowBits) || !CheckedAdd32(rowBits, 31, &rowBits) ||
      !CheckedMul32(4, width, &fourByteRow)) {
    return Refuse(kErrorMemory, kLastErrorMemory);
  }
  frame.dibStride = rowBits / 32 * 4;
  plan.alphaStride = (int32_t)(((int64_t)8 * width + 31) / 32 * 4);
  bool interleaved = plan.planes > 1 && plan.shape != kShapeBitPlanes;
  plan.planeBytes = DecodedRowBytes(width, plan.planes > 1 ? dir.bitsPerSample : bpp);
  frame.rowBytes = interleaved ? DecodedRowBytes(width, bpp) : plan.planeBytes;
  int32_t planeArea;
  if (plan.planeBytes < 0 || frame.rowBytes < 0 ||
      !CheckedMul32(plan.planes > 1 ? plan.planes : 0, plan.planeBytes, &planeArea)) {
    return Refuse(kErrorMemory, kLastErrorMemory);
  }
  plan.fileRowBytes = plan.shape == kShapeYCbCr ? YCbCrRowBytes(width) : frame.rowBytes;
  return 1;
}

// The memory a store of the given kind really offers: a movable block's own
// size, else the host's size field.
int64_t StoreCapacity(const PixelStore *store) {
  if (store->kind == kStoreMemoryHandle) {
    return (int64_t)GlobalSize(reinterpret_cast<HGLOBAL>(store->location));
  }
  return store->size;
}

// What one read holds, released in the order the exit takes.
class ReadResources {
 public:
  ReadResources() = default;
  ReadResources(const ReadResources &) = delete;
  ReadResources &operator=(const ReadResources &) = delete;
  ~ReadResources() {
    heap.Release();
    extra.Release();
    scratch.Release();
    if (store) UnlockPixelStore(store);
    if (alphaStore) {
      // The plane holds the file's alpha; the host keeps its complement.
      if (alphaInvert) XorDwords(alphaBits, 0xFFFFFFFFu, alphaWords);
      UnlockPixelStore(alphaStore);
    }
    // ProgressScope, declared before this, ends progress after these.
  }
  const PixelStore *store = nullptr;
  const PixelStore *alphaStore = nullptr;
  uint8_t *alphaBits = nullptr;
  uint32_t alphaWords = 0;
  int32_t alphaInvert = 0;
  GlobalBlock extra;    // file store row buffer, then the plane rows
  GlobalBlock scratch;  // one packed YCbCr row of a PackBits image
  HeapBuffer heap;      // the file's RGBA row of the 3-byte layout
};

// The decoding state of the row loop.
struct RowSource {
  FileHandle file;
  int32_t useBase;
  uint32_t base;
  const ReadPlan *plan;
  uint8_t *planeArea;
  uint8_t *scratch;
  uint8_t *heap;
  uint8_t *alphaRow;
  int32_t alphaStride;
  int32_t planePos[kMaxPlanes];  // -1: the plane's strip could not be found
};

// Count bytes of the current strip into out: PackBits or a plain read. A row
// that cannot be had whole sets ErrorCode 1; what came stays in out.
void FetchBytes(RowSource &source, uint8_t *out, int32_t count) {
  int32_t ok = source.plan->packBits ? UnpackBitsRow(source.file, out, count)
                                     : ReadBytes(source.file, out, count) == count;
  if (!ok) SetFailure(kErrorRead, kLastErrorFormat);
  // Bits stored in the reversed order, as bilevel scanners write them. (The
  // chunk reader takes PackBits data of that order: its bytes are reversed
  // before they are unpacked.)
  if (TiffDirInfo.fillOrder == 2 && count > 0) ReverseBits(out, count);
}

// Decodes row r of plane p into out, positioning the file at the plane's
// strip when the row starts one and at the plane's saved position otherwise.
void FetchPlaneRow(RowSource &source, int32_t r, int32_t p, uint8_t *out, int32_t count) {
  const ReadPlan &plan = *source.plan;
  if ((uint32_t)r % plan.stripRows == 0) {
    int64_t strip = (int64_t)(r / plan.stripRows) + (int64_t)p * plan.stripsPerPlane;
    source.planePos[p] =
        strip <= INT32_MAX && SeekStrip(source.file, (int32_t)strip, source.useBase, source.base) >= 0
            ? 0
            : -1;
  } else if (source.planePos[p] < 0 ||
             SeekFile(source.file, source.planePos[p], FILE_BEGIN) != source.planePos[p]) {
    source.planePos[p] = -1;
  }
  if (source.planePos[p] < 0) {
    // A plane row is gathered with the others: it must not bring the
    // previous row's samples along.
    if (plan.planes > 1) memset(out, 0, (size_t)count);
    ErrorCode = kErrorRead;
    return;
  }
  FetchBytes(source, out, count);
  if (plan.planes > 1) source.planePos[p] = SeekFile(source.file, 0, FILE_CURRENT);
}

// Row r of the file's data as a chunky row of count bytes at out: read as it
// is, or gathered from the planes.
void FetchRow(RowSource &source, int32_t r, uint8_t *out, int32_t count) {
  const ReadPlan &plan = *source.plan;
  if (plan.planes == 1) {
    if ((uint32_t)r % plan.stripRows == 0) FetchPlaneRow(source, r, 0, out, count);
    else if (source.planePos[0] >= 0) FetchBytes(source, out, count);
    else SetFailure(kErrorRead, kLastErrorFormat);
    return;
  }
  int32_t planes = plan.planes;
  int32_t sampleBytes = plan.sampleBytes;
  int32_t pixels = plan.planeBytes / sampleBytes;
  for (int32_t p = 0; p < planes; ++p) {
    uint8_t *plane = source.planeArea + (int64_t)p * plan.planeBytes;
    FetchPlaneRow(source, r, p, plane, plan.planeBytes);
    uint8_t *to = out + p * sampleBytes;
    int32_t step = planes * sampleBytes;
    if (sampleBytes == 1) {
      for (int32_t i = 0; i < pixels; ++i, to += step) *to = plane[i];
    } else {
      for (int32_t i = 0; i < pixels; ++i, to += step) memcpy(to, plane + 2 * i, 2);
    }
  }
}

// Decodes image row r into the DIB row at row.
int32_t DecodeRow(RowSource &source, const StripReadFrame &frame, int32_t r, uint8_t *row) {
  const ReadPlan &plan = *source.plan;
  switch (plan.shape) {
    case kShapePlain:
      FetchRow(source, r, row, frame.rowBytes);
      ConvertChunkyRow(row, frame.rowBytes, frame.width);
      break;
    case kShapeRgba4:
      FetchRow(source, r, row, frame.rowBytes);
      if (source.alphaRow) SplitRgba(nullptr, row, frame.rowBytes, source.alphaRow);
      ConvertRgba32Row(row, frame.width);
      break;
    case kShapeRgba3:
      FetchRow(source, r, source.heap, frame.rowBytes);
      SplitRgba(row, source.heap, frame.rowBytes, source.alphaRow);
      break;
    case kShapeYCbCr:
      if (plan.packBits) {
        FetchRow(source, r, source.scratch, plan.fileRowBytes);
        YCbCrToBgr(source.scratch, frame.width, row);
      } else {
        // Position the strip first; the conversion reads its own bytes.
        if ((uint32_t)r % plan.stripRows == 0) FetchPlaneRow(source, r, 0, nullptr, 0);
        if (source.planePos[0] < 0) return 1;
        if (!ConvertYCbCrRow(source.file, row)) return Refuse(kErrorMemory, kLastErrorMemory);
      }
      break;
    case kShapeBitPlanes:
      for (int32_t p = 0; p < 4; ++p) {
        FetchPlaneRow(source, r, p, source.planeArea + (int64_t)p * plan.planeBytes,
                      plan.planeBytes);
      }
      CombineBitPlanes(row, source.planeArea, frame.width, plan.planeBytes);
      break;
  }
  return 1;
}

void RowLoop(StripReadFrame &frame, RowSource &source) {
  for (int32_t r = 0; r < frame.height; ++r) {
    if (ProgressOn && (r & 7) == 0 && !ProgressStep(r)) {
      ErrorCode = kErrorIllegalFormat;
      return;
    }
    uint8_t *row = NextRowTarget(frame);
    // A file store's row buffer would otherwise still hold the row before
    // where this one cannot be read whole.
    if (frame.toFile) memset(row, 0, (size_t)frame.dibStride);
    if (!DecodeRow(source, frame, r, row)) return;
    // A DIB file that cannot take its rows would leave a picture with holes.
    if (!StoreRow(frame)) {
      SetFailure(kErrorWrite, kLastErrorWrite);
      return;
    }
    if (source.alphaRow && r + 1 < frame.height) source.alphaRow -= source.alphaStride;
  }
}

// Locks the store and places the first row; 0 (ErrorCode 3, LastError 1) when
// the store cannot be reached or is too small for the rows.
int32_t PlaceTarget(StripReadFrame &frame, ReadResources &held) {
  const PixelStore *store = frame.store;
  int64_t topRow = (int64_t)(frame.height - 1) * frame.rowStep;
  if (frame.toFile) {
    frame.storeFile = PixelStoreFile(store);
    if (frame.offset < 0 || topRow + frame.offset > INT32_MAX) {
      return Refuse(kErrorMemory, kLastErrorMemory);
    }
    frame.filePos = (int32_t)topRow;
    SeekFile(frame.storeFile, (int32_t)topRow + frame.offset, FILE_BEGIN);
    return 1;
  }
  if (frame.offset < 0 ||
      StoreCapacity(store) < frame.offset + (int64_t)frame.height * frame.rowStep) {
    return Refuse(kErrorMemory, kLastErrorMemory);
  }
  uint8_t *address = LockPixelStore(store);
  if (!address) return Refuse(kErrorMemory, kLastErrorMemory);
  held.store = store;
  frame.bits = address + frame.offset;
  frame.row = frame.bits + topRow;
  return 1;
}

// Locks the alpha plane; its bottom row receives the image's top row.
int32_t PlaceAlpha(const StripReadFrame &frame, const PixelStore *alphaStore, int16_t alphaOffset,
                   const ReadPlan &plan, ReadResources &held, RowSource &source) {
  if (!alphaStore) return 1;
  bool fills = plan.shape == kShapeRgba3 || plan.shape == kShapeRgba4;
  if (fills && (alphaOffset < 0 || StoreCapacity(alphaStore) <
                                       alphaOffset + (int64_t)frame.height * plan.alphaStride)) {
    return Refuse(kErrorMemory, kLastErrorMemory);
  }
  uint8_t *address = LockPixelStore(alphaStore);
  if (!address) return Refuse(kErrorMemory, kLastErrorMemory);
  held.alphaStore = alphaStore;
  if (!fills) return 1;
  held.alphaBits = address + alphaOffset;
  held.alphaWords = (uint32_t)(((int64_t)frame.width + 3) / 4 * frame.height);
  held.alphaInvert = 1;
  source.alphaRow = held.alphaBits + (int64_t)(frame.height - 1) * plan.alphaStride;
  source.alphaStride = plan.alphaStride;
  return 1;
}

// The working buffers: the file store's row buffer and the plane rows, the
// PackBits YCbCr row, the RGBA row.
int32_t TakeBuffers(StripReadFrame &frame, const ReadPlan &plan, ReadResources &held,
                    RowSource &source) {
  int64_t planeArea = plan.planes > 1 ? (int64_t)plan.planes * plan.planeBytes : 0;
  // A file store gathers rows and writes each batch with one call.
  if (frame.toFile) {
    int32_t rows = frame.dibStride > 0 ? kFileBatchBytes / frame.dibStride : 1;
    frame.batchRows = rows < 1 ? 1 : rows > frame.height ? frame.height : rows;
  }
  int64_t batchBytes = frame.toFile ? (int64_t)frame.batchRows * frame.dibStride : 0;
  int64_t extraBytes = batchBytes + planeArea;
  if (extraBytes > INT32_MAX) return Refuse(kErrorMemory, kLastErrorMemory);
  if (extraBytes > 0) {
    uint8_t *extra = held.extra.Take((uint32_t)extraBytes, true);
    if (!extra) return Refuse(kErrorMemory, kLastErrorMemory);
    if (frame.toFile) {
      frame.batch = extra;
      frame.row = extra + (int64_t)(frame.batchRows - 1) * frame.dibStride;
    }
    source.planeArea = extra + batchBytes;
  }
  if (plan.shape == kShapeYCbCr && plan.packBits) {
    source.scratch = held.scratch.Take((uint32_t)plan.fileRowBytes, true);
    if (!source.scratch) return Refuse(kErrorMemory, kLastErrorMemory);
  }
  if (plan.shape == kShapeRgba3) {
    source.heap = held.heap.Take((uint32_t)frame.rowBytes);
    if (!source.heap) return Refuse(kErrorMemory, kLastErrorMemory);
  }
  return 1;
}

// The chunk reader's rows into the store: the same row targets, progress
// and RGBA split as the row loop's.
struct ChunkStore {
  StripReadFrame *frame;
  RowSource *source;
};

int32_t StoreChunkRow(void *context, int32_t imageRow, const uint8_t *fileRow) {
  ChunkStore &store = *static_cast<ChunkStore *>(context);
  StripReadFrame &frame = *store.frame;
  RowSource &source = *store.source;
  if (ProgressOn && (imageRow & 7) == 0 && !ProgressStep(imageRow)) {
    ErrorCode = kErrorIllegalFormat;
    return 0;
  }
  uint8_t *row = NextRowTarget(frame);
  if (!row) return 1;
  if (frame.toFile) memset(row, 0, (size_t)frame.dibStride);
  switch (source.plan->shape) {
    case kShapeRgba4:
      memcpy(row, fileRow, (size_t)frame.rowBytes);
      if (source.alphaRow) SplitRgba(nullptr, row, frame.rowBytes, source.alphaRow);
      ConvertRgba32Row(row, frame.width);
      break;
    case kShapeRgba3:
      SplitRgba(row, fileRow, frame.rowBytes, source.alphaRow);
      break;
    default:
      ChunkRowToHost(fileRow, row, frame.width);
      break;
  }
  if (!StoreRow(frame)) {
    SetFailure(kErrorWrite, kLastErrorWrite);
    return 0;
  }
  if (source.alphaRow && imageRow + 1 < frame.height) source.alphaRow -= source.alphaStride;
  return 1;
}

int32_t DispatchStrips(StripReadFrame &frame, RowSource &source) {
  if (UsesChunkReader(TiffDirInfo)) {
    if (!frame.toFile && source.plan->shape == kShapePlain && ReadsLzwIntoRows(TiffDirInfo)) {
      return ReadLzwStripsInto(frame.file, frame.useBase, frame.base, frame.dataEnd, frame.row,
                               frame.rowStep);
    }
    if (!frame.toFile && source.plan->shape == kShapePlain &&
        ReadsDeflateIntoRows(TiffDirInfo, frame.rowStep)) {
      return ReadDeflateStripInto(frame.file, frame.useBase, frame.base, frame.dataEnd, frame.row,
                                  frame.rowStep);
    }
    if (!frame.toFile && source.plan->shape == kShapePlain &&
        ReadsJpegIntoRows(TiffDirInfo, frame.rowStep)) {
      return ReadJpegChunksInto(frame.file, frame.useBase, frame.base, frame.dataEnd, frame.row,
                                frame.rowStep);
    }
    ChunkStore store = {&frame, &source};
    ChunkRowSink sink = {StoreChunkRow, &store};
    return ReadChunkedImage(frame.file, frame.useBase, frame.base, frame.dataEnd, sink, 0);
  }
  switch (TiffDirInfo.compression) {
    case kCompressionNone:
    case kCompressionPackBits:
      RowLoop(frame, source);
      return 1;
    case kCompressionCcittRle:
    case kCompressionCcittFax3:
    case kCompressionCcittFax4:
      return ExpandCcittStrips(frame);
    case kCompressionJpeg: {
      int32_t ok = JpegReadStrips(frame.file, frame.store, (int16_t)frame.offset,
                                  frame.toFile ? nullptr : frame.bits);
      if (!ok && ErrorCode == 0) ErrorCode = kErrorJpegRead;
      return ok;
    }
    default:
      return Refuse(kErrorSubformat, kLastErrorFormat);
  }
}

}  // namespace

int32_t ReadImage(FileHandle file, const PixelStore *store, int32_t useOffset, int16_t offset,
                  const PixelStore *alphaStore, int16_t alphaOffset, int32_t useBase, uint32_t base,
                  uint32_t dataEnd) {
  TiffDirRecord &dir = TiffDirInfo;
  int32_t chunked = UsesChunkReader(dir);
  // Without extended reading no path reads LZW pixels.
  if (dir.compression == kCompressionLzw && !chunked) {
    return Refuse(kErrorSubformat, kLastErrorFormat);
  }
  if (!store) return Refuse(kErrorMemory, kLastErrorMemory);
  if (!IsHostPicture(dir)) return Refuse(kErrorImageType, kLastErrorFormat);

  StripReadFrame &frame = ReadFrame;
  frame = StripReadFrame();
  frame.file = file;
  frame.store = store;
  frame.useOffset = useOffset;
  frame.offset = useOffset ? offset : 0;
  frame.useBase = useBase;
  frame.base = useBase ? base : 0;
  frame.dataEnd = dataEnd;
  frame.width = dir.width;
  frame.height = dir.height;
  frame.toFile = store->kind == kStoreFile;
  dir.bitsPerPixel = (int16_t)(dir.bitsPerSample * dir.samplesPerPixel);
  frame.bitsPerPixel = HostBitsPerPixel(dir);
  if (frame.width <= 0 || frame.height <= 0 || frame.bitsPerPixel <= 0) {
    return Refuse(kErrorIllegalFormat, kLastErrorFormat);
  }

  ReadPlan plan = ReadPlan();
  plan.packBits = dir.compression == kCompressionPackBits;
  plan.stripRows = StripRows();
  // The chunk reader hands over whole chunky rows: only RGBA is split.
  bool rowCodec = !chunked && (dir.compression == kCompressionNone || plan.packBits);
  if (rowCodec && !PlanShape(dir, frame.bitsPerPixel, plan)) return 0;
  if (!rowCodec) plan.planes = 1;
  if (chunked) plan.shape = frame.bitsPerPixel == 32 ? kShapeRgba3 : kShapePlain;
  if (!PlanSizes(dir, frame, plan)) return 0;
  plan.stripsPerPlane = plan.planes > 1 ? TiffStripArrays.offsetsCount / plan.planes : 0;

  // The 32-bit layout needs a memory store with room for 4-byte rows; a file
  // store always receives the 3-byte rows its header reported.
  frame.rowStep = frame.dibStride;
  if (plan.shape == kShapeRgba3 && (rowCodec || chunked) && !frame.toFile) {
    uint32_t room = (uint32_t)store->size - (uint32_t)frame.offset;
    if ((uint64_t)room >= 4 * (uint64_t)frame.width * (uint64_t)frame.height) {
      plan.shape = kShapeRgba4;
      frame.rowStep = 4 * frame.width;
    }
  }

  ProgressOn = 0;
  ProgressScope progress;
  ReadResources held;
  RowSource source = RowSource();
  source.file = file;
  source.useBase = frame.useBase;
  source.base = frame.base;
  source.plan = &plan;
  for (int32_t &position : source.planePos) position = -1;
  if (!PlaceTarget(frame, held)) return 0;
  if (!PlaceAlpha(frame, alphaStore, alphaOffset, plan, held, source)) return 0;
  if (!TakeBuffers(frame, plan, held, source)) return 0;

  ErrorCode = kErrorUnpredictable;
  if (frame.toFile || store->size > kProgressStoreBytes) progress.Begin(0, frame.height - 1);

  StripArrayScope arrays(file, frame.useBase, frame.base);
  int32_t ok = DispatchStrips(frame, source);
  // Rows gathered for a DIB file reach it now, also after a stop or a
  // failure; one that cannot be written fails the read.
  if (frame.toFile && (!FlushStoredRows(frame) || !FinishWrites()) && ErrorCode == 0) {
    SetFailure(kErrorWrite, kLastErrorWrite);
  }
  return ok && ErrorCode == 0 ? 1 : 0;
}
