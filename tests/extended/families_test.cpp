// The sample families with extended reading: signed integers, other bit
// depths, palettes of 2 and 16 bits, floating point with the predictors,
// 16-bit RGBA, 16-bit CMYK, CMYK and palette with an extra sample, CIELab and
// ICCLab. Each file is decoded by libtiff into its samples; the host pixels
// they must give are worked out here from those samples with each family's
// rule, and compared with what the module delivers through the DIB exports
// and the row stream. Lab is held against LittleCMS (Pillow's ImageCms) as
// well. Without the setting every file keeps today's refusal.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <tiffio.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "extended_support.h"
#include "interface/module.h"

namespace {

const std::string &FamilyFixtures() {
  static std::string folder = [] {
    std::string made = ScratchPath("families");
    const char *source = getenv("IXO_SOURCE_DIR");
    std::string script = std::string(source ? source : ".") + "/tests/extended/make_family_fixtures.py";
    std::string command = "/usr/bin/python3 " + script + " " + made;
    if (system(command.c_str()) != 0) fprintf(stderr, "the family fixture script failed\n");
    return made;
  }();
  return folder;
}

std::string FamilyFixture(const std::string &name) { return FamilyFixtures() + "/" + name; }

// ---------------------------------------------------------------- libtiff's samples

struct Facts {
  uint32_t width = 0, height = 0;
  uint16_t bps = 1, spp = 1, photometric = 1, planar = 1, format = 1;
  bool tiled = false;
  std::vector<uint16_t> map[3];
  bool hasMin = false, hasMax = false;
  double min = 0, max = 0;
};

// Sample i of a decoded row of one plane: whole bytes in the machine's order
// (libtiff swaps them), other depths packed most significant bit first.
uint64_t SampleAt(const uint8_t *row, size_t i, uint16_t bps) {
  if (bps % 8 == 0) {
    uint64_t v = 0;
    memcpy(&v, row + i * (bps / 8), bps / 8);  // little-endian machine
    return v;
  }
  uint64_t v = 0;
  for (uint16_t b = 0; b < bps; ++b) {
    size_t bit = i * bps + b;
    v = v << 1 | ((row[bit >> 3] >> (7 - (bit & 7))) & 1);
  }
  return v;
}

// Every sample of the image, pixel after pixel, top row first, as libtiff
// decodes strips or tiles (predictors undone, planes put together here).
bool LibtiffSamples(const std::string &path, Facts *f, std::vector<uint64_t> *values, std::string *why) {
  TIFFSetWarningHandler(nullptr);
  TIFF *tif = TIFFOpen(path.c_str(), "r");
  if (!tif) {
    *why = "libtiff cannot open " + path;
    return false;
  }
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &f->width);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &f->height);
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &f->bps);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &f->spp);
  TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &f->photometric);
  TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &f->planar);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &f->format);
  f->tiled = TIFFIsTiled(tif) != 0;
  uint16_t *r = nullptr, *g = nullptr, *b = nullptr;
  if (f->photometric == PHOTOMETRIC_PALETTE && TIFFGetField(tif, TIFFTAG_COLORMAP, &r, &g, &b)) {
    size_t entries = (size_t)1 << f->bps;
    f->map[0].assign(r, r + entries);
    f->map[1].assign(g, g + entries);
    f->map[2].assign(b, b + entries);
  }
  f->hasMin = TIFFGetField(tif, TIFFTAG_SMINSAMPLEVALUE, &f->min) != 0;
  f->hasMax = TIFFGetField(tif, TIFFTAG_SMAXSAMPLEVALUE, &f->max) != 0;
  bool separate = f->planar == PLANARCONFIG_SEPARATE && f->spp > 1;
  uint32_t inPlane = separate ? 1 : f->spp;
  uint32_t planes = separate ? f->spp : 1;
  uint32_t cw = f->width, cl = 0;
  if (f->tiled) {
    TIFFGetField(tif, TIFFTAG_TILEWIDTH, &cw);
    TIFFGetField(tif, TIFFTAG_TILELENGTH, &cl);
  } else {
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &cl);
    if (cl > f->height) cl = f->height;
  }
  size_t rowBytes = ((size_t)cw * inPlane * f->bps + 7) / 8;
  Bytes chunk(f->tiled ? (size_t)TIFFTileSize(tif) : (size_t)TIFFStripSize(tif));
  values->assign((size_t)f->width * f->height * f->spp, 0);
  for (uint32_t p = 0; p < planes; ++p) {
    for (uint32_t y0 = 0; y0 < f->height; y0 += cl) {
      for (uint32_t x0 = 0; x0 < f->width; x0 += cw) {
        tmsize_t got = f->tiled ? TIFFReadEncodedTile(tif, TIFFComputeTile(tif, x0, y0, 0, (uint16_t)p),
                                                      chunk.data(), (tmsize_t)chunk.size())
                                : TIFFReadEncodedStrip(tif, TIFFComputeStrip(tif, y0, (uint16_t)p),
                                                       chunk.data(), (tmsize_t)chunk.size());
        if (got < 0) {
          *why = "libtiff cannot decode " + path;
          TIFFClose(tif);
          return false;
        }
        for (uint32_t y = y0; y < y0 + cl && y < f->height; ++y) {
          const uint8_t *row = chunk.data() + (y - y0) * rowBytes;
          for (uint32_t x = x0; x < x0 + cw && x < f->width; ++x) {
            for (uint32_t s = 0; s < inPlane; ++s) {
              size_t to = ((size_t)y * f->width + x) * f->spp + (separate ? p : s);
              (*values)[to] = SampleAt(row, (size_t)(x - x0) * inPlane + s, f->bps);
            }
          }
        }
      }
    }
  }
  TIFFClose(tif);
  return true;
}

// ---------------------------------------------------------------- the rules

double HalfFloat(uint64_t raw) {
  int e = (int)(raw >> 10) & 31;
  double m = (double)(raw & 1023);
  double v = e == 0 ? std::ldexp(m, -24) : e == 31 ? (m ? NAN : INFINITY) : std::ldexp(1 + m / 1024, e - 15);
  return raw & 0x8000 ? -v : v;
}

double Float24(uint64_t raw) {
  int e = (int)(raw >> 16) & 127;
  double m = (double)(raw & 0xFFFF);
  double v = e == 0 ? std::ldexp(m, -78) : e == 127 ? (m ? NAN : INFINITY) : std::ldexp(1 + m / 65536, e - 63);
  return raw & 0x800000 ? -v : v;
}

double FloatOf(uint64_t raw, uint16_t bps) {
  if (bps == 16) return HalfFloat(raw);
  if (bps == 24) return Float24(raw);
  if (bps == 32) {
    float v;
    uint32_t w = (uint32_t)raw;
    memcpy(&v, &w, 4);
    return v;
  }
  double v;
  memcpy(&v, &raw, 8);
  return v;
}

// sRGB from CIE L*a*b* (D50), through XYZ, the Bradford adaptation to D65
// and the sRGB matrix and curve, computed in full.
void LabPixel(double l, double a, double b, uint8_t *bgr) {
  auto inv = [](double t) { return t > 6.0 / 29 ? t * t * t : 3 * (6.0 / 29) * (6.0 / 29) * (t - 4.0 / 29); };
  double fy = (l + 16) / 116;
  double xyz50[3] = {0.9642 * inv(fy + a / 500), inv(fy), 0.8252 * inv(fy - b / 200)};
  const double brad[3][3] = {{0.9555766, -0.0230393, 0.0631636},
                             {-0.0282895, 1.0099416, 0.0210077},
                             {0.0122982, -0.0204830, 1.3299098}};
  const double srgb[3][3] = {{3.2404542, -1.5371385, -0.4985314},
                             {-0.9692660, 1.8760108, 0.0415560},
                             {0.0556434, -0.2040259, 1.0572252}};
  double xyz65[3], rgb[3];
  for (int i = 0; i < 3; ++i) xyz65[i] = brad[i][0] * xyz50[0] + brad[i][1] * xyz50[1] + brad[i][2] * xyz50[2];
  for (int i = 0; i < 3; ++i) {
    double lin = srgb[i][0] * xyz65[0] + srgb[i][1] * xyz65[1] + srgb[i][2] * xyz65[2];
    lin = lin < 0 ? 0 : lin > 1 ? 1 : lin;
    double v = lin <= 0.0031308 ? 12.92 * lin : 1.055 * std::pow(lin, 1 / 2.4) - 0.055;
    rgb[i] = std::floor(v * 255 + 0.5);
  }
  bgr[0] = (uint8_t)rgb[2], bgr[1] = (uint8_t)rgb[1], bgr[2] = (uint8_t)rgb[0];
}

void Put16(uint8_t *to, uint32_t v) {
  to[0] = (uint8_t)(v >> 8);
  to[1] = (uint8_t)v;
}

// The float range a file's samples map onto 0 to 65535.
void FloatRange(const Facts &f, const std::vector<uint64_t> &values, double *lo, double *hi) {
  bool any = false;
  double mn = 0, mx = 0;
  for (uint64_t raw : values) {
    double v = FloatOf(raw, f.bps);
    if (!std::isfinite(v)) continue;
    if (!any || v < mn) mn = v;
    if (!any || v > mx) mx = v;
    any = true;
  }
  bool unit = !any || (mn >= 0 && mx <= 1);
  *lo = f.hasMin ? f.min : unit ? 0 : mn;
  *hi = f.hasMax ? f.max : unit ? 1 : mx;
}

int32_t HostBitsOf(const Facts &f) {
  int colours = f.photometric == PHOTOMETRIC_RGB ? 3 : 1;
  if (f.photometric == PHOTOMETRIC_CIELAB || f.photometric == PHOTOMETRIC_ICCLAB) return 24;
  if (f.photometric == PHOTOMETRIC_SEPARATED) return f.bps == 8 ? 24 : 48;
  if (f.photometric == PHOTOMETRIC_PALETTE) return f.bps == 16 ? 48 : f.bps <= 4 ? 4 : 8;
  if (f.photometric == PHOTOMETRIC_RGB && f.spp == 4) return 32;
  if (f.format == SAMPLEFORMAT_IEEEFP) return 16 * colours;
  return (f.bps <= 8 ? 8 : 16) * colours;
}

// The host's image from the samples: the DIB (bottom-up) and, for RGBA read
// in 3-byte pixels, the alpha plane; layout32: 4-byte B, G, R, 255 - A.
Dib ExpectedDib(const Facts &f, const std::vector<uint64_t> &values, bool layout32) {
  Dib dib;
  dib.width = (int32_t)f.width;
  dib.height = (int32_t)f.height;
  bool rgba = f.photometric == PHOTOMETRIC_RGB && f.spp == 4;
  dib.bits = rgba ? (layout32 ? 32 : 24) : HostBitsOf(f);
  dib.stride = dib.bits == 32 ? 4 * dib.width : (dib.bits * dib.width + 31) / 32 * 4;
  dib.dataBytes = dib.bits == 32 ? 4 * dib.width : (dib.bits * dib.width + 7) / 8;
  dib.pixels.assign((size_t)dib.stride * dib.height, 0);
  if (rgba && !layout32) {
    dib.alphaStride = (dib.width + 3) / 4 * 4;
    dib.alpha.assign((size_t)dib.alphaStride * dib.height, 0);
  }
  double lo = 0, hi = 1;
  if (f.format == SAMPLEFORMAT_IEEEFP) FloatRange(f, values, &lo, &hi);
  const uint16_t n = f.bps;
  const uint64_t top = n >= 64 ? ~0ull : (1ull << n) - 1;
  const bool white = f.photometric == PHOTOMETRIC_MINISWHITE;
  for (uint32_t y = 0; y < f.height; ++y) {
    uint8_t *row = dib.pixels.data() + (size_t)(f.height - 1 - y) * dib.stride;
    uint8_t *alpha = dib.alpha.empty() ? nullptr : dib.alpha.data() + (size_t)(f.height - 1 - y) * dib.alphaStride;
    for (uint32_t x = 0; x < f.width; ++x) {
      const uint64_t *s = values.data() + ((size_t)y * f.width + x) * f.spp;
      uint32_t level[4] = {0, 0, 0, 0};
      int colours = f.photometric == PHOTOMETRIC_RGB ? 3 : 1;
      int depth = 16;  // of the levels
      if (f.photometric == PHOTOMETRIC_CIELAB || f.photometric == PHOTOMETRIC_ICCLAB) {
        double full = n == 8 ? 255 : 65535, l = s[0] * 100.0 / full, a, b;
        if (f.photometric == PHOTOMETRIC_CIELAB) {
          a = n == 8 ? (int8_t)s[1] : (int16_t)s[1] / 256.0;
          b = n == 8 ? (int8_t)s[2] : (int16_t)s[2] / 256.0;
        } else {
          a = n == 8 ? (double)s[1] - 128 : ((double)s[1] - 32768) / 256;
          b = n == 8 ? (double)s[2] - 128 : ((double)s[2] - 32768) / 256;
        }
        LabPixel(l, a, b, row + 3 * x);
        continue;
      }
      if (f.photometric == PHOTOMETRIC_PALETTE) {
        if (n == 16) {
          for (int c = 0; c < 3; ++c) Put16(row + 6 * x + 2 * (2 - c), f.map[c][s[0]]);
        } else if (n <= 4) {
          row[x / 2] |= (uint8_t)(x & 1 ? s[0] : s[0] << 4);
        } else {
          row[x] = (uint8_t)s[0];
        }
        continue;
      }
      if (rgba) {
        uint8_t px[4];
        for (int c = 0; c < 4; ++c) px[c] = (uint8_t)((s[c] + 128) / 257);
        uint8_t *to = row + (layout32 ? 4 : 3) * x;
        to[0] = px[2], to[1] = px[1], to[2] = px[0];
        if (layout32) to[3] = (uint8_t)(255 - px[3]);
        else alpha[x] = (uint8_t)(255 - px[3]);
        continue;
      }
      if (f.photometric == PHOTOMETRIC_SEPARATED) {
        uint64_t full = n == 8 ? 255 : 65535;
        for (int c = 0; c < 3; ++c) level[c] = (uint32_t)((full - s[c]) * (full - s[3]) / full);
        colours = 3;
        depth = n;
      } else if (f.format == SAMPLEFORMAT_INT) {
        for (int c = 0; c < colours; ++c) {
          uint64_t v = s[c] ^ (1ull << (n - 1));
          level[c] = (uint32_t)(n == 32 ? v >> 16 : v);
          if (white) level[c] = (n == 8 ? 255 : 65535) - level[c];
        }
        depth = n == 8 ? 8 : 16;
      } else if (f.format == SAMPLEFORMAT_IEEEFP) {
        for (int c = 0; c < colours; ++c) {
          double t = (FloatOf(s[c], n) - lo) / (hi - lo);
          if (std::isnan(t) || t < 0) t = 0;
          if (t > 1) t = 1;
          level[c] = (uint32_t)std::lround(t * 65535);
          if (white) level[c] = 65535 - level[c];
        }
      } else {
        for (int c = 0; c < colours; ++c) {
          uint64_t v = white ? top - s[c] : s[c];
          if (n < 8) {
            level[c] = (uint32_t)std::lround((double)v * 255 / (double)top);
          } else if (n < 16) {
            level[c] = (uint32_t)(v << (16 - n) | v >> (2 * n - 16));
          } else {
            level[c] = (uint32_t)(v >> (n - 16));
          }
        }
        depth = n < 8 ? 8 : 16;
      }
      if (colours == 1) {
        if (depth == 8) row[x] = (uint8_t)level[0];
        else Put16(row + 2 * x, level[0]);
      } else if (depth == 8) {
        for (int c = 0; c < 3; ++c) row[3 * x + 2 - c] = (uint8_t)level[c];
      } else {
        for (int c = 0; c < 3; ++c) Put16(row + 6 * x + 2 * (2 - c), level[c]);
      }
    }
  }
  return dib;
}

// ---------------------------------------------------------------- the files

// Tiles are refused as an image type before their compression is looked at.
enum class Off { kImageType, kSubformat };

struct FamilyCase {
  const char *file;
  Off off;  // what the baseline says of it
};

const FamilyCase kCases[] = {
    // Signed integers: the sign bit flipped.
    {"tf-s8.tif", Off::kImageType},
    {"tf-s16.tif", Off::kImageType},
    {"tf-s32.tif", Off::kImageType},
    {"tf-s8-rgb.tif", Off::kImageType},
    {"tf-s16-rgb.tif", Off::kImageType},
    {"tf-s32-rgb.tif", Off::kImageType},
    {"tf-s8-rgb-planar.tif", Off::kImageType},
    {"tf-s16-rgb-planar.tif", Off::kImageType},
    {"tf-s32-rgb-planar.tif", Off::kImageType},
    {"tf-s16-white.tif", Off::kImageType},
    {"cp-s16-lzw2.tif", Off::kImageType},
    {"cp-s16-be.tif", Off::kImageType},
    {"cp-s32-rgb-tiles-zstd2.tif", Off::kImageType},
    {"cp-s8-rgb-planar-zip.tif", Off::kSubformat},
    // Other depths, one unpacker.
    {"im-grey2.tif", Off::kImageType},
    {"im-grey10.tif", Off::kImageType},
    {"im-grey12.tif", Off::kImageType},
    {"im-grey14.tif", Off::kImageType},
    {"im-rgb10.tif", Off::kImageType},
    {"im-rgb12.tif", Off::kImageType},
    {"own-grey3.tif", Off::kImageType},
    {"own-grey5.tif", Off::kImageType},
    {"own-grey6.tif", Off::kImageType},
    {"own-grey7.tif", Off::kImageType},
    {"own-grey9.tif", Off::kImageType},
    {"own-grey24.tif", Off::kImageType},
    {"own-grey3-white.tif", Off::kImageType},
    {"own-grey12-white.tif", Off::kImageType},
    {"own-rgb5.tif", Off::kImageType},
    {"own-rgb12-planar.tif", Off::kImageType},
    {"own-rgb2-planar.tif", Off::kImageType},
    {"own-rgb24-planar-be.tif", Off::kImageType},
    {"tf-grey32.tif", Off::kImageType},
    {"tf-grey64.tif", Off::kImageType},
    {"tf-rgb32-planar.tif", Off::kImageType},
    {"cp-grey12-lzw-be.tif", Off::kImageType},
    {"cp-rgb10-tiles.tif", Off::kImageType},
    {"cp-rgb12-planar-lzw.tif", Off::kImageType},
    {"cp-grey2-zip.tif", Off::kSubformat},
    {"cp-grey32-lzw2.tif", Off::kImageType},
    {"cp-grey64-zip2-be.tif", Off::kSubformat},
    // Palettes of 2 and 16 bits.
    {"own-palette2.tif", Off::kImageType},
    {"tf-palette16.tif", Off::kImageType},
    {"cp-palette16-lzw-be.tif", Off::kImageType},
    // 16-bit RGBA, CMYK, extra samples.
    {"tf-rgba64-unassoc.tif", Off::kImageType},
    {"tf-rgba64-assoc.tif", Off::kImageType},
    {"tf-rgba64-planar.tif", Off::kImageType},
    {"cp-rgba64-lzw2-be.tif", Off::kImageType},
    {"cp-rgba64-planar-tiles-zip.tif", Off::kImageType},
    {"tf-cmyk16.tif", Off::kImageType},
    {"tf-cmyk16-planar.tif", Off::kImageType},
    {"cp-cmyk16-zip2.tif", Off::kSubformat},
    {"tf-cmyka8.tif", Off::kImageType},
    {"own-palette8-extra.tif", Off::kImageType},
    // Floating point, with either predictor.
    {"tf-float32.tif", Off::kImageType},
    {"tf-float32-wide.tif", Off::kImageType},
    {"tf-float64-rgb.tif", Off::kImageType},
    {"tf-float16.tif", Off::kImageType},
    {"tf-float32-range.tif", Off::kImageType},
    {"tf-float32-rgb-planar.tif", Off::kImageType},
    {"own-float24.tif", Off::kImageType},
    {"cp-float32-lzw3.tif", Off::kImageType},
    {"cp-float32-zip3-be.tif", Off::kSubformat},
    {"cp-float64-rgb-zip3-tiles.tif", Off::kImageType},
    {"cp-float64-rgb-lzw2-be.tif", Off::kImageType},
    {"cp-float16-lzw3-be.tif", Off::kImageType},
    {"cp-float16-zstd2.tif", Off::kSubformat},
    {"cp-float32-rgb-planar-lzw3.tif", Off::kImageType},
    {"cp-float32-range-zip3.tif", Off::kSubformat},
};

const FamilyCase kLabCases[] = {
    {"im-lab8.tif", Off::kImageType},
    {"im-lab16.tif", Off::kImageType},
    {"own-icclab8.tif", Off::kImageType},
    {"own-icclab16-be.tif", Off::kImageType},
    {"cp-lab16-lzw2-be.tif", Off::kImageType},
    {"cp-lab8-lzw.tif", Off::kImageType},
};

std::string NameOf(const ::testing::TestParamInfo<FamilyCase> &info) { return CaseName(info.param.file); }

class FamilyRead : public ::testing::TestWithParam<FamilyCase> {
 protected:
  void SetUp() override {
    UseExtendedRead(true);
    path_ = FamilyFixture(GetParam().file);
    std::string why;
    ASSERT_TRUE(LibtiffSamples(path_, &facts_, &values_, &why)) << why;
    rgba_ = facts_.photometric == PHOTOMETRIC_RGB && facts_.spp == 4;
  }
  std::string path_;
  Facts facts_;
  std::vector<uint64_t> values_;
  bool rgba_ = false;
};

TEST_P(FamilyRead, DibIsTheFamilysRuleOfLibtiffsSamples) {
  Dib expected = ExpectedDib(facts_, values_, false);
  for (StoreKind kind : {kKindAddress, kKindHandle}) {
    SCOPED_TRACE(kind == kKindAddress ? "memory" : "memory handle");
    ReadRequest request;
    request.kind = kind;
    request.withAlpha = rgba_;
    ModuleRead read = ReadWithModule(path_, request);
    ASSERT_EQ(read.header, rgba_ ? 3 : 1)
        << "ErrorCode " << read.pixels.errorCode << " LastError " << read.pixels.lastError;
    ASSERT_EQ(read.info.bitCount, expected.bits);
    EXPECT_EQ(read.info.lineBytes, expected.stride);
    EXPECT_EQ(ixoIsCompress(), 1);
    ASSERT_EQ(read.pixels.result, 1) << "ErrorCode " << read.pixels.errorCode << " LastError "
                                     << read.pixels.lastError;
    ExpectSameDib(expected, read.dib, GetParam().file);
    for (int32_t r = 0; r < expected.height && rgba_; ++r) {
      ASSERT_EQ(TopAlphaRow(expected, r), TopAlphaRow(read.dib, r)) << "alpha plane row " << r;
    }
  }
}

TEST_P(FamilyRead, HeaderTypeIsTheHostLayouts) {
  int fd = open(path_.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  ImageInfo info = ImageInfo();
  int32_t result = ixoReadHeader(fd, &info, 0);
  close(fd);
  ASSERT_GT(result, 0);
  int32_t bits = HostBitsOf(facts_);
  bool grey = facts_.photometric <= PHOTOMETRIC_MINISBLACK;
  int16_t type = bits == 4 ? kImagePalette4 : bits == 8 ? (grey ? kImageGrey8 : kImagePalette8)
                 : bits == 16 ? kImageGrey16 : bits == 48 ? kImageRgb48 : kImageRgb24;
  EXPECT_EQ(info.type, type);
}

TEST_P(FamilyRead, RowStreamGivesTheSameRows) {
  if (rgba_) GTEST_SKIP() << "RGBA rows have no packed host layout";
  Dib expected = ExpectedDib(facts_, values_, false);
  DecodedRows decoded = DecodeWithModule(path_, expected.dataBytes);
  ASSERT_EQ(decoded.outcome.result, 1) << "ErrorCode " << decoded.outcome.errorCode;
  ASSERT_EQ(decoded.rows.size(), (size_t)expected.height);
  for (int32_t r = 0; r < expected.height; ++r) ExpectSameRow(expected, r, decoded.rows[r], GetParam().file);
}

// Without the setting the same file gets today's refusal.
TEST_P(FamilyRead, RefusedWithoutTheSetting) {
  UseExtendedRead(false);
  ExpectHeaderRefusal(path_, GetParam().off == Off::kImageType ? 7 : 5, 4);
}

INSTANTIATE_TEST_SUITE_P(Files, FamilyRead, ::testing::ValuesIn(kCases), NameOf);

// 16-bit RGBA with room for 4 bytes per pixel, and its alpha plane alone.
class FamilyRgba : public FamilyRead {};

TEST_P(FamilyRgba, FourByteLayoutAndAlphaAlone) {
  Dib expected32 = ExpectedDib(facts_, values_, true);
  ReadRequest request;
  request.layout32 = true;
  ModuleRead read = ReadWithModule(path_, request);
  ASSERT_EQ(read.pixels.result, 1) << "ErrorCode " << read.pixels.errorCode;
  ExpectSameDib(expected32, read.dib, GetParam().file);

  Dib expected = ExpectedDib(facts_, values_, false);
  int fd = open(path_.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  ImageInfo info = ImageInfo();
  ASSERT_EQ(ixoReadHeader(fd, &info, 0), 3);
  Bytes alpha(expected.alpha.size(), 0x5A);
  PixelStore store = {(int32_t)alpha.size(), kKindAddress, (uintptr_t)alpha.data()};
  Outcome outcome = Capture(ixoReadAlpha(fd, &store, 0));
  close(fd);
  ASSERT_EQ(outcome.result, 1) << "ErrorCode " << outcome.errorCode;
  Dib got = expected;
  got.alpha = alpha;
  for (int32_t r = 0; r < expected.height; ++r) {
    ASSERT_EQ(TopAlphaRow(expected, r), TopAlphaRow(got, r)) << "alpha plane row " << r;
  }
}

INSTANTIATE_TEST_SUITE_P(Files, FamilyRgba,
                         ::testing::Values(FamilyCase{"tf-rgba64-unassoc.tif", Off::kImageType},
                                           FamilyCase{"tf-rgba64-planar.tif", Off::kImageType},
                                           FamilyCase{"cp-rgba64-lzw2-be.tif", Off::kImageType}),
                         NameOf);

// ---------------------------------------------------------------- Lab

// The module turns the curve into a table, so a level may land one off the
// curve computed in full, never more.
class FamilyLab : public FamilyRead {};

TEST_P(FamilyLab, WithinOneLevelOfTheRule) {
  Dib expected = ExpectedDib(facts_, values_, false);
  ModuleRead read = ReadWithModule(path_, ReadRequest());
  ASSERT_EQ(read.header, 1);
  ASSERT_EQ(read.info.bitCount, 24);
  ASSERT_EQ(read.pixels.result, 1) << "ErrorCode " << read.pixels.errorCode;
  int worst = 0;
  for (int32_t r = 0; r < expected.height; ++r) {
    Bytes want = TopRow(expected, r), got = TopRow(read.dib, r);
    for (size_t i = 0; i < want.size(); ++i) worst = std::max(worst, std::abs(want[i] - got[i]));
  }
  EXPECT_LE(worst, 1);
}

// LittleCMS (through Pillow) converts the 8-bit CIELab samples from its
// D50 Lab profile to sRGB; the module agrees on average to well under a
// level. Colours outside sRGB are clipped differently, so a few pixels lie
// further apart.
TEST_P(FamilyLab, AgreesWithLittleCms) {
  if (facts_.bps != 8 || facts_.photometric != PHOTOMETRIC_CIELAB) GTEST_SKIP() << "Pillow reads 8-bit CIELab only";
  std::string out = ScratchPath(CaseName(GetParam().file) + ".rgb");
  std::string script = ScratchPath("lcms.py");
  std::ofstream(script) << "import sys\nfrom PIL import Image, ImageCms\n"
                           "im = Image.open(sys.argv[1])\n"
                           "t = ImageCms.buildTransform(ImageCms.createProfile('LAB'), "
                           "ImageCms.createProfile('sRGB'), 'LAB', 'RGB')\n"
                           "open(sys.argv[2], 'wb').write(ImageCms.applyTransform(im, t).tobytes())\n";
  ASSERT_EQ(system(("/usr/bin/python3 " + script + " " + path_ + " " + out).c_str()), 0);
  std::ifstream in(out, std::ios::binary);
  Bytes rgb((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_EQ(rgb.size(), (size_t)facts_.width * facts_.height * 3);
  ModuleRead read = ReadWithModule(path_, ReadRequest());
  ASSERT_EQ(read.pixels.result, 1);
  double sum = 0;
  int worst = 0;
  for (uint32_t y = 0; y < facts_.height; ++y) {
    Bytes got = TopRow(read.dib, (int32_t)y);
    for (uint32_t x = 0; x < facts_.width; ++x) {
      for (int c = 0; c < 3; ++c) {
        int d = std::abs(got[3 * x + 2 - c] - rgb[((size_t)y * facts_.width + x) * 3 + c]);
        sum += d;
        worst = std::max(worst, d);
      }
    }
  }
  double mean = sum / (3.0 * facts_.width * facts_.height);
  RecordProperty("mean_difference", std::to_string(mean));
  RecordProperty("max_difference", worst);
  printf("%s: LittleCMS mean difference %.3f, max %d\n", GetParam().file, mean, worst);
  EXPECT_LT(mean, 1.0);
  EXPECT_LE(worst, 32);
}

TEST_P(FamilyLab, RefusedWithoutTheSetting) {
  UseExtendedRead(false);
  ExpectHeaderRefusal(path_, 7, 4);
}

INSTANTIATE_TEST_SUITE_P(Files, FamilyLab, ::testing::ValuesIn(kLabCases), NameOf);

// ---------------------------------------------------------------- damage

struct DamagedFamily {
  const char *file;
  bool headerFails;  // the directory itself is beyond the file
  int32_t errorCode;
};

class FamilyDamaged : public ::testing::TestWithParam<DamagedFamily> {};

TEST_P(FamilyDamaged, RefusedWithAReason) {
  UseExtendedRead(true);
  std::string path = FamilyFixture(GetParam().file);
  int fd = open(path.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  ImageInfo info = ImageInfo();
  ASSERT_TRUE(PoisonErrorValues());
  Outcome outcome = Capture(ixoReadHeader(fd, &info, 0));
  if (outcome.result) {
    Bytes pixels((size_t)info.lineBytes * info.height + 64, 0);
    PixelStore store = {(int32_t)pixels.size(), kKindAddress, (uintptr_t)pixels.data()};
    ASSERT_TRUE(PoisonErrorValues());
    outcome = Capture(ixoReadDIBImg(fd, &store, 0));
  }
  close(fd);
  EXPECT_EQ(outcome.result, 0);
  EXPECT_EQ(outcome.errorCode, GetParam().errorCode);
  EXPECT_EQ(outcome.lastError, 4);
}

INSTANTIATE_TEST_SUITE_P(Files, FamilyDamaged,
                         ::testing::Values(DamagedFamily{"bad-float32-lzw3-past-end.tif", false, 1},
                                           DamagedFamily{"bad-s16-lzw2-past-end.tif", false, 1},
                                           DamagedFamily{"bad-palette16-map-past-end.tif", false, 1}),
                         [](const auto &info) { return CaseName(info.param.file); });

}  // namespace
