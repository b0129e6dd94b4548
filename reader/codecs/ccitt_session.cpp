#include "reader/codecs/ccitt_session.h"

#include <string.h>

namespace {

int32_t NextMemoryPiece(void *context, CcittParams &params) {
  CcittMemoryCode &code = *static_cast<CcittMemoryCode *>(context);
  params.data = const_cast<uint8_t *>(code.next);
  if (code.left <= 0) return 0;
  int32_t piece = code.left < kCcittLimit ? (int32_t)code.left : kCcittLimit;
  params.dataBytes = (uint16_t)piece;
  code.next += piece;
  code.left -= piece;
  return 1;
}

int32_t NextFilePiece(void *context, CcittParams &params) {
  CcittFileCode &code = *static_cast<CcittFileCode *>(context);
  params.data = code.input;
  if (code.left <= 0) return 0;
  int32_t room = code.room < kCcittLimit ? code.room : kCcittLimit;
  int32_t piece = code.left < room ? (int32_t)code.left : room;
  int32_t got = ReadBytes(code.file, code.input, piece);
  if (got <= 0) {
    code.left = 0;
    return 0;
  }
  code.left -= got;
  if (got < piece) code.left = 0;
  params.dataBytes = (uint16_t)got;
  return 1;
}

}  // namespace

void ChooseCcittCoding(const TiffDirRecord &dir, CcittParams &params, int32_t whiteAsOnes) {
  uint16_t options = params.options;  // compression 2: as the table set-up left it
  params.mode = 1;
  if (dir.compression == kCompressionCcittFax3) {
    params.mode = (dir.t4Options & 1) ? 2 : 1;
    options = (dir.t4Options & 4) ? 0x0900 : 0x0B00;
  } else if (dir.compression == kCompressionCcittFax4) {
    params.mode = 2;
    options = 0x4200;
  }
  if (dir.fillOrder != 2) options |= kCcittMsbFirst;
  if (whiteAsOnes) options |= kCcittWhiteSense;
  params.options = (uint16_t)(options | kCcittTiffStrip);
}

CcittCodeSource MemoryCodeSource(CcittMemoryCode &code) { return {NextMemoryPiece, &code}; }

CcittCodeSource FileCodeSource(CcittFileCode &code) { return {NextFilePiece, &code}; }

int32_t CcittSession::SetUp(const TiffDirRecord &dir, int32_t whiteAsOnes, int32_t width,
                            int32_t rowBytes, int32_t firstRows) {
  CcittParams &params = params_;
  memset(&params, 0, sizeof params);
  CcittEntries.initTable(&params);
  if (params.tableSize) {
    params.table = table_.Take(params.tableSize, true);
    if (!params.table) {
      SetFailure(kErrorMemory, kLastErrorMemory);
      return 0;
    }
    CcittEntries.initTable(&params);
  }
  ChooseCcittCoding(dir, params, whiteAsOnes);
  params.width = (uint16_t)width;
  params.rowBytes = (uint16_t)rowBytes;
  // The library stops a strip at this many rows. A taller strip is given 0,
  // as many as it codes, and the caller counts the rows it owns.
  params.rowCount = (uint16_t)(firstRows > kCcittLimit ? 0 : firstRows);
  CcittEntries.expandBuffer(&params);
  params.work = work_.Take(params.workSize, true);
  if (!params.work) {
    SetFailure(kErrorMemory, kLastErrorMemory);
    return 0;
  }
  return 1;
}

CcittStripResult CcittSession::Expand(const CcittCodeSource &code, const CcittRowTaker &taker,
                                      uint8_t *firstRowsAt, int32_t firstRows) {
  CcittParams &params = params_;
  params.dataBytes = 0;
  code.next(code.context, params);
  params.rows = firstRowsAt;
  params.rowCount = (uint16_t)firstRows;
  if ((CcittEntries.expandOpen(&params) & 0xFFFF) != 0) return kCcittStripUnopened;
  int32_t stopped = 0;
  for (;;) {
    int32_t result = CcittEntries.expandData(&params) & 0xFFFF;
    if (result == kCcittMore && code.next(code.context, params)) continue;
    CcittRowsEvent event = result == kCcittFull   ? kCcittRowsFull
                           : result == kCcittDone ? kCcittRowsDone
                                                  : kCcittRowsStopped;
    // The rows field holds the rows finished since the rows address was set.
    int32_t go = taker.take(taker.context, params, event);
    if (go < 0) {
      stopped = 1;
      break;
    }
    if (event != kCcittRowsFull || go == 0) break;
  }
  CcittEntries.expandClose(&params);
  if (stopped || taker.take(taker.context, params, kCcittRowsClosed) < 0) {
    return kCcittStripStopped;
  }
  return kCcittStripExpanded;
}
