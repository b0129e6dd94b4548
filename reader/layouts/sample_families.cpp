// The sample families: which directories they are, the host layout each
// reads into, and the row converter picked once per image. Every family
// goes through one unpacker (samples of any depth, most significant bit
// first, or whole bytes in the file's order), then the family's arithmetic
// per pixel, then one store into the host layout.
#include "reader/layouts/sample_families.h"

#include <string.h>

#include <cmath>

#include "reader/chunk_codecs.h"

SampleTagInfo TiffSampleTags;

namespace {


const int16_t kFormatSigned = 2;
const int16_t kFormatFloat = 3;

// Indices beyond 16 bits would make a ColorMap of millions of entries.
const int32_t kMaxPaletteBits = 16;

int32_t IsGrey(int16_t photometric) {
  return photometric == kPhotoWhiteIsZero || photometric == kPhotoBlackIsZero;
}

// One grey sample, or three of RGB, and nothing else.
int32_t IsPlainGreyOrRgb(const TiffDirRecord &dir) {
  return (IsGrey(dir.photometric) && dir.samplesPerPixel == 1) ||
         (dir.photometric == kPhotoRgb && dir.samplesPerPixel == 3);
}

int32_t Colours(const TiffDirRecord &dir) { return dir.photometric == kPhotoRgb ? 3 : 1; }

// Depths the unpacker takes: any up to 32 bits, whole bytes up to 64.
int32_t IsUnpackedDepth(int32_t bits) {
  return (bits >= 1 && bits <= 32) || (bits % 8 == 0 && bits <= 64);
}

// What the other readers already deliver of unsigned grey and RGB.
int32_t IsHostDepth(const TiffDirRecord &dir, int32_t bits) {
  if (dir.samplesPerPixel == 1) return bits == 1 || bits == 4 || bits == 8 || bits == 16;
  return bits == 8 || bits == 16;
}

SampleFamily UnsignedFamily(const TiffDirRecord &dir) {
  int32_t bits = dir.bitsPerSample;
  int32_t spp = dir.samplesPerPixel;
  switch (dir.photometric) {
    case kPhotoPalette:
      if (spp == 2 && bits == 8) return kFamilyPaletteExtra;
      if (spp != 1) return kFamilyNone;
      if (bits == 2 || bits == 3 || bits == 5 || bits == 6 || bits == 7) return kFamilyPaletteDepth;
      return bits == kMaxPaletteBits ? kFamilyPalette16 : kFamilyNone;
    case kPhotoSeparated:
      if (dir.inkSet != 0 && dir.inkSet != 1) return kFamilyNone;
      if (spp == 4 && bits == 16) return kFamilyCmyk;
      return spp > 4 && (bits == 8 || bits == 16) ? kFamilyCmyk : kFamilyNone;
    case kPhotoCieLab:
    case kPhotoIccLab:
      return spp == 3 && (bits == 8 || bits == 16) ? kFamilyLab : kFamilyNone;
    case kPhotoRgb:
      if (spp == 4 && bits == 16) return kFamilyRgba16;
      break;
    default:
      break;
  }
  if (!IsPlainGreyOrRgb(dir) || !IsUnpackedDepth(bits) || IsHostDepth(dir, bits)) return kFamilyNone;
  return kFamilyDepth;
}

// The host layouts the converter stores into.
enum HostLayout { kOutGrey8, kOutGrey16, kOutBgr24, kOutBgr48, kOutRgba8, kOutIndex4, kOutIndex8 };

HostLayout LayoutOf(SampleFamily family, int32_t hostBits) {
  switch (family) {
    case kFamilyPaletteDepth:
      return hostBits == 4 ? kOutIndex4 : kOutIndex8;
    case kFamilyPaletteExtra:
      return kOutIndex8;
    case kFamilyRgba16:
      return kOutRgba8;
    default:
      break;
  }
  switch (hostBits) {
    case 8:
      return kOutGrey8;
    case 16:
      return kOutGrey16;
    case 24:
      return kOutBgr24;
    default:
      return kOutBgr48;
  }
}

// ---------------------------------------------------------------- unpacking

// count samples of bits bits from row into values: whole bytes in the
// file's byte order, any other depth packed most significant bit first
// (the order TIFF gives such samples in both byte orders).
void UnpackSamples(const uint8_t *row, int64_t count, int32_t bits, int32_t bigEndian,
                   uint64_t *values) {
  if (bits % 8 == 0) {
    int32_t bytes = bits / 8;
    for (int64_t i = 0; i < count; ++i, row += bytes) values[i] = LoadOrdered(row, bytes, bigEndian);
    return;
  }
  // Depths up to 32 bits: at most 39 bits are pending before a sample is
  // taken, so the accumulator never drops one it still needs.
  uint64_t pending = 0;
  int32_t held = 0;
  const uint64_t mask = ((uint64_t)1 << bits) - 1;
  for (int64_t i = 0; i < count; ++i) {
    while (held < bits) {
      pending = pending << 8 | *row++;
      held += 8;
    }
    held -= bits;
    values[i] = (pending >> held) & mask;
  }
}

// ---------------------------------------------------------------- floats

double HalfValue(uint64_t raw) {
  int32_t exponent = (int32_t)(raw >> 10) & 0x1F;
  double mantissa = (double)(raw & 0x3FF);
  double magnitude;
  if (exponent == 0) magnitude = ldexp(mantissa, -24);
  else if (exponent == 0x1F) magnitude = mantissa != 0 ? NAN : INFINITY;
  else magnitude = ldexp(1024 + mantissa, exponent - 25);
  return (raw & 0x8000) ? -magnitude : magnitude;
}

// 24-bit floats: a sign, 7 exponent bits (bias 63) and 16 mantissa bits.
double Float24Value(uint64_t raw) {
  int32_t exponent = (int32_t)(raw >> 16) & 0x7F;
  double mantissa = (double)(raw & 0xFFFF);
  double magnitude;
  if (exponent == 0) magnitude = ldexp(mantissa, -78);
  else if (exponent == 0x7F) magnitude = mantissa != 0 ? NAN : INFINITY;
  else magnitude = ldexp(65536 + mantissa, exponent - 79);
  return (raw & 0x800000) ? -magnitude : magnitude;
}

double FloatValue(uint64_t raw, int32_t bits) {
  switch (bits) {
    case 16:
      return HalfValue(raw);
    case 24:
      return Float24Value(raw);
    case 32: {
      uint32_t word = (uint32_t)raw;
      float value;
      memcpy(&value, &word, 4);
      return value;
    }
    default: {
      double value;
      memcpy(&value, &raw, 8);
      return value;
    }
  }
}

// ---------------------------------------------------------------- Lab

// CIE L*a*b* relative to the D50 white, adapted to D65 with the Bradford
// transform, in sRGB: the matrices multiplied once, the curve as a table of
// the linear value in 1/65535.
struct LabTables {
  double toRgb[3][3];  // D50 XYZ to linear sRGB
  uint8_t curve[65536];
};

const double kWhiteD50[3] = {0.9642, 1.0, 0.8252};
const double kBradfordD50ToD65[3][3] = {{0.9555766, -0.0230393, 0.0631636},
                                        {-0.0282895, 1.0099416, 0.0210077},
                                        {0.0122982, -0.0204830, 1.3299098}};
const double kXyzToSrgb[3][3] = {{3.2404542, -1.5371385, -0.4985314},
                                 {-0.9692660, 1.8760108, 0.0415560},
                                 {0.0556434, -0.2040259, 1.0572252}};

const LabTables &Lab() {
  static LabTables tables;
  static int32_t made = 0;
  if (made) return tables;
  for (int32_t i = 0; i < 3; ++i) {
    for (int32_t j = 0; j < 3; ++j) {
      double sum = 0;
      for (int32_t k = 0; k < 3; ++k) sum += kXyzToSrgb[i][k] * kBradfordD50ToD65[k][j];
      tables.toRgb[i][j] = sum;
    }
  }
  for (int32_t i = 0; i < 65536; ++i) {
    double linear = i / 65535.0;
    double v = linear <= 0.0031308 ? 12.92 * linear : 1.055 * pow(linear, 1 / 2.4) - 0.055;
    tables.curve[i] = (uint8_t)(v * 255 + 0.5);
  }
  made = 1;
  return tables;
}

double LabInverse(double t) {
  const double edge = 6.0 / 29.0;
  return t > edge ? t * t * t : 3 * edge * edge * (t - 4.0 / 29.0);
}

uint8_t CurveLevel(const LabTables &tables, double linear) {
  if (!(linear > 0)) return 0;
  if (linear >= 1) return 255;
  return tables.curve[(int32_t)(linear * 65535 + 0.5)];
}

void LabToRgb(double l, double a, double b, uint32_t *rgb) {
  const LabTables &tables = Lab();
  double fy = (l + 16) / 116;
  double xyz[3] = {kWhiteD50[0] * LabInverse(fy + a / 500), kWhiteD50[1] * LabInverse(fy),
                   kWhiteD50[2] * LabInverse(fy - b / 200)};
  for (int32_t i = 0; i < 3; ++i) {
    const double *m = tables.toRgb[i];
    rgb[i] = CurveLevel(tables, m[0] * xyz[0] + m[1] * xyz[1] + m[2] * xyz[2]);
  }
}

// ---------------------------------------------------------------- storing

void StoreWord(uint8_t *to, uint32_t v) {
  to[0] = (uint8_t)(v >> 8);
  to[1] = (uint8_t)v;
}

void StorePixel(HostLayout layout, uint8_t *out, int32_t x, const uint32_t *px) {
  switch (layout) {
    case kOutGrey8:
    case kOutIndex8:
      out[x] = (uint8_t)px[0];
      break;
    case kOutGrey16:
      StoreWord(out + 2 * (int64_t)x, px[0]);
      break;
    case kOutBgr24: {
      uint8_t *to = out + 3 * (int64_t)x;
      to[0] = (uint8_t)px[2], to[1] = (uint8_t)px[1], to[2] = (uint8_t)px[0];
      break;
    }
    case kOutBgr48: {
      uint8_t *to = out + 6 * (int64_t)x;
      StoreWord(to, px[2]), StoreWord(to + 2, px[1]), StoreWord(to + 4, px[0]);
      break;
    }
    case kOutRgba8: {
      uint8_t *to = out + 4 * (int64_t)x;
      for (int32_t i = 0; i < 4; ++i) to[i] = (uint8_t)px[i];
      break;
    }
    case kOutIndex4: {
      uint8_t *to = out + x / 2;
      if (x & 1) *to = (uint8_t)((*to & 0xF0) | (px[0] & 0x0F));
      else *to = (uint8_t)(px[0] << 4);
      break;
    }
  }
}

// An integer sample of the file on the host's 16-bit scale: bit
// replication below 16 bits, the top 16 bits above.
uint32_t Widen16(uint64_t v, int32_t bits) {
  if (bits >= 16) return (uint32_t)(v >> (bits - 16));
  return (uint32_t)(v << (16 - bits) | v >> (2 * bits - 16));
}

}  // namespace

SampleFamily SampleFamilyOf(const TiffDirRecord &dir) {
  int32_t bits = dir.bitsPerSample;
  switch (dir.sampleFormat) {
    case 0:
    case 1:
      return UnsignedFamily(dir);
    case kFormatSigned:
      return IsPlainGreyOrRgb(dir) && (bits == 8 || bits == 16 || bits == 32) ? kFamilySigned
                                                                              : kFamilyNone;
    case kFormatFloat:
      return IsPlainGreyOrRgb(dir) && (bits == 16 || bits == 24 || bits == 32 || bits == 64)
                 ? kFamilyFloat
                 : kFamilyNone;
    default:
      return kFamilyNone;
  }
}

int32_t FamilyHostBits(const TiffDirRecord &dir) {
  int32_t bits = dir.bitsPerSample;
  switch (SampleFamilyOf(dir)) {
    case kFamilySigned:
      return (bits == 8 ? 8 : 16) * Colours(dir);
    case kFamilyDepth:
      return (bits < 8 ? 8 : 16) * Colours(dir);
    case kFamilyPaletteDepth:
      return bits <= 3 ? 4 : 8;
    case kFamilyPalette16:
      return 48;
    case kFamilyFloat:
      return 16 * Colours(dir);
    case kFamilyRgba16:
      return 32;
    case kFamilyCmyk:
      return bits == 8 ? 24 : 48;
    case kFamilyPaletteExtra:
      return 8;
    case kFamilyLab:
      return 24;
    default:
      return 0;
  }
}

// ---------------------------------------------------------------- the converter

int32_t FamilyRows::Pick(FileHandle file, uint32_t base, int32_t width) {
  const TiffDirRecord &dir = TiffDirInfo;
  family_ = SampleFamilyOf(dir);
  width_ = width;
  samples_ = dir.samplesPerPixel;
  // Extra samples beside CMYK's four inks are no part of the picture: a row
  // costs the samples it shows, whatever count the directory claims.
  used_ = samples_ > 4 ? 4 : samples_;
  bits_ = dir.bitsPerSample;
  bigEndian_ = MotorolaOrder;
  whiteIsZero_ = dir.photometric == kPhotoWhiteIsZero;
  hostBits_ = FamilyHostBits(dir);
  layout_ = LayoutOf(family_, hostBits_);
  int32_t valueBytes, outBits, outBytes;
  if (family_ == kFamilyNone || width <= 0 ||
      !CheckedMul32((int64_t)width * used_, 8, &valueBytes) ||
      !CheckedMul32(width, hostBits_, &outBits) || !CheckedAdd32(outBits, 7, &outBytes)) {
    SetFailure(kErrorMemory, kLastErrorMemory);
    return 0;
  }
  if (!values_.Take((uint32_t)valueBytes) || !out_.Take((uint32_t)(outBytes / 8), true)) {
    SetFailure(kErrorMemory, kLastErrorMemory);
    return 0;
  }
  MakeLevelTable();
  if (family_ == kFamilyPalette16 && !LoadColorMap(file, base)) return 0;
  if (family_ == kFamilyFloat) {
    rangeSettled_ = 0;
    seenAny_ = 0;
    rangePass_ = !(TiffSampleTags.hasMin && TiffSampleTags.hasMax);
  }
  if (family_ == kFamilyLab) Lab();
  return 1;
}

// Depths below 8 bits onto 0 to 255, rounded, WhiteIsZero turned round.
void FamilyRows::MakeLevelTable() {
  if (family_ != kFamilyDepth || bits_ >= 8) return;
  int32_t top = (1 << bits_) - 1;
  for (int32_t v = 0; v <= top; ++v) {
    int32_t level = whiteIsZero_ ? top - v : v;
    levels_[v] = (uint8_t)((level * 255 + top / 2) / top);
  }
}

// The ColorMap's red, green and blue values, 16-bit each, in host order.
// A map shorter than the indices reach gives black for the rest.
int32_t FamilyRows::LoadColorMap(FileHandle file, uint32_t base) {
  const SampleTagInfo &tags = TiffSampleTags;
  uint64_t entries = tags.colorMapCount / 3;
  if (entries > ((uint64_t)1 << kMaxPaletteBits)) entries = (uint64_t)1 << kMaxPaletteBits;
  colorEntries_ = 0;
  if (!colorMap_.Take(6u << kMaxPaletteBits, true)) {
    SetFailure(kErrorMemory, kLastErrorMemory);
    return 0;
  }
  if (entries == 0 || tags.colorMapType != 3 || tags.colorMapPosition > (uint64_t)INT32_MAX) {
    SetFailure(kErrorFileType, kLastErrorFormat);
    return 0;
  }
  // The three planes of the map, each of the count the entry gives.
  uint64_t plane = tags.colorMapCount / 3;
  HeapBuffer raw;
  uint8_t *bytes = raw.Take((uint32_t)(entries * 2));
  if (!bytes) {
    SetFailure(kErrorMemory, kLastErrorMemory);
    return 0;
  }
  uint16_t *map = reinterpret_cast<uint16_t *>(colorMap_.address());
  for (int32_t c = 0; c < 3; ++c) {
    int64_t at = (int64_t)tags.colorMapPosition + base + (int64_t)(c * plane * 2);
    int32_t count = (int32_t)(entries * 2);
    if (at > INT32_MAX || SeekFile(file, (int32_t)at, FILE_BEGIN) != at ||
        ReadBytes(file, bytes, count) != count) {
      SetFailure(kErrorRead, kLastErrorFormat);
      return 0;
    }
    for (uint64_t i = 0; i < entries; ++i) {
      const uint8_t *v = bytes + 2 * i;
      map[3 * i + c] = (uint16_t)(bigEndian_ ? v[0] << 8 | v[1] : v[1] << 8 | v[0]);
    }
  }
  colorEntries_ = (int32_t)entries;
  return 1;
}

void FamilyRows::UnpackRow(const uint8_t *fileRow) {
  uint64_t *values = reinterpret_cast<uint64_t *>(values_.address());
  if (used_ == samples_) {
    UnpackSamples(fileRow, (int64_t)width_ * samples_, bits_, bigEndian_, values);
    return;
  }
  // Only CMYK has more samples than it reads, and its samples are whole bytes.
  int32_t bytes = bits_ / 8;
  int64_t pixelBytes = (int64_t)samples_ * bytes;
  for (int32_t x = 0; x < width_; ++x, fileRow += pixelBytes) {
    UnpackSamples(fileRow, used_, bits_, bigEndian_, values + (int64_t)x * used_);
  }
}

void FamilyRows::TakeRange(const uint8_t *fileRow) {
  UnpackRow(fileRow);
  const uint64_t *values = reinterpret_cast<const uint64_t *>(values_.address());
  int64_t count = (int64_t)width_ * used_;
  for (int64_t i = 0; i < count; ++i) {
    double v = FloatValue(values[i], bits_);
    if (!std::isfinite(v)) continue;
    if (!seenAny_ || v < seenMin_) seenMin_ = v;
    if (!seenAny_ || v > seenMax_) seenMax_ = v;
    seenAny_ = 1;
  }
}

// The stated range where the tags give it; else 0 to 1 when every finite
// sample lies there, else the samples' own lowest and highest.
void FamilyRows::SettleRange() {
  const SampleTagInfo &tags = TiffSampleTags;
  int32_t unit = !seenAny_ || (seenMin_ >= 0 && seenMax_ <= 1);
  lo_ = tags.hasMin ? tags.min : unit ? 0 : seenMin_;
  hi_ = tags.hasMax ? tags.max : unit ? 1 : seenMax_;
  rangeSettled_ = 1;
}

const uint8_t *FamilyRows::Convert(const uint8_t *fileRow) {
  if (family_ == kFamilyFloat && !rangeSettled_) SettleRange();
  UnpackRow(fileRow);
  const uint64_t *s = reinterpret_cast<const uint64_t *>(values_.address());
  uint8_t *out = out_.address();
  HostLayout layout = (HostLayout)layout_;
  const int32_t bits = bits_;
  const uint64_t top = bits >= 64 ? ~(uint64_t)0 : ((uint64_t)1 << bits) - 1;
  const uint16_t *map = reinterpret_cast<const uint16_t *>(colorMap_.address());
  const double span = hi_ - lo_;
  uint32_t px[4] = {0, 0, 0, 0};
  for (int32_t x = 0; x < width_; ++x, s += used_) {
    switch (family_) {
      case kFamilySigned:
        // The sign bit flipped: the lowest value is black, zero mid-grey.
        for (int32_t c = 0; c < used_; ++c) {
          uint64_t v = s[c] ^ ((uint64_t)1 << (bits - 1));
          uint32_t level = bits == 32 ? (uint32_t)(v >> 16) : (uint32_t)v;
          px[c] = whiteIsZero_ ? (bits == 8 ? 255 : 65535) - level : level;
        }
        break;
      case kFamilyDepth:
        for (int32_t c = 0; c < used_; ++c) {
          if (bits < 8) {
            px[c] = levels_[s[c]];
          } else {
            px[c] = Widen16(whiteIsZero_ ? top - s[c] : s[c], bits);
          }
        }
        break;
      case kFamilyPaletteDepth:
      case kFamilyPaletteExtra:
        px[0] = (uint32_t)s[0];
        break;
      case kFamilyPalette16:
        if (s[0] < (uint64_t)colorEntries_) {
          for (int32_t c = 0; c < 3; ++c) px[c] = map[3 * s[0] + c];
        } else {
          px[0] = px[1] = px[2] = 0;
        }
        break;
      case kFamilyFloat:
        for (int32_t c = 0; c < used_; ++c) {
          double v = FloatValue(s[c], bits);
          double scaled = span > 0 ? (v - lo_) / span : 0;
          if (scaled != scaled || scaled < 0) scaled = 0;  // NaN as 0
          if (scaled > 1) scaled = 1;
          uint32_t level = (uint32_t)(scaled * 65535 + 0.5);
          px[c] = whiteIsZero_ ? 65535 - level : level;
        }
        break;
      case kFamilyRgba16:
        for (int32_t c = 0; c < 4; ++c) px[c] = (uint32_t)((s[c] + 128) / 257);
        break;
      case kFamilyCmyk: {
        // Inks to light: each colour is what its ink and the black leave.
        uint32_t full = bits == 8 ? 255 : 65535;
        uint64_t white = full - s[3];
        for (int32_t c = 0; c < 3; ++c) px[c] = (uint32_t)((full - s[c]) * white / full);
        break;
      }
      case kFamilyLab:
        LabPixel(s, px);
        break;
      default:
        break;
    }
    StorePixel(layout, out, x, px);
  }
  return out;
}

void FamilyRows::LabPixel(const uint64_t *s, uint32_t *rgb) const {
  double full = bits_ == 8 ? 255.0 : 65535.0;
  double l = s[0] * 100.0 / full;
  double a, b;
  if (TiffDirInfo.photometric == kPhotoCieLab) {
    // a* and b* are signed.
    a = bits_ == 8 ? (double)(int8_t)s[1] : (int16_t)s[1] / 256.0;
    b = bits_ == 8 ? (double)(int8_t)s[2] : (int16_t)s[2] / 256.0;
  } else {
    // ICCLab: unsigned, with zero at the middle.
    a = bits_ == 8 ? (double)s[1] - 128 : ((double)s[1] - 32768) / 256.0;
    b = bits_ == 8 ? (double)s[2] - 128 : ((double)s[2] - 32768) / 256.0;
  }
  LabToRgb(l, a, b, rgb);
}

// ---------------------------------------------------------------- planes

void InterleavePlaneBits(const uint8_t *from, uint8_t *to, int32_t firstPixel, int32_t pixels,
                         int32_t plane, int32_t planes, int32_t bits) {
  int64_t in = 0;
  int64_t at = ((int64_t)firstPixel * planes + plane) * bits;
  int64_t skip = (int64_t)(planes - 1) * bits;
  for (int32_t i = 0; i < pixels; ++i, at += skip) {
    for (int32_t b = 0; b < bits; ++b, ++in, ++at) {
      uint8_t mask = (uint8_t)(0x80 >> (at & 7));
      if (from[in >> 3] & (0x80 >> (in & 7))) to[at >> 3] |= mask;
      else to[at >> 3] &= (uint8_t)~mask;
    }
  }
}

// ---------------------------------------------------------------- predictors

namespace {

void StoreWordOrder(uint8_t *p, int32_t bytes, int32_t bigEndian, uint64_t v) {
  for (int32_t b = 0; b < bytes; ++b) {
    int32_t shift = 8 * (bigEndian ? bytes - 1 - b : b);
    p[b] = (uint8_t)(v >> shift);
  }
}

// Horizontal differencing of 32- and 64-bit words, in the file's order.
void UndoWideDifferences(uint8_t *row, int64_t samples, int32_t stride, int32_t bytes,
                         int32_t bigEndian) {
  for (int64_t i = stride; i < samples; ++i) {
    uint8_t *p = row + i * bytes;
    uint64_t sum = LoadOrdered(p, bytes, bigEndian) +
                   LoadOrdered(p - (int64_t)stride * bytes, bytes, bigEndian);
    StoreWordOrder(p, bytes, bigEndian, sum);
  }
}

// The floating-point predictor: the row's bytes were differenced a pixel's
// samples apart after the samples had been split into byte planes, the
// most significant bytes of every sample first. Undone into plain, then
// put back together in the file's byte order through scratch.
void UndoFloatRow(uint8_t *row, int64_t samples, int32_t stride, int32_t bytes, int32_t bigEndian,
                  uint8_t *scratch) {
  int64_t total = samples * bytes;
  for (int64_t i = stride; i < total; ++i) row[i] = (uint8_t)(row[i] + row[i - stride]);
  memcpy(scratch, row, (size_t)total);
  for (int64_t i = 0; i < samples; ++i) {
    uint8_t *to = row + i * bytes;
    for (int32_t b = 0; b < bytes; ++b) {
      // Plane b holds the b-th most significant byte of every sample.
      to[bigEndian ? b : bytes - 1 - b] = scratch[b * samples + i];
    }
  }
}

}  // namespace

void UndoChunkPredictor(int32_t predictor, uint8_t *rows, int32_t count, int32_t rowBytes,
                        int32_t pixels, int32_t samples, int32_t bits, int32_t bigEndian,
                        uint8_t *scratch) {
  int64_t rowSamples = (int64_t)pixels * samples;
  if (predictor == 2) {
    for (int32_t r = 0; r < count; ++r) {
      uint8_t *row = rows + (int64_t)r * rowBytes;
      if (bits == 32 || bits == 64) UndoWideDifferences(row, rowSamples, samples, bits / 8, bigEndian);
      else UndoHorizontalPredictor(row, pixels, samples, bits, bigEndian);
    }
    return;
  }
  for (int32_t r = 0; r < count; ++r) {
    UndoFloatRow(rows + (int64_t)r * rowBytes, rowSamples, samples, bits / 8, bigEndian, scratch);
  }
}
