// Extended writing: the strips of a compressed save, about 64 KB of rows
// each, compressed on the workers a window at a time and written in order,
// so that the file is the same on any number of processors. The host's
// thread makes the progress calls a one-strip save of the image makes (per
// row, before the window's rows are compressed), reads the rows of a file
// store, and writes every byte; the workers take the rows of a store in
// memory, apply the predictor and compress, each into its strip's buffer.
#include "writer/writer.h"

#include <libdeflate.h>
#include <string.h>

#include "interface/jpeg_state.h"
#include "interface/memory.h"
#include "interface/workers.h"
#include "options/settings.h"

int32_t ExtendedSave;

namespace {

// Rows per strip are chosen so that a strip holds about this many bytes.
const int32_t kStripBytes = 65536;
// The directory record counts strips in 16 signed bits.
const int32_t kMaxStrips = 32767;
// JPEG frames count columns in 16 bits.
const int32_t kMaxJpegWidth = 65535;
const uint16_t kCcittOutputBytes = 64000;
const uint16_t kJpegModelGrey = 1;
const uint16_t kJpegModelYcbcr = 6;
const uint16_t kJpegStripDatastreams = 1;

// The horizontal predictor suits continuous-tone samples: 8- and 16-bit
// grey, 24- and 48-bit colour; palette indices and packed bits gain nothing.
int32_t TakesPredictor(const TiffDirRecord &dir) {
  if (dir.compression != kCompressionLzw && dir.compression != kCompressionDeflate) return 0;
  if (dir.photometric == 3) return 0;
  int32_t bits = dir.bitsPerPixel;
  if (dir.samplesPerPixel == 1) return bits == 8 || bits == 16;
  return dir.samplesPerPixel == 3 && (bits == 24 || bits == 48);
}

// Bytes of one row as the encoder takes it: the JPEG library takes the
// DIB's samples unpacked, every other encoder the packed TIFF row.
int32_t EncoderRowBytes(const TiffDirRecord &dir) {
  int64_t bits = (int64_t)dir.width * dir.bitsPerPixel;
  if (dir.compression == kCompressionJpeg) return (int32_t)(bits / 8);
  return (int32_t)((bits + 7) / 8);
}

// Rows of a JPEG strip come in whole MCU rows: 8 rows, 16 when the chroma is
// halved vertically (colour).
int32_t JpegMcuRows(const TiffDirRecord &dir) { return dir.photometric == 6 ? 16 : 8; }

int32_t RoundUpTo(int32_t value, int32_t unit) { return (value + unit - 1) / unit * unit; }

// When each row's progress call comes, as in the one-strip save of the same
// compression: before row n when n is a multiple of interval, or after it
// when n + 1 is.
struct Cadence {
  int32_t interval;
  int32_t after;
};
Cadence CadenceOf(int16_t compression) {
  if (compression == kCompressionPackBits) return {5, 0};
  if (compression == kCompressionJpeg) return {8, 0};
  if (IsCcitt(compression)) return {3, 1};
  return {5, 1};  // LZW, and Deflate like it
}

// A strip's compressed bytes, in a heap block that grows as they come.
class StripBytes {
 public:
  StripBytes() = default;
  StripBytes(const StripBytes &) = delete;
  StripBytes &operator=(const StripBytes &) = delete;
  ~StripBytes() { Free(); }
  void Free() {
    if (bytes_) HeapFree(GetProcessHeap(), 0, bytes_);
    bytes_ = nullptr;
    used_ = capacity_ = 0;
  }
  void Clear() { used_ = 0; }
  // Room for capacity bytes in all, the bytes so far kept.
  bool Reserve(int64_t capacity) {
    if (capacity <= capacity_) return true;
    if (capacity > INT32_MAX) return false;
    uint8_t *grown =
        static_cast<uint8_t *>(HeapAlloc(GetProcessHeap(), 0, (SIZE_T)capacity));
    if (!grown) return false;
    if (used_ > 0) memcpy(grown, bytes_, (size_t)used_);
    if (bytes_) HeapFree(GetProcessHeap(), 0, bytes_);
    bytes_ = grown;
    capacity_ = capacity;
    return true;
  }
  bool Append(const uint8_t *data, int64_t count) {
    if (used_ + count > capacity_ && !Reserve(2 * (used_ + count))) return false;
    memcpy(bytes_ + used_, data, (size_t)count);
    used_ += count;
    return true;
  }
  uint8_t *bytes() const { return bytes_; }
  int64_t used() const { return used_; }
  void SetUsed(int64_t used) { used_ = used; }

 private:
  uint8_t *bytes_ = nullptr;
  int64_t used_ = 0;
  int64_t capacity_ = 0;
};

struct StripSlot {
  StripBytes out;
  int32_t failure;  // the ErrorCode the strip's coding failed with, or 0
};

// The JPEG record of one worker, with the strip its sink fills.
struct JpegWorker {
  JpegCompressParams params;  // first: the sink finds the worker from it
  StripBytes *sink;
  int32_t sinkFailed;
};

// What each worker keeps for the whole save.
struct WorkerSpace {
  LzwState *lzw = nullptr;
  libdeflate_compressor *deflate = nullptr;
  CcittParams ccitt;
  HeapBuffer ccittTable, ccittWork, ccittOut;
  JpegWorker jpeg;
  HeapBuffer jpegWork, jpegOut;
  WorkerSpace() {
    memset(&ccitt, 0, sizeof ccitt);
    memset(&jpeg, 0, sizeof jpeg);
  }
  ~WorkerSpace() {
    LzwStripCoderFree(lzw);
    if (deflate) libdeflate_free_compressor(deflate);
  }
};

struct StripJob {
  const SourceRows *rows;
  int16_t compression;
  int32_t predictor;
  int32_t samples;         // samples per pixel
  int32_t sampleBytes;     // 1 or 2
  int32_t rowBytes;        // one row in the window buffer
  int32_t rawRows;         // JPEG: the DIB's bytes unconverted
  int32_t fromMemory;      // the workers take the rows from the store
  int32_t rowsPerStrip;
  int32_t height;
  int32_t firstStrip;      // the window's first strip
  int32_t firstRow;        // and its first row
  uint8_t *input;          // the window's rows, top-down, rowBytes apart
  StripSlot *slots;
  WorkerSpace *spaces;
};

// Horizontal differencing, each row from its end so that every sample is
// taken from its unchanged left neighbour: eight bytes at a time, each lane
// (a byte, or a little-endian 16-bit sample) subtracted without borrowing
// from the next, then the first bytes of the row one by one.
inline uint64_t LaneSubtract(uint64_t a, uint64_t b, uint64_t highs) {
  return ((a | highs) - (b & ~highs)) ^ ((a ^ ~b) & highs);
}

void DifferenceRow(uint8_t *row, int32_t bytes, int32_t stepBytes, int32_t sampleBytes) {
  const uint64_t highs = sampleBytes == 1 ? 0x8080808080808080ull : 0x8000800080008000ull;
  int32_t i = bytes - 8;
  for (; i >= stepBytes; i -= 8) {
    uint64_t a, b;
    memcpy(&a, row + i, 8);
    memcpy(&b, row + i - stepBytes, 8);
    a = LaneSubtract(a, b, highs);
    memcpy(row + i, &a, 8);
  }
  // Bytes below i + 8 from stepBytes on are still to do, lane by lane.
  for (int32_t k = i + 8 - sampleBytes; k >= stepBytes; k -= sampleBytes) {
    if (sampleBytes == 1) {
      row[k] = (uint8_t)(row[k] - row[k - stepBytes]);
    } else {
      uint16_t value = (uint16_t)((row[k] | (row[k + 1] << 8)) -
                                  (row[k - stepBytes] | (row[k - stepBytes + 1] << 8)));
      row[k] = (uint8_t)value;
      row[k + 1] = (uint8_t)(value >> 8);
    }
  }
}

void ApplyPredictor(uint8_t *strip, int32_t count, const StripJob &job) {
  int32_t bytes = job.rows->width * job.samples * job.sampleBytes;
  for (int32_t r = 0; r < count; ++r)
    DifferenceRow(strip + (int64_t)r * job.rowBytes, bytes, job.samples * job.sampleBytes,
                  job.sampleBytes);
}

int32_t KOV_CALL StripSink(const uint8_t *data, int32_t count, JpegCompressParams *params) {
  JpegWorker *worker = reinterpret_cast<JpegWorker *>(params);
  if (!data || count <= 0) return 1;
  if (!worker->sink->Append(data, count)) {
    worker->sinkFailed = 1;
    return 0;
  }
  params->bytesToSink += (uint32_t)count;
  return 1;
}

// From a store in memory the library takes the DIB's rows where they lie,
// one call a row; from a file, the window's rows.
int32_t CompressJpeg(WorkerSpace &space, uint8_t *in, int32_t first, int32_t count,
                     const StripJob &job, StripSlot &slot) {
  JpegWorker &w = space.jpeg;
  JpegCompressParams &p = w.params;
  w.sink = &slot.out;
  w.sinkFailed = 0;
  p.bytesToSink = 0;
  p.stripRows = (uint16_t)count;
  p.keepCompressor = 1;
  if (JpegEntries.compressOpen(&p) & 0xFFFF) return kErrorJpegWrite;
  int32_t failed = 0;
  if (job.fromMemory) {
    const SourceRows &rows = *job.rows;
    for (int32_t r = 0; r < count && !failed; ++r) {
      p.lineBuffer = const_cast<uint8_t *>(rows.pixels) +
                     (size_t)(rows.height - 1 - (first + r)) * rows.lineBytes;
      PrefetchNextRow(&rows, first + r);
      p.lineBytes = (uint32_t)job.rowBytes;
      p.lines = 1;
      failed = (JpegEntries.compressData(&p) & 0xFFFF) != 0;
    }
  } else {
    p.lineBuffer = in;
    p.lineBytes = (uint32_t)((int64_t)count * job.rowBytes);
    p.lines = (uint16_t)count;
    failed = (JpegEntries.compressData(&p) & 0xFFFF) != 0;
  }
  if (JpegEntries.compressClose(&p) & 0xFFFF) failed = 1;
  if (w.sinkFailed) return kErrorMemory;
  return failed ? kErrorJpegWrite : 0;
}

int32_t CompressCcitt(WorkerSpace &space, uint8_t *in, int32_t count, StripSlot &slot) {
  CcittParams &p = space.ccitt;
  uint8_t *out = space.ccittOut.address();
  p.rows = in;
  p.rowCount = (uint16_t)count;
  p.data = out;
  p.dataBytes = kCcittOutputBytes;
  if ((CcittEntries.compressOpen(&p) & 0xFFFF) != 0) return kErrorCcittCompressOpen;
  int32_t failure = 0;
  for (;;) {
    int32_t result = CcittEntries.compressData(&p) & 0xFFFF;
    if (result == kCcittFull || result == kCcittDone) {
      if (!slot.out.Append(out, p.dataBytes)) failure = kErrorMemory;
      p.data = out;
      p.dataBytes = kCcittOutputBytes;
      if (result == kCcittDone || failure) break;
      continue;
    }
    if (result != kCcittMore) failure = kErrorCcittCompressOpen;
    break;
  }
  if ((CcittEntries.compressClose(&p) & 0xFFFF) != 0 && !failure)
    failure = kErrorCcittCompressOpen;
  if (p.dataBytes && !failure && !slot.out.Append(out, p.dataBytes)) failure = kErrorMemory;
  return failure;
}

int32_t CompressPackBits(uint8_t *in, int32_t count, const StripJob &job, StripSlot &slot) {
  if (!slot.out.Reserve(PackBitsBound(job.rowBytes) * count)) return kErrorMemory;
  int64_t used = 0;
  for (int32_t r = 0; r < count; ++r)
    used += PackBitsEncodeRowInto(in + (int64_t)r * job.rowBytes, job.rowBytes,
                                  slot.out.bytes() + used);
  slot.out.SetUsed(used);
  return 0;
}

int32_t CompressLzw(WorkerSpace &space, uint8_t *in, int32_t bytes, StripSlot &slot) {
  if (!slot.out.Reserve(LzwBound(bytes))) return kErrorMemory;
  slot.out.SetUsed(LzwEncodeStrip(space.lzw, in, bytes, slot.out.bytes()));
  return 0;
}

int32_t CompressDeflate(WorkerSpace &space, uint8_t *in, int32_t bytes, StripSlot &slot) {
  size_t bound = libdeflate_zlib_compress_bound(space.deflate, (size_t)bytes);
  if (!slot.out.Reserve((int64_t)bound)) return kErrorMemory;
  size_t size = libdeflate_zlib_compress(space.deflate, in, (size_t)bytes, slot.out.bytes(), bound);
  if (size == 0) return kErrorMemory;
  slot.out.SetUsed((int64_t)size);
  return 0;
}

void CompressSlot(void *context, int32_t index, int32_t worker) {
  StripJob &job = *static_cast<StripJob *>(context);
  StripSlot &slot = job.slots[index];
  WorkerSpace &space = job.spaces[worker];
  int32_t first = (job.firstStrip + index) * job.rowsPerStrip;
  int32_t count = job.height - first < job.rowsPerStrip ? job.height - first : job.rowsPerStrip;
  uint8_t *in = job.input + (int64_t)(first - job.firstRow) * job.rowBytes;
  if (job.fromMemory && !job.rawRows)
    for (int32_t r = 0; r < count; ++r) {
      PrefetchNextRow(job.rows, first + r);
      CopySourceRow(job.rows, first + r, in + (int64_t)r * job.rowBytes, job.rawRows);
    }
  if (job.predictor == 2) ApplyPredictor(in, count, job);
  slot.out.Clear();
  int32_t bytes = count * job.rowBytes;  // at most a strip's worth, checked at set-up
  switch (job.compression) {
    case kCompressionPackBits:
      slot.failure = CompressPackBits(in, count, job, slot);
      break;
    case kCompressionLzw:
      slot.failure = CompressLzw(space, in, bytes, slot);
      break;
    case kCompressionDeflate:
      slot.failure = CompressDeflate(space, in, bytes, slot);
      break;
    case kCompressionJpeg:
      slot.failure = CompressJpeg(space, in, first, count, job, slot);
      break;
    default:
      slot.failure = CompressCcitt(space, in, count, slot);
      break;
  }
}

void ReleaseJpegCompressor(void *, int32_t) { JpegCompressRelease(); }

// Each worker's coder, made on the host's thread before any strip. 0 with
// ErrorCode set when one cannot be had.
int32_t PrepareSpace(WorkerSpace &space, const StripJob &job) {
  const TiffDirRecord &dir = TiffDirInfo;
  switch (job.compression) {
    case kCompressionLzw:
      space.lzw = LzwStripCoderNew();
      if (!space.lzw) break;
      return 1;
    case kCompressionDeflate:
      space.deflate = libdeflate_alloc_compressor(DeflateLevel);
      if (!space.deflate) break;
      return 1;
    case kCompressionPackBits:
      return 1;
    case kCompressionJpeg: {
      JpegCompressParams &p = space.jpeg.params;
      memset(&p, 0, sizeof p);
      int32_t grey = dir.photometric == 1;
      p.packedRowBytes = (uint32_t)job.rowBytes;
      p.lines = 1;
      p.width = (uint16_t)dir.width;
      p.height = (uint16_t)dir.height;
      p.xResolution = (uint16_t)dir.xResolution;
      p.yResolution = (uint16_t)dir.yResolution;
      p.colourModel = grey ? kJpegModelGrey : kJpegModelYcbcr;
      p.word58 = grey ? 0 : 2;
      p.word62 = kJpegStripDatastreams;
      p.quality = (uint16_t)JpegQuality;
      p.sink = StripSink;
      if (JpegEntries.compressBuffer(&p) & 0xFFFF) {
        ErrorCode = kErrorJpegWrite;
        return 0;
      }
      uint8_t *work = space.jpegWork.Take(p.workSize);
      uint8_t *out = space.jpegOut.Take(p.outSize ? p.outSize : 1024);
      if (!work || !out) break;
      p.work = work;
      p.out = out;
      if (!p.outSize) p.outSize = 1024;
      return 1;
    }
    default: {
      CcittParams &p = space.ccitt;
      memset(&p, 0, sizeof p);
      CcittEntries.initTable(&p);
      if (p.tableSize != 0) {
        p.table = space.ccittTable.Take(p.tableSize, true);
        if (!p.table) break;
        CcittEntries.initTable(&p);
      }
      p.mode = dir.compression == kCompressionCcittFax4 ? 2 : 1;
      p.options = CcittOptions(dir.compression, dir.ccittFlipped);
      p.rowBytes = (uint16_t)job.rowBytes;
      p.width = (uint16_t)dir.width;
      p.rowCount = (uint16_t)job.rowsPerStrip;
      CcittEntries.compressBuffer(&p);
      p.work = space.ccittWork.Take(p.workSize, true);
      if (!p.work || !space.ccittOut.Take(kCcittOutputBytes, true)) break;
      return 1;
    }
  }
  SetFailure(kErrorMemory, kLastErrorMemory);
  return 0;
}

// Row n of a file store into the window, as the one-strip encoders take it.
int32_t FetchFromFile(SourceRows *rows, int32_t n, uint8_t *out, const StripJob &job) {
  if (!job.rawRows) {
    const uint8_t *row = FetchSourceRow(rows, n);
    memcpy(out, row, (size_t)job.rowBytes);
    return ErrorCode == 0;
  }
  int32_t position = rows->fileStart + (rows->height - 1 - n) * rows->lineBytes;
  if (SeekFile(rows->file, position, FILE_BEGIN) != position ||
      ReadBytes(rows->file, rows->work, rows->lineBytes) != rows->lineBytes) {
    ErrorCode = kErrorRead;
    return 0;
  }
  memcpy(out, rows->work, (size_t)job.rowBytes);
  return 1;
}

int32_t WriteAt(const StripTarget &target, int32_t position, const void *bytes, int32_t count) {
  int32_t at = target.useBase ? position + target.base : position;
  if (SeekFile(target.file, at, FILE_BEGIN) != at) {
    ErrorCode = kErrorWrite;
    return 0;
  }
  return WriteOrFail(target.file, bytes, count);
}

int32_t WriteLongs(const StripTarget &target, int32_t position, const uint32_t *values,
                   int32_t count) {
  HeapBuffer bytes;
  uint8_t *at = bytes.Take((uint32_t)count * 4);
  if (!at) {
    SetFailure(kErrorMemory, kLastErrorMemory);
    return 0;
  }
  for (int32_t i = 0; i < count; ++i)
    for (int b = 0; b < 4; ++b) at[4 * i + b] = (uint8_t)(values[i] >> (8 * b));
  return WriteAt(target, position, at, count * 4);
}

}  // namespace

void PlanExtendedSave() {
  TiffDirRecord &dir = TiffDirInfo;
  dir.predictor = 0;
  ExtendedSave = ExtendedWrite;
  if (!ExtendedWrite) return;
  if (TakesPredictor(dir)) dir.predictor = 2;
  if (dir.compression == kCompressionNone) return;  // uncompressed saves stay one strip
  int32_t rowBytes = EncoderRowBytes(dir);
  int32_t rows = rowBytes > 0 && kStripBytes / rowBytes > 1 ? kStripBytes / rowBytes : 1;
  int32_t unit = dir.compression == kCompressionJpeg ? JpegMcuRows(dir) : 1;
  rows = rows / unit * unit;
  if (rows < unit) rows = unit;
  // The strips must be countable: very wide images of very many rows take
  // more rows per strip than the size alone would give.
  int32_t fewest = (dir.height + kMaxStrips - 1) / kMaxStrips;
  if (rows < fewest) rows = RoundUpTo(fewest, unit);
  if (rows >= dir.height) return;  // one strip, as without the switch
  dir.rowsPerStrip = (int16_t)rows;
  dir.stripCount = (int16_t)((dir.height + rows - 1) / rows);
}

int32_t StripsGoToWorkers(int16_t compression) {
  if (!ExtendedSave || compression == kCompressionNone) return 0;
  // The strips must be those the header writer planned: an image export
  // after a read finds the read's directory instead.
  const TiffDirRecord &dir = TiffDirInfo;
  int32_t rows = (uint16_t)dir.rowsPerStrip;
  if (dir.stripCount < 1 || dir.height < 1) return 0;
  if (dir.stripCount > 1 &&
      (rows < 1 || (int64_t)rows * dir.stripCount < dir.height ||
       (int64_t)rows * (dir.stripCount - 1) >= dir.height))
    return 0;
  if (compression != kCompressionJpeg) return 1;
  // The one-strip JPEG save, and a library that cannot compress on several
  // threads at once, keep the module's JPEG state.
  return TiffDirInfo.stripCount > 1 && JpegCompressRelease != nullptr;
}

void WriteStripsOnWorkers(const StripTarget &target, SourceRows *rows) {
  const TiffDirRecord &dir = TiffDirInfo;
  StripJob job;
  memset(&job, 0, sizeof job);
  job.rows = rows;
  job.compression = dir.compression;
  job.predictor = dir.predictor;
  job.samples = dir.samplesPerPixel > 0 ? dir.samplesPerPixel : 1;
  job.sampleBytes = dir.bitsPerSample == 16 ? 2 : 1;
  job.rawRows = dir.compression == kCompressionJpeg;
  job.rowBytes = EncoderRowBytes(dir);
  job.fromMemory = rows->file == kInvalidFile;
  job.height = rows->height;
  int32_t strips = dir.stripCount > 0 ? dir.stripCount : 1;
  job.rowsPerStrip = strips > 1 ? (uint16_t)dir.rowsPerStrip : rows->height;
  if (job.compression == kCompressionJpeg) {
    LoadSaveSettings();  // the quality, as the one-strip save reads it
    if (!JpegFormatAccepted()) return;
    if (dir.width > kMaxJpegWidth) {
      ErrorCode = kErrorImageType;
      return;
    }
  }
  int64_t stripInput = (int64_t)job.rowsPerStrip * job.rowBytes;
  if (stripInput > INT32_MAX / 2) {
    SetFailure(kErrorMemory, kLastErrorMemory);
    return;
  }
  // Enough strips for every worker, few enough to stay in the caches' reach.
  int64_t perWindow = kWorkerWindowBytes / (stripInput > 0 ? stripInput : 1);
  // JPEG takes a store's rows where they lie and gives back a fraction of
  // them: its window is counted in output.
  if (job.rawRows && job.fromMemory) perWindow *= 8;
  if (perWindow < WorkerCount()) perWindow = WorkerCount();
  if (perWindow > strips) perWindow = strips;
  if (perWindow * stripInput > INT32_MAX) {
    SetFailure(kErrorMemory, kLastErrorMemory);
    return;
  }

  int32_t spaceCount = WorkerCount() < perWindow ? WorkerCount() : (int32_t)perWindow;
  HeapArray<WorkerSpace> spaces;
  HeapArray<StripSlot> slots;
  HeapBuffer input;
  HeapBuffer offsets, counts;
  if (!spaces.Take(kMaxWorkers) || !slots.Take(perWindow) ||
      !input.Take(job.rawRows && job.fromMemory ? 1 : (uint32_t)(perWindow * stripInput)) || !offsets.Take((uint32_t)strips * 4) ||
      !counts.Take((uint32_t)strips * 4)) {
    SetFailure(kErrorMemory, kLastErrorMemory);
    return;
  }
  for (int32_t w = 0; w < spaceCount; ++w)
    if (!PrepareSpace(spaces.address()[w], job)) return;
  job.input = input.address();
  job.slots = slots.address();
  job.spaces = spaces.address();
  uint32_t *offsetOf = reinterpret_cast<uint32_t *>(offsets.address());
  uint32_t *countOf = reinterpret_cast<uint32_t *>(counts.address());

  Cadence cadence = CadenceOf(job.compression);
  int32_t position = (int32_t)dir.stripOffsetsRef;
  int32_t start = target.useBase ? position + target.base : position;
  if (SeekFile(target.file, start, FILE_BEGIN) != start) {
    ErrorCode = kErrorWrite;
    return;
  }
  for (int32_t strip = 0; strip < strips;) {
    int32_t used = strips - strip < perWindow ? strips - strip : (int32_t)perWindow;
    job.firstStrip = strip;
    job.firstRow = strip * job.rowsPerStrip;
    int32_t endRow = (strip + used) * job.rowsPerStrip;
    if (endRow > job.height) endRow = job.height;
    for (int32_t n = job.firstRow; n < endRow; ++n) {
      if (ProgressOn && !cadence.after && n % cadence.interval == 0 && !ProgressStep(n)) {
        ErrorCode = kErrorHostStopped;
        return;
      }
      if (!job.fromMemory &&
          !FetchFromFile(rows, n, job.input + (int64_t)(n - job.firstRow) * job.rowBytes, job))
        return;
      if (ProgressOn && cadence.after && (n + 1) % cadence.interval == 0 &&
          !ProgressStep(n + 1)) {
        ErrorCode = kErrorHostStopped;
        return;
      }
    }
    if (IsCcitt(job.compression) && !(CcittReentrant && CcittReentrant())) {
      // A fax library that does not say it may be called from several
      // threads at once codes every strip on this one.
      for (int32_t i = 0; i < used; ++i) CompressSlot(&job, i, 0);
    } else {
      RunOnWorkers(used, CompressSlot, &job,
                   job.compression == kCompressionJpeg ? ReleaseJpegCompressor : nullptr);
    }
    for (int32_t i = 0; i < used; ++i, ++strip) {
      StripSlot &slot = job.slots[i];
      if (slot.failure) {
        if (slot.failure == kErrorMemory)
          SetFailure(kErrorMemory, kLastErrorMemory);
        else
          ErrorCode = slot.failure;
        return;
      }
      int64_t bytes = slot.out.used();
      int32_t next;
      if (!CheckedAdd32(position, bytes, &next)) {
        // No file of ours grows past 32-bit positions.
        SetFailure(kErrorWrite, kLastErrorWrite);
        return;
      }
      if (!WriteOrFail(target.file, slot.out.bytes(), (int32_t)bytes)) return;
      offsetOf[strip] = (uint32_t)position;
      countOf[strip] = (uint32_t)bytes;
      position = next;
    }
  }
  TiffDirInfo.stripOffsetsRef = (uint32_t)position;
  if (!WriteLongs(target, StripOffsetPatchPos, offsetOf, strips) ||
      !WriteLongs(target, StripByteCountPatchPos, countOf, strips))
    return;
  StripOffsetPatchPos += 4 * strips;
  StripByteCountPatchPos += 4 * strips;
}
