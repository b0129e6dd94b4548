// The DIB of the running read: row targets and the file store's batches.
#include "reader/sinks/dib_frame.h"

StripReadFrame ReadFrame;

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
