// Side-by-side timing of the plug-in and libtiff on the images the plug-in is
// held to: A4 300 dpi fax pages and 4096 x 4096 photos. Every file is written
// by libtiff here. Both decode the whole image into memory kept between runs;
// libtiff leaves its raster in the file's own layout, the plug-in turns it
// into a host DIB (bottom-up, BGR), so the comparison does not flatter the
// plug-in.
#include <fcntl.h>
#include <sys/stat.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>
#include <tiffio.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "plugin.h"
#include "fax_page.h"
#include "heap_counter.h"

namespace {

Plugin ixo;
std::string folder;
std::string only;  // --only TEXT: the cases whose name holds TEXT
int runs = 9;      // --runs N: how many pairs of turns (a profile wants many)
// The read cases add the heap each side held at its peak during one more
// run of each, beyond what was held before it: the plug-in's beyond the
// host's DIB, which is made before the read.
bool heapColumn = false;

bool Wanted(const std::string &name) {
  return only.empty() || name.find(only) != std::string::npos;
}

double Now() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec + t.tv_nsec * 1e-9;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The value a quarter (or three quarters) of the way through the sorted values.
double Quartile(std::vector<double> values, int which) {
  std::sort(values.begin(), values.end());
  double at = (values.size() - 1) * which / 4.0;
  size_t low = (size_t)at;
  size_t high = std::min(low + 1, values.size() - 1);
  return values[low] + (values[high] - values[low]) * (at - low);
}

// Pairs of runs, the two sides taking turns and each going first in every
// other pair, so that neither always finds the caches the other left. The
// ratio is the median of the pairs' ratios, its spread the middle half of
// them: a figure that moves by less than that spread is noise. A case the
// plug-in refuses says so and gives no figure.
void Compare(const std::string &name, const std::function<bool()> &ours,
             const std::function<bool()> &theirs, const char *other = "libtiff") {
  if (!Wanted(name)) return;
  if (!ours()) {
    printf("%-30s plug-in  refused\n", name.c_str());
    fflush(stdout);
    return;
  }
  theirs();  // both sides start warm
  std::vector<double> mine, their, ratio;
  bool ok = true;
  for (int run = 0; run < runs; ++run) {
    double t[2];
    for (int turn = 0; turn < 2; ++turn) {
      bool usFirst = run % 2 == 0;
      bool us = (turn == 0) == usFirst;
      double t0 = Now();
      if (us) ok = ours() && ok;
      else theirs();
      t[us ? 0 : 1] = Now() - t0;
    }
    mine.push_back(t[0]);
    their.push_back(t[1]);
    ratio.push_back(t[0] / t[1]);
  }
  char heap[64] = "";
  if (heapColumn) {
    int64_t peaks[2];
    for (int side = 0; side < 2; ++side) {
      HeapWatch watch;
      if (side == 0) ours();
      else theirs();
      peaks[side] = watch.PeakBytes();
    }
    snprintf(heap, sizeof heap, "   heap %9.1f KB / %9.1f KB", peaks[0] / 1024.0,
             peaks[1] / 1024.0);
  }
  printf("%-30s plug-in %8.2f ms   %-7s %8.2f ms   ratio %.2f (%.2f-%.2f)%s%s\n", name.c_str(),
         Median(mine) * 1e3, other, Median(their) * 1e3, Median(ratio), Quartile(ratio, 1),
         Quartile(ratio, 3), heap, ok ? "" : "   (plug-in FAILED)");
  fflush(stdout);
}

struct Shape {
  uint32_t width, height;
  uint16_t bits, samples, photometric, compression;
  int extraAlpha;
  uint16_t predictor = 1;
  uint32_t tileSide = 0;  // square tiles of this side instead of strips
  uint16_t planar = PLANARCONFIG_CONTIG;
  bool big = false;       // BigTIFF
  uint32_t stripRows = 0; // rows per strip; 0: libtiff's default (about 8 KB a strip)
};

// A photo: smooth gradients with a little noise, as a camera gives.
std::vector<uint8_t> Photo(uint32_t width, uint32_t height, int samples, int bytesPerSample) {
  std::vector<uint8_t> image((size_t)width * height * samples * bytesPerSample);
  std::mt19937 random(1);
  size_t i = 0;
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x)
      for (int s = 0; s < samples; ++s) {
        int value = (int)((x * (s + 1) + y * (3 - s % 3)) / 32 % 256) + (int)(random() % 5);
        value = std::min(value, 255);
        if (s == 3) value = (int)((x + y) / 64 % 256);
        for (int b = 0; b < bytesPerSample; ++b) image[i++] = (uint8_t)(b == 0 ? value : x);
      }
  return image;
}

// The tile at x, y of the packed image, the parts past its right and
// bottom edges zero.
void CutTile(const Shape &shape, const std::vector<uint8_t> &pixels, uint32_t x, uint32_t y,
             std::vector<uint8_t> &tile) {
  size_t pixelBits = (size_t)shape.bits * shape.samples;
  size_t imageRow = (pixelBits * shape.width + 7) / 8;
  size_t tileRow = pixelBits * shape.tileSide / 8;
  size_t from = pixelBits * x / 8;
  size_t take = std::min(tileRow, imageRow - from);
  std::fill(tile.begin(), tile.end(), 0);
  for (uint32_t r = 0; r < shape.tileSide && y + r < shape.height; ++r)
    memcpy(&tile[tileRow * r], &pixels[imageRow * (y + r) + from], take);
}

bool WritePixels(TIFF *tif, const Shape &shape, const std::vector<uint8_t> &pixels) {
  if (shape.tileSide) {
    std::vector<uint8_t> tile((size_t)TIFFTileSize(tif));
    for (uint32_t y = 0; y < shape.height; y += shape.tileSide)
      for (uint32_t x = 0; x < shape.width; x += shape.tileSide) {
        CutTile(shape, pixels, x, y, tile);
        if (TIFFWriteTile(tif, tile.data(), x, y, 0, 0) < 0) return false;
      }
    return true;
  }
  tmsize_t rowBytes = TIFFScanlineSize(tif);
  if (shape.planar == PLANARCONFIG_SEPARATE) {
    // 8-bit samples: plane s of a row is every samples-th byte from s.
    std::vector<uint8_t> row((size_t)rowBytes);
    for (uint16_t s = 0; s < shape.samples; ++s)
      for (uint32_t y = 0; y < shape.height; ++y) {
        const uint8_t *from = pixels.data() + (size_t)shape.width * shape.samples * y + s;
        for (uint32_t x = 0; x < shape.width; ++x) row[x] = from[(size_t)x * shape.samples];
        if (TIFFWriteScanline(tif, row.data(), y, s) < 0) return false;
      }
    return true;
  }
  // The predictor differences the row it is given in place: those rows go
  // through a copy, so that every case writes the same photo (the others are
  // written from the photo itself, as the timed saves are).
  bool alters = shape.predictor != 1;
  std::vector<uint8_t> row(alters ? (size_t)rowBytes : 0);
  for (uint32_t y = 0; y < shape.height; ++y) {
    uint8_t *from = const_cast<uint8_t *>(pixels.data()) + (size_t)rowBytes * y;
    if (alters) from = static_cast<uint8_t *>(memcpy(row.data(), from, row.size()));
    if (TIFFWriteScanline(tif, from, y, 0) < 0) return false;
  }
  return true;
}

bool WriteWithLibtiff(const std::string &path, const Shape &shape, const std::vector<uint8_t> &pixels) {
  TIFF *tif = TIFFOpen(path.c_str(), shape.big ? "w8" : "w");
  if (!tif) return false;
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, shape.width);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, shape.height);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, shape.bits);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, shape.samples);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, shape.planar);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, shape.compression);
  TIFFSetField(tif, TIFFTAG_XRESOLUTION, 300.0);
  TIFFSetField(tif, TIFFTAG_YRESOLUTION, 300.0);
  TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
  if (shape.predictor != 1) TIFFSetField(tif, TIFFTAG_PREDICTOR, shape.predictor);
  if (shape.extraAlpha) {
    uint16_t extra = EXTRASAMPLE_UNASSALPHA;
    TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, &extra);
  }
  if (shape.compression == COMPRESSION_JPEG) {
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_YCBCR);
    TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    TIFFSetField(tif, TIFFTAG_JPEGQUALITY, 75);
  } else {
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, shape.photometric);
  }
  if (shape.compression == COMPRESSION_CCITTFAX3) TIFFSetField(tif, TIFFTAG_GROUP3OPTIONS, 0);
  if (shape.tileSide) {
    TIFFSetField(tif, TIFFTAG_TILEWIDTH, shape.tileSide);
    TIFFSetField(tif, TIFFTAG_TILELENGTH, shape.tileSide);
  } else {
    uint32_t rows = shape.stripRows                         ? shape.stripRows
                    : shape.compression == COMPRESSION_JPEG ? 16
                                                            : TIFFDefaultStripSize(tif, 0);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rows);
  }
  bool ok = WritePixels(tif, shape, pixels);
  TIFFClose(tif);
  return ok;
}

// The host's DIB, allocated once and kept, as libtiff's buffer is: the
// first touch of fresh pages is the host's cost, not the decoder's.
HGLOBAL dibBlock;
int32_t dibSize;

bool ReadWithPlugin(const std::string &path) {
  int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return false;
  ImageInfo info;
  memset(&info, 0, sizeof info);
  bool ok = ixo.ReadHeader(fd, &info, 1) != 0;
  if (ok) {
    int32_t size = info.lineBytes * info.height + 1064;
    if (size > dibSize) {
      if (dibBlock) ixo.GlobalFree(dibBlock);
      dibBlock = ixo.GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, (SIZE_T)size);
      dibSize = dibBlock ? size : 0;
    }
    PixelStore store = {size, kStoreMemoryHandle, (uintptr_t)dibBlock};
    ok = dibBlock && ixo.ReadDIBImg(fd, &store, 1064) == 1;
  }
  if (info.palette) ixo.DeleteObject(info.palette);
  close(fd);
  return ok;
}

// A host that shows an image as it arrives: one line per call, top line first,
// positioned once (lines of a single strip follow one another).
bool ReadLinesWithPlugin(const std::string &path) {
  int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return false;
  ImageInfo info;
  memset(&info, 0, sizeof info);
  bool ok = ixo.ReadHeader(fd, &info, 1) != 0 && ixo.SkipDIBImgLine(fd, 0) == 1;
  std::vector<uint8_t> line(ok ? (size_t)info.lineBytes : 0);
  for (int32_t y = 0; ok && y < info.height; ++y) ok = ixo.ReadCurDIBImgLine(fd, line.data()) == 1;
  if (info.palette) ixo.DeleteObject(info.palette);
  close(fd);
  return ok;
}

// A host that takes the rows as they are decoded, through a row function.
int32_t __cdecl TakeRow(const uint8_t *row, intptr_t value, int32_t index, int32_t zero) {
  (void)index;
  (void)zero;
  *reinterpret_cast<uint32_t *>(value) += row ? row[0] : 0;
  return 0;
}

bool StreamWithPlugin(const std::string &path) {
  int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return false;
  uint32_t sum = 0;
  bool ok = ixo.DecodeImg(fd, 0, 0, TakeRow, (intptr_t)&sum, 0) == 1;
  close(fd);
  return ok;
}

bool ReadLinesWithLibtiff(const std::string &path) {
  TIFF *tif = TIFFOpen(path.c_str(), "r");
  if (!tif) return false;
  uint32_t height = 0;
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
  std::vector<uint8_t> line((size_t)TIFFScanlineSize(tif));
  bool ok = true;
  for (uint32_t y = 0; ok && y < height; ++y) ok = TIFFReadScanline(tif, line.data(), y, 0) >= 0;
  TIFFClose(tif);
  return ok;
}

// The floor of line reading: one pread of the stored row per line, at the
// positions libtiff finds in the strip arrays (taken once, before timing),
// and one memcpy of that row into the host's line: a host that reads into a
// buffer of its own pays at least that much for a line it did not have to
// convert.
struct StoredRows {
  std::vector<uint64_t> offsets;  // of every line
  size_t rowBytes = 0;
};

StoredRows FindStoredRows(const std::string &path) {
  StoredRows stored;
  TIFF *tif = TIFFOpen(path.c_str(), "r");
  if (!tif) return stored;
  uint32_t height = 0, rowsPerStrip = 0;
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
  TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
  stored.rowBytes = (size_t)TIFFScanlineSize(tif);
  for (uint32_t y = 0; y < height; ++y) {
    uint64_t strip = TIFFGetStrileOffset(tif, y / rowsPerStrip);
    stored.offsets.push_back(strip + (uint64_t)(y % rowsPerStrip) * stored.rowBytes);
  }
  TIFFClose(tif);
  return stored;
}

bool ReadLinesWithPread(const std::string &path, const StoredRows &stored) {
  int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return false;
  std::vector<uint8_t> line(stored.rowBytes), host(stored.rowBytes);
  bool ok = !stored.offsets.empty();
  for (uint64_t offset : stored.offsets) {
    ok = pread(fd, line.data(), line.size(), (off_t)offset) == (ssize_t)line.size() && ok;
    memcpy(host.data(), line.data(), line.size());
    // The copy must not be dropped as a store no one reads.
    asm volatile("" : : "r"(host.data()) : "memory");
  }
  close(fd);
  return ok;
}

// libtiff decodes the whole image into one raster, strip after strip (or
// tile after tile, the raster then holding the tiles one after another), as
// a host that wants the picture in memory has it do; the raster is kept
// between runs like the plug-in's DIB.
std::vector<uint8_t> raster;

bool ReadWithLibtiff(const std::string &path) {
  TIFF *tif = TIFFOpen(path.c_str(), "r");
  if (!tif) return false;
  // JPEG's YCbCr comes out as RGB, as the plug-in's does.
  uint16_t compression = 1, photometric = 0;
  TIFFGetField(tif, TIFFTAG_COMPRESSION, &compression);
  TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
  if (compression == COMPRESSION_JPEG && photometric == PHOTOMETRIC_YCBCR)
    TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
  bool tiled = TIFFIsTiled(tif) != 0;
  tmsize_t chunkSize = tiled ? TIFFTileSize(tif) : TIFFStripSize(tif);
  uint32_t chunks = tiled ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
  size_t need = (size_t)chunkSize * chunks;
  if (raster.size() < need) raster.assign(need, 0);
  bool ok = true;
  for (uint32_t c = 0; c < chunks; ++c) {
    uint8_t *at = raster.data() + (size_t)chunkSize * c;
    tmsize_t got = tiled ? TIFFReadEncodedTile(tif, c, at, chunkSize)
                         : TIFFReadEncodedStrip(tif, c, at, chunkSize);
    ok = got >= 0 && ok;
  }
  TIFFClose(tif);
  return ok;
}

// Whether the plug-in's saves of the cases that follow use extended writing.
bool extendedWrite = false;

// The settings file of the runs that follow: the save's compression and
// whether reading takes what lies beyond the baseline.
bool UseSettings(int compressType, bool extendedRead) {
  std::string ini = folder + "/bench.ini";
  FILE *f = fopen(ini.c_str(), "wb");
  if (!f) return false;
  fprintf(f, "[TIFF]\r\nCompressType=%d\r\n%s%s[JPEG]\r\nQFACTOR=75\r\n", compressType,
          extendedRead ? "ExtendedRead=1\r\n" : "", extendedWrite ? "ExtendedWrite=1\r\n" : "");
  fclose(f);
  ixo.SetDedizoIniPath(ini.c_str());
  return true;
}

bool UseCompression(int choice) { return UseSettings(choice, false); }

void ReadCase(const std::string &name, const Shape &shape, const std::vector<uint8_t> &pixels) {
  if (!Wanted("read " + name) && !Wanted("lines " + name) && !Wanted("pread-lines " + name) &&
      !Wanted("stream " + name))
    return;
  std::string path = folder + "/" + name + ".tif";
  if (!WriteWithLibtiff(path, shape, pixels)) {
    printf("%-30s (libtiff could not write it)\n", name.c_str());
    return;
  }
  UseSettings(0, false);
  heapColumn = true;
  Compare("read " + name, [&] { return ReadWithPlugin(path); },
          [&] { return ReadWithLibtiff(path); });
  // Uncompressed images are also read line by line, against libtiff's
  // scanlines and against the floor of a line per system call; all but JPEG
  // as a stream of rows, against libtiff's scanlines.
  if (shape.compression == COMPRESSION_NONE) {
    Compare("lines " + name, [&] { return ReadLinesWithPlugin(path); },
            [&] { return ReadLinesWithLibtiff(path); });
    StoredRows stored = FindStoredRows(path);
    Compare("pread-lines " + name, [&] { return ReadLinesWithPlugin(path); },
            [&] { return ReadLinesWithPread(path, stored); }, "floor");
  }
  if (shape.compression != COMPRESSION_JPEG) {
    Compare("stream " + name, [&] { return StreamWithPlugin(path); },
            [&] { return ReadLinesWithLibtiff(path); });
  }
  heapColumn = false;
}

// What the plug-in reads only with extended reading on, into a host DIB,
// against libtiff decoding every strip or tile into its raster.
void ExtendedCase(const std::string &name, const Shape &shape, const std::vector<uint8_t> &pixels) {
  if (!Wanted("read " + name) && !Wanted("stream " + name)) return;
  std::string path = folder + "/" + name + ".tif";
  if (!WriteWithLibtiff(path, shape, pixels)) {
    printf("%-30s (libtiff could not write it)\n", name.c_str());
    return;
  }
  UseSettings(0, true);
  heapColumn = true;
  Compare("read " + name, [&] { return ReadWithPlugin(path); },
          [&] { return ReadWithLibtiff(path); });
  // Strips also as a stream of rows, against libtiff's scanlines (which
  // tiles have none of): what the stream holds beside the host's rows shows
  // in the heap column.
  if (!shape.tileSide && shape.compression != COMPRESSION_JPEG) {
    Compare("stream " + name, [&] { return StreamWithPlugin(path); },
            [&] { return ReadLinesWithLibtiff(path); });
  }
  heapColumn = false;
  UseSettings(0, false);
}

// The host's DIB of a bottom-up BGR image behind a 40-byte header, in a
// block made once per case, as the reading side keeps its DIB: filling fresh
// pages is the host's cost, not the writer's.
struct SourceDib {
  HGLOBAL block = nullptr;
  int32_t size = 0;
};

SourceDib MakeSourceDib(const std::vector<uint8_t> &dib) {
  SourceDib source;
  source.size = (int32_t)dib.size() + 40;
  source.block = ixo.GlobalAlloc(GMEM_MOVEABLE, (SIZE_T)source.size);
  if (!source.block) return source;
  uint8_t *base = static_cast<uint8_t *>(ixo.GlobalLock(source.block));
  memcpy(base + 40, dib.data(), dib.size());
  ixo.GlobalUnlock(source.block);
  return source;
}

// The settings file is the case's, written before its runs (UseCompression):
// a host keeps its settings between saves, and writing them is no part of a
// save. The plug-in's reading of them stays in every run.
bool SaveWithPlugin(const std::string &path, int32_t width, int32_t height, int16_t bitCount,
                    const SourceDib &source) {
  if (!source.block) return false;
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return false;
  ImageInfo info;
  memset(&info, 0, sizeof info);
  info.type = bitCount == 24 ? kImageRgb24 : bitCount == 8 ? kImageGrey8 : kImageBilevel;
  info.width = width;
  info.height = height;
  info.bitCount = bitCount;
  info.lineBytes = (bitCount * width + 31) / 32 * 4;
  info.xResolution = info.yResolution = 300;
  PixelStore store = {source.size, kStoreMemoryHandle, (uintptr_t)source.block};
  bool ok = ixo.SaveHeader(fd, &info, 0, 0) && ixo.SaveDIBImg(fd, &store, 40);
  close(fd);
  return ok;
}

void WriteCase(const std::string &name, int choice, const Shape &shape,
               const std::vector<uint8_t> &pixels) {
  if (!Wanted("write " + name)) return;
  std::string ours = folder + "/" + name + "-ixo.tif";
  std::string theirs = folder + "/" + name + "-libtiff.tif";
  int16_t bitCount = (int16_t)(shape.bits * shape.samples);
  int32_t stride = (bitCount * (int32_t)shape.width + 31) / 32 * 4;
  std::vector<uint8_t> dib((size_t)stride * shape.height);
  size_t packed = ((size_t)bitCount * shape.width + 7) / 8;
  for (uint32_t y = 0; y < shape.height; ++y)
    memcpy(&dib[(size_t)stride * (shape.height - 1 - y)], &pixels[packed * y], packed);
  SourceDib source = MakeSourceDib(dib);
  UseCompression(choice);
  Compare("write " + name,
          [&] { return SaveWithPlugin(ours, shape.width, shape.height, bitCount, source); },
          [&] { return WriteWithLibtiff(theirs, shape, pixels); });
  if (source.block) ixo.GlobalFree(source.block);
}

// libtiff writing strips of rows rows each with TIFFWriteEncodedStrip, as
// the plug-in's extended saves cut them. The predictor differences the
// buffer it is given, so with it every strip goes through a copy (the
// plug-in copies those rows too).
bool WriteStripsWithLibtiff(const std::string &path, const Shape &shape,
                            const std::vector<uint8_t> &pixels, uint32_t rows) {
  TIFF *tif = TIFFOpen(path.c_str(), "w");
  if (!tif) return false;
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, shape.width);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, shape.height);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, shape.bits);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, shape.samples);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, shape.compression);
  TIFFSetField(tif, TIFFTAG_XRESOLUTION, 300.0);
  TIFFSetField(tif, TIFFTAG_YRESOLUTION, 300.0);
  TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
  if (shape.predictor != 1) TIFFSetField(tif, TIFFTAG_PREDICTOR, shape.predictor);
  if (shape.compression == COMPRESSION_ADOBE_DEFLATE) TIFFSetField(tif, TIFFTAG_ZIPQUALITY, 6);
  if (shape.compression == COMPRESSION_JPEG) {
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC,
                 shape.samples == 3 ? PHOTOMETRIC_YCBCR : PHOTOMETRIC_MINISBLACK);
    if (shape.samples == 3) TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    TIFFSetField(tif, TIFFTAG_JPEGQUALITY, 75);
  } else {
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, shape.photometric);
  }
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rows);
  size_t rowBytes = (size_t)shape.width * shape.samples * shape.bits / 8;
  std::vector<uint8_t> strip(rowBytes * rows);
  bool ok = true;
  for (uint32_t y = 0, s = 0; ok && y < shape.height; y += rows, ++s) {
    uint32_t n = std::min(rows, shape.height - y);
    uint8_t *from = const_cast<uint8_t *>(pixels.data()) + rowBytes * y;
    if (shape.predictor != 1) from = static_cast<uint8_t *>(memcpy(strip.data(), from, rowBytes * n));
    ok = TIFFWriteEncodedStrip(tif, s, from, (tmsize_t)(rowBytes * n)) >= 0;
  }
  TIFFClose(tif);
  return ok;
}

long long FileBytes(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? (long long)st.st_size : -1;
}

// Extended writing (ExtendedWrite=1 for the plug-in) against libtiff with
// the same compression, predictor and strips; the sizes of both files after.
void ExtendedWriteCase(const std::string &name, int choice, const Shape &shape,
                       const std::vector<uint8_t> &pixels) {
  if (!Wanted("write " + name)) return;
  std::string ours = folder + "/" + name + "-ixo.tif";
  std::string theirs = folder + "/" + name + "-libtiff.tif";
  int16_t bitCount = (int16_t)(shape.bits * shape.samples);
  int32_t stride = (bitCount * (int32_t)shape.width + 31) / 32 * 4;
  size_t packed = ((size_t)bitCount * shape.width + 7) / 8;
  uint32_t rows = std::max<uint32_t>(1, 65536 / (uint32_t)packed);
  if (shape.compression == COMPRESSION_JPEG) {
    uint32_t mcu = shape.samples == 3 ? 16 : 8;
    rows = std::max(mcu, rows / mcu * mcu);
  }
  std::vector<uint8_t> dib((size_t)stride * shape.height);
  for (uint32_t y = 0; y < shape.height; ++y)
    memcpy(&dib[(size_t)stride * (shape.height - 1 - y)], &pixels[packed * y], packed);
  // The DIB of a colour JPEG save is blue-green-red, as a host's is.
  if (shape.compression == COMPRESSION_JPEG && shape.samples == 3)
    for (uint32_t y = 0; y < shape.height; ++y)
      for (uint32_t x = 0; x < shape.width; ++x) std::swap(dib[(size_t)stride * y + 3 * x],
                                                            dib[(size_t)stride * y + 3 * x + 2]);
  SourceDib source = MakeSourceDib(dib);
  extendedWrite = true;
  UseCompression(choice);
  Compare("write " + name,
          [&] { return SaveWithPlugin(ours, shape.width, shape.height, bitCount, source); },
          [&] { return WriteStripsWithLibtiff(theirs, shape, pixels, rows); });
  extendedWrite = false;
  if (source.block) ixo.GlobalFree(source.block);
  long long mine = FileBytes(ours), other = FileBytes(theirs);
  if (mine > 0 && other > 0)
    printf("%-30s plug-in %8.2f MB   libtiff %8.2f MB   size ratio %.3f\n",
           ("size " + name).c_str(), mine / 1e6, other / 1e6, (double)mine / other);
}

// The floor of an uncompressed save: one write() of the bytes the plug-in's
// save of the same image gives.
void WriteFloorCase(const std::string &name, const Shape &shape,
                    const std::vector<uint8_t> &pixels) {
  if (!Wanted("write-floor " + name)) return;
  std::string ours = folder + "/" + name + "-ixo.tif";
  std::string floor = folder + "/" + name + "-floor.tif";
  int16_t bitCount = (int16_t)(shape.bits * shape.samples);
  int32_t stride = (bitCount * (int32_t)shape.width + 31) / 32 * 4;
  size_t packed = ((size_t)bitCount * shape.width + 7) / 8;
  std::vector<uint8_t> dib((size_t)stride * shape.height);
  for (uint32_t y = 0; y < shape.height; ++y)
    memcpy(&dib[(size_t)stride * (shape.height - 1 - y)], &pixels[packed * y], packed);
  SourceDib source = MakeSourceDib(dib);
  std::vector<uint8_t> bytes;
  UseCompression(0);
  if (SaveWithPlugin(ours, shape.width, shape.height, bitCount, source)) {
    FILE *f = fopen(ours.c_str(), "rb");
    if (f) {
      bytes.resize((size_t)FileBytes(ours));
      if (fread(bytes.data(), 1, bytes.size(), f) != bytes.size()) bytes.clear();
      fclose(f);
    }
  }
  Compare("write-floor " + name,
          [&] { return SaveWithPlugin(ours, shape.width, shape.height, bitCount, source); },
          [&] {
            int fd = open(floor.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
            if (fd < 0) return false;
            bool ok = write(fd, bytes.data(), bytes.size()) == (ssize_t)bytes.size();
            close(fd);
            return ok;
          },
          "write()");
  if (source.block) ixo.GlobalFree(source.block);
}

}  // namespace

int main(int argc, char **argv) {
  std::string pluginPath;
  for (int i = 1; i + 1 < argc; ++i)
    if (!strcmp(argv[i], "--plugin")) pluginPath = argv[i + 1];
    else if (!strcmp(argv[i], "--only")) only = argv[i + 1];
    else if (!strcmp(argv[i], "--runs")) runs = std::max(1, atoi(argv[i + 1]));
  std::string error;
  if (!LoadPlugin(pluginPath, &ixo, &error)) {
    fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  char name[] = "/tmp/ixo-bench-XXXXXX";
  if (!mkdtemp(name)) return 1;
  folder = name;
  TIFFSetWarningHandler(nullptr);

  const uint32_t faxWidth = 2480, faxHeight = 3508;
  std::vector<uint8_t> fax = FaxPage(faxWidth, faxHeight);
  ReadCase("fax-none", {faxWidth, faxHeight, 1, 1, 0, COMPRESSION_NONE, 0}, fax);
  ReadCase("fax-packbits", {faxWidth, faxHeight, 1, 1, 0, COMPRESSION_PACKBITS, 0}, fax);
  ReadCase("fax-g3", {faxWidth, faxHeight, 1, 1, 0, COMPRESSION_CCITTFAX3, 0}, fax);
  ReadCase("fax-g4", {faxWidth, faxHeight, 1, 1, 0, COMPRESSION_CCITTFAX4, 0}, fax);

  const uint32_t side = 4096;
  // The photos take seconds to make: only those a chosen case uses.
  auto needs = [](std::initializer_list<const char *> cases) {
    for (const char *c : cases)
      for (const char *kind :
           {"read ", "lines ", "pread-lines ", "stream ", "write ", "write-floor "})
        if (Wanted(std::string(kind) + c) || only.find(c) != std::string::npos) return true;
    return false;
  };
  std::vector<uint8_t> rgb, grey, rgb48, rgba;
  if (needs({"photo-rgb", "photo-rgb-packbits", "photo-jpeg", "photo-rgb-none", "photo-rgb-lzw",
             "photo-rgb-zip", "photo-lzw", "photo-lzw-1strip", "photo-zip-pred-1strip",
             "photo-lzw-pred", "photo-zip-pred", "photo-tiles", "photo-planar-lzw", "photo-packbits",
             "photo-bigtiff"}))
    rgb = Photo(side, side, 3, 1);
  if (needs({"photo-grey", "photo-grey-none", "photo-grey-zip-1strip"})) grey = Photo(side, side, 1, 1);
  if (needs({"photo-rgb48"})) rgb48 = Photo(side, side, 3, 2);
  if (needs({"photo-rgba"})) rgba = Photo(side, side, 4, 1);
  ReadCase("photo-rgb", {side, side, 8, 3, PHOTOMETRIC_RGB, COMPRESSION_NONE, 0}, rgb);
  ReadCase("photo-rgb-packbits", {side, side, 8, 3, PHOTOMETRIC_RGB, COMPRESSION_PACKBITS, 0}, rgb);
  ReadCase("photo-jpeg", {side, side, 8, 3, PHOTOMETRIC_YCBCR, COMPRESSION_JPEG, 0}, rgb);
  ReadCase("photo-grey", {side, side, 8, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_NONE, 0}, grey);
  ReadCase("photo-rgb48", {side, side, 16, 3, PHOTOMETRIC_RGB, COMPRESSION_NONE, 0}, rgb48);
  ReadCase("photo-rgba", {side, side, 8, 4, PHOTOMETRIC_RGB, COMPRESSION_NONE, 1}, rgba);

  // Extended reading: LZW and Deflate with the horizontal predictor, tiles,
  // planes, BigTIFF.
  const uint16_t rgbPhoto = PHOTOMETRIC_RGB;
  ExtendedCase("photo-lzw", {side, side, 8, 3, rgbPhoto, COMPRESSION_LZW, 0}, rgb);
  // One strip for the whole photo: what a reader holds beside the DIB shows.
  const uint16_t chunky = PLANARCONFIG_CONTIG;
  ExtendedCase("photo-lzw-1strip",
               {side, side, 8, 3, rgbPhoto, COMPRESSION_LZW, 0, 1, 0, chunky, false, side}, rgb);
  ExtendedCase("photo-zip-pred-1strip", {side, side, 8, 3, rgbPhoto, COMPRESSION_ADOBE_DEFLATE, 0,
                                         2, 0, chunky, false, side}, rgb);
  ExtendedCase("photo-grey-zip-1strip", {side, side, 8, 1, PHOTOMETRIC_MINISBLACK,
                                         COMPRESSION_ADOBE_DEFLATE, 0, 1, 0, chunky, false, side},
               grey);
  ExtendedCase("photo-lzw-pred", {side, side, 8, 3, rgbPhoto, COMPRESSION_LZW, 0, 2}, rgb);
  ExtendedCase("photo-zip-pred", {side, side, 8, 3, rgbPhoto, COMPRESSION_ADOBE_DEFLATE, 0, 2}, rgb);
  ExtendedCase("photo-tiles-none", {side, side, 8, 3, rgbPhoto, COMPRESSION_NONE, 0, 1, 256}, rgb);
  // PackBits as extended reading takes it: runs that go on across rows.
  ExtendedCase("photo-packbits-ext", {side, side, 8, 3, rgbPhoto, COMPRESSION_PACKBITS, 0}, rgb);
  ExtendedCase("photo-packbits-1strip",
               {side, side, 8, 3, rgbPhoto, COMPRESSION_PACKBITS, 0, 1, 0, chunky, false, side}, rgb);
  ExtendedCase("photo-tiles-lzw", {side, side, 8, 3, rgbPhoto, COMPRESSION_LZW, 0, 1, 256}, rgb);
  ExtendedCase("photo-tiles-jpeg", {side, side, 8, 3, rgbPhoto, COMPRESSION_JPEG, 0, 1, 256}, rgb);
  ExtendedCase("fax-tiles-g4", {faxWidth, faxHeight, 1, 1, 0, COMPRESSION_CCITTFAX4, 0, 1, 512}, fax);
  ExtendedCase("photo-planar-lzw", {side, side, 8, 3, rgbPhoto, COMPRESSION_LZW, 0, 1, 0,
                                    PLANARCONFIG_SEPARATE}, rgb);
  ExtendedCase("photo-bigtiff", {side, side, 8, 3, rgbPhoto, COMPRESSION_NONE, 0, 1, 0,
                                 PLANARCONFIG_CONTIG, true}, rgb);

  WriteCase("photo-grey-none", 0, {side, side, 8, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_NONE, 0},
            grey);
  WriteCase("photo-rgb-none", 0, {side, side, 8, 3, PHOTOMETRIC_RGB, COMPRESSION_NONE, 0}, rgb);
  WriteCase("photo-rgb-lzw", 2, {side, side, 8, 3, PHOTOMETRIC_RGB, COMPRESSION_LZW, 0}, rgb);
  WriteCase("photo-jpeg", 5, {side, side, 8, 3, PHOTOMETRIC_YCBCR, COMPRESSION_JPEG, 0}, rgb);
  WriteCase("fax-g3", 3, {faxWidth, faxHeight, 1, 1, 0, COMPRESSION_CCITTFAX3, 0}, fax);
  WriteCase("fax-packbits", 1, {faxWidth, faxHeight, 1, 1, 0, COMPRESSION_PACKBITS, 0}, fax);
  WriteCase("fax-g4", 4, {faxWidth, faxHeight, 1, 1, 0, COMPRESSION_CCITTFAX4, 0}, fax);

  // Extended writing: the predictor, Deflate, strips on the workers.
  ExtendedWriteCase("photo-rgb-lzw-pred", 2, {side, side, 8, 3, rgbPhoto, COMPRESSION_LZW, 0, 2},
                    rgb);
  ExtendedWriteCase("photo-rgb-zip-pred", 7,
                    {side, side, 8, 3, rgbPhoto, COMPRESSION_ADOBE_DEFLATE, 0, 2}, rgb);
  ExtendedWriteCase("photo-jpeg-strips", 5, {side, side, 8, 3, PHOTOMETRIC_YCBCR, COMPRESSION_JPEG, 0},
                    rgb);
  ExtendedWriteCase("photo-grey-zip-pred", 7,
                    {side, side, 8, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_ADOBE_DEFLATE, 0, 2},
                    grey);
  ExtendedWriteCase("fax-g4-strips", 4, {faxWidth, faxHeight, 1, 1, 0, COMPRESSION_CCITTFAX4, 0},
                    fax);

  WriteFloorCase("photo-grey-none", {side, side, 8, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_NONE, 0},
                 grey);
  WriteFloorCase("photo-rgb-none", {side, side, 8, 3, PHOTOMETRIC_RGB, COMPRESSION_NONE, 0}, rgb);

  std::string cleanup = "rm -rf " + folder;
  if (system(cleanup.c_str()) != 0) return 1;
  return 0;
}
