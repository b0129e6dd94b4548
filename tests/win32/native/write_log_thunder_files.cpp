// Writes SGILog and ThunderScan files into the folder given, for the Windows
// test host (tests/win32/run.sh builds this with the machine's compiler and
// libtiff, and runs it before Wine).
//
//   write_log_thunder_files FOLDER
//
// The SGILog files are coded by libtiff's encoder from float luminance and
// XYZ, as the native tests make theirs; ThunderScan has no encoder anywhere,
// so its codes are made here and stored by libtiff as given. Every file has
// several chunks, so that the reader decodes them on its workers.
#include <math.h>
#include <stdio.h>
#include <tiffio.h>

#include <random>
#include <string>
#include <vector>

namespace {

struct LogFile {
  const char *name;
  uint16_t photometric;  // 32844 LogL, 32845 LogLuv
  uint16_t compression;  // 34676, or 34677 (24-bit LogLuv)
  uint32_t width, height;
  uint32_t chunk;        // rows a strip, or the side of a square tile
  bool tiled;
  bool bigEndian;
};

const LogFile kLogFiles[] = {
    {"logl-strips.tif", 32844, 34676, 61, 23, 7, false, false},
    {"logluv-tiles-be.tif", 32845, 34676, 50, 35, 16, true, true},
    {"logluv24-strips.tif", 32845, 34677, 61, 23, 6, false, false},
};

// Luminance from far below black to past white, colours in and out of the
// RGB gamut, all of X, Y, Z positive.
void PixelValues(const LogFile &f, uint32_t x, uint32_t y, float *out) {
  double luminance = pow(2.0, -12.0 + 14.0 * x / f.width) * (0.6 + 0.4 * sin(0.7 * y));
  if (x == 0 && y % 3 == 0) luminance = 0;
  if (f.photometric == 32844) {
    out[0] = (float)luminance;
    return;
  }
  double r = 0.5 + 0.5 * sin(0.31 * x + y), g = 0.5 + 0.5 * cos(0.17 * y - x), b = (x * y % 7) / 6.0;
  double scale = luminance / (0.2126 * r + 0.7152 * g + 0.0722 * b + 1e-3);
  out[0] = (float)(scale * (0.4124 * r + 0.3576 * g + 0.1805 * b) + 1e-6);
  out[1] = (float)luminance;
  out[2] = (float)(scale * (0.0193 * r + 0.1192 * g + 0.9505 * b) + 1e-6);
}

bool WriteLogFile(const std::string &path, const LogFile &f) {
  TIFF *tif = TIFFOpen(path.c_str(), f.bigEndian ? "wb" : "wl");
  if (!tif) return false;
  uint16_t samples = f.photometric == 32844 ? 1 : 3;
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, f.width);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, f.height);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, samples);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 32);
  TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_IEEEFP);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, f.photometric);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, f.compression);
  TIFFSetField(tif, TIFFTAG_SGILOGDATAFMT, SGILOGDATAFMT_FLOAT);
  bool ok = true;
  if (f.tiled) {
    TIFFSetField(tif, TIFFTAG_TILEWIDTH, f.chunk);
    TIFFSetField(tif, TIFFTAG_TILELENGTH, f.chunk);
    std::vector<float> tile((size_t)f.chunk * f.chunk * samples, 0.0f);
    for (uint32_t ty = 0; ty < f.height; ty += f.chunk)
      for (uint32_t tx = 0; tx < f.width; tx += f.chunk) {
        for (uint32_t y = 0; y < f.chunk; ++y)
          for (uint32_t x = 0; x < f.chunk; ++x)
            PixelValues(f, tx + x, ty + y, &tile[((size_t)y * f.chunk + x) * samples]);
        ok = ok && TIFFWriteTile(tif, tile.data(), tx, ty, 0, 0) >= 0;
      }
  } else {
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, f.chunk);
    std::vector<float> row((size_t)f.width * samples);
    for (uint32_t y = 0; y < f.height; ++y) {
      for (uint32_t x = 0; x < f.width; ++x) PixelValues(f, x, y, &row[(size_t)x * samples]);
      ok = ok && TIFFWriteScanline(tif, row.data(), y, 0) >= 0;
    }
  }
  TIFFClose(tif);
  return ok;
}

struct ThunderFile {
  const char *name;
  uint16_t photometric;
  uint32_t width, height;
  uint32_t chunkRows;  // rows a strip, or the length of a tile as wide as the image
  bool tiled;
};

const ThunderFile kThunderFiles[] = {
    {"thunder-strips.tif", 1, 75, 30, 8, false},
    {"thunder-white-tiles.tif", 0, 48, 40, 16, true},
};

// Rows of random codes of every kind (runs, 2-bit and 3-bit deltas with
// their skip values, raw pixels) that give each row exactly its pixels.
std::vector<uint8_t> ThunderRows(uint32_t width, uint32_t rows, std::mt19937 &random) {
  std::vector<uint8_t> out;
  for (uint32_t r = 0; r < rows; ++r) {
    for (uint32_t given = 0; given < width;) {
      uint32_t kind = random() % 4, room = width - given;
      uint8_t code = (uint8_t)(random() & 0x3F);
      uint32_t pixels = 1;
      if (kind == 0) {
        code = (uint8_t)(code % (room < 64 ? room : 64));
        pixels = code;
      } else if (kind == 1) {
        pixels = 0;
        for (int shift : {4, 2, 0}) pixels += ((code >> shift) & 3) != 2;
      } else if (kind == 2) {
        pixels = 0;
        for (int shift : {3, 0}) pixels += ((code >> shift) & 7) != 4;
      }
      if (pixels > room) continue;
      given += pixels;
      out.push_back((uint8_t)(kind << 6 | code));
    }
  }
  return out;
}

bool WriteThunderFile(const std::string &path, const ThunderFile &f, std::mt19937 &random) {
  TIFF *tif = TIFFOpen(path.c_str(), "w");
  if (!tif) return false;
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, f.width);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, f.height);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 4);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, f.photometric);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_THUNDERSCAN);
  if (f.tiled) {
    TIFFSetField(tif, TIFFTAG_TILEWIDTH, f.width);
    TIFFSetField(tif, TIFFTAG_TILELENGTH, f.chunkRows);
  } else {
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, f.chunkRows);
  }
  bool ok = true;
  uint32_t index = 0;
  for (uint32_t first = 0; first < f.height; first += f.chunkRows, ++index) {
    uint32_t rows = f.tiled || f.height - first > f.chunkRows ? f.chunkRows : f.height - first;
    std::vector<uint8_t> chunk = ThunderRows(f.width, rows, random);
    tmsize_t n = (tmsize_t)chunk.size();
    ok = ok && (f.tiled ? TIFFWriteRawTile(tif, index, chunk.data(), n)
                        : TIFFWriteRawStrip(tif, index, chunk.data(), n)) >= 0;
  }
  TIFFClose(tif);
  return ok;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
    return 2;
  }
  std::string folder = std::string(argv[1]) + "/";
  int failed = 0;
  for (const LogFile &f : kLogFiles) {
    if (!WriteLogFile(folder + f.name, f)) {
      fprintf(stderr, "%s not written\n", f.name);
      failed = 1;
    }
  }
  std::mt19937 random(2024);
  for (const ThunderFile &f : kThunderFiles) {
    if (!WriteThunderFile(folder + f.name, f, random)) {
      fprintf(stderr, "%s not written\n", f.name);
      failed = 1;
    }
  }
  return failed;
}
