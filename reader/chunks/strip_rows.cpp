// Rows of uncompressed and PackBits strips, shared by the DIB and the row
// stream.
#include "reader/chunks/strip_rows.h"

#include <string.h>

#include "reader/chunk_codecs.h"
#include "reader/chunks/strip_lookup.h"
#include "reader/directory.h"
#include "reader/layouts/conversions.h"

StripRowReader::StripRowReader(FileHandle file, const StripRowsPlan &plan)
    : file_(file), plan_(plan) {
  for (int32_t &position : planePos_) position = -1;
}


StripRowResult StripRowReader::Position(int32_t r) {
  if ((uint32_t)r % plan_.stripRows == 0) {
    int64_t strip = (int64_t)(r / plan_.stripRows);
    planePos_[0] =
        strip <= INT32_MAX && SeekStrip(file_, (int32_t)strip, plan_.useBase, plan_.base) >= 0 ? 0
                                                                                            : -1;
  }
  return planePos_[0] < 0 ? kStripRowMissing : kStripRowWhole;
}

StripRowResult StripRowReader::PlaneRowAt(int32_t r, int32_t p, uint8_t *out, int32_t count) {
  if ((uint32_t)r % plan_.stripRows == 0) {
    int64_t strip = (int64_t)(r / plan_.stripRows) + (int64_t)p * plan_.stripsPerPlane;
    planePos_[p] =
        strip <= INT32_MAX && SeekStrip(file_, (int32_t)strip, plan_.useBase, plan_.base) >= 0 ? 0
                                                                                            : -1;
  } else if (plan_.planes == 1) {
    // One plane's rows follow each other: the file is where the last ended.
    return planePos_[0] < 0 ? kStripRowShort : Fetch(out, count);
  } else if (planePos_[p] < 0 || SeekFile(file_, planePos_[p], FILE_BEGIN) != planePos_[p]) {
    planePos_[p] = -1;
  }
  if (planePos_[p] < 0) {
    if (plan_.planes > 1) memset(out, 0, (size_t)count);
    return kStripRowMissing;
  }
  StripRowResult result = Fetch(out, count);
  if (plan_.planes > 1) planePos_[p] = SeekFile(file_, 0, FILE_CURRENT);
  return result;
}

StripRowResult StripRowReader::PlanesRow(int32_t r, uint8_t *out, uint8_t *planeArea) {
  int32_t planes = plan_.planes;
  int32_t sampleBytes = plan_.sampleBytes;
  int32_t pixels = plan_.planeBytes / sampleBytes;
  int32_t step = planes * sampleBytes;
  StripRowResult result = kStripRowWhole;
  for (int32_t p = 0; p < planes; ++p) {
    uint8_t *plane = planeArea + (int64_t)p * plan_.planeBytes;
    StripRowResult got = PlaneRow(r, p, plane, plan_.planeBytes);
    if (got == kStripRowShort || (got == kStripRowMissing && result == kStripRowWhole)) {
      result = got;
    }
    uint8_t *to = out + p * sampleBytes;
    if (sampleBytes == 1) {
      for (int32_t i = 0; i < pixels; ++i, to += step) *to = plane[i];
    } else {
      for (int32_t i = 0; i < pixels; ++i, to += step) memcpy(to, plane + 2 * i, 2);
    }
  }
  return result;
}
