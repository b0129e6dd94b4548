// Row conversions of the reading side beyond the shared swaps: four bit
// planes into nibbles, subsampled YCbCr into B, G, R, and the choice of
// conversion for a decoded chunky row.
#include "reader/layouts/conversions.h"

#include <string.h>

#include "interface/memory.h"
#include "reader/directory.h"

void CombineBitPlanes(uint8_t *out, const uint8_t *planes, int32_t width, int32_t planeBytes) {
  const uint8_t *plane0 = planes;
  const uint8_t *plane1 = planes + planeBytes;
  const uint8_t *plane2 = planes + 2 * (int64_t)planeBytes;
  const uint8_t *plane3 = planes + 3 * (int64_t)planeBytes;
  uint8_t pending = 0;
  for (int32_t i = 0; i < width; ++i) {
    int32_t byte = i >> 3;
    uint8_t mask = (uint8_t)(0x80 >> (i & 7));
    uint8_t value = (uint8_t)(((plane3[byte] & mask) ? 8 : 0) | ((plane2[byte] & mask) ? 4 : 0) |
                              ((plane1[byte] & mask) ? 2 : 0) | ((plane0[byte] & mask) ? 1 : 0));
    if (i & 1) {
      *out++ = (uint8_t)(pending | value);
    } else {
      pending = (uint8_t)(value << 4);
    }
  }
  if (width > 0 && (width & 1)) *out = pending;
}

int32_t YCbCrRowBytes(int32_t width) {
  return (width & 1) ? 2 * width + 2 : 2 * width;
}

namespace {

// The coefficients are decimal fractions of thousandths, so the products are
// taken exactly in thousandths and truncated toward zero: the same result on
// every processor, where floating point could land just below a whole number
// on one and on it on another.
inline uint8_t ClampThousandths(int32_t value) {
  int32_t whole = value / 1000;  // toward zero
  return (uint8_t)(whole < 0 ? 0 : whole > 255 ? 255 : whole);
}

inline void StoreBgr(uint8_t *pixel, int32_t y, int32_t red, int32_t green, int32_t blue) {
  pixel[0] = ClampThousandths(1000 * y + blue);
  pixel[1] = ClampThousandths(1000 * y - green);
  pixel[2] = ClampThousandths(1000 * y + red);
}

// ---- the conversion a file's tags ask for

// The values TIFF gives both tags when a file has neither: JFIF's.
const double kJfifReference[6] = {0, 255, 128, 255, 128, 255};
const double kJfifCoefficients[3] = {0.299, 0.587, 0.114};
// Writers store the coefficients as fractions of their own choosing.
const double kSameValue = 1e-4;

// Fixed point of the tables, and a bound on every entry: codes a file's
// tags scale past it end up clamped to 0 or 255 all the same, and no sum of
// three entries can overflow.
const double kOne = 65536.0;
const double kTableBound = 4096.0;

int32_t SameValues(const double *a, const double *b, int32_t count) {
  for (int32_t i = 0; i < count; ++i) {
    double difference = a[i] - b[i];
    if (difference > kSameValue || difference < -kSameValue) return 0;
  }
  return 1;
}

int32_t TableEntry(double value) {
  if (value > kTableBound) value = kTableBound;
  if (value < -kTableBound) value = -kTableBound;
  value *= kOne;
  return (int32_t)(value < 0 ? value - 0.5 : value + 0.5);
}

// The code c on a scale from black (0) to white (range), as a whole number
// cut toward zero: the usual TIFF readers keep the scaled codes so and round
// only the products of the coefficients, and a pixel should be what they
// give.
double Scaled(int32_t c, double black, double white, double range) {
  double span = white - black;
  double value = span == 0 ? 0 : (c - black) * range / span;
  if (value > kTableBound) return kTableBound;
  if (value < -kTableBound) return -kTableBound;
  return (double)(int32_t)value;
}

void MakeTables(YCbCrConversion &to, const double *reference, const double *coefficients) {
  double lumaRed = coefficients[0], lumaGreen = coefficients[1], lumaBlue = coefficients[2];
  double redFromCr = 2 - 2 * lumaRed, blueFromCb = 2 - 2 * lumaBlue;
  for (int32_t c = 0; c < 256; ++c) {
    double y = Scaled(c, reference[0], reference[1], 255);
    double cb = Scaled(c, reference[2], reference[3], 127);
    double cr = Scaled(c, reference[4], reference[5], 127);
    to.luma[c] = TableEntry(y);
    to.red[c] = TableEntry(redFromCr * cr);
    to.blue[c] = TableEntry(blueFromCb * cb);
    // Green is what luma leaves once red and blue took their parts.
    to.greenCb[c] = lumaGreen == 0 ? 0 : TableEntry(lumaBlue * blueFromCb * cb / lumaGreen);
    to.greenCr[c] = lumaGreen == 0 ? 0 : TableEntry(lumaRed * redFromCr * cr / lumaGreen);
  }
}

YCbCrConversion ImageConversion;
YCbCrTagInfo ConversionTags;
int32_t ConversionMade;

inline uint8_t ClampFixed(int32_t value) {
  int32_t whole = (value + (1 << 15)) >> 16;  // to nearest
  return (uint8_t)(whole < 0 ? 0 : whole > 255 ? 255 : whole);
}

inline void StoreScaledBgr(const YCbCrConversion &c, uint8_t *pixel, int32_t y, int32_t cb,
                           int32_t cr) {
  int32_t luma = c.luma[y];
  pixel[0] = ClampFixed(luma + c.blue[cb]);
  pixel[1] = ClampFixed(luma - c.greenCb[cb] - c.greenCr[cr]);
  pixel[2] = ClampFixed(luma + c.red[cr]);
}

int32_t SameTags(const YCbCrTagInfo &a, const YCbCrTagInfo &b) {
  return a.hasReference == b.hasReference && a.hasCoefficients == b.hasCoefficients &&
         memcmp(a.reference, b.reference, sizeof a.reference) == 0 &&
         memcmp(a.coefficients, b.coefficients, sizeof a.coefficients) == 0;
}

int32_t HasYCbCrTags() { return TiffYCbCrTags.hasReference || TiffYCbCrTags.hasCoefficients; }

}  // namespace

const YCbCrConversion &ImageYCbCrConversion() {
  const YCbCrTagInfo &tags = TiffYCbCrTags;
  if (ConversionMade && SameTags(tags, ConversionTags)) return ImageConversion;
  const double *reference = tags.hasReference ? tags.reference : kJfifReference;
  const double *coefficients = tags.hasCoefficients ? tags.coefficients : kJfifCoefficients;
  ImageConversion.jfif = SameValues(reference, kJfifReference, 6) &&
                         SameValues(coefficients, kJfifCoefficients, 3);
  if (!ImageConversion.jfif) MakeTables(ImageConversion, reference, coefficients);
  ConversionTags = tags;
  ConversionMade = 1;
  return ImageConversion;
}

void YCbCrUnitToBgr(const YCbCrConversion &conversion, const uint8_t *luma, int32_t across,
                    int32_t down, int32_t lumaStride, int32_t cb, int32_t cr, uint8_t *row,
                    int32_t rowStride) {
  if (!conversion.jfif) {
    for (int32_t j = 0; j < down; ++j) {
      uint8_t *pixel = row + (int64_t)j * rowStride;
      for (int32_t i = 0; i < across; ++i, pixel += 3) {
        StoreScaledBgr(conversion, pixel, luma[j * lumaStride + i], cb, cr);
      }
    }
    return;
  }
  cb -= 128;
  cr -= 128;
  int32_t red = 1402 * cr;
  int32_t green = 344 * cb + 714 * cr;
  int32_t blue = 1772 * cb;
  for (int32_t j = 0; j < down; ++j) {
    uint8_t *pixel = row + (int64_t)j * rowStride;
    for (int32_t i = 0; i < across; ++i, pixel += 3) {
      StoreBgr(pixel, luma[j * lumaStride + i], red, green, blue);
    }
  }
}

void YCbCrToBgr(const uint8_t *src, int32_t width, uint8_t *row) {
  if (width <= 0) return;
  const YCbCrConversion *scaled = nullptr;
  if (HasYCbCrTags() && !ImageYCbCrConversion().jfif) scaled = &ImageConversion;
  int32_t groups = width / 2;
  for (int32_t g = 0; g <= groups; ++g) {
    const uint8_t *unit = src + 4 * g;
    int32_t first = 2 * g;
    if (first >= width) break;
    int32_t across = first + 1 < width ? 2 : 1;
    if (scaled) {
      YCbCrUnitToBgr(*scaled, unit, across, 1, 2, unit[2], unit[3], row + 3 * first, 0);
      continue;
    }
    int32_t cb = unit[2] - 128;
    int32_t cr = unit[3] - 128;
    int32_t red = 1402 * cr;
    int32_t green = 344 * cb + 714 * cr;
    int32_t blue = 1772 * cb;
    StoreBgr(row + 3 * first, unit[0], red, green, blue);
    if (across == 2) StoreBgr(row + 3 * (first + 1), unit[1], red, green, blue);
  }
}

int32_t ConvertYCbCrRow(FileHandle file, uint8_t *row) {
  int32_t width = TiffDirInfo.width;
  int32_t count = YCbCrRowBytes(width);
  GlobalBlock block;
  uint8_t *bytes = block.Take((uint32_t)count, true);
  if (!bytes) return 0;
  if (ReadBytes(file, bytes, count) != count) ErrorCode = kErrorRead;
  YCbCrToBgr(bytes, width, row);
  return 1;
}

void ConvertChunkyRow(uint8_t *row, int32_t rowBytes, int32_t width) {
  const TiffDirRecord &dir = TiffDirInfo;
  if (dir.photometric == 0) InvertBytes(row, rowBytes);
  if (dir.bitsPerPixel == 24 && dir.photometric == 2) {
    SwapRgb24(row, width);
  } else if (dir.bitsPerPixel == 48 && dir.photometric == 2) {
    if (MotorolaOrder) SwapRgb48(row, width);
    else ReverseRgb48(row, width);
  } else if (dir.bitsPerPixel == 16 && dir.bitsPerSample == 16 && dir.photometric <= 1 &&
             !MotorolaOrder) {
    // The host's 16-bit samples are most significant byte first whatever
    // the photometric; a WhiteIsZero row is swapped as well as inverted.
    SwapSampleBytes16(row, width);
  }
}
