// The strip image reader: the frame of every pixel read, the row loop for
// uncompressed and PackBits data, and the strip lookup the other readers share.
//
// Rows of a memory store are decoded straight into their DIB row and
// converted there; only RGBA rows split into colour and alpha, YCbCr rows and
// planar rows pass through a buffer. The image's first (top) row lands in the
// DIB's last row, each later row one row lower.
#include "reader/chunks/read_rules.h"
#include "reader/chunks/strip_lookup.h"
#include "reader/chunks/strip_rows.h"
#include "reader/codecs/ccitt_strips.h"
#include "reader/codecs/codec_table.h"
#include "reader/codecs/jpeg_strips.h"
#include "reader/sinks/dib_frame.h"

#include <string.h>

#include "reader/chunk_codecs.h"
#include "reader/chunks/chunk_reader.h"
#include "reader/chunks/chunk_index.h"
#include "reader/directory.h"
#include "reader/layouts/conversions.h"
#include "reader/layouts/picture.h"

namespace {

// The store size beyond which a read reports progress.
const int32_t kProgressStoreBytes = 786432;
// Rows a file store gathers before it writes them: about this many bytes.
const int32_t kFileBatchBytes = 256 * 1024;

}  // namespace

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
  const ReadPlan *plan;
  uint8_t *planeArea;
  uint8_t *scratch;
  uint8_t *heap;
  uint8_t *alphaRow;
  int32_t alphaStride;
  StripRowReader *rows;
};

// What a row that could not be read whole leaves: ErrorCode 1, and
// LastError 4 once the data ended inside a row. The row loop goes on.
void NoteRow(StripRowResult result) {
  if (result == kStripRowShort) SetFailure(kErrorRead, kLastErrorFormat);
  else if (result == kStripRowMissing) ErrorCode = kErrorRead;
}

// Row r of the file's data as a chunky row of count bytes at out: read as it
// is, or gathered from the planes.
void FetchRow(RowSource &source, int32_t r, uint8_t *out, int32_t count) {
  NoteRow(source.rows->ChunkyRow(r, out, count, source.planeArea));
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
        StripRowResult at = source.rows->Position(r);
        if (at != kStripRowWhole) {
          NoteRow(at);
          return 1;
        }
        if (!ConvertYCbCrRow(source.file, row)) return Refuse(kErrorMemory, kLastErrorMemory);
      }
      break;
    case kShapeBitPlanes:
      for (int32_t p = 0; p < 4; ++p) {
        NoteRow(source.rows->PlaneRow(r, p, source.planeArea + (int64_t)p * plan.planeBytes,
                                      plan.planeBytes));
      }
      CombineBitPlanes(row, source.planeArea, frame.width, plan.planeBytes);
      break;
  }
  return 1;
}

void RowLoop(StripReadFrame &frame, RowSource &source) {
  const ReadRules &rules = RulesFor(kRulesRows, kTargetDib);
  for (int32_t r = 0; r < frame.height; ++r) {
    if (!ProgressBeforeRow(rules, r)) {
      ErrorCode = kErrorIllegalFormat;
      return;
    }
    uint8_t *row = NextRowTarget(frame);
    // A file store's row buffer would otherwise still hold the row before
    // where this one cannot be read whole.
    if (frame.toFile) memset(row, 0, (size_t)frame.dibStride);
    if (!DecodeRow(source, frame, r, row)) return;
    if (ErrorCode == kErrorRead && !rules.shortRowGoesOn) return;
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
  if (!ProgressBeforeRow(RulesFor(kRulesChunks, kTargetDib), imageRow)) {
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

// CCITT rows into the DIB: turned over where the library's bits are the
// inverse of the DIB's, then pads and progress as the rules say.
struct CcittDib {
  StripReadFrame *frame;
  int32_t invert;
  int32_t stored;
};

int32_t PutCcittRows(void *context, uint8_t *rows, int32_t count) {
  CcittDib &dib = *static_cast<CcittDib *>(context);
  StripReadFrame &frame = *dib.frame;
  const ReadRules &rules = RulesFor(kRulesCcitt, kTargetDib);
  if (dib.invert) InvertBytes(rows, count * frame.rowBytes);
  int32_t pad = rules.zeroPads ? frame.dibStride - frame.rowBytes : 0;
  for (int32_t i = 0; i < count; ++i) {
    // A stream may code more rows than the directory announces; the DIB
    // has no room for them.
    uint8_t *target = NextRowTarget(frame);
    if (!target) return 1;
    memcpy(target, rows + (size_t)i * frame.rowBytes, (size_t)frame.rowBytes);
    if (pad > 0) memset(target + frame.rowBytes, 0, (size_t)pad);
    if (!StoreRow(frame)) return Refuse(kErrorWrite, kLastErrorWrite);
    ++dib.stored;
    if (!ProgressAfterRow(rules, dib.stored)) {
      return Refuse(kErrorIllegalFormat, LastError);
    }
  }
  return 1;
}

// Every CCITT strip into the DIB. Rows a damaged strip does not give are
// coded white, the strips after it are still expanded, and the read then
// fails with ErrorCode 1 (LastError 4), the rows it could decode in the DIB.
int32_t ExpandCcittStrips(StripReadFrame &frame) {
  if (!CcittBound()) return Refuse(kErrorSubformat, kLastErrorFormat);
  // The library codes one bit per pixel in rows of at most 65,535 pixels.
  if (frame.bitsPerPixel != 1 || frame.width > 0xFFFF || frame.rowBytes <= 0) {
    return Refuse(kErrorImageType, kLastErrorFormat);
  }
  const TiffDirRecord &dir = TiffDirInfo;
  // Group 4 rows come with white as 0 bits and Group 3 rows with white as 1;
  // the DIB's palette has white at 1. A BlackIsZero image means the other way.
  CcittCoding coding = {1, (uint8_t)(dir.compression == kCompressionCcittFax4 ? 0x00 : 0xFF)};
  CcittDib dib = {&frame, (dir.compression == kCompressionCcittFax4) != (dir.photometric == 1), 0};
  CcittImage image = {frame.file,  frame.useBase, frame.base,   frame.dataEnd,
                      frame.width, frame.height,  frame.rowBytes};
  CcittRowSink sink = {PutCcittRows, &dib};
  return ExpandCcittImage(image, coding, RulesFor(kRulesCcitt, kTargetDib), sink);
}

int32_t DispatchStrips(StripReadFrame &frame, RowSource &source, int32_t chunked) {
  if (chunked) {
    // A memory store whose rows take the file's rows where they lie: the
    // codec's reader into rows, when it has one for this layout.
    const ChunkCodec *codec = FindChunkCodec(TiffDirInfo.compression);
    const IntoRowsEntries *intoRows = codec ? codec->intoRows : nullptr;
    if (!frame.toFile && source.plan->shape == kShapePlain && intoRows &&
        intoRows->takes(TiffDirInfo, frame.rowStep)) {
      return intoRows->read(frame.file, frame.useBase, frame.base, frame.dataEnd, frame.row,
                            frame.rowStep);
    }
    ChunkStore store = {&frame, &source};
    ChunkRowSink sink = {StoreChunkRow, &store};
    return ReadChunkedImage(frame.file, frame.useBase, frame.base, frame.dataEnd, sink,
                            !RulesFor(kRulesChunks, kTargetDib).shortRowGoesOn);
  }
  RulesKind kind;
  if (!StripKindOf(TiffDirInfo.compression, &kind)) return Refuse(kErrorSubformat, kLastErrorFormat);
  switch (kind) {
    case kRulesRows: {
      const ReadPlan &plan = *source.plan;
      StripRowsPlan rowsPlan = {plan.packBits,       plan.planes,    plan.planeBytes, plan.sampleBytes,
                                plan.stripsPerPlane, plan.stripRows, frame.useBase,   frame.base};
      StripRowReader rows(frame.file, rowsPlan);
      source.rows = &rows;
      RowLoop(frame, source);
      return 1;
    }
    case kRulesCcitt:
      return ExpandCcittStrips(frame);
    case kRulesJpegStrips: {
      int32_t ok = JpegReadStrips(frame.file, frame.store, (int16_t)frame.offset,
                                  frame.toFile ? nullptr : frame.bits);
      if (!ok && ErrorCode == 0) ErrorCode = kErrorJpegRead;
      return ok;
    }
    case kRulesChunks:
      break;
  }
  return Refuse(kErrorSubformat, kLastErrorFormat);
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
  if (!chunked && ForcedChunkReads()) {
    chunked = 1;
    rowCodec = false;
  }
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
  source.plan = &plan;
  if (!PlaceTarget(frame, held)) return 0;
  if (!PlaceAlpha(frame, alphaStore, alphaOffset, plan, held, source)) return 0;
  if (!TakeBuffers(frame, plan, held, source)) return 0;

  ErrorCode = kErrorUnpredictable;
  if (frame.toFile || store->size > kProgressStoreBytes) progress.Begin(0, frame.height - 1);

  StripArrayScope arrays(file, frame.useBase, frame.base);
  int32_t ok = DispatchStrips(frame, source, chunked);
  // Rows gathered for a DIB file reach it now, also after a stop or a
  // failure; one that cannot be written fails the read.
  if (frame.toFile && (!FlushStoredRows(frame) || !FinishWrites()) && ErrorCode == 0) {
    SetFailure(kErrorWrite, kLastErrorWrite);
  }
  return ok && ErrorCode == 0 ? 1 : 0;
}
