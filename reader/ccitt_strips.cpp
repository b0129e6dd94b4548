// The CCITT strip expansion: the strips of a modified Huffman, Group 3 or
// Group 4 image pass through one CCITT session, and the rows it returns, in
// batches that fill one 64 KB buffer, go straight into the host's DIB.
#include <string.h>

#include "interface/memory.h"
#include "interface/module.h"
#include "reader/ccitt_strips.h"
#include "reader/chunks/strip_lookup.h"
#include "reader/codecs/ccitt_session.h"
#include "reader/conversions.h"
#include "reader/directory.h"
#include "reader/layouts.h"
#include "reader/sinks/dib_frame.h"

namespace {

const int32_t kCcittBufferBytes = 65535;

// Rows stored so far in this image; progress is reported on every third.
int32_t CcittRowCount;

// Everything one expansion holds; the blocks free themselves on every exit.
struct CcittExpansion {
  StripReadFrame *frame;
  CcittSession session;
  GlobalBlock output;
  int32_t rowsPerBatch;
  int32_t invert;        // the library's rows are the inverse of the DIB's
  uint8_t white;         // a byte of coded white as the DIB holds it
  int32_t owed;          // rows the current strip still owes the image
  int32_t damaged;       // some strip did not give the rows it owns
};

// The session and the 64 KB batch buffer.
int32_t SetUp(StripReadFrame &frame, CcittExpansion &x) {
  const TiffDirRecord &dir = TiffDirInfo;
  x.frame = &frame;
  uint32_t stripRows = StripRows();
  uint32_t rows = (uint32_t)frame.height < stripRows ? (uint32_t)frame.height : stripRows;
  // Rows the strip owns past the library's 16-bit field are counted here
  // (ExpandStrip).
  if (!x.session.SetUp(dir, 1, frame.width, frame.rowBytes, (int32_t)rows)) return 0;
  if (!x.output.Take(kCcittBufferBytes, true)) return Refuse(kErrorMemory, kLastErrorMemory);
  x.rowsPerBatch = kCcittBufferBytes / frame.rowBytes;
  // Group 4 rows come with white as 0 bits and Group 3 rows with white as 1;
  // the DIB's palette has white at 1. A BlackIsZero image means the other way.
  x.invert = (dir.compression == kCompressionCcittFax4) != (dir.photometric == 1);
  // Coded white: 1 bits from the library for Group 3 rows, 0 for Group 4.
  uint8_t libraryWhite = dir.compression == kCompressionCcittFax4 ? 0x00 : 0xFF;
  x.white = (uint8_t)(x.invert ? ~libraryWhite : libraryWhite);
  CcittRowCount = 0;
  return 1;
}

}  // namespace

// Stores count expanded rows into the target and moves it past them. Rows
// beyond the image's height are dropped: a stream may code more rows than
// the directory announces, and the DIB has no room for them.
int32_t StoreCcittRows(StripReadFrame &frame, const uint8_t *rows, int32_t count) {
  int32_t pad = frame.dibStride - frame.rowBytes;
  for (int32_t i = 0; i < count; ++i) {
    uint8_t *target = NextRowTarget(frame);
    if (!target) return 1;
    memcpy(target, rows + (size_t)i * frame.rowBytes, (size_t)frame.rowBytes);
    if (pad > 0) memset(target + frame.rowBytes, 0, (size_t)pad);
    if (!StoreRow(frame)) return Refuse(kErrorWrite, kLastErrorWrite);
    ++CcittRowCount;
    if (ProgressOn && CcittRowCount % 3 == 0 && !ProgressStep(CcittRowCount))
      return Refuse(kErrorIllegalFormat, LastError);
  }
  return 1;
}

namespace {

// Rows from the output buffer, never more than it holds nor more than the
// strip owes: rows a stream codes beyond its strip's share belong to no
// image row.
int32_t DeliverRows(StripReadFrame &frame, CcittExpansion &x, CcittParams &params) {
  int32_t count = params.rowCount;
  if (count > x.rowsPerBatch) count = x.rowsPerBatch;
  if (count > x.owed) count = x.owed;
  if (x.invert) InvertBytes(x.output.address(), count * frame.rowBytes);
  int32_t ok = StoreCcittRows(frame, x.output.address(), count);
  x.owed -= count;
  params.rows = x.output.address();
  params.rowCount = (uint16_t)x.rowsPerBatch;
  return ok;
}

// The session's rows into the DIB. Expanding goes on while a full batch
// gave rows and the strip owes more; a stop that leaves the strip short of
// whole rows marks the image damaged; the rows Close hands out include a row
// the data broke off in, white after where it stopped.
int32_t TakeStripRows(void *context, CcittParams &params, CcittRowsEvent event) {
  CcittExpansion &x = *static_cast<CcittExpansion *>(context);
  StripReadFrame &frame = *x.frame;
  int32_t rows = params.rowCount;
  switch (event) {
    case kCcittRowsFull:
    case kCcittRowsDone:
      if (!DeliverRows(frame, x, params)) return -1;
      // A full buffer without rows would only keep the loop going.
      return event == kCcittRowsFull && x.owed > 0 && rows > 0;
    case kCcittRowsStopped:
      if (rows < x.owed) x.damaged = 1;
      return 0;
    case kCcittRowsClosed:
      if (rows && x.owed > 0 && !DeliverRows(frame, x, params)) return -1;
      return 0;
  }
  return 0;
}

// Stores rows of coded white until the image's row `row` is the next one, in
// place of the rows a damaged strip did not give, so that every strip's rows
// land at its own image rows. Between strips the output buffer is free.
int32_t PadRows(StripReadFrame &frame, CcittExpansion &x, int32_t row) {
  int32_t missing = row - frame.rowsStored;
  if (missing <= 0) return 1;
  x.damaged = 1;
  int32_t batch = missing < x.rowsPerBatch ? missing : x.rowsPerBatch;
  memset(x.output.address(), x.white, (size_t)batch * frame.rowBytes);
  while (missing > 0) {
    int32_t count = missing < batch ? missing : batch;
    if (!StoreCcittRows(frame, x.output.address(), count)) return 0;
    missing -= count;
  }
  return 1;
}

// The strip's bytes into StripBuffer: their count, -1 for a strip the
// arrays give no readable entry for (ErrorCode 1), or -2 when the block
// cannot be had.
int32_t LoadCcittStrip(StripReadFrame &frame, uint32_t strip) {
  int32_t before = ErrorCode;
  ErrorCode = 0;
  int32_t count = LoadStrip(frame.file, (int32_t)strip, frame.useBase, frame.base, frame.dataEnd);
  int32_t lookup = ErrorCode;
  if (ErrorCode == 0) ErrorCode = before;
  if (count >= 0) {
    // A short strip is expanded from what could be read; ErrorCode 1 stays.
    ReadStripBytes(frame.file, (int32_t)strip, StripBuffer.address(), count, frame.useBase,
                   frame.base);
    return count;
  }
  return lookup == kErrorRead ? -1 : -2;
}

// One strip through the session; its rows go to the image rows from
// frame.rowsStored on. 0 only for a failure that ends the read.
int32_t ExpandStrip(StripReadFrame &frame, CcittExpansion &x, uint32_t strip) {
  int32_t count = LoadCcittStrip(frame, strip);
  if (count == -2) return Refuse(kErrorMemory, kLastErrorMemory);
  if (count == -1) {
    x.damaged = 1;
    return 1;
  }
  CcittMemoryCode code = {StripBuffer.address(), count};
  CcittRowTaker taker = {TakeStripRows, &x};
  x.session.params().rowBytes = (uint16_t)frame.rowBytes;
  CcittStripResult result =
      x.session.Expand(MemoryCodeSource(code), taker, x.output.address(), x.rowsPerBatch);
  if (result == kCcittStripUnopened || x.owed > 0) x.damaged = 1;
  StripBuffer.Release();
  return result != kCcittStripStopped;
}

}  // namespace

// Strip j's rows are the image rows from j x RowsPerStrip on, whatever the
// strips before it gave: rows a damaged strip does not give are coded white,
// the strips after it are still expanded, and the read then fails with
// ErrorCode 1 (LastError 4), the rows it could decode in the DIB.
int32_t ExpandCcittStrips(StripReadFrame &frame) {
  if (!CcittBound()) return Refuse(kErrorSubformat, kLastErrorFormat);
  // The library codes one bit per pixel in rows of at most 65,535 pixels.
  if (frame.bitsPerPixel != 1 || frame.width > 0xFFFF || frame.rowBytes <= 0)
    return Refuse(kErrorImageType, kLastErrorFormat);
  CcittExpansion x;
  if (!SetUp(frame, x)) return 0;
  x.damaged = 0;
  const int64_t stripRows = StripRows();
  // The 16-bit strip count of the directory record wraps; the array's own
  // count does not. Strips past the image's last row have no rows to give.
  for (uint32_t strip = 0; strip < TiffStripArrays.offsetsCount; ++strip) {
    int64_t first = (int64_t)strip * stripRows;
    if (first >= frame.height) break;
    // Past the entries the file holds no strip gives rows: the rest of the
    // image is padded at once rather than looked up strip by strip.
    if (!StripEntryInFile(frame.file, (int32_t)strip, frame.useBase, frame.base)) {
      x.damaged = 1;
      break;
    }
    if (!PadRows(frame, x, (int32_t)first)) return 0;
    int64_t owned = frame.height - first < stripRows ? frame.height - first : stripRows;
    x.owed = (int32_t)owned;
    if (!ExpandStrip(frame, x, strip)) return 0;
  }
  if (!PadRows(frame, x, frame.height)) return 0;
  if (x.damaged || ErrorCode == kErrorRead) SetFailure(kErrorRead, kLastErrorFormat);
  return 1;
}
