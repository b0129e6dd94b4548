// The walk over a CCITT image's strips, shared by the DIB and the row
// stream.
#include "reader/codecs/ccitt_strips.h"

#include <string.h>

#include "interface/memory.h"
#include "reader/chunks/strip_lookup.h"
#include "reader/codecs/ccitt_session.h"
#include "reader/directory.h"

namespace {

// Everything one expansion holds; the blocks free themselves on every exit.
struct CcittWalk {
  const CcittImage *image;
  const CcittCoding *coding;
  const ReadRules *rules;
  const CcittRowSink *sink;
  CcittSession session;
  GlobalBlock input;   // the code, a piece at a time: as large as the largest strip so far,
                       // at most kCcittLimit
  int32_t inputRoom;
  GlobalBlock output;  // a batch of rows
  GlobalBlock padRow;  // a row of white in place of rows no strip gave
  int32_t rowsPerBatch;
  int32_t next;        // the image row the sink gets next
  int32_t first;       // the current strip's first image row
  int32_t owed;        // rows the current strip still owes the image
  int32_t damaged;     // some strip did not give the rows it owns
};

int32_t Put(CcittWalk &walk, uint8_t *rows, int32_t count) {
  if (count <= 0) return 1;
  walk.next += count;
  return walk.sink->put(walk.sink->context, rows, count);
}

// Rows of coded white until image row `row` is the next one, in place of
// the rows a damaged strip did not give, so that every strip's rows land at
// its own image rows. One row at a time from a row of their own, filled for
// every row since a sink may change it: the batch buffer may hold rows
// still to be handed over.
int32_t PadTo(CcittWalk &walk, int32_t row) {
  if (row <= walk.next) return 1;
  walk.damaged = 1;
  uint8_t *pad = walk.padRow.address();
  while (walk.next < row) {
    memset(pad, walk.coding->white, (size_t)walk.image->rowBytes);
    if (!Put(walk, pad, 1)) return 0;
  }
  return 1;
}

// Rows from the batch buffer, never more than it holds nor more than the
// strip owes: rows a stream codes beyond its strip's share belong to no
// image row. The rows of a strip come after the white rows made up for the
// strips before it that did not give theirs.
int32_t Deliver(CcittWalk &walk, CcittParams &params) {
  int32_t count = params.rowCount;
  if (count > walk.rowsPerBatch) count = walk.rowsPerBatch;
  if (count > walk.owed) count = walk.owed;
  int32_t ok = count <= 0 || (PadTo(walk, walk.first) && Put(walk, walk.output.address(), count));
  walk.owed -= count;
  params.rows = walk.output.address();
  params.rowCount = (uint16_t)walk.rowsPerBatch;
  return ok;
}

// The session's rows to the sink. Expanding goes on while a full batch gave
// rows and the strip owes more; a stop that leaves the strip short of whole
// rows marks the image damaged; the rows Close hands out include a row the
// data broke off in, white after where it stopped.
int32_t TakeRows(void *context, CcittParams &params, CcittRowsEvent event) {
  CcittWalk &walk = *static_cast<CcittWalk *>(context);
  int32_t rows = params.rowCount;
  switch (event) {
    case kCcittRowsFull:
    case kCcittRowsDone:
      if (!Deliver(walk, params)) return -1;
      // A full buffer without rows would only keep the loop going.
      return event == kCcittRowsFull && walk.owed > 0 && rows > 0;
    case kCcittRowsStopped:
      if (rows < walk.owed) walk.damaged = 1;
      return 0;
    case kCcittRowsClosed:
      if (rows && walk.owed > 0 && !Deliver(walk, params)) return -1;
      return 0;
  }
  return 0;
}

// One strip through the session, its rows to the image rows from first on.
// 0 only when the sink stopped the read.
int32_t ExpandStrip(CcittWalk &walk, uint32_t strip, int32_t first) {
  const CcittImage &image = *walk.image;
  int32_t cut = 0;
  int64_t count = StripBytesInFile(image.file, (int32_t)strip, image.useBase, image.base,
                                   image.dataEnd, &cut);
  if (count < 0) {
    walk.damaged = 1;
    return 1;
  }
  if (cut && walk.rules->cutIsDamage) walk.damaged = 1;
  walk.first = first;
  // The rows of the strip's first row on are this strip's: the ones before
  // it that earlier strips did not give are white now, when the sink wants
  // every row made.
  if (walk.rules->whiteToTheEnd && !PadTo(walk, first)) return 0;
  // StripBytesInFile leaves the file at the strip's first byte.
  // The input block grows to the largest strip's code, up to the most the
  // library takes at once; many small strips cost a small block.
  int32_t want = count < kCcittLimit ? (int32_t)(count > 0 ? count : 1) : kCcittLimit;
  if (want > walk.inputRoom) {
    if (!walk.input.Take((uint32_t)want)) return Refuse(kErrorMemory, kLastErrorMemory);
    walk.inputRoom = want;
  }
  CcittFileCode code = {image.file, walk.input.address(), count, walk.inputRoom};
  CcittRowTaker taker = {TakeRows, &walk};
  walk.session.params().rowBytes = (uint16_t)image.rowBytes;
  CcittStripResult result = walk.session.Expand(FileCodeSource(code), taker,
                                                walk.output.address(), walk.rowsPerBatch);
  if (result == kCcittStripUnopened || walk.owed > 0) walk.damaged = 1;
  return result != kCcittStripStopped;
}

}  // namespace

int32_t ExpandCcittImage(const CcittImage &image, const CcittCoding &coding,
                         const ReadRules &rules, const CcittRowSink &sink) {
  CcittWalk walk;
  walk.image = &image;
  walk.coding = &coding;
  walk.rules = &rules;
  walk.sink = &sink;
  walk.next = 0;
  walk.first = 0;
  walk.owed = 0;
  walk.damaged = 0;
  const int64_t stripRows = StripRows();
  int32_t rows = (int32_t)(image.height < stripRows ? image.height : stripRows);
  // A strip taller than the library's 16-bit row field is given as many
  // rows as it codes; Deliver stops it at the rows it owns.
  if (!walk.session.SetUp(TiffDirInfo, coding.whiteAsOnes, image.width, image.rowBytes, rows)) {
    return 0;
  }
  walk.inputRoom = 0;
  if (!walk.output.Take(kCcittLimit, true) || !walk.padRow.Take((uint32_t)image.rowBytes)) {
    return Refuse(kErrorMemory, kLastErrorMemory);
  }
  walk.rowsPerBatch = kCcittLimit / image.rowBytes;
  // The 16-bit strip count of the directory record wraps; the array's own
  // count does not. Strips past the image's last row have no rows to give.
  for (uint32_t strip = 0; strip < TiffStripArrays.offsetsCount; ++strip) {
    int64_t first = (int64_t)strip * stripRows;
    if (first >= image.height) break;
    // Past the entries the file holds no strip gives rows: the walk ends
    // there rather than looking strips up one by one.
    if (!StripEntryInFile(image.file, (int32_t)strip, image.useBase, image.base)) {
      walk.damaged = 1;
      break;
    }
    walk.owed = (int32_t)(image.height - first < stripRows ? image.height - first : stripRows);
    if (!ExpandStrip(walk, strip, (int32_t)first)) return 0;
  }
  if (rules.whiteToTheEnd && !PadTo(walk, image.height)) return 0;
  if (walk.damaged || walk.next < image.height) return Refuse(kErrorRead, kLastErrorFormat);
  return 1;
}
