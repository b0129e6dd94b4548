// ThunderScan chunks (compression 32809): 4-bit grey, each row coded on its
// own as a string of one-byte codes. The top two bits of a code say what it
// is, the rest give its pixels:
//   00nnnnnn  n more pixels of the last value
//   01aabbcc  three pixels, each the last value plus 0, +1 or -1 (aa, bb, cc
//             of 0, 1 or 3); a field of 2 gives no pixel
//   10aaabbb  two pixels, each the last value plus -3 to +3 (0 to 3, and 5 to
//             7 for -3 to -1); a field of 4 gives no pixel
//   11xxvvvv  one pixel of value vvvv
// Values wrap within 4 bits, and the last value is 0 at the start of a row.
// Pixels go two to a byte, the first in the high half, as 4-bit TIFF rows do.
#include "reader/chunk_codecs.h"

#include <string.h>

namespace {

const int8_t kNoPixel = 16;  // a delta field that gives no pixel

const int8_t kTwoBitDeltas[4] = {0, 1, kNoPixel, -1};
const int8_t kThreeBitDeltas[8] = {0, 1, 2, 3, kNoPixel, -3, -2, -1};

// One row being written: the pixels given so far and the last value.
struct ThunderRow {
  uint8_t *bytes;
  int32_t pixels;  // room in the row
  int32_t given;
  int32_t last;

  // A pixel past the row's end is dropped: a delta or value code may carry
  // more pixels than the row has left.
  void Put(int32_t value) {
    last = value & 0xF;
    if (given >= pixels) return;
    if (given & 1) bytes[given >> 1] |= (uint8_t)last;
    else bytes[given >> 1] = (uint8_t)(last << 4);
    ++given;
  }

  void PutDelta(int32_t delta) {
    if (delta != kNoPixel) Put(last + delta);
  }

  // A run past the row's end has no meaning a reader could agree on: the
  // row is bad.
  int32_t PutRun(int32_t count) {
    if (count > pixels - given) return 0;
    for (int32_t i = 0; i < count; ++i) Put(last);
    return 1;
  }
};

// One row from at; the bytes after it, or null when the data ends first or
// holds a run past the row's end.
const uint8_t *DecodeThunderRow(const uint8_t *at, const uint8_t *end, int32_t pixels,
                                uint8_t *row) {
  ThunderRow out = {row, pixels, 0, 0};
  while (out.given < pixels) {
    if (at >= end) return nullptr;
    int32_t code = *at++;
    switch (code >> 6) {
      case 0:
        if (!out.PutRun(code & 0x3F)) return nullptr;
        break;
      case 1:
        out.PutDelta(kTwoBitDeltas[code >> 4 & 3]);
        out.PutDelta(kTwoBitDeltas[code >> 2 & 3]);
        out.PutDelta(kTwoBitDeltas[code & 3]);
        break;
      case 2:
        out.PutDelta(kThreeBitDeltas[code >> 3 & 7]);
        out.PutDelta(kThreeBitDeltas[code & 7]);
        break;
      default:
        out.Put(code & 0xF);
        break;
    }
  }
  return at;
}

}  // namespace

int32_t ThunderScanDecodeChunk(const uint8_t *in, int32_t inBytes, uint8_t *out, int32_t outBytes,
                               int32_t rowPixels, int32_t *damaged) {
  if (inBytes < 0) inBytes = 0;
  if (outBytes < 0) outBytes = 0;
  int64_t rowBytes = ((int64_t)rowPixels + 1) / 2;
  int32_t rows = rowPixels > 0 ? (int32_t)(outBytes / rowBytes) : 0;
  const uint8_t *at = in;
  const uint8_t *end = in + inBytes;
  int32_t done = 0;
  for (int32_t r = 0; r < rows && at; ++r) {
    uint8_t *row = out + (int64_t)r * rowBytes;
    // The pad half of an odd row's last byte is 0.
    row[rowBytes - 1] = 0;
    at = DecodeThunderRow(at, end, rowPixels, row);
    if (at) done = (int32_t)((r + 1) * rowBytes);
  }
  memset(out + done, 0, (size_t)(outBytes - done));
  *damaged = done < outBytes;
  return done;
}
