// JPEG strip reading: each strip's datastream goes to the JPEG codec library
// in one piece, what the library reports is checked against the directory,
// and the decoded rows land in the host's DIB bottom-up, unchanged (the
// library already delivers grey, or blue-green-red as DIBs hold colour).
// Also the module-wide JPEG state the writer shares.
#include "interface/jpeg_state.h"

#include <stddef.h>
#include <string.h>

#include "interface/workers.h"
#include "reader/chunks/read_rules.h"
#include "reader/chunks/strip_lookup.h"
#include "reader/codecs/jpeg_strips.h"
#include "reader/directory.h"
#include "reader/layouts/picture.h"
#include "reader/sinks/dib_frame.h"

JpegStateRecord JpegState;
int32_t JpegAbort;

namespace {

// Decoded lines are requested in groups sized to this budget.
const int32_t kLineBudget = 10240;
const int32_t kMaxLinesPerCall = 8;

// The character message posted to the active window when a read stops, so
// that a host waiting in its message loop sees an Escape key.
const UINT kCharMessage = 0x0102;
const WPARAM kEscapeKey = 27;
const LPARAM kRepeatOnce = 1;

const uint8_t kEndOfImage[2] = {0xFF, 0xD9};

const ReadRules &Rules() { return RulesFor(kRulesJpegStrips, kTargetDib); }

// Whether an embedded TIFF's base moves the strips, as the rules say (the
// base of the running read is the frame's).
int32_t StripsUseBase() { return Rules().usesBase && ReadFrame.useBase; }

// After a stop, as the rules say.
void PostEscape() {
  if (Rules().escapeOnStop) PostMessageA(GetActiveWindow(), kCharMessage, kEscapeKey, kRepeatOnce);
}

// The store of the running read, to compare the row layout with the frame
// the strip reader laid out for it.
const PixelStore *ReadingStore;

// JpegFormatAccepted's rule, planes given apart.
int32_t LayoutAccepted(int32_t planar) {
  const TiffDirRecord &dir = TiffDirInfo;
  if (planar || dir.bitsPerSample != 8 || (dir.photometric != 1 && dir.photometric != 6)) {
    ErrorCode = kErrorImageType;
    return 0;
  }
  return 1;
}

// The strips' layout. A single sample has no planes to interleave, so with
// extended reading grey that says PlanarConfiguration 2 is the chunky image
// it is, as libtiff reads it; the baseline refuses it as always.
int32_t StripLayoutAccepted() {
  const TiffDirRecord &dir = TiffDirInfo;
  int32_t onePlane = ExtendedRead && dir.samplesPerPixel == 1;
  return LayoutAccepted(dir.planarConfig == 2 && !onePlane);
}

void ReleaseAll() {
  JpegReleaseBuffers();
  StripBuffer.Release();
}

// JPEGTables into the tables block and the record. 0 on failure (ErrorCode
// set). A count or offset of 0 or less means no tables.
int32_t LoadTables(FileHandle file) {
  int32_t count = (int32_t)TiffDirInfo.jpegTablesCount;
  int32_t offset = (int32_t)TiffDirInfo.jpegTablesOffset;
  if (count <= 0 || offset <= 0) return 1;
  // A count past the end of the file is cut to what the file holds, so that a
  // false count cannot make the read take a block it could never fill.
  // Tables that start at or past the end hold nothing to hand over.
  int32_t fileSize = FileSize(file);
  if (fileSize >= 0 && offset >= fileSize) return 1;
  if (fileSize >= 0 && count > fileSize - offset) count = fileSize - offset;
  uint8_t *tables = JpegState.tables.Take((uint32_t)count);
  if (!tables) {
    ErrorCode = kErrorMemory;
    return 0;
  }
  // A seek that fails shows in the read; a short read keeps what came (the
  // rest of the block is zeroed so the library never sees stale bytes).
  SeekFile(file, offset, FILE_BEGIN);
  int32_t got = ReadBytes(file, tables, count);
  if (got == -1) {
    ErrorCode = kErrorRead;
    return 0;
  }
  if (got < count) memset(tables + got, 0, (size_t)(count - got));
  JpegState.expand.tablesBytes = (uint32_t)count;
  JpegState.expand.tables = tables;
  JpegState.expand.flags |= kJpegHasTables;
  return 1;
}

// What of the header of a strip does not depend on where its rows go: its
// width (in 16 bits), component count and row layout, which must also fit
// the DIB the reader laid out, or rows would land outside it.
int32_t HeaderFits(const JpegExpandParams &p) {
  if (p.width != (uint16_t)JpegState.width) return 0;
  if (JpegComponentsOfColour(p.colour) != TiffDirInfo.samplesPerPixel) return 0;
  if (p.rowBytes == 0 || p.rowBytes > (uint32_t)INT32_MAX - 3) return 0;
  int32_t stride = (int32_t)((p.rowBytes + 3) / 4 * 4);
  if (JpegState.dibKind != kStoreFile && ReadFrame.store == ReadingStore &&
      ReadFrame.bits == JpegState.dibBase && ReadFrame.height == JpegState.height &&
      stride > ReadFrame.rowStep)
    return 0;
  return 1;
}

// The header of the next strip against the directory: it fits, and holds
// the rows the strip must hold after the rows stored so far. When it agrees,
// its row layout becomes the state's.
int32_t TakeStripHeader(const JpegExpandParams &p) {
  int32_t left = JpegState.height - JpegState.rowsDone;
  uint32_t stripRows = StripRows();
  int32_t rowsExpected = stripRows && (uint32_t)left > stripRows ? (int32_t)stripRows : left;
  if ((int32_t)p.rows != rowsExpected || !HeaderFits(p)) return 0;
  JpegState.packedRowBytes = (int32_t)p.rowBytes;
  JpegState.dibStride = (int32_t)((p.rowBytes + 3) / 4 * 4);
  return 1;
}

enum StripOutcome { kStripDone, kStripFailed, kReadEnds };

// A strip whose rows all came, some of them made up by the library after
// its data ended, is damaged data: it fails the read with ErrorCode 1 (the
// rows stay stored, as those of a short uncompressed strip do). The library
// says so on every call after the end, so where the rows were asked for in
// groups or a line at a time makes no difference.
StripOutcome CutShort(int32_t dataEnded) {
  if (!dataEnded) return kStripDone;
  ErrorCode = kErrorRead;
  return kStripFailed;
}

// Where the library may decode the next row straight into a memory DIB, or
// null. Not for a row before which a host's callback is asked whether to go
// on: a stop there must leave the row unstored.
uint8_t *DirectRow() {
  if (JpegState.dibKind == kStoreFile || !JpegState.dibBase || JpegAbort) return nullptr;
  if (WaitingCallback && ProgressDueBefore(Rules(), JpegState.rowsDone)) return nullptr;
  int64_t at = JpegDibRowOffset(JpegState.rowsDone);
  return at < 0 ? nullptr : JpegState.dibBase + at;
}

// Decodes the strip in StripBuffer (n bytes). kReadEnds means the whole read
// fails now (buffers released by the caller); kStripFailed that this strip
// failed and the next one is still tried.
StripOutcome DecodeStrip(int32_t n, int32_t moreStrips) {
  JpegExpandParams &p = JpegState.expand;
  p.stripBytesLeft = (uint32_t)n;
  // The library keeps its decoder and JPEGTables for the strips to come.
  p.keepDecoder = moreStrips ? 1 : 0;
  if (JpegEntries.expandReadHeader(&p) & 0xFFFF) {
    ErrorCode = kErrorRead;
    return kReadEnds;
  }
  if (!TakeStripHeader(p)) return kReadEnds;
  int32_t bufferBytes;
  int32_t lines = JpegLinesPerCall((int32_t)p.lineBytes, &bufferBytes);
  uint8_t *line = lines ? JpegState.lineBuffer.Take((uint32_t)bufferBytes) : nullptr;
  uint8_t *work = line ? JpegState.work.Take(p.workSize) : nullptr;
  if (!work) {
    ErrorCode = kErrorMemory;
    return kReadEnds;
  }
  p.lineBuffer = line;
  p.work = work;
  p.lineBytes = (uint32_t)bufferBytes;
  p.lines = (uint16_t)lines;
  if (JpegEntries.expandOpen(&p) & 0xFFFF) return kReadEnds;

  StripOutcome outcome = kStripDone;
  int32_t dataEnded = 0;
  uint16_t delivered = 0;
  while (delivered < p.rows && JpegState.rowsDone < JpegState.height) {
    // A row that goes to a memory DIB is decoded in its place there, which
    // spares copying it from the line buffer; JpegStoreRows then only pads
    // it. The others come in groups through the line buffer.
    uint8_t *rows = DirectRow();
    p.lineBuffer = rows ? rows : line;
    p.lineBytes = rows ? p.rowBytes : (uint32_t)bufferBytes;
    p.lines = rows ? 1 : (uint16_t)lines;
    // A call that delivers nothing would never end the strip.
    int32_t result = JpegEntries.expandData(&p);
    if ((result & 0xFFFF) || p.lines == 0) {
      outcome = kStripFailed;
      break;
    }
    if (result == KOV_JPEG_DATA_ENDED) dataEnded = 1;
    if (!rows) rows = line;
    if (JpegStoreRows(rows, p.lines)) {
      outcome = kStripFailed;
      PostEscape();
      break;
    }
    delivered = (uint16_t)(delivered + p.lines);
  }
  if (JpegEntries.expandClose(&p) & 0xFFFF) outcome = kStripFailed;
  return outcome == kStripDone ? CutShort(dataEnded) : outcome;
}

// Row r's place in a file DIB: the DIB offset plus its row offset.
int32_t DibFilePosition(int32_t row, int32_t *position) {
  int64_t at = JpegDibRowOffset(row);
  return at >= 0 && CheckedAdd32(JpegState.dibOffset, at, position);
}

// One decoded row into the DIB's file: the packed bytes, then the padding.
int32_t StoreRowInFile(const uint8_t *row, int32_t index) {
  int32_t position;
  if (!DibFilePosition(index, &position) ||
      SeekFile(JpegState.dibFile, position, FILE_BEGIN) != position ||
      WriteBytes(JpegState.dibFile, row, JpegState.packedRowBytes) != JpegState.packedRowBytes) {
    ErrorCode = kErrorWrite;
    return 0;
  }
  static const uint8_t kPad[4] = {0, 0, 0, 0};
  WriteBytes(JpegState.dibFile, kPad, JpegState.dibStride - JpegState.packedRowBytes);
  return 1;
}

int32_t StoreRowInMemory(const uint8_t *row, int32_t index) {
  int64_t at = JpegDibRowOffset(index);
  if (at < 0 || !JpegState.dibBase) {
    ErrorCode = kErrorWrite;
    return 0;
  }
  uint8_t *to = JpegState.dibBase + at;
  // A row the library decoded in its place is already there.
  if (to != row) memcpy(to, row, (size_t)JpegState.packedRowBytes);
  if (Rules().zeroPads) {
    memset(to + JpegState.packedRowBytes, 0,
           (size_t)(JpegState.dibStride - JpegState.packedRowBytes));
  }
  return 1;
}

// ---------------------------------------------------------------- strips on workers
//
// With a library that expands on several threads at once (ours: it keeps a
// decoder per thread and says so with its release entry), the strips of a
// window are loaded here in order, decoded on the workers into rows of their
// own, and then played back here strip by strip as DecodeStrip would have
// taken them: the same header checks against the rows stored so far, the
// same calls of the rows into the DIB with their progress steps and stops,
// the same outcome when a call of the library failed. A worker decodes a
// line per call, so it knows the line at which decoding failed; the
// playback fails the call that would have asked for it.

// ErrorCode while a strip is loaded, to see whether loading set it.
const int32_t kUnassigned = -0x7171;

struct StripSlot {
  JpegExpandParams params;  // first: the source callback finds the slot from it
  GlobalBlock raw;          // the strip's bytes
  int32_t rawBytes = 0;
  int32_t loadError = 0;    // ErrorCode after loading, or -1 when loading left it
  int32_t headerFailed = 0;
  JpegExpandParams header;  // the record as the header call left it
  int32_t decoded = 0;      // the rows were decoded (the header could agree)
  int32_t outOfMemory = 0;
  int32_t openFailed = 0;
  int32_t goodLines = 0;    // lines decoded before a call failed (all when none did)
  int32_t dataEnded = 0;    // the library made up some of those lines
  int32_t closeFailed = 0;
  GlobalBlock rows;         // the decoded rows, header.rowBytes apart
  GlobalBlock work;         // both kept from window to window while big enough
  uint32_t rowsRoom = 0;
  uint32_t workRoom = 0;
};

static_assert(offsetof(StripSlot, params) == 0, "the source callback finds the slot from its record");

int32_t KOV_CALL SlotSource(uint8_t **data, int32_t, JpegExpandParams *params) {
  return JpegGiveDatastream(reinterpret_cast<StripSlot *>(params)->raw.address(), data, params);
}

// The most rows a strip can be asked for, wherever the rows stored so far
// stand: a header with more can never agree.
int32_t MostStripRows() {
  uint32_t stripRows = StripRows();
  return stripRows && (uint32_t)JpegState.height > stripRows ? (int32_t)stripRows
                                                             : JpegState.height;
}

void DecodeSlot(void *context, int32_t index, int32_t) {
  StripSlot &slot = static_cast<StripSlot *>(context)[index];
  JpegExpandParams &p = slot.params;
  p.stripBytesLeft = (uint32_t)slot.rawBytes;
  p.keepDecoder = 1;
  if (JpegEntries.expandReadHeader(&p) & 0xFFFF) {
    slot.headerFailed = 1;
    return;
  }
  slot.header = p;
  if (p.rows == 0 || (int32_t)p.rows > MostStripRows() || !HeaderFits(p)) return;
  int32_t rowsBytes;
  slot.decoded = 1;
  if (!CheckedMul32(p.rows, p.rowBytes, &rowsBytes)) {
    slot.outOfMemory = 1;
    return;
  }
  if ((uint32_t)rowsBytes > slot.rowsRoom) {
    slot.rowsRoom = slot.rows.Take((uint32_t)rowsBytes) ? (uint32_t)rowsBytes : 0;
  }
  if (slot.rowsRoom && p.workSize > slot.workRoom) {
    slot.workRoom = slot.work.Take(p.workSize) ? p.workSize : 0;
  }
  uint8_t *rows = slot.rowsRoom ? slot.rows.address() : nullptr;
  uint8_t *work = rows && slot.workRoom >= p.workSize ? slot.work.address() : nullptr;
  if (!work) {
    slot.outOfMemory = 1;
    return;
  }
  p.work = work;
  p.lineBuffer = rows;
  p.lineBytes = p.rowBytes;
  p.lines = 1;
  if (JpegEntries.expandOpen(&p) & 0xFFFF) {
    slot.openFailed = 1;
    return;
  }
  int32_t good = 0;
  while (good < (int32_t)slot.header.rows) {
    p.lineBuffer = rows + (int64_t)good * slot.header.rowBytes;
    p.lineBytes = slot.header.rowBytes;
    p.lines = 1;
    int32_t result = JpegEntries.expandData(&p);
    if ((result & 0xFFFF) || p.lines == 0) break;
    if (result == KOV_JPEG_DATA_ENDED) slot.dataEnded = 1;
    good += p.lines;
  }
  slot.goodLines = good;
  slot.closeFailed = (JpegEntries.expandClose(&p) & 0xFFFF) != 0;
}

void ReleaseSlotDecoder(void *, int32_t) { JpegExpandRelease(); }

// DecodeStrip for a strip the workers decoded.
StripOutcome PlayBackStrip(const StripSlot &slot) {
  if (slot.headerFailed) {
    ErrorCode = kErrorRead;
    return kReadEnds;
  }
  const JpegExpandParams &p = slot.header;
  if (!TakeStripHeader(p)) return kReadEnds;
  int32_t bufferBytes;
  int32_t lines = JpegLinesPerCall((int32_t)p.lineBytes, &bufferBytes);
  if (!lines || !slot.decoded || slot.outOfMemory) {
    ErrorCode = kErrorMemory;
    return kReadEnds;
  }
  if (slot.openFailed) return kReadEnds;
  int32_t delivered = 0;
  while (delivered < (int32_t)p.rows && JpegState.rowsDone < JpegState.height) {
    int32_t group = DirectRow() ? 1 : lines;
    if (group > (int32_t)p.rows - delivered) group = (int32_t)p.rows - delivered;
    // The call that would have asked for the line that failed fails whole.
    if (delivered + group > slot.goodLines) return kStripFailed;
    const uint8_t *rows = slot.rows.address() + (int64_t)delivered * p.rowBytes;
    if (JpegStoreRows(rows, group)) {
      PostEscape();
      return kStripFailed;
    }
    delivered += group;
  }
  // The close fails for a strip not decoded to its end.
  if (delivered < (int32_t)p.rows || slot.closeFailed) return kStripFailed;
  return CutShort(slot.dataEnded);
}

int32_t DecodesOnWorkers(uint32_t strips) {
  return strips > 1 && WorkerCount() > 1 && JpegExpandRelease != nullptr;
}

// The strip loop of JpegReadStrips over windows of strips. Returns 1 when
// every strip was decoded, 0 when one failed, -1 when the read ends now
// (ErrorCode set as the loop sets it).
int32_t ReadStripsOnWorkers(FileHandle file, uint32_t strips) {
  int64_t stripBytes = (int64_t)MostStripRows() * JpegState.width *
                       (TiffDirInfo.samplesPerPixel > 0 ? TiffDirInfo.samplesPerPixel : 1);
  int64_t perWindow = kWorkerWindowBytes / (stripBytes > 0 ? stripBytes : 1);
  if (perWindow < 2) perWindow = 2;
  if (perWindow > (int64_t)strips) perWindow = strips;
  HeapArray<StripSlot> slotArray;
  if (!slotArray.Take(perWindow)) {
    ErrorCode = kErrorMemory;
    return -1;
  }
  StripSlot *slots = slotArray.address();

  int32_t result = 1;
  for (uint32_t strip = 0; strip < strips;) {
    // Load the window in order. What loading did to ErrorCode is kept and
    // put back when the strip's turn comes; a load that ends the read ends
    // the window there.
    int32_t used = 0;
    int32_t fatal = 0;
    while (used < perWindow && strip + (uint32_t)used < strips && strip + used <= INT32_MAX) {
      StripSlot &slot = slots[used];
      int32_t s = (int32_t)(strip + (uint32_t)used);
      int32_t before = ErrorCode;
      ErrorCode = kUnassigned;
      int32_t n = LoadStrip(file, s, StripsUseBase(), ReadFrame.base, ReadFrame.dataEnd);
      if (n == -1) {
        slot.loadError = kErrorMemory;
        fatal = 1;
      } else if (ReadStripBytes(file, s, StripBuffer.address(), n, StripsUseBase(), ReadFrame.base) != n) {
        slot.loadError = kErrorRead;
        fatal = 1;
      } else {
        slot.loadError = ErrorCode != kUnassigned ? ErrorCode : -1;
      }
      ErrorCode = before;
      slot.raw.Swap(StripBuffer);
      StripBuffer.Release();
      slot.rawBytes = n;
      slot.params = JpegState.expand;
      slot.params.source = SlotSource;
      slot.headerFailed = slot.decoded = slot.outOfMemory = 0;
      slot.openFailed = slot.goodLines = slot.dataEnded = slot.closeFailed = 0;
      ++used;
      if (fatal) break;
    }
    if (used == 0) break;
    int32_t decodable = fatal ? used - 1 : used;
    RunOnWorkers(decodable, DecodeSlot, slots, ReleaseSlotDecoder);
    for (int32_t i = 0; i < used; ++i, ++strip) {
      StripSlot &slot = slots[i];
      if (slot.loadError >= 0) ErrorCode = slot.loadError;
      if (fatal && i == used - 1) return -1;
      StripOutcome outcome = PlayBackStrip(slot);
      slot.raw.Release();
      if (outcome == kReadEnds) return -1;
      if (outcome == kStripFailed) result = 0;
    }
  }
  return result;
}

}  // namespace

void JpegReleaseBuffers() {
  JpegState.lineBuffer.Release();
  JpegState.work.Release();
  JpegState.output.Release();
  JpegState.tables.Release();
}

int32_t JpegLinesPerCall(int32_t lineBytes, int32_t *bufferBytes) {
  *bufferBytes = 0;
  if (lineBytes <= 0) return 0;
  if (lineBytes > kLineBudget) {
    *bufferBytes = lineBytes;
    return 1;
  }
  int32_t lines = kLineBudget / lineBytes;
  if (lines > kMaxLinesPerCall) lines = kMaxLinesPerCall;
  *bufferBytes = lineBytes * lines;
  return lines;
}

int32_t JpegFormatAccepted() { return LayoutAccepted(TiffDirInfo.planarConfig == 2); }

int64_t JpegDibRowOffset(int32_t row) {
  int64_t at = ((int64_t)JpegState.height - 1 - row) * JpegState.dibStride;
  return at >= 0 && at <= INT32_MAX ? at : -1;
}

int32_t JpegGiveDatastream(const uint8_t *bytes, uint8_t **data, JpegExpandParams *params) {
  if (params->stripBytesLeft) {
    int32_t count = (int32_t)params->stripBytesLeft;
    params->stripBytesLeft = 0;
    *data = const_cast<uint8_t *>(bytes);
    return count;
  }
  *data = const_cast<uint8_t *>(kEndOfImage);
  return 2;
}

int32_t KOV_CALL JpegSourceCallback(uint8_t **data, int32_t, JpegExpandParams *params) {
  return JpegGiveDatastream(StripBuffer.address(), data, params);
}

int32_t JpegStoreRows(const uint8_t *rows, int32_t count) {
  if (JpegAbort || count == 0) return 0;
  for (int32_t i = 0; i < count && JpegState.rowsDone != JpegState.height; ++i) {
    if (ProgressDueBefore(Rules(), JpegState.rowsDone)) {
      JpegAbort = ProgressStep(JpegState.rowsDone) == 0;
      if (JpegAbort) {
        ErrorCode = kErrorIllegalFormat;
        return 1;
      }
    }
    int32_t stored = JpegState.dibKind == kStoreFile ? StoreRowInFile(rows, JpegState.rowsDone)
                                                     : StoreRowInMemory(rows, JpegState.rowsDone);
    if (!stored) return 1;
    JpegState.rowsDone += 1;
    rows += JpegState.packedRowBytes;
  }
  return 0;
}

int32_t JpegReadStrips(FileHandle file, const PixelStore *store, int16_t offset, uint8_t *bits) {
  if (file == kInvalidFile || !store) return 0;
  if (!StripLayoutAccepted()) return 0;
  // Without the library there is nothing to decode with; the caller reports
  // the JPEG read failure.
  if (!JpegBound()) return 0;
  JpegState.tiffFile = file;
  ReadingStore = store;
  JpegAbort = 0;
  memset(&JpegState.expand, 0, sizeof JpegState.expand);
  if (!LoadTables(file)) {
    ReleaseAll();
    return 0;
  }
  JpegExpandParams &p = JpegState.expand;
  p.source = JpegSourceCallback;
  p.word50 = 0;
  p.word54 = 1;
  p.word56 = 0;
  p.flags |= kJpegExpandFlags;
  JpegState.dibKind = (int16_t)store->kind;
  if (JpegState.dibKind == kStoreFile) {
    JpegState.dibFile = PixelStoreFile(store);
    JpegState.dibOffset = offset;
  } else {
    JpegState.dibBase = bits;
  }
  JpegState.width = TiffDirInfo.width;
  JpegState.height = TiffDirInfo.height;
  JpegState.rowsDone = 0;
  int32_t result = 1;
  // The entry's full count: the 16-bit stripCount of a count above 32,767
  // is negative or short and would decode nothing or only some strips. No
  // more strips than the image's rows fill are walked, whatever the count
  // claims: a damaged count must not cost a read per strip it names.
  uint32_t stripRows = StripRows();
  uint32_t needed = (uint32_t)(((int64_t)JpegState.height + stripRows - 1) / stripRows);
  uint32_t strips = TiffStripArrays.offsetsCount < needed ? TiffStripArrays.offsetsCount : needed;
  if (DecodesOnWorkers(strips)) {
    int32_t decoded = ReadStripsOnWorkers(file, strips);
    if (decoded < 0) {
      ReleaseAll();
      return 0;
    }
    if (decoded == 0) result = 0;
    strips = 0;
  }
  for (uint32_t strip = 0; strip < strips && strip <= INT32_MAX; ++strip) {
    int32_t s = (int32_t)strip;
    int32_t n = LoadStrip(file, s, StripsUseBase(), ReadFrame.base, ReadFrame.dataEnd);
    if (n == -1) {
      ErrorCode = kErrorMemory;
      ReleaseAll();
      return 0;
    }
    if (ReadStripBytes(file, s, StripBuffer.address(), n, StripsUseBase(), ReadFrame.base) != n) {
      ErrorCode = kErrorRead;
      ReleaseAll();
      return 0;
    }
    StripOutcome outcome = DecodeStrip(n, strip + 1 < strips);
    if (outcome == kReadEnds) {
      ReleaseAll();
      return 0;
    }
    if (outcome == kStripFailed) result = 0;
    JpegState.lineBuffer.Release();
    JpegState.work.Release();
    StripBuffer.Release();
  }
  if (ProgressOn && Rules().progressAtEnd) ProgressStep(JpegState.height - 1);
  JpegState.tables.Release();
  return result;
}
