// JPEG chunks decoded straight into a memory DIB's rows.
#include "reader/chunks/chunk_reader.h"

#include <string.h>

#include <algorithm>

#include "interface/workers.h"
#include "reader/chunks/chunk_parts.h"
#include "reader/codecs/codec_table.h"
#include "reader/chunks/strip_lookup.h"
#include "reader/codecs/jpeg_chunks.h"
#include "reader/layouts/picture.h"

namespace {
int32_t jpegRowsOn = 1;
// The most chunks one window of stored bytes takes on several workers, so
// that the slots' records stay small beside those bytes.
const int32_t kJpegWindowSlots = 1024;

struct JpegRowsJob {
  const ChunkPlan *plan;
  ChunkSlot *slots;
  void *state;
  uint8_t *top;
  int32_t stride;
  int32_t stream;  // several workers: rows stored past the caches
};

// The slot's chunk into the host's rows at its own rows and columns: what
// the data did not give is 0, and the rows become the host's where they lie,
// as the windows' sink makes them. Touches only those rows, the slot and the
// worker's record.
void DecodeJpegSlotInto(void *context, int32_t index, int32_t worker) {
  JpegRowsJob &job = *static_cast<JpegRowsJob *>(context);
  const ChunkPlan &plan = *job.plan;
  ChunkSlot &slot = job.slots[index];
  int32_t shown = ShownPixels(plan, slot.column);
  int32_t samples = plan.chunkSamples;
  uint8_t *first = job.top - (int64_t)slot.bandIndex * plan.chunkRows * job.stride +
                   (int64_t)slot.column * plan.chunkWidth * samples;
  // YCbCr comes from the library as the host's B, G, R.
  JpegLineConversion convert = TiffDirInfo.photometric == kPhotoYCbCr ? nullptr : ConvertChunkyRow;
  int32_t given = 0;
  int32_t ended = 0;
  if (slot.stored >= 0) {
    given = ExpandJpegChunkInto(JpegChunksOfWorker(job.state, worker), slot.raw, slot.stored,
                                first, -job.stride, plan.chunkWidth, shown, slot.rows, samples,
                                convert, job.stream, &ended);
  }
  if (given < slot.rows || ended) slot.damaged = 1;
  int32_t shownBytes = shown * samples;
  for (int32_t r = given; r < slot.rows; ++r) {
    uint8_t *row = first - (int64_t)r * job.stride;
    memset(row, 0, (size_t)shownBytes);
    if (convert) convert(row, shownBytes, shown);
  }
}

void ReleaseJpegThread(void *, int32_t) { JpegExpandRelease(); }

// The library decoder the reading thread keeps from chunk to chunk (a
// library that keeps one per thread, with its release entry) goes on every
// exit of the read.
struct KeptJpegDecoder {
  ~KeptJpegDecoder() { JpegExpandRelease(); }
};

// Fills slots with the chunks of the next window from chunk next on: at
// most most of them, as many as kWorkerWindowBytes of stored bytes take, at
// least one. The count taken.
int32_t FormJpegWindow(const ChunkRead &read, const WindowShape &shape, ChunkSlot *slots,
                       int32_t most, int64_t next, int64_t total) {
  int64_t bytes = 0;
  int32_t used = 0;
  while (next + used < total && used < most) {
    SetUpSlot(read, shape, nullptr, next + used, 0, slots[used]);
    if (used > 0 && bytes + slots[used].count > kWorkerWindowBytes) break;
    bytes += slots[used].count;
    ++used;
  }
  return used;
}
}  // namespace

void UseJpegRows(int32_t on) { jpegRowsOn = on; }

int32_t ReadsJpegIntoRows(const TiffDirRecord &dir, int64_t stride) {
  if (!jpegRowsOn || dir.compression != kCompressionJpeg || !JpegExpandRelease ||
      !UsesChunkReader(dir) || dir.bitsPerSample != 8 ||
      (dir.planarConfig == 2 && dir.samplesPerPixel > 1) ||
      (ExtendedRead && SampleFamilyOf(dir) != kFamilyNone)) {
    return 0;
  }
  // Rows decoded where they lie cannot be taken back: a host that may stop
  // the read part way gets the windows, which leave the rows from the stop
  // on untouched.
  if (ProgressOn && WaitingCallback) return 0;
  // YCbCr comes from the library as the host's B, G, R; grey, palette and
  // RGB rows become the host's where they lie.
  int32_t samples = dir.photometric == kPhotoYCbCr || dir.photometric == kPhotoRgb ? 3
                    : dir.photometric <= 3                                         ? 1
                                                                                   : 0;
  if (samples == 0 || dir.samplesPerPixel != samples) return 0;
  int64_t rowBytes = DecodedRowBytes(dir.width, HostBitsPerPixel(dir));
  return rowBytes > 0 && rowBytes == (int64_t)dir.width * samples && stride >= rowBytes &&
         stride <= INT32_MAX;
}

int32_t ReadJpegChunksInto(FileHandle file, int32_t useBase, uint32_t base, uint32_t dataEnd,
                           uint8_t *top, int64_t stride) {
  const TiffDirRecord &dir = TiffDirInfo;
  ChunkPlan plan = ChunkPlan();
  if (!PlanLayout(dir, plan)) return 0;
  CodecStateScope codecState(*plan.codec);
  CodecImageSetUp setUp = {file, useBase ? base : 0, 0, 0};
  if (!codecState.Make(setUp) || !PlanChunks(dir, plan)) return 0;
  ChunkRead read;
  if (!OpenChunkRead(file, useBase, base, dataEnd, plan, read)) return 0;
  CodecChunkShape chunkShape = {plan.chunkWidth, plan.chunkRows, plan.chunkRowBytes,
                                plan.chunkSamples, 1};
  if (!codecState.Start(chunkShape)) return 0;
  KeptJpegDecoder kept;
  // On one thread each chunk's bytes are loaded as it is decoded; on
  // several, a window's, the workers started once for it.
  int64_t total = (int64_t)plan.down * plan.across;
  int32_t most = WorkerCount() > 1 ? (int32_t)std::min<int64_t>(total, kJpegWindowSlots) : 1;
  HeapArray<ChunkSlot> slots;
  if (!slots.Take(most)) return Refuse(kErrorMemory, kLastErrorMemory);
  WindowShape shape = WindowShape();
  shape.direct = 1;
  shape.bandChunks = plan.across;
  JpegRowsJob job = {&plan, slots.address(), codecState.state(), top, (int32_t)stride, most > 1};
  for (int64_t next = 0; next < total;) {
    int32_t used = FormJpegWindow(read, shape, slots.address(), most, next, total);
    if (!LoadWindow(read, slots.address(), used)) return 0;
    if (used > 1) {
      RunOnWorkers(used, DecodeJpegSlotInto, &job, ReleaseJpegThread);
    } else {
      DecodeJpegSlotInto(&job, 0, 0);
    }
    for (int32_t i = 0; i < used; ++i) read.damaged |= slots.address()[i].damaged;
    next += used;
  }
  if (read.damaged) return Refuse(kErrorRead, kLastErrorFormat);
  return 1;
}

const IntoRowsEntries kJpegIntoRows = {ReadsJpegIntoRows, ReadJpegChunksInto};
