// The streaming decoder: the first image of a file, row by row, top row first,
// handed to the host's row function instead of being stored in a DIB. It
// reads the directory itself and holds nothing but working buffers, so a host
// can decode an image of any height in bounded memory.
//
// Rows reach the host packed (width x bits per pixel, rounded up to whole
// bytes, no DIB padding) and in the host's sample layout: WhiteIsZero rows
// inverted, RGB as B, G, R, 16-bit samples most significant byte first, four
// one-bit planes as 4-bit pixels, subsampled YCbCr as B, G, R.
//
// The row function's result is ignored: hosts of the family declare it as
// they like, and some leave nothing meaningful in the result register.
#include "reader/sinks/row_stream.h"

#include <string.h>

#include "interface/memory.h"
#include "interface/module.h"
#include "reader/chunk_codecs.h"
#include "reader/chunks/chunk_reader.h"
#include "reader/chunks/read_rules.h"
#include "reader/chunks/strip_lookup.h"
#include "reader/chunks/strip_rows.h"
#include "reader/codecs/ccitt_session.h"
#include "reader/codecs/ccitt_strips.h"
#include "reader/codecs/lzw_stream.h"
#include "reader/directory.h"
#include "reader/layouts/conversions.h"
#include "reader/layouts/picture.h"
#include "reader/layouts/sample_families.h"

namespace {

// Data that cannot be read whole: ErrorCode 1, LastError as it was.
int32_t ShortData() {
  ErrorCode = kErrorRead;
  return 0;
}

// The host's row function and the index of the next row it gets. Rows past
// the image's height are never handed out, whatever a strip holds.
struct RowSink {
  IxoDecodeRowCallback callback;
  intptr_t value;
  int32_t next;
  int32_t height;
};

void Deliver(RowSink &sink, const uint8_t *row) {
  if (sink.next >= sink.height) return;
  sink.callback(row, sink.value, sink.next, 0);
  ++sink.next;
}

// How the file's rows become the host's rows.
enum StreamShape {
  kStreamChunky,     // the file's row, then the chunky conversions
  kStreamYCbCr,      // 2 x 1 subsampled YCbCr to B, G, R
  kStreamBitPlanes,  // four one-bit planes to 4-bit pixels
  kStreamPlanes      // planes of whole-byte samples interleaved, then as chunky
};

// Everything the decoding derives from the directory, checked once.
struct StreamPlan {
  StreamShape shape;
  int32_t packBits;
  int32_t width;
  int32_t height;
  int32_t bitsPerPixel;
  int32_t dibStride;     // the row buffer: one DIB row of the image
  int32_t rowBytes;      // bytes of a row as the host gets it
  int32_t fileRowBytes;  // bytes of one row (of one plane) as the file holds it
  int32_t planes;        // planes read separately, 1 for chunky data
  int32_t sampleBytes;   // kStreamPlanes: bytes of one sample
  int32_t stripsPerPlane;
  uint32_t stripRows;
  int32_t useBase;
  uint32_t base;
};

int32_t PlanShape(const TiffDirRecord &dir, StreamPlan &plan) {
  plan.planes = 1;
  plan.shape = kStreamChunky;
  switch (ClassifyPlanes(dir)) {
    case kPlanesRefused:
      return Refuse(kErrorImageType, kLastErrorFormat);
    case kPlanesFourBits:
      plan.planes = 4;
      plan.shape = kStreamBitPlanes;
      return 1;
    case kPlanesInterleaved:
      plan.planes = dir.samplesPerPixel;
      plan.sampleBytes = dir.bitsPerSample / 8;
      plan.shape = kStreamPlanes;
      return 1;
    case kPlanesChunky:
      break;
  }
  if (dir.photometric == 6) {
    if (plan.bitsPerPixel != 24 || !IsYCbCr21(dir)) return Refuse(kErrorImageType, kLastErrorFormat);
    plan.shape = kStreamYCbCr;
  }
  return 1;
}

int32_t PlanSizes(const TiffDirRecord &dir, StreamPlan &plan) {
  int32_t bits;
  if (!CheckedMul32(plan.bitsPerPixel, plan.width, &bits) || !CheckedAdd32(bits, 31, &bits)) {
    return Refuse(kErrorMemory, kLastErrorMemory);
  }
  plan.dibStride = bits / 32 * 4;
  plan.rowBytes = DecodedRowBytes(plan.width, plan.bitsPerPixel);
  switch (plan.shape) {
    case kStreamChunky:
      plan.fileRowBytes = plan.rowBytes;
      break;
    case kStreamYCbCr:
      plan.fileRowBytes = YCbCrRowBytes(plan.width);
      break;
    case kStreamBitPlanes:
    case kStreamPlanes:
      plan.fileRowBytes = DecodedRowBytes(plan.width, dir.bitsPerSample);
      break;
  }
  if (plan.rowBytes < 0 || plan.fileRowBytes < 0) return Refuse(kErrorMemory, kLastErrorMemory);
  return 1;
}

// ---------------------------------------------------------------- row loop

struct RowReader {
  FileHandle file;
  const StreamPlan *plan;
  StripRowReader *rows;
  uint8_t *planeArea;  // one file row per plane, or the YCbCr row
};

// Image row r in the host's layout at row; 0 when it cannot be read whole:
// the row is not whole, and a host must not take it for the image.
int32_t DecodeStreamRow(RowReader &reader, int32_t r, uint8_t *row) {
  const StreamPlan &plan = *reader.plan;
  StripRowReader &rows = *reader.rows;
  switch (plan.shape) {
    case kStreamChunky:
      if (rows.PlaneRow(r, 0, row, plan.fileRowBytes) != kStripRowWhole) return 0;
      ConvertChunkyRow(row, plan.rowBytes, plan.width);
      return 1;
    case kStreamYCbCr:
      if (rows.PlaneRow(r, 0, reader.planeArea, plan.fileRowBytes) != kStripRowWhole) return 0;
      YCbCrToBgr(reader.planeArea, plan.width, row);
      return 1;
    case kStreamPlanes:
      if (rows.ChunkyRow(r, row, plan.rowBytes, reader.planeArea) != kStripRowWhole) return 0;
      ConvertChunkyRow(row, plan.rowBytes, plan.width);
      return 1;
    case kStreamBitPlanes:
      for (int32_t p = 0; p < 4; ++p) {
        uint8_t *plane = reader.planeArea + (int64_t)p * plan.fileRowBytes;
        if (rows.PlaneRow(r, p, plane, plan.fileRowBytes) != kStripRowWhole) return 0;
      }
      CombineBitPlanes(row, reader.planeArea, plan.width, plan.fileRowBytes);
      // The whole 4-bit row, not one plane's worth of it.
      if (TiffDirInfo.photometric == 0) InvertBytes(row, plan.rowBytes);
      return 1;
  }
  return 0;
}

// Rows of uncompressed chunky data from image row r on, as many of r's strip
// as the read block holds (at least one): converted where they lie, in one
// pass, and handed to the host from there, so that the file's bytes are
// copied once, by the system. A row larger than the block is read into row.
// Returns how many whole rows start at *rows; 0 when not one could be read.
int32_t TakeChunkyRows(RowReader &reader, int32_t r, uint8_t *row, uint8_t **rows) {
  const StreamPlan &plan = *reader.plan;
  int32_t count = plan.fileRowBytes;
  uint32_t inStrip = plan.stripRows - (uint32_t)r % plan.stripRows;
  if (inStrip == plan.stripRows &&
      SeekStrip(reader.file, (int32_t)(r / plan.stripRows), plan.useBase, plan.base) < 0) {
    return 0;
  }
  int64_t want = (int64_t)plan.height - r < inStrip ? (int64_t)plan.height - r : inStrip;
  const uint8_t *buffered;
  int32_t ready = PeekBytes(reader.file, &buffered);
  if (ready / count < want) want = ready >= count ? ready / count : 1;
  uint8_t *bytes;
  int32_t got = TakeBytes(reader.file, (int32_t)want * count, &bytes);
  if (got < 0) {
    bytes = row;
    got = ReadBytes(reader.file, row, count);
  }
  int32_t whole = got > 0 ? got / count : 0;
  if (whole == 0) return 0;
  // The rows lie one after another, so the bytes of all of them are
  // converted as one long row.
  if (TiffDirInfo.fillOrder == 2) ReverseBits(bytes, whole * count);
  ConvertChunkyRow(bytes, whole * count, whole * plan.width);
  *rows = bytes;
  return whole;
}

// Uncompressed and PackBits rows. A row that cannot be read whole ends the
// decoding with ErrorCode 1; the rows before it have reached the host.
int32_t StreamRows(FileHandle file, const StreamPlan &plan, RowSink &sink) {
  int64_t areaBytes = 0;
  if (plan.shape == kStreamYCbCr) areaBytes = plan.fileRowBytes;
  if (plan.planes > 1) areaBytes = (int64_t)plan.planes * plan.fileRowBytes;
  int32_t total;
  if (!CheckedAdd32(plan.dibStride, areaBytes, &total)) {
    return Refuse(kErrorMemory, kLastErrorMemory);
  }
  GlobalBlock block;
  uint8_t *row = block.Take((uint32_t)total, true);
  if (!row) return Refuse(kErrorMemory, kLastErrorMemory);
  StripRowsPlan rowsPlan = {plan.packBits,       plan.planes,    plan.fileRowBytes, plan.sampleBytes,
                            plan.stripsPerPlane, plan.stripRows, plan.useBase,      plan.base};
  StripRowReader rows(file, rowsPlan);
  RowReader reader;
  reader.file = file;
  reader.plan = &plan;
  reader.rows = &rows;
  reader.planeArea = row + plan.dibStride;
  if (plan.shape == kStreamChunky && !plan.packBits) {
    for (int32_t r = 0; r < plan.height;) {
      uint8_t *rows;
      int32_t taken = TakeChunkyRows(reader, r, row, &rows);
      if (taken == 0) return ShortData();
      for (int32_t k = 0; k < taken; ++k) Deliver(sink, rows + (int64_t)k * plan.fileRowBytes);
      r += taken;
    }
    return 1;
  }
  for (int32_t r = 0; r < plan.height; ++r) {
    if (!DecodeStreamRow(reader, r, row)) return ShortData();
    Deliver(sink, row);
  }
  return 1;
}

// Without StripByteCounts a strip runs to the end of the image's data: an
// embedded TIFF's runs to the end of the file.
uint32_t ImageDataEnd(FileHandle file, const StreamPlan &plan) {
  if (!plan.useBase) return 0;
  int64_t end = (int64_t)FileSize(file) - plan.base;
  return end > 0 ? (uint32_t)end : 0;
}

// ---------------------------------------------------------------- CCITT

// CCITT rows to the host, inverted for WhiteIsZero images.
struct CcittStream {
  RowSink *sink;
  int32_t rowBytes;
  int32_t invert;
};

int32_t PutCcittRows(void *context, uint8_t *rows, int32_t count) {
  CcittStream &stream = *static_cast<CcittStream *>(context);
  for (int32_t k = 0; k < count; ++k) {
    uint8_t *row = rows + (int64_t)k * stream.rowBytes;
    if (stream.invert) InvertBytes(row, stream.rowBytes);
    Deliver(*stream.sink, row);
  }
  return 1;
}

// Strip s's rows are the image rows from s x RowsPerStrip on; a damaged
// strip does not stop the strips after it, but the decoding then fails with
// ErrorCode 1 (LastError 4). Rows no strip gave are handed out as white
// only before a row a later strip gives.
int32_t StreamCcitt(FileHandle file, const StreamPlan &plan, RowSink &sink) {
  const TiffDirRecord &dir = TiffDirInfo;
  // Fax data is bilevel, and the library's size fields are 16 bits.
  if (plan.bitsPerPixel != 1 || plan.planes != 1 || plan.width > kCcittLimit) {
    return Refuse(kErrorImageType, kLastErrorFormat);
  }
  if (!CcittBound()) return Refuse(kErrorSubformat, kLastErrorFormat);
  // Coded white as 0 bits, as TIFF decoders deliver it; the photometric
  // interpretation then decides, like for every other bilevel image,
  // whether the host's row is the inverse.
  CcittCoding coding = {0, 0x00};
  CcittStream stream = {&sink, plan.rowBytes, dir.photometric == 0};
  CcittImage image = {file,       plan.useBase, plan.base,    ImageDataEnd(file, plan),
                      plan.width, plan.height,  plan.rowBytes};
  CcittRowSink rowSink = {PutCcittRows, &stream};
  return ExpandCcittImage(image, coding, RulesFor(kRulesCcitt, kTargetStream), rowSink);
}

// ---------------------------------------------------------------- chunks

// What the chunk reader's windows may hold for a stream: a host streams an
// image so as not to hold it, so a window is a few strips or tiles, or one
// chunk (with its band's rows) where a chunk is larger.
const int64_t kStreamWindowBytes = 1 << 20;

struct ChunkStream {
  RowSink *sink;
  uint8_t *row;
  int32_t width;
};

int32_t DeliverChunkRow(void *context, int32_t imageRow, const uint8_t *fileRow) {
  ChunkStream &stream = *static_cast<ChunkStream *>(context);
  (void)imageRow;
  ChunkRowToHost(fileRow, stream.row, stream.width);
  Deliver(*stream.sink, stream.row);
  return 1;
}

// What the chunk reader decodes, handed over row by row; a damaged band
// ends the decoding, as a short row does for strips.
int32_t StreamChunks(FileHandle file, const StreamPlan &plan, RowSink &sink) {
  GlobalBlock block;
  uint8_t *row = block.Take((uint32_t)plan.dibStride, true);
  if (!row) return Refuse(kErrorMemory, kLastErrorMemory);
  ChunkStream stream = {&sink, row, plan.width};
  ChunkRowSink chunkSink = {DeliverChunkRow, &stream};
  return ReadChunkedImageWithin(file, plan.useBase, plan.base, ImageDataEnd(file, plan),
                                chunkSink, !RulesFor(kRulesChunks, kTargetStream).shortRowGoesOn,
                                kStreamWindowBytes);
}

// ---------------------------------------------------------------- LZW rows

int32_t lzwRowsOn = 1;

// LZW strips of one plane in the file's chunky rows (no subsampled YCbCr)
// are decoded a row at a time, whatever their size; a sample family's rows
// through its converter, unless its range must be known first. Small strips
// too: on one thread the rows go faster than windows of kStreamWindowBytes
// on several workers, each window waiting for the host to take its rows.
//
// PackBits strips the same way, their runs going on across rows as the
// chunk entry unpacks them (data of the reversed fill order, whose bytes are
// reversed before they are unpacked, takes the windows).
int32_t StreamsLzwRows(const TiffDirRecord &dir) {
  int32_t packBits = dir.compression == kCompressionPackBits && dir.fillOrder != 2;
  if (!lzwRowsOn || (dir.compression != kCompressionLzw && !packBits) || dir.tileWidth > 0 ||
      TiffStripArrays.tiled || (dir.planarConfig == 2 && dir.samplesPerPixel > 1) ||
      dir.photometric == 6) {
    return 0;
  }
  return DecodedRowBytes(dir.width, dir.bitsPerSample * dir.samplesPerPixel) > 0;
}

struct LzwStream {
  FileHandle file;
  const StreamPlan *plan;
  RowSink *sink;
  LzwStreamDecoder decoder;
  int32_t packBits;      // PackBits strips: their runs unpacked row by row
  HeapBuffer held;       // PackBits: a strip of at most kStreamWindowBytes, unpacked whole
  int64_t heldBytes;
  uint8_t *raw;          // PackBits: a row as the runs give it
  FamilyRows *family;    // the converter of a sample family, picked at the first strip
  int32_t rangePass;     // the family's range needs every row first: the windows read it
  int32_t fileRowBytes;
  uint8_t *work;     // a file row whose differences are undone
  uint8_t *scratch;  // the floating-point predictor's
  uint8_t *host;     // the host's row
};

void DeliverLzwRow(LzwStream &stream, const uint8_t *fileRow) {
  const TiffDirRecord &dir = TiffDirInfo;
  const StreamPlan &plan = *stream.plan;
  if (dir.predictor == 2 || dir.predictor == 3) {
    // The history keeps the differences: later codes copy from them.
    memcpy(stream.work, fileRow, (size_t)stream.fileRowBytes);
    UndoChunkPredictor(dir.predictor, stream.work, 1, stream.fileRowBytes, plan.width,
                       dir.samplesPerPixel, dir.bitsPerSample, MotorolaOrder, stream.scratch);
    fileRow = stream.work;
  }
  if (stream.family) fileRow = stream.family->Convert(fileRow);
  ChunkRowToHost(fileRow, stream.host, plan.width);
  Deliver(*stream.sink, stream.host);
}

// A PackBits strip's rows to the host, none of them when the strip is
// missing, cut or gives fewer bytes than its rows: one that fits
// kStreamWindowBytes is unpacked whole first, a larger one unpacked once to
// be measured and once to be handed out.
int32_t StreamPackBitsStrip(LzwStream &stream, const StripBytes &strip) {
  FileHandle file = stream.file;
  int32_t rowBytes = stream.fileRowBytes;
  int64_t outBytes = (int64_t)strip.rows * rowBytes;
  auto begin = [&](PackBitsRunReader &runs) {
    if (SeekFile(file, (int32_t)strip.start, FILE_BEGIN) != strip.start) return 0;
    runs.Begin(file, strip.count);
    return 1;
  };
  PackBitsRunReader runs;
  if (!strip.present || strip.cut || !begin(runs)) return Refuse(kErrorRead, kLastErrorFormat);
  if (outBytes <= kStreamWindowBytes) {
    if (outBytes > stream.heldBytes) {
      if (!stream.held.Take((uint32_t)outBytes)) return Refuse(kErrorMemory, kLastErrorMemory);
      stream.heldBytes = outBytes;
    }
    uint8_t *held = stream.held.address();
    if (runs.Unpack(held, (int32_t)outBytes) < outBytes) return Refuse(kErrorRead, kLastErrorFormat);
    for (int32_t r = 0; r < strip.rows; ++r) DeliverLzwRow(stream, held + (int64_t)r * rowBytes);
    return 1;
  }
  int64_t given = 0;
  for (int32_t r = 0; r < strip.rows; ++r) given += runs.Unpack(stream.raw, rowBytes);
  if (given < outBytes || !begin(runs)) return Refuse(kErrorRead, kLastErrorFormat);
  for (int32_t r = 0; r < strip.rows; ++r) {
    // Measured whole, the strip cannot fall short unless the file changed.
    if (runs.Unpack(stream.raw, rowBytes) < rowBytes) return Refuse(kErrorRead, kLastErrorFormat);
    DeliverLzwRow(stream, stream.raw);
  }
  return 1;
}

// One strip's rows to the host. As with the windows, a strip that is
// missing, cut or damaged gives the host none of its rows: a strip the
// history holds whole is decoded once and its rows handed out after, a
// larger one is first measured without its bytes being kept.
int32_t StreamLzwStrip(void *context, const StripBytes &strip) {
  LzwStream &stream = *static_cast<LzwStream *>(context);
  // Picked once the image is planned, as the windows pick it.
  if (strip.firstRow == 0 && stream.family) {
    if (!stream.family->Pick(stream.file, stream.plan->useBase ? stream.plan->base : 0,
                             stream.plan->width)) {
      return 0;
    }
    // A range taken from the samples needs every row before the first is
    // converted: the windows decode the image twice.
    if (stream.family->NeedsRangePass()) {
      stream.rangePass = 1;
      return 0;
    }
  }
  if (stream.packBits) return StreamPackBitsStrip(stream, strip);
  LzwStreamDecoder &decoder = stream.decoder;
  int64_t outBytes = (int64_t)strip.rows * stream.fileRowBytes;
  int32_t reverse = TiffDirInfo.fillOrder == 2;
  auto seek = [&] { return SeekFile(stream.file, (int32_t)strip.start, FILE_BEGIN) == strip.start; };
  if (!strip.present || strip.cut || !seek()) return Refuse(kErrorRead, kLastErrorFormat);
  int32_t whole = decoder.HoldsWhole(outBytes);
  if (!whole && (!decoder.GivesAll(stream.file, strip.count, outBytes, reverse) || !seek())) {
    return Refuse(kErrorRead, kLastErrorFormat);
  }
  decoder.Begin(stream.file, strip.count, outBytes, reverse);
  if (whole) {
    const uint8_t *first = nullptr;
    for (int32_t r = 0; r < strip.rows; ++r) {
      const uint8_t *row = decoder.NextRow();
      if (r == 0) first = row;
    }
    if (decoder.damaged()) return Refuse(kErrorRead, kLastErrorFormat);
    for (int32_t r = 0; r < strip.rows; ++r) {
      DeliverLzwRow(stream, first + (int64_t)r * stream.fileRowBytes);
    }
    return 1;
  }
  for (int32_t r = 0; r < strip.rows; ++r) DeliverLzwRow(stream, decoder.NextRow());
  // Measured whole, the strip cannot fall short unless the file changed.
  if (decoder.damaged()) return Refuse(kErrorRead, kLastErrorFormat);
  return 1;
}

// The strips through the row decoder; *rangePass set when a sample family
// turns out to need the windows.
int32_t StreamLzwStrips(FileHandle file, const StreamPlan &plan, RowSink &sink,
                        int32_t *rangePass) {
  const TiffDirRecord &dir = TiffDirInfo;
  FamilyRows family;
  int32_t families = ExtendedRead && SampleFamilyOf(dir) != kFamilyNone;
  LzwStream stream;
  stream.rangePass = 0;
  stream.file = file;
  stream.plan = &plan;
  stream.sink = &sink;
  stream.family = families ? &family : nullptr;
  stream.packBits = dir.compression == kCompressionPackBits;
  stream.heldBytes = 0;
  stream.fileRowBytes = DecodedRowBytes(dir.width, dir.bitsPerSample * dir.samplesPerPixel);
  int32_t rowBytes = stream.fileRowBytes;
  int32_t total;
  if (!CheckedMul32(rowBytes, 3, &total) || !CheckedAdd32(total, plan.dibStride, &total)) {
    return Refuse(kErrorMemory, kLastErrorMemory);
  }
  HeapBuffer rows;
  if (!rows.Take((uint32_t)total, true) ||
      (!stream.packBits && !stream.decoder.Prepare(rowBytes))) {
    return Refuse(kErrorMemory, kLastErrorMemory);
  }
  stream.work = rows.address();
  stream.scratch = stream.work + rowBytes;
  stream.raw = stream.scratch + rowBytes;
  stream.host = stream.raw + rowBytes;
  int32_t done = VisitStripBytes(file, plan.useBase, plan.base, ImageDataEnd(file, plan),
                                 StreamLzwStrip, &stream);
  *rangePass = stream.rangePass;
  return done;
}

int32_t StreamLzw(FileHandle file, const StreamPlan &plan, RowSink &sink) {
  int32_t rangePass = 0;
  if (StreamLzwStrips(file, plan, sink, &rangePass)) return 1;
  // The row decoder's blocks are given back before the windows take theirs.
  return rangePass ? StreamChunks(file, plan, sink) : 0;
}

int32_t DecodeToHost(int32_t file, int32_t base, IxoDecodeRowCallback callback, intptr_t value);

}  // namespace

void UseStreamLzwRows(int32_t on) { lzwRowsOn = on; }

extern "C" IXO_EXPORT int32_t WINAPI ixoDecodeImg(int32_t file, int32_t base, int32_t ignored1,
                                                  IxoDecodeRowCallback callback, intptr_t value,
                                                  int32_t ignored2) {
  (void)ignored1;
  (void)ignored2;
  ReadExportScope scope(file);
  if (file == kInvalidFile) return scope.Done(0);
  if (!callback) {
    SetFailure(kErrorUnpredictable, kLastErrorBadHandle);
    return scope.Done(0);
  }
  IoScope io;
  return scope.Done(DecodeToHost(file, base, callback, value));
}

namespace {

int32_t DecodeToHost(int32_t file, int32_t base, IxoDecodeRowCallback callback, intptr_t value) {
  // A base moves the whole read, as for ixoReadHeaderExt: the header, the
  // directory and every strip position are taken relative to it.
  int32_t useBase = base != 0;
  if (!ReadTiffDir(file, 0, useBase, (uint32_t)base)) return 0;
  TiffDirRecord &dir = TiffDirInfo;
  dir.bitsPerPixel = (int16_t)(dir.bitsPerSample * dir.samplesPerPixel);

  StreamPlan plan = StreamPlan();
  plan.width = dir.width;
  plan.height = dir.height;
  plan.bitsPerPixel = HostBitsPerPixel(dir);
  plan.packBits = dir.compression == kCompressionPackBits;
  plan.stripRows = StripRows();
  plan.useBase = useBase;
  plan.base = (uint32_t)base;
  if (plan.width <= 0 || plan.height <= 0 || plan.bitsPerPixel <= 0) {
    return Refuse(kErrorIllegalFormat, kLastErrorFormat);
  }
  if (UsesChunkReader(dir) || ForcedChunkReads()) {
    if (!PlanSizes(dir, plan)) return 0;
    RowSink sink = {callback, value, 0, plan.height};
    if (StreamsLzwRows(dir)) return StreamLzw(file, plan, sink);
    return StreamChunks(file, plan, sink);
  }
  // LZW and JPEG pixels are decoded by no path of the stream; saying so is
  // better than a success without a single row.
  RulesKind kind;
  if (!StripKindOf(dir.compression, &kind) || !RulesFor(kind, kTargetStream).decodes) {
    return Refuse(kErrorSubformat, kLastErrorFormat);
  }
  int32_t ccitt = kind == kRulesCcitt;
  if (!ccitt && !PlanShape(dir, plan)) return 0;
  if (ccitt) plan.planes = 1;
  if (!PlanSizes(dir, plan)) return 0;
  plan.stripsPerPlane = plan.planes > 1 ? (int32_t)(TiffStripArrays.offsetsCount / plan.planes) : 0;

  // The strip arrays are read once, not an entry per strip.
  StripArrayScope arrays(file, useBase, (uint32_t)base);
  RowSink sink = {callback, value, 0, plan.height};
  return ccitt ? StreamCcitt(file, plan, sink) : StreamRows(file, plan, sink);
}

}  // namespace
