// SGILog chunks (compressions 34676 and 34677) into what a host can show:
// LogL (photometric 32844) as 8-bit grey, LogLuv (32845) as 8-bit R, G, B.
//
// A pixel holds a base-2 logarithm of the luminance Y and, for LogLuv, the
// CIE (u', v') chromaticity. Compression 34676 codes each row on its own:
// its pixels' values split into byte planes, most significant first (two for
// the 16-bit LogL value: a sign bit and the 15-bit log; four for the 32-bit
// LogLuv value: that log, then u and v of 8 bits each), every plane a string
// of runs and literals. Compression 34677 stores LogLuv pixels as 24 bits:
// a 10-bit log and a 14-bit index into a grid of (u', v') cells that covers
// the visible gamut row by row of v'.
//
// The host's 8-bit values are what TIFF readers have long shown for these
// images: Y (and each of R, G, B got from X, Y, Z by the CCIR-709 primaries
// with equal-energy white) taken to 256 x its square root, 0 at or below 0
// and 255 from 1 on. The arithmetic below keeps the steps and precisions of
// that computation (X, Y, Z held as floats between the two stages), so that
// the bytes match those readers' rather than coming out one off at the
// boundaries of a step.
#include "reader/chunk_codecs.h"
#include "reader/codecs/codec_table.h"
#include "reader/layouts/picture.h"

#include <math.h>
#include <string.h>

namespace {

// ---------------------------------------------------------------- values

// The grid of the 24-bit form: rows of v' kUvStep apart from kVStart, each
// the cells of u' kUvStep wide from its start. An index past the last cell
// is the neutral (equal-energy) chromaticity.
const float kUvStep = 0.0035f;
const float kVStart = 0.016940f;
const double kNeutralU = 4.0 / 19.0;
const double kNeutralV = 9.0 / 19.0;
const double kLn2 = 0.693147180559945309417;

struct UvRow {
  float uStart;
  int16_t cells;
  int16_t first;  // the index of its first cell
};

const UvRow kUvRows[] = {
    {0.247663f, 4, 0}, {0.243779f, 6, 4}, {0.241684f, 7, 10}, {0.237874f, 9, 17},
    {0.235906f, 10, 26}, {0.232153f, 12, 36}, {0.228352f, 14, 48}, {0.226259f, 15, 62},
    {0.222371f, 17, 77}, {0.220410f, 18, 94}, {0.214710f, 21, 112}, {0.212714f, 22, 133},
    {0.210721f, 23, 155}, {0.204976f, 26, 178}, {0.202986f, 27, 204}, {0.199245f, 29, 231},
    {0.195525f, 31, 260}, {0.193560f, 32, 291}, {0.189878f, 34, 323}, {0.186216f, 36, 357},
    {0.186216f, 36, 393}, {0.182592f, 38, 429}, {0.179003f, 40, 467}, {0.175466f, 42, 507},
    {0.172001f, 44, 549}, {0.172001f, 44, 593}, {0.168612f, 46, 637}, {0.168612f, 46, 683},
    {0.163575f, 49, 729}, {0.158642f, 52, 778}, {0.158642f, 52, 830}, {0.158642f, 52, 882},
    {0.153815f, 55, 934}, {0.153815f, 55, 989}, {0.149097f, 58, 1044}, {0.149097f, 58, 1102},
    {0.142746f, 62, 1160}, {0.142746f, 62, 1222}, {0.142746f, 62, 1284}, {0.138270f, 65, 1346},
    {0.138270f, 65, 1411}, {0.138270f, 65, 1476}, {0.132166f, 69, 1541}, {0.132166f, 69, 1610},
    {0.126204f, 73, 1679}, {0.126204f, 73, 1752}, {0.126204f, 73, 1825}, {0.120381f, 77, 1898},
    {0.120381f, 77, 1975}, {0.120381f, 77, 2052}, {0.120381f, 77, 2129}, {0.112962f, 82, 2206},
    {0.112962f, 82, 2288}, {0.112962f, 82, 2370}, {0.107450f, 86, 2452}, {0.107450f, 86, 2538},
    {0.107450f, 86, 2624}, {0.107450f, 86, 2710}, {0.100343f, 91, 2796}, {0.100343f, 91, 2887},
    {0.100343f, 91, 2978}, {0.095126f, 95, 3069}, {0.095126f, 95, 3164}, {0.095126f, 95, 3259},
    {0.095126f, 95, 3354}, {0.088276f, 100, 3449}, {0.088276f, 100, 3549}, {0.088276f, 100, 3649},
    {0.088276f, 100, 3749}, {0.081523f, 105, 3849}, {0.081523f, 105, 3954}, {0.081523f, 105, 4059},
    {0.081523f, 105, 4164}, {0.074861f, 110, 4269}, {0.074861f, 110, 4379}, {0.074861f, 110, 4489},
    {0.074861f, 110, 4599}, {0.068290f, 115, 4709}, {0.068290f, 115, 4824}, {0.068290f, 115, 4939},
    {0.068290f, 115, 5054}, {0.063573f, 119, 5169}, {0.063573f, 119, 5288}, {0.063573f, 119, 5407},
    {0.063573f, 119, 5526}, {0.057219f, 124, 5645}, {0.057219f, 124, 5769}, {0.057219f, 124, 5893},
    {0.057219f, 124, 6017}, {0.050985f, 129, 6141}, {0.050985f, 129, 6270}, {0.050985f, 129, 6399},
    {0.050985f, 129, 6528}, {0.050985f, 129, 6657}, {0.044859f, 134, 6786}, {0.044859f, 134, 6920},
    {0.044859f, 134, 7054}, {0.044859f, 134, 7188}, {0.040571f, 138, 7322}, {0.040571f, 138, 7460},
    {0.040571f, 138, 7598}, {0.040571f, 138, 7736}, {0.036339f, 142, 7874}, {0.036339f, 142, 8016},
    {0.036339f, 142, 8158}, {0.036339f, 142, 8300}, {0.032139f, 146, 8442}, {0.032139f, 146, 8588},
    {0.032139f, 146, 8734}, {0.032139f, 146, 8880}, {0.027947f, 150, 9026}, {0.027947f, 150, 9176},
    {0.027947f, 150, 9326}, {0.023739f, 154, 9476}, {0.023739f, 154, 9630}, {0.023739f, 154, 9784},
    {0.023739f, 154, 9938}, {0.019504f, 158, 10092}, {0.019504f, 158, 10250}, {0.019504f, 158, 10408},
    {0.016976f, 161, 10566}, {0.016976f, 161, 10727}, {0.016976f, 161, 10888}, {0.016976f, 161, 11049},
    {0.012639f, 165, 11210}, {0.012639f, 165, 11375}, {0.012639f, 165, 11540}, {0.009991f, 168, 11705},
    {0.009991f, 168, 11873}, {0.009991f, 168, 12041}, {0.009016f, 170, 12209}, {0.009016f, 170, 12379},
    {0.009016f, 170, 12549}, {0.006217f, 173, 12719}, {0.006217f, 173, 12892}, {0.005097f, 175, 13065},
    {0.005097f, 175, 13240}, {0.005097f, 175, 13415}, {0.003909f, 177, 13590}, {0.003909f, 177, 13767},
    {0.002340f, 177, 13944}, {0.002389f, 170, 14121}, {0.001068f, 164, 14291}, {0.001653f, 157, 14455},
    {0.000717f, 150, 14612}, {0.001614f, 143, 14762}, {0.000270f, 136, 14905}, {0.000484f, 129, 15041},
    {0.001103f, 123, 15170}, {0.001242f, 115, 15293}, {0.001188f, 109, 15408}, {0.001011f, 103, 15517},
    {0.000709f, 97, 15620}, {0.000301f, 89, 15717}, {0.002416f, 82, 15806}, {0.003251f, 76, 15888},
    {0.003246f, 69, 15964}, {0.004141f, 62, 16033}, {0.005963f, 55, 16095}, {0.008839f, 47, 16150},
    {0.010490f, 40, 16197}, {0.016994f, 31, 16237}, {0.023659f, 21, 16268},
};
const int32_t kUvRowCount = (int32_t)(sizeof kUvRows / sizeof kUvRows[0]);

// (u', v') of a 24-bit chroma index: its cell's centre.
void UvOfIndex(int32_t index, double *u, double *v) {
  const UvRow &last = kUvRows[kUvRowCount - 1];
  if (index < 0 || index >= last.first + last.cells) {
    *u = kNeutralU;
    *v = kNeutralV;
    return;
  }
  int32_t low = 0, high = kUvRowCount;  // the last row whose first cell is at or before index
  while (high - low > 1) {
    int32_t mid = (low + high) / 2;
    if (kUvRows[mid].first <= index) low = mid;
    else high = mid;
  }
  *u = kUvRows[low].uStart + (index - kUvRows[low].first + 0.5) * kUvStep;
  *v = kVStart + (low + 0.5) * kUvStep;
}

// Y of the 16-bit value: 15 bits of 256 x (log2 Y + 64), and a sign.
double YOfLog16(uint32_t value) {
  uint32_t log = value & 0x7FFF;
  if (log == 0) return 0;
  double y = exp(kLn2 / 256 * (log + 0.5) - kLn2 * 64);
  return (value & 0x8000) ? -y : y;
}

// Y of the 10-bit value of the 24-bit form: 64 x (log2 Y + 12).
double YOfLog10(uint32_t log) {
  if (log == 0) return 0;
  return exp(kLn2 / 64 * (log + 0.5) - kLn2 * 12);
}

uint8_t ShownByte(double value) {
  if (value <= 0) return 0;
  if (value >= 1) return 255;
  return (uint8_t)(256 * sqrt(value));
}

// Y and (u', v') to X, Y, Z, as floats.
void XyzOf(double y, double u, double v, float xyz[3]) {
  if (!(y > 0)) {
    xyz[0] = xyz[1] = xyz[2] = 0;
    return;
  }
  double s = 1 / (6 * u - 16 * v + 12);
  double x = 9 * u * s;
  double yy = 4 * v * s;
  xyz[0] = (float)(x / yy * y);
  xyz[1] = (float)y;
  xyz[2] = (float)((1 - x - yy) / yy * y);
}

void StoreRgb(const float xyz[3], uint8_t *rgb) {
  double x = xyz[0], y = xyz[1], z = xyz[2];
  rgb[0] = ShownByte(2.690 * x - 1.276 * y - 0.414 * z);
  rgb[1] = ShownByte(-1.022 * x + 1.978 * y + 0.044 * z);
  rgb[2] = ShownByte(0.061 * x - 0.224 * y + 1.163 * z);
}

void StoreLogL(uint32_t value, uint8_t *out) {
  *out = ShownByte(YOfLog16(value));
}

void StoreLogLuv32(uint32_t value, uint8_t *out) {
  float xyz[3];
  XyzOf(YOfLog16(value >> 16), ((value >> 8 & 0xFF) + 0.5) / 410, ((value & 0xFF) + 0.5) / 410,
        xyz);
  StoreRgb(xyz, out);
}

void StoreLogLuv24(uint32_t value, uint8_t *out) {
  float xyz[3];
  double u, v;
  UvOfIndex((int32_t)(value & 0x3FFF), &u, &v);
  XyzOf(YOfLog10(value >> 14 & 0x3FF), u, v, xyz);
  StoreRgb(xyz, out);
}

// ---------------------------------------------------------------- byte planes

// Where a row's plane ends: after the runs (a byte of 128 + n - 2, then the
// byte repeated n times) and literals (a byte of n below 128, then n bytes)
// that give its pixels. Null when the data ends first or a run or literal
// reaches past the row's last pixel, which no writer makes: the planes after
// it could not be found.
const uint8_t *PlaneEnd(const uint8_t *at, const uint8_t *end, int32_t pixels) {
  int64_t given = 0;
  while (given < pixels) {
    if (at >= end) return nullptr;
    int32_t control = *at++;
    int32_t count;
    if (control >= 128) {
      count = control - 126;
      if (at >= end) return nullptr;
      ++at;
    } else {
      count = control;
      if (count > end - at) return nullptr;
      at += count;
    }
    given += count;
  }
  return given == pixels ? at : nullptr;
}

// Reads one plane a pixel at a time; its runs and literals were checked by
// PlaneEnd.
struct PlaneCursor {
  const uint8_t *at;
  int32_t left;
  int32_t literal;
  uint8_t repeated;

  uint32_t Next() {
    while (left == 0) {
      int32_t control = *at++;
      literal = control < 128;
      left = literal ? control : control - 126;
      if (!literal) repeated = *at++;
    }
    --left;
    return literal ? *at++ : repeated;
  }
};

const int32_t kMaxPlanes = 4;

// One row of planes planes into pixels values, each stored by store; the
// bytes after the row, or null when the row cannot be had in full.
template <void (*Store)(uint32_t, uint8_t *)>
const uint8_t *DecodePlaneRow(const uint8_t *at, const uint8_t *end, int32_t pixels,
                              int32_t planes, int32_t pixelBytes, uint8_t *out) {
  PlaneCursor cursor[kMaxPlanes];
  for (int32_t p = 0; p < planes; ++p) {
    cursor[p].at = at;
    cursor[p].left = 0;
    cursor[p].literal = 0;
    cursor[p].repeated = 0;
    at = PlaneEnd(at, end, pixels);
    if (!at) return nullptr;
  }
  for (int32_t i = 0; i < pixels; ++i, out += pixelBytes) {
    uint32_t value = 0;
    for (int32_t p = 0; p < planes; ++p) value = value << 8 | cursor[p].Next();
    Store(value, out);
  }
  return at;
}

const uint8_t *DecodePackedRow(const uint8_t *at, const uint8_t *end, int32_t pixels,
                               uint8_t *out) {
  if ((int64_t)pixels * 3 > end - at) return nullptr;
  for (int32_t i = 0; i < pixels; ++i, at += 3, out += 3) {
    StoreLogLuv24((uint32_t)at[0] << 16 | (uint32_t)at[1] << 8 | at[2], out);
  }
  return at;
}

}  // namespace

int32_t LogLuvDecodeChunk(const uint8_t *in, int32_t inBytes, uint8_t *out, int32_t outBytes,
                          int32_t rowPixels, LogLuvForm form, int32_t *damaged) {
  if (inBytes < 0) inBytes = 0;
  if (outBytes < 0) outBytes = 0;
  int32_t pixelBytes = form == kLogL16 ? 1 : 3;
  int64_t rowBytes = (int64_t)rowPixels * pixelBytes;
  int32_t rows = rowPixels > 0 ? (int32_t)(outBytes / rowBytes) : 0;
  const uint8_t *at = in;
  const uint8_t *end = in + inBytes;
  int32_t done = 0;
  for (int32_t r = 0; r < rows && at; ++r) {
    uint8_t *row = out + (int64_t)r * rowBytes;
    switch (form) {
      case kLogL16:
        at = DecodePlaneRow<StoreLogL>(at, end, rowPixels, 2, 1, row);
        break;
      case kLogLuv32:
        at = DecodePlaneRow<StoreLogLuv32>(at, end, rowPixels, 4, 3, row);
        break;
      default:
        at = DecodePackedRow(at, end, rowPixels, row);
        break;
    }
    if (at) done = (int32_t)((r + 1) * rowBytes);
  }
  memset(out + done, 0, (size_t)(outBytes - done));
  *damaged = done < outBytes;
  return done;
}

// The form follows from the compression and, for 34676, the photometric
// interpretation of the image being read.
int32_t LogLuvChunkEntry(const ChunkDecodeCall &call, int32_t *damaged) {
  LogLuvForm form = call.compression == kCompressionSgiLog24 ? kLogLuv24
                    : TiffDirInfo.photometric == kPhotoLogL ? kLogL16
                                                           : kLogLuv32;
  return LogLuvDecodeChunk(call.in, call.inBytes, call.out, call.outBytes, call.width, form,
                           damaged);
}
