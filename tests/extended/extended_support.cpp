#include "extended_support.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <tiffio.h>

#include <algorithm>
#include <fstream>

#include "codec_binding.h"
#include "interface/module.h"

namespace {

std::string &ScratchDir() {
  static std::string dir = [] {
    char pattern[] = "/tmp/ixo-extended-XXXXXX";
    const char *made = mkdtemp(pattern);
    return std::string(made ? made : "/tmp");
  }();
  return dir;
}

const std::string &FixtureDir() {
  static std::string dir = [] {
    std::string folder = ScratchPath("fixtures");
    const char *source = getenv("IXO_SOURCE_DIR");
    std::string script = std::string(source ? source : ".") + "/tests/extended/make_fixtures.py";
    std::string command = "mkdir -p " + folder + " && /usr/bin/python3 " + script + " " + folder;
    if (system(command.c_str()) != 0) fprintf(stderr, "the fixture script failed\n");
    return folder;
  }();
  return dir;
}

// CCITT and JPEG data need the codec libraries, bound as a host's process
// would have them. The scratch folder stays only to show a failure.
class ProgramEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { ASSERT_TRUE(BindCodecsForTest()) << "the codec libraries are not bound"; }
  void TearDown() override {
    if (::testing::UnitTest::GetInstance()->Failed()) {
      fprintf(stderr, "fixtures and scratch files kept in %s\n", ScratchDir().c_str());
    } else if (system(("rm -rf " + ScratchDir()).c_str()) != 0) {
      fprintf(stderr, "scratch folder %s not removed\n", ScratchDir().c_str());
    }
  }
};
const ::testing::Environment *const programEnvironment =
    ::testing::AddGlobalTestEnvironment(new ProgramEnvironment);

int32_t DibStride(int32_t bits, int32_t width) {
  return bits == 32 ? 4 * width : (bits * width + 31) / 32 * 4;
}

int32_t DataBytes(int32_t bits, int32_t width) {
  return bits == 32 ? 4 * width : (bits * width + 7) / 8;
}

}  // namespace

std::string ScratchPath(const std::string &name) { return ScratchDir() + "/" + name; }

std::string Fixture(const std::string &name) { return FixtureDir() + "/" + name; }

Bytes TopRow(const Dib &dib, int32_t r) {
  size_t start = (size_t)(dib.height - 1 - r) * dib.stride;
  return Bytes(dib.pixels.begin() + start, dib.pixels.begin() + start + dib.dataBytes);
}

Bytes TopAlphaRow(const Dib &dib, int32_t r) {
  size_t start = (size_t)(dib.height - 1 - r) * dib.alphaStride;
  return Bytes(dib.alpha.begin() + start, dib.alpha.begin() + start + dib.width);
}

void UseSettingsText(const std::string &text) {
  std::string path = ScratchPath("DEDIZO.INI");
  std::ofstream(path, std::ios::trunc) << text;
  ixoSetDedizoIniPath(path.c_str());
}

void UseExtendedRead(bool on) {
  UseSettingsText(on ? "[TIFF]\r\nCompressType=0\r\nExtendedRead=1\r\n" : "[TIFF]\r\nCompressType=0\r\n");
}

Outcome Capture(int32_t result) {
  Outcome outcome;
  outcome.result = result;
  outcome.errorCode = ErrorCode;
  outcome.lastError = ixoGetError();
  return outcome;
}

bool PoisonErrorValues() {
  ixoGetImgCount(-1);
  return ErrorCode == 0 && ixoGetError() == 2;
}

void ExpectHeaderRefusal(const std::string &path, int32_t errorCode, int32_t lastError) {
  int fd = open(path.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0) << path;
  ImageInfo info = ImageInfo();
  ASSERT_TRUE(PoisonErrorValues());
  Outcome header = Capture(ixoReadHeader(fd, &info, 0));
  close(fd);
  EXPECT_EQ(header.result, 0) << path;
  EXPECT_EQ(header.errorCode, errorCode) << path;
  EXPECT_EQ(header.lastError, lastError) << path;
}

// ---------------------------------------------------------------- the oracle

namespace {

struct PageFacts {
  uint32_t width = 0, height = 0;
  uint16_t bps = 1, spp = 1, photometric = 1, planar = 1, compression = 1;
  uint16_t subH = 2, subV = 2;
  bool tiled = false;
};

PageFacts FactsOf(TIFF *tif) {
  PageFacts f;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &f.width);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &f.height);
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &f.bps);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &f.spp);
  TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &f.photometric);
  TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &f.planar);
  TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &f.compression);
  TIFFGetFieldDefaulted(tif, TIFFTAG_YCBCRSUBSAMPLING, &f.subH, &f.subV);
  f.tiled = TIFFIsTiled(tif) != 0;
  return f;
}

// Packed rows of one plane, top row first, from libtiff's decoding of each
// strip or tile.
bool DecodePlane(TIFF *tif, const PageFacts &f, uint16_t plane, uint32_t rowBytes,
                 uint32_t samplesInPlane, Bytes *image) {
  image->assign((size_t)rowBytes * f.height, 0);
  if (f.tiled) {
    uint32_t tw = 0, tl = 0;
    TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tw);
    TIFFGetField(tif, TIFFTAG_TILELENGTH, &tl);
    uint32_t tileRowBytes = (tw * samplesInPlane * f.bps + 7) / 8;
    Bytes tile((size_t)TIFFTileSize(tif));
    for (uint32_t ty = 0; ty < f.height; ty += tl) {
      for (uint32_t tx = 0; tx < f.width; tx += tw) {
        ttile_t index = TIFFComputeTile(tif, tx, ty, 0, plane);
        if (TIFFReadEncodedTile(tif, index, tile.data(), (tmsize_t)tile.size()) < 0) return false;
        uint32_t start = tx * samplesInPlane * f.bps / 8;
        uint32_t count = std::min(tileRowBytes, rowBytes - start);
        for (uint32_t y = 0; y < tl && ty + y < f.height; ++y) {
          memcpy(image->data() + (size_t)(ty + y) * rowBytes + start, tile.data() + (size_t)y * tileRowBytes,
                 count);
        }
      }
    }
    return true;
  }
  uint32_t rps = 0;
  TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rps);
  rps = std::min(rps, f.height);
  uint32_t perPlane = (f.height + rps - 1) / rps;
  Bytes strip((size_t)TIFFStripSize(tif));
  for (uint32_t s = 0; s < perPlane; ++s) {
    uint32_t rows = std::min(rps, f.height - s * rps);
    tmsize_t got = TIFFReadEncodedStrip(tif, plane * perPlane + s, strip.data(), (tmsize_t)strip.size());
    if (got < (tmsize_t)((size_t)rows * rowBytes)) return false;
    memcpy(image->data() + (size_t)s * rps * rowBytes, strip.data(), (size_t)rows * rowBytes);
  }
  return true;
}

inline uint8_t ClampThousandths(int32_t value) {
  int32_t whole = value / 1000;  // toward zero
  return (uint8_t)(whole < 0 ? 0 : whole > 255 ? 255 : whole);
}

// Subsampled YCbCr strips as libtiff decompresses them (data units of
// h x v luma samples, then Cb and Cr), turned into R, G, B samples with
// the JFIF coefficients truncated toward zero. The products are exact in
// thousandths, so no rounding of the machine's decides a pixel.
bool DecodeYCbCr(TIFF *tif, const PageFacts &f, Bytes *rgb) {
  uint32_t rps = 0;
  TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rps);
  rps = std::min(rps, f.height);
  uint32_t h = f.subH, v = f.subV, unitBytes = h * v + 2;
  uint32_t unitsPerRow = (f.width + h - 1) / h;
  rgb->assign((size_t)f.width * f.height * 3, 0);
  Bytes strip((size_t)TIFFStripSize(tif));
  for (uint32_t s = 0; s * rps < f.height; ++s) {
    uint32_t rows = std::min(rps, f.height - s * rps);
    uint32_t unitRows = (rows + v - 1) / v;
    tmsize_t got = TIFFReadEncodedStrip(tif, s, strip.data(), (tmsize_t)strip.size());
    if (got < (tmsize_t)((size_t)unitRows * unitsPerRow * unitBytes)) return false;
    for (uint32_t uy = 0; uy < unitRows; ++uy) {
      for (uint32_t ux = 0; ux < unitsPerRow; ++ux) {
        const uint8_t *unit = strip.data() + ((size_t)uy * unitsPerRow + ux) * unitBytes;
        int32_t cb = unit[h * v] - 128, cr = unit[h * v + 1] - 128;
        for (uint32_t j = 0; j < v; ++j) {
          for (uint32_t i = 0; i < h; ++i) {
            uint32_t x = ux * h + i, y = s * rps + uy * v + j;
            if (x >= f.width || y >= s * rps + rows) continue;
            int32_t luma = 1000 * unit[j * h + i];
            uint8_t *px = rgb->data() + ((size_t)y * f.width + x) * 3;
            px[0] = ClampThousandths(luma + 1402 * cr);
            px[1] = ClampThousandths(luma - 344 * cb - 714 * cr);
            px[2] = ClampThousandths(luma + 1772 * cb);
          }
        }
      }
    }
  }
  return true;
}

// The page as chunky samples in the machine's byte order, top row first:
// packed rows for samples below 8 bits, planes interleaved.
bool DecodeChunky(TIFF *tif, PageFacts *f, Bytes *image, uint32_t *rowBytes) {
  if (f->compression == COMPRESSION_JPEG) {
    // libjpeg converts YCbCr; RGB data comes out as stored.
    TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    if (f->photometric == PHOTOMETRIC_YCBCR) f->photometric = PHOTOMETRIC_RGB;
  } else if (f->photometric == PHOTOMETRIC_YCBCR) {
    *rowBytes = f->width * 3;
    f->photometric = PHOTOMETRIC_RGB;
    return DecodeYCbCr(tif, *f, image);
  }
  bool separate = f->planar == PLANARCONFIG_SEPARATE && f->spp > 1;
  uint32_t samplesInPlane = separate ? 1 : f->spp;
  uint32_t planeRowBytes = (f->width * samplesInPlane * f->bps + 7) / 8;
  *rowBytes = (f->width * f->spp * f->bps + 7) / 8;
  if (!separate) return DecodePlane(tif, *f, 0, planeRowBytes, samplesInPlane, image);
  uint32_t bytes = f->bps / 8;
  image->assign((size_t)*rowBytes * f->height, 0);
  Bytes plane;
  for (uint16_t p = 0; p < f->spp; ++p) {
    if (!DecodePlane(tif, *f, p, planeRowBytes, 1, &plane)) return false;
    for (uint32_t y = 0; y < f->height; ++y) {
      for (uint32_t x = 0; x < f->width; ++x) {
        memcpy(image->data() + (size_t)y * *rowBytes + ((size_t)x * f->spp + p) * bytes,
               plane.data() + (size_t)y * planeRowBytes + (size_t)x * bytes, bytes);
      }
    }
  }
  return true;
}

uint16_t Sample16(const uint8_t *p) {
  uint16_t v;
  memcpy(&v, p, 2);
  return v;
}

void PutMsbFirst(uint8_t *to, uint16_t v) {
  to[0] = (uint8_t)(v >> 8);
  to[1] = (uint8_t)v;
}

// Bits of the host pixel for a page of the read-conversion table (and the
// extended layouts that map onto it).
int32_t HostBits(const PageFacts &f, bool layout32) {
  if (f.photometric == PHOTOMETRIC_SEPARATED) return 24;
  if (f.photometric == PHOTOMETRIC_RGB) return f.spp == 4 ? (layout32 ? 32 : 24) : 3 * f.bps;
  return f.bps;  // grey or palette; an extra sample is dropped
}

// One chunky row of the file into one host row (and alpha row).
void ToHostRow(const PageFacts &f, bool layout32, uint8_t *row, uint8_t *to, uint8_t *alphaTo) {
  uint32_t w = f.width;
  if (f.photometric == PHOTOMETRIC_SEPARATED) {
    for (uint32_t x = 0; x < w; ++x) {
      const uint8_t *p = row + 4 * x;
      int k = 255 - p[3];
      for (int c = 0; c < 3; ++c) to[3 * x + 2 - c] = (uint8_t)((255 - p[c]) * k / 255);
    }
  } else if (f.photometric == PHOTOMETRIC_RGB && f.spp == 4) {
    for (uint32_t x = 0; x < w; ++x) {
      const uint8_t *p = row + 4 * x;
      uint8_t *q = to + (layout32 ? 4 : 3) * x;
      q[0] = p[2], q[1] = p[1], q[2] = p[0];
      if (layout32) {
        q[3] = (uint8_t)(255 - p[3]);
      } else if (alphaTo) {
        alphaTo[x] = (uint8_t)(255 - p[3]);
      }
    }
  } else if (f.photometric == PHOTOMETRIC_RGB && f.bps == 8) {
    for (uint32_t x = 0; x < w; ++x) to[3 * x] = row[3 * x + 2], to[3 * x + 1] = row[3 * x + 1], to[3 * x + 2] = row[3 * x];
  } else if (f.photometric == PHOTOMETRIC_RGB) {
    for (uint32_t x = 0; x < w; ++x) {
      for (int s = 0; s < 3; ++s) PutMsbFirst(to + 6 * x + 2 * s, Sample16(row + 6 * x + 2 * (2 - s)));
    }
  } else {
    // Grey or palette: the first sample of each pixel, WhiteIsZero inverted,
    // 16-bit samples most significant byte first.
    bool invert = f.photometric == PHOTOMETRIC_MINISWHITE;
    if (f.bps == 16) {
      for (uint32_t x = 0; x < w; ++x) {
        uint16_t v = Sample16(row + 2 * f.spp * x);
        PutMsbFirst(to + 2 * x, invert ? (uint16_t)~v : v);
      }
    } else if (f.bps == 8) {
      for (uint32_t x = 0; x < w; ++x) to[x] = invert ? (uint8_t)~row[f.spp * x] : row[f.spp * x];
    } else {
      uint32_t bytes = (w * f.bps + 7) / 8;
      for (uint32_t i = 0; i < bytes; ++i) to[i] = invert ? (uint8_t)~row[i] : row[i];
    }
  }
}

}  // namespace

bool LibtiffDib(const std::string &path, int page, bool layout32, Oracle *out, std::string *why) {
  TIFFSetWarningHandler(nullptr);
  TIFF *tif = TIFFOpen(path.c_str(), "r");
  if (!tif) {
    *why = "libtiff cannot open " + path;
    return false;
  }
  if (page > 0 && !TIFFSetDirectory(tif, (tdir_t)page)) {
    *why = "libtiff finds no page " + std::to_string(page);
    TIFFClose(tif);
    return false;
  }
  PageFacts f = FactsOf(tif);
  *out = Oracle();
  out->rgba = f.photometric == PHOTOMETRIC_RGB && f.spp == 4 && f.bps == 8;
  out->lineReadable = f.compression == COMPRESSION_NONE && !f.tiled &&
                      (f.planar != PLANARCONFIG_SEPARATE || f.spp == 1) &&
                      f.photometric != PHOTOMETRIC_YCBCR;
  Bytes image;
  uint32_t rowBytes = 0;
  if (!DecodeChunky(tif, &f, &image, &rowBytes)) {
    *why = "libtiff cannot decode " + path;
    TIFFClose(tif);
    return false;
  }
  TIFFClose(tif);
  Dib &dib = out->dib;
  dib.width = (int32_t)f.width;
  dib.height = (int32_t)f.height;
  dib.bits = HostBits(f, layout32);
  dib.stride = DibStride(dib.bits, dib.width);
  dib.dataBytes = DataBytes(dib.bits, dib.width);
  dib.pixels.assign((size_t)dib.stride * dib.height, 0);
  if (out->rgba && !layout32) {
    dib.alphaStride = DibStride(8, dib.width);
    dib.alpha.assign((size_t)dib.alphaStride * dib.height, 0);
  }
  for (uint32_t y = 0; y < f.height; ++y) {
    uint8_t *to = dib.pixels.data() + (size_t)(f.height - 1 - y) * dib.stride;
    uint8_t *alphaTo = dib.alpha.empty() ? nullptr : dib.alpha.data() + (size_t)(f.height - 1 - y) * dib.alphaStride;
    ToHostRow(f, layout32, image.data() + (size_t)y * rowBytes, to, alphaTo);
  }
  return true;
}

// ---------------------------------------------------------------- the module

ModuleRead ReadWithModule(const std::string &path, const ReadRequest &request) {
  ModuleRead read;
  int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return read;
  read.header = request.page < 0 ? ixoReadHeader(fd, &read.info, 0)
                                 : ixoReadHeaderM(fd, &read.info, 0, request.page);
  if (!read.header) {
    read.pixels = Capture(0);
    close(fd);
    return read;
  }
  Dib &dib = read.dib;
  dib.width = read.info.width;
  dib.height = read.info.height;
  dib.bits = read.header == 3 && request.layout32 ? 32 : read.info.bitCount;
  dib.stride = DibStride(dib.bits, dib.width);
  dib.dataBytes = DataBytes(dib.bits, dib.width);
  const int32_t offset = 40;
  int32_t size = offset + dib.stride * dib.height;
  Bytes plain;
  HGLOBAL block = nullptr;
  PixelStore store = PixelStore();
  store.size = size;
  store.kind = (int16_t)request.kind;
  if (request.kind == kKindHandle) {
    block = GlobalAlloc(GMEM_MOVEABLE, (SIZE_T)size);
    memset(GlobalLock(block), 0xA5, (size_t)size);
    GlobalUnlock(block);
    store.location = (uintptr_t)block;
  } else {
    plain.assign((size_t)size, 0xA5);
    store.location = (uintptr_t)plain.data();
  }
  Bytes alpha;
  PixelStore alphaStore = PixelStore();
  if (request.withAlpha) {
    dib.alphaStride = DibStride(8, dib.width);
    alpha.assign((size_t)dib.alphaStride * dib.height + 8, 0x5A);
    alphaStore.size = (int32_t)alpha.size();
    alphaStore.kind = kKindAddress;
    alphaStore.location = (uintptr_t)alpha.data();
    read.pixels = Capture(ixoReadImageWithAlpha(fd, &store, offset, &alphaStore, 8));
  } else {
    read.pixels = Capture(ixoReadDIBImg(fd, &store, offset));
  }
  if (request.kind == kKindHandle) {
    const uint8_t *p = static_cast<const uint8_t *>(GlobalLock(block));
    plain.assign(p, p + size);
    GlobalUnlock(block);
    GlobalFree(block);
  }
  dib.pixels.assign(plain.begin() + offset, plain.end());
  if (request.withAlpha) dib.alpha.assign(alpha.begin() + 8, alpha.end());
  close(fd);
  return read;
}

namespace {

struct RowSink {
  int32_t rowBytes;
  DecodedRows *out;
};

int32_t __cdecl CollectRow(const uint8_t *row, intptr_t value, int32_t index, int32_t zero) {
  RowSink *sink = reinterpret_cast<RowSink *>(value);
  if (index != (int32_t)sink->out->rows.size() || zero != 0) sink->out->indexesInOrder = false;
  sink->out->rows.emplace_back(row, row + sink->rowBytes);
  return 0;
}

}  // namespace

DecodedRows DecodeWithModule(const std::string &path, int32_t rowBytes) {
  DecodedRows decoded;
  int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return decoded;
  RowSink sink = {rowBytes, &decoded};
  decoded.outcome = Capture(ixoDecodeImg(fd, 0, 0, CollectRow, (intptr_t)&sink, 0));
  close(fd);
  return decoded;
}

// ---------------------------------------------------------------- comparing

void ExpectSameRow(const Dib &expected, int32_t r, const Bytes &actual, const std::string &what) {
  Bytes want = TopRow(expected, r);
  ASSERT_EQ(want.size(), actual.size()) << what << ": row " << r;
  Bytes got = actual;
  int32_t usedBits = expected.width * expected.bits % 8;
  if (usedBits) {
    // The bits past the width are no pixel.
    uint8_t mask = (uint8_t)(0xFF << (8 - usedBits));
    want.back() &= mask;
    got.back() &= mask;
  }
  if (want == got) return;
  size_t at = 0;
  while (want[at] == got[at]) ++at;
  ADD_FAILURE() << what << ": row " << r << " from the top differs first at byte " << at << " (want "
                << (int)want[at] << ", got " << (int)got[at] << ")";
}

void ExpectSameDib(const Dib &expected, const Dib &actual, const std::string &what) {
  ASSERT_EQ(expected.width, actual.width) << what;
  ASSERT_EQ(expected.height, actual.height) << what;
  ASSERT_EQ(expected.bits, actual.bits) << what;
  for (int32_t r = 0; r < expected.height; ++r) {
    bool before = ::testing::Test::HasFailure();
    ExpectSameRow(expected, r, TopRow(actual, r), what);
    if (!before && ::testing::Test::HasFailure()) return;  // one row tells enough
  }
}

std::string CaseName(const std::string &file) {
  std::string name = file.substr(0, file.rfind('.'));
  for (char &c : name) {
    if (!isalnum((unsigned char)c)) c = '_';
  }
  return name;
}
