// SGILog and ThunderScan pages through the read exports with ExtendedRead=1:
// LogL as 8-bit grey and LogLuv as 24-bit B, G, R, byte for byte what
// libtiff's RGBA reader shows; ThunderScan as 4-bit grey, what libtiff's
// strip reader decodes (tiles as wide as the image against strips of the
// same rows: libtiff decodes no ThunderScan tiles). libtiff's SGILog encoder writes the SGILog
// files here from float luminance and XYZ (strips and tiles, both byte
// orders, FillOrder 2); the ThunderScan codes are made here, as no tool
// writes them, and stored by libtiff as given. Without the setting the same
// files are refused as the baseline reader refuses a compression it does
// not know; damaged chunks fail the read with the others in place.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <math.h>
#include <string.h>
#include <tiffio.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "extended_support.h"
#include "interface/module.h"

namespace {

// ---------------------------------------------------------------- SGILog files

struct LogCase {
  const char *name;
  uint16_t photometric;  // 32844 LogL, 32845 LogLuv
  uint16_t compression;  // 34676, 34677
  int32_t width;
  int32_t height;
  int32_t chunk;         // rows a strip, or the side of a square tile (0: one strip)
  bool tiled;
  bool bigEndian;
  bool fillOrder2;
};

const LogCase kLogCases[] = {
    {"logl-strips", 32844, 34676, 61, 23, 7, false, false, false},
    {"logl-one-strip-be", 32844, 34676, 40, 9, 0, false, true, false},
    {"logl-tiles", 32844, 34676, 45, 37, 16, true, false, false},
    {"logluv-strips", 32845, 34676, 61, 23, 5, false, false, false},
    {"logluv-strips-be-fillorder2", 32845, 34676, 33, 14, 4, false, true, true},
    {"logluv-tiles", 32845, 34676, 50, 35, 16, true, true, false},
    {"logluv24-strips", 32845, 34677, 61, 23, 6, false, false, false},
    {"logluv24-tiles", 32845, 34677, 40, 20, 16, true, false, false},
};

// Luminance from far below black to past white, and colours in and out of
// the RGB gamut, all positive X, Y, Z.
void PixelValues(const LogCase &c, int32_t x, int32_t y, float *out) {
  double luminance = pow(2.0, -12.0 + 14.0 * x / c.width) * (0.6 + 0.4 * sin(0.7 * y));
  if (x == 0 && y % 3 == 0) luminance = 0;
  if (c.photometric == 32844) {
    out[0] = (float)luminance;
    return;
  }
  double r = 0.5 + 0.5 * sin(0.31 * x + y), g = 0.5 + 0.5 * cos(0.17 * y - x), b = (x * y % 7) / 6.0;
  double scale = luminance / (0.2126 * r + 0.7152 * g + 0.0722 * b + 1e-3);
  out[0] = (float)(scale * (0.4124 * r + 0.3576 * g + 0.1805 * b) + 1e-6);
  out[1] = (float)luminance;
  out[2] = (float)(scale * (0.0193 * r + 0.1192 * g + 0.9505 * b) + 1e-6);
}

bool WriteLogFile(const std::string &path, const LogCase &c) {
  TIFF *tif = TIFFOpen(path.c_str(), c.bigEndian ? "wb" : "wl");
  if (!tif) return false;
  int32_t samples = c.photometric == 32844 ? 1 : 3;
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, (uint32_t)c.width);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, (uint32_t)c.height);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, (uint16_t)samples);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 32);
  TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_IEEEFP);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, c.photometric);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, c.compression);
  TIFFSetField(tif, TIFFTAG_SGILOGDATAFMT, SGILOGDATAFMT_FLOAT);
  if (c.fillOrder2) TIFFSetField(tif, TIFFTAG_FILLORDER, FILLORDER_LSB2MSB);
  bool ok = true;
  if (c.tiled) {
    TIFFSetField(tif, TIFFTAG_TILEWIDTH, (uint32_t)c.chunk);
    TIFFSetField(tif, TIFFTAG_TILELENGTH, (uint32_t)c.chunk);
    std::vector<float> tile((size_t)c.chunk * c.chunk * samples, 0.0f);
    for (int32_t ty = 0; ty < c.height; ty += c.chunk) {
      for (int32_t tx = 0; tx < c.width; tx += c.chunk) {
        for (int32_t y = 0; y < c.chunk; ++y) {
          for (int32_t x = 0; x < c.chunk; ++x) {
            PixelValues(c, tx + x, ty + y, &tile[((size_t)y * c.chunk + x) * samples]);
          }
        }
        ok = ok && TIFFWriteTile(tif, tile.data(), (uint32_t)tx, (uint32_t)ty, 0, 0) >= 0;
      }
    }
  } else {
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, (uint32_t)(c.chunk ? c.chunk : c.height));
    std::vector<float> row((size_t)c.width * samples);
    for (int32_t y = 0; y < c.height; ++y) {
      for (int32_t x = 0; x < c.width; ++x) PixelValues(c, x, y, &row[(size_t)x * samples]);
      ok = ok && TIFFWriteScanline(tif, row.data(), (uint32_t)y, 0) >= 0;
    }
  }
  TIFFClose(tif);
  return ok;
}

// libtiff's RGBA reading in the host's layout: grey bytes, or B, G, R.
bool LibtiffShownDib(const std::string &path, Dib *dib) {
  TIFF *tif = TIFFOpen(path.c_str(), "r");
  if (!tif) return false;
  uint32_t width = 0, height = 0;
  uint16_t photometric = 0;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
  TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
  std::vector<uint32_t> raster((size_t)width * height);
  int ok = TIFFReadRGBAImageOriented(tif, width, height, raster.data(), ORIENTATION_TOPLEFT, 0);
  TIFFClose(tif);
  if (!ok) return false;
  dib->width = (int32_t)width;
  dib->height = (int32_t)height;
  dib->bits = photometric == 32844 ? 8 : 24;
  dib->stride = (dib->bits * dib->width + 31) / 32 * 4;
  dib->dataBytes = dib->bits / 8 * dib->width;
  dib->pixels.assign((size_t)dib->stride * dib->height, 0);
  for (uint32_t y = 0; y < height; ++y) {
    uint8_t *to = dib->pixels.data() + (size_t)(height - 1 - y) * dib->stride;
    for (uint32_t x = 0; x < width; ++x) {
      uint32_t pixel = raster[(size_t)y * width + x];
      if (dib->bits == 8) {
        to[x] = (uint8_t)TIFFGetR(pixel);
      } else {
        to[3 * x] = (uint8_t)TIFFGetB(pixel);
        to[3 * x + 1] = (uint8_t)TIFFGetG(pixel);
        to[3 * x + 2] = (uint8_t)TIFFGetR(pixel);
      }
    }
  }
  return true;
}

// ---------------------------------------------------------------- ThunderScan files

// Random rows of every code; a run never reaches a row's end (libtiff
// leaves such a run's pixels unwritten).
Bytes ThunderRows(int32_t width, int32_t rows, std::mt19937 &random) {
  Bytes out;
  for (int32_t r = 0; r < rows; ++r) {
    for (int32_t given = 0; given < width;) {
      int32_t kind = (int32_t)(random() % 4);
      uint8_t code = (uint8_t)(random() & 0x3F);
      if (kind == 0) {
        int32_t room = width - given - 1;
        if (room <= 0) continue;
        code = (uint8_t)(code % (room < 63 ? room + 1 : 64));
        given += code;
      } else if (kind == 1) {
        for (int32_t shift : {4, 2, 0}) given += ((code >> shift) & 3) != 2;
      } else if (kind == 2) {
        for (int32_t shift : {3, 0}) given += ((code >> shift) & 7) != 4;
      } else {
        given += 1;
      }
      out.push_back((uint8_t)(kind << 6 | code));
    }
  }
  return out;
}

struct ThunderCase {
  const char *name;
  uint16_t photometric;
  int32_t width;
  int32_t height;
  int32_t chunkRows;  // rows a strip, or the length of a tile as wide as the image
  bool tiled;
};

const ThunderCase kThunderCases[] = {
    {"thunder-strips", 1, 75, 30, 8, false},
    {"thunder-white-strips-odd", 0, 37, 11, 6, false},
    {"thunder-tiles", 1, 32, 40, 16, true},
};

// The chunks' codes, with changes applied to some before they are stored.
struct ThunderFile {
  std::vector<Bytes> chunks;
};

ThunderFile MakeThunderChunks(const ThunderCase &c) {
  std::mt19937 random(2024);
  ThunderFile file;
  for (int32_t first = 0; first < c.height; first += c.chunkRows) {
    int32_t rows = c.tiled || c.height - first > c.chunkRows ? c.chunkRows : c.height - first;
    file.chunks.push_back(ThunderRows(c.width, rows, random));
  }
  return file;
}

bool WriteThunderFile(const std::string &path, const ThunderCase &c, const ThunderFile &file) {
  TIFF *tif = TIFFOpen(path.c_str(), "w");
  if (!tif) return false;
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, (uint32_t)c.width);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, (uint32_t)c.height);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 4);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, c.photometric);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_THUNDERSCAN);
  if (c.tiled) {
    TIFFSetField(tif, TIFFTAG_TILEWIDTH, (uint32_t)c.width);
    TIFFSetField(tif, TIFFTAG_TILELENGTH, (uint32_t)c.chunkRows);
  } else {
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, (uint32_t)c.chunkRows);
  }
  bool ok = true;
  for (size_t i = 0; i < file.chunks.size(); ++i) {
    Bytes chunk = file.chunks[i];
    tmsize_t n = (tmsize_t)chunk.size();
    ok = ok && (c.tiled ? TIFFWriteRawTile(tif, (uint32_t)i, chunk.data(), n)
                        : TIFFWriteRawStrip(tif, (uint32_t)i, chunk.data(), n)) >= 0;
  }
  TIFFClose(tif);
  return ok;
}

// ---------------------------------------------------------------- checks

// The header a host gets, the pixels of both store kinds, and the row
// stream, against the oracle.
void ExpectReadsLike(const std::string &path, const Dib &oracle, int16_t type) {
  UseExtendedRead(true);
  for (StoreKind kind : {kKindAddress, kKindHandle}) {
    SCOPED_TRACE(kind == kKindAddress ? "memory" : "memory handle");
    ReadRequest request;
    request.kind = kind;
    ModuleRead read = ReadWithModule(path, request);
    ASSERT_EQ(read.header, 1) << "ErrorCode " << read.pixels.errorCode;
    EXPECT_EQ(read.info.bitCount, oracle.bits);
    EXPECT_EQ(read.info.type, type);
    EXPECT_EQ(read.info.lineBytes, oracle.stride);
    EXPECT_EQ(ixoIsCompress(), 1);
    ASSERT_EQ(read.pixels.result, 1) << "ErrorCode " << read.pixels.errorCode << " LastError "
                                     << read.pixels.lastError;
    ExpectSameDib(oracle, read.dib, path);
  }
  DecodedRows decoded = DecodeWithModule(path, oracle.dataBytes);
  ASSERT_EQ(decoded.outcome.result, 1) << "ErrorCode " << decoded.outcome.errorCode;
  ASSERT_EQ(decoded.rows.size(), (size_t)oracle.height);
  for (int32_t r = 0; r < oracle.height; ++r) ExpectSameRow(oracle, r, decoded.rows[r], path);
}

// Without the setting: the directory reader's refusal of a compression it
// does not know, ErrorCode 5 and LastError 4; or for tiles, which it meets
// first, ErrorCode 7.
void ExpectBaselineRefusal(const std::string &path, bool tiled) {
  UseExtendedRead(false);
  ExpectHeaderRefusal(path, tiled ? 7 : 5, 4);
  UseExtendedRead(true);
}

// A damaged chunk fails the DIB read and the row stream with ErrorCode 1
// and LastError 4; the rows of every other chunk are in place.
void ExpectDamagedRead(const std::string &path, const Dib &sound, int32_t firstBadRow,
                       int32_t badRows) {
  UseExtendedRead(true);
  ReadRequest request;
  ASSERT_TRUE(PoisonErrorValues());
  ModuleRead read = ReadWithModule(path, request);
  ASSERT_EQ(read.header, 1);
  EXPECT_EQ(read.pixels.result, 0);
  EXPECT_EQ(read.pixels.errorCode, 1);
  EXPECT_EQ(read.pixels.lastError, 4);
  for (int32_t r = 0; r < sound.height; ++r) {
    if (r >= firstBadRow && r < firstBadRow + badRows) continue;
    ExpectSameRow(sound, r, TopRow(read.dib, r), path + " (damaged)");
  }
  ASSERT_TRUE(PoisonErrorValues());
  DecodedRows decoded = DecodeWithModule(path, sound.dataBytes);
  EXPECT_EQ(decoded.outcome.result, 0);
  EXPECT_EQ(decoded.outcome.errorCode, 1);
  EXPECT_EQ(decoded.outcome.lastError, 4);
}

class SgilogPages : public ::testing::TestWithParam<LogCase> {
 protected:
  void SetUp() override {
    path_ = ScratchPath(std::string(GetParam().name) + ".tif");
    ASSERT_TRUE(WriteLogFile(path_, GetParam()));
    ASSERT_TRUE(LibtiffShownDib(path_, &oracle_));
  }
  std::string path_;
  Dib oracle_;
};

TEST_P(SgilogPages, ReadLikeLibtiffRgba) {
  ExpectReadsLike(path_, oracle_, GetParam().photometric == 32844 ? kImageGrey8 : kImageRgb24);
}

TEST_P(SgilogPages, RefusedWithoutTheSetting) { ExpectBaselineRefusal(path_, GetParam().tiled); }

INSTANTIATE_TEST_SUITE_P(Logluv, SgilogPages, ::testing::ValuesIn(kLogCases),
                         [](const ::testing::TestParamInfo<LogCase> &info) {
                           return CaseName(info.param.name);
                         });

class ThunderScanPages : public ::testing::TestWithParam<ThunderCase> {
 protected:
  void SetUp() override {
    path_ = ScratchPath(std::string(GetParam().name) + ".tif");
    file_ = MakeThunderChunks(GetParam());
    ASSERT_TRUE(WriteThunderFile(path_, GetParam(), file_));
    // libtiff decodes no ThunderScan tiles: tiles as wide as the image hold
    // the rows of strips as long as the tiles, which it reads.
    std::string oraclePath = path_;
    if (GetParam().tiled) {
      ThunderCase strips = GetParam();
      strips.tiled = false;
      oraclePath = ScratchPath(std::string(GetParam().name) + "-as-strips.tif");
      ASSERT_TRUE(WriteThunderFile(oraclePath, strips, file_));
    }
    std::string why;
    ASSERT_TRUE(LibtiffDib(oraclePath, 0, false, &oracle_, &why)) << why;
  }
  std::string path_;
  ThunderFile file_;
  Oracle oracle_;
};

TEST_P(ThunderScanPages, ReadLikeLibtiff) { ExpectReadsLike(path_, oracle_.dib, kImageGrey4); }

TEST_P(ThunderScanPages, RefusedWithoutTheSetting) {
  ExpectBaselineRefusal(path_, GetParam().tiled);
}

// The second chunk cut in its last row, then a run past a row's end in it.
TEST_P(ThunderScanPages, DamagedChunkFailsTheRead) {
  const ThunderCase &c = GetParam();
  ASSERT_GE(file_.chunks.size(), 2u);
  for (int32_t variant = 0; variant < 2; ++variant) {
    SCOPED_TRACE(variant == 0 ? "cut" : "run past a row's end");
    ThunderFile damaged = file_;
    Bytes &chunk = damaged.chunks[1];
    if (variant == 0) chunk.resize(chunk.size() - 1);
    else chunk.insert(chunk.begin() + 1, 0x3F);  // 63 more pixels in the first row
    std::string path = ScratchPath(std::string(c.name) + "-bad.tif");
    ASSERT_TRUE(WriteThunderFile(path, c, damaged));
    ExpectDamagedRead(path, oracle_.dib, c.chunkRows, c.chunkRows);
  }
}

INSTANTIATE_TEST_SUITE_P(Thunder, ThunderScanPages, ::testing::ValuesIn(kThunderCases),
                         [](const ::testing::TestParamInfo<ThunderCase> &info) {
                           return CaseName(info.param.name);
                         });

// SGILog strips copied with one of them damaged: cut short, or a run that
// reaches past its row (no writer makes one; the planes after it are
// nowhere).
TEST(SgilogDamage, DamagedStripFailsTheRead) {
  const LogCase &c = kLogCases[0];  // LogL, strips of 7 rows
  std::string soundPath = ScratchPath("logl-sound.tif");
  ASSERT_TRUE(WriteLogFile(soundPath, c));
  Dib sound;
  ASSERT_TRUE(LibtiffShownDib(soundPath, &sound));
  TIFF *in = TIFFOpen(soundPath.c_str(), "r");
  ASSERT_NE(in, nullptr);
  std::vector<Bytes> strips(TIFFNumberOfStrips(in));
  for (uint32_t s = 0; s < strips.size(); ++s) {
    strips[s].resize((size_t)TIFFRawStripSize(in, s));
    TIFFReadRawStrip(in, s, strips[s].data(), (tmsize_t)strips[s].size());
  }
  TIFFClose(in);
  for (int32_t variant = 0; variant < 2; ++variant) {
    SCOPED_TRACE(variant == 0 ? "cut" : "run past a row's end");
    std::vector<Bytes> bad = strips;
    if (variant == 0) bad[1].resize(bad[1].size() / 2);
    else bad[1][0] = 0xFF;  // a run of 129 in a row of 61
    std::string path = ScratchPath("logl-bad.tif");
    TIFF *out = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(out, nullptr);
    TIFFSetField(out, TIFFTAG_IMAGEWIDTH, (uint32_t)c.width);
    TIFFSetField(out, TIFFTAG_IMAGELENGTH, (uint32_t)c.height);
    TIFFSetField(out, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(out, TIFFTAG_BITSPERSAMPLE, 16);
    TIFFSetField(out, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_INT);
    TIFFSetField(out, TIFFTAG_PHOTOMETRIC, c.photometric);
    TIFFSetField(out, TIFFTAG_COMPRESSION, c.compression);
    TIFFSetField(out, TIFFTAG_ROWSPERSTRIP, (uint32_t)c.chunk);
    for (uint32_t s = 0; s < bad.size(); ++s) {
      ASSERT_GE(TIFFWriteRawStrip(out, s, bad[s].data(), (tmsize_t)bad[s].size()), 0);
    }
    TIFFClose(out);
    ExpectDamagedRead(path, sound, c.chunk, c.chunk);
  }
}

}  // namespace
