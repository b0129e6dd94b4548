#include "ccitt_client.h"

#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include <tiffio.h>

#include <random>

namespace {

template <typename T>
bool Bind(void *handle, const char *name, T *out) {
  *out = reinterpret_cast<T>(dlsym(handle, name));
  return *out != nullptr;
}

// Table and work blocks as the module takes them: zero-filled, exactly the
// size asked for, so that the sanitizer sees any step past them.
struct Blocks {
  std::vector<uint8_t> table, work;
  void Take(const CcittLibrary &lib, CcittParams *params) {
    memset(params, 0, sizeof *params);
    lib.initTable(params);
    if (params->tableSize) {
      table.assign(params->tableSize, 0);
      params->table = table.data();
      lib.initTable(params);
    }
  }
};

}  // namespace

const CcittLibrary *LoadCcittLibrary(std::string *why) {
  static CcittLibrary lib;
  static bool loaded = false;
  if (loaded) return &lib;
  const char *dir = getenv("IXO_BUILD_DIR");
  std::string path = std::string(dir ? dir : ".") + "/libzoru3432.so";
  void *handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    *why = std::string("cannot load ") + path + ": " + dlerror();
    return nullptr;
  }
  bool ok = Bind(handle, "KovCCITTInitTable", &lib.initTable) &&
            Bind(handle, "KovCCITTCompressBuffer", &lib.compressBuffer) &&
            Bind(handle, "KovCCITTCompressOpen", &lib.compressOpen) &&
            Bind(handle, "KovCCITTCompressData", &lib.compressData) &&
            Bind(handle, "KovCCITTCompressClose", &lib.compressClose) &&
            Bind(handle, "KovCCITTExpandBuffer", &lib.expandBuffer) &&
            Bind(handle, "KovCCITTExpandOpen", &lib.expandOpen) &&
            Bind(handle, "KovCCITTExpandData", &lib.expandData) &&
            Bind(handle, "KovCCITTExpandClose", &lib.expandClose);
  if (!ok) {
    *why = "an entry point is missing";
    return nullptr;
  }
  loaded = true;
  return &lib;
}

uint32_t RowBytes(uint32_t width) { return (width + 7) / 8; }

Expanded ExpandStrip(const CcittLibrary &lib, const Bytes &strip, const ExpandPlan &plan) {
  Expanded result;
  CcittParams params;
  Blocks blocks;
  blocks.Take(lib, &params);
  params.mode = plan.mode;
  params.options = plan.options;
  params.width = plan.width;
  params.rowCount = plan.stripRows;
  lib.expandBuffer(&params);
  blocks.work.assign(params.workSize, 0);
  params.work = blocks.work.data();

  uint32_t rowBytes = RowBytes(plan.width);
  uint16_t batch = plan.batchRows ? plan.batchRows : (uint16_t)(65535 / rowBytes);
  Bytes output((size_t)batch * rowBytes);
  size_t offset = 0;
  Bytes piece;
  auto nextPiece = [&]() {
    if (offset >= strip.size()) return false;
    size_t n = std::min(plan.piece, strip.size() - offset);
    piece.assign(strip.begin() + offset, strip.begin() + offset + n);
    offset += n;
    params.data = piece.data();
    params.dataBytes = (uint16_t)n;
    return true;
  };
  auto collect = [&]() {
    uint32_t n = std::min<uint32_t>(params.rowCount, batch);
    result.rows.insert(result.rows.end(), output.begin(), output.begin() + (size_t)n * rowBytes);
    result.rowCount += n;
    params.rows = output.data();
    params.rowCount = batch;
  };
  if (!nextPiece()) {
    params.data = nullptr;
    params.dataBytes = 0;
  }
  params.rows = output.data();
  params.rowBytes = (uint16_t)rowBytes;
  params.rowCount = batch;
  result.open = lib.expandOpen(&params) & 0xFFFF;
  if (result.open != 0) return result;
  for (int guard = 0; guard < 10000000; ++guard) {
    int32_t r = lib.expandData(&params) & 0xFFFF;
    ++result.dataCalls;
    result.last = r;
    if (r == kCcittMore) {
      if (!nextPiece()) break;
      continue;
    }
    if (r == kCcittFull) {
      collect();
      continue;
    }
    if (r == kCcittDone) collect();
    break;
  }
  result.close = lib.expandClose(&params) & 0xFFFF;
  collect();
  return result;
}

Compressed CompressRows(const CcittLibrary &lib, const Bytes &rows, uint32_t height,
                        const CompressPlan &plan) {
  Compressed result;
  CcittParams params;
  Blocks blocks;
  blocks.Take(lib, &params);
  uint32_t rowBytes = RowBytes(plan.width);
  uint32_t chunk = plan.chunkRows ? plan.chunkRows : height;
  params.mode = plan.mode;
  params.options = plan.options;
  params.width = plan.width;
  params.rowBytes = (uint16_t)rowBytes;
  params.rowCount = (uint16_t)chunk;
  lib.compressBuffer(&params);
  blocks.work.assign(params.workSize, 0);
  params.work = blocks.work.data();
  Bytes output(plan.outBytes);
  params.data = output.data();
  params.dataBytes = plan.outBytes;
  result.open = lib.compressOpen(&params) & 0xFFFF;
  if (result.open != 0) return result;
  uint32_t fed = 0;
  Bytes chunkRows;  // each chunk in a block of its own size
  auto fetch = [&]() {
    if (fed >= height) return false;
    uint32_t n = std::min(chunk, height - fed);
    chunkRows.assign(rows.begin() + (size_t)fed * rowBytes,
                     rows.begin() + (size_t)(fed + n) * rowBytes);
    params.rows = chunkRows.data();
    params.rowCount = (uint16_t)n;
    fed += n;
    return true;
  };
  auto write = [&]() {
    result.bytes.insert(result.bytes.end(), output.begin(), output.begin() + params.dataBytes);
    params.data = output.data();
    params.dataBytes = plan.outBytes;
  };
  fetch();
  for (int guard = 0; guard < 10000000; ++guard) {
    int32_t r = lib.compressData(&params) & 0xFFFF;
    result.last = r;
    if (r == kCcittFull) {
      write();
      continue;
    }
    if (r == kCcittDone) {
      write();
      if (fetch()) continue;
      break;
    }
    if (r == kCcittMore && fetch()) continue;
    break;
  }
  result.close = lib.compressClose(&params) & 0xFFFF;
  if (params.dataBytes) write();
  return result;
}

Bytes TextPage(uint32_t width, uint32_t height, uint32_t seed) {
  uint32_t rowBytes = RowBytes(width);
  Bytes page((size_t)rowBytes * height, 0);
  std::mt19937 random(seed);
  auto set = [&](uint32_t x, uint32_t y) {
    if (x < width && y < height) page[(size_t)y * rowBytes + x / 8] |= (uint8_t)(0x80 >> (x % 8));
  };
  uint32_t margin = width / 16;
  for (uint32_t y = height / 20; y + 24 < height; y += 40) {
    for (uint32_t x = margin; x + 20 < width - margin;) {
      uint32_t word = 10 + random() % 80;
      for (uint32_t dy = 0; dy < 22; ++dy)
        for (uint32_t dx = 0; dx < word; ++dx)
          if (random() % 5 < 2) set(x + dx, y + dy);
      x += word + 12;
    }
  }
  // A frame and a rule: long runs of both colours.
  for (uint32_t x = 0; x < width; ++x) {
    set(x, 0);
    set(x, height - 1);
    if (height > 10) set(x, height / 2);
  }
  for (uint32_t y = 0; y < height; ++y) {
    set(0, y);
    set(width - 1, y);
  }
  return page;
}

Bytes NoisePage(uint32_t width, uint32_t height, uint32_t seed, int blackPercent) {
  uint32_t rowBytes = RowBytes(width);
  Bytes page((size_t)rowBytes * height, 0);
  std::mt19937 random(seed);
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x)
      if ((int)(random() % 100) < blackPercent)
        page[(size_t)y * rowBytes + x / 8] |= (uint8_t)(0x80 >> (x % 8));
  return page;
}

Bytes InvertRows(const Bytes &rows) {
  Bytes out(rows);
  for (auto &b : out) b = (uint8_t)~b;
  return out;
}

bool SameRows(const Bytes &a, const Bytes &b, uint32_t width, uint32_t height, uint32_t *row) {
  uint32_t rowBytes = RowBytes(width);
  if (a.size() < (size_t)rowBytes * height || b.size() < (size_t)rowBytes * height) {
    *row = 0xFFFFFFFFu;
    return false;
  }
  uint8_t lastMask = (uint8_t)(0xFF00 >> (width - (rowBytes - 1) * 8));
  for (uint32_t y = 0; y < height; ++y) {
    const uint8_t *p = a.data() + (size_t)y * rowBytes, *q = b.data() + (size_t)y * rowBytes;
    if (memcmp(p, q, rowBytes - 1) != 0 || ((p[rowBytes - 1] ^ q[rowBytes - 1]) & lastMask)) {
      *row = y;
      return false;
    }
  }
  return true;
}

std::string TempPath(const std::string &name) {
  static std::string folder;
  if (folder.empty()) {
    const char *base = getenv("TMPDIR");
    std::string pattern = std::string(base ? base : "/tmp") + "/ccitt_test_XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back(0);
    folder = mkdtemp(buffer.data()) ? buffer.data() : "/tmp";
  }
  return folder + "/" + name;
}

namespace {

void SetFaxTags(TIFF *tif, const FaxShape &shape, uint32_t rowsPerStrip) {
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, shape.width);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, shape.height);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, shape.compression);
  TIFFSetField(tif, TIFFTAG_FILLORDER, shape.fillOrder);
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
  if (shape.compression == COMPRESSION_CCITTFAX3)
    TIFFSetField(tif, TIFFTAG_GROUP3OPTIONS, shape.t4Options);
}

void Quiet(const char *, const char *, va_list) {}

std::vector<std::string> *Notes;

void Note(const char *module, const char *format, va_list args) {
  char text[512];
  vsnprintf(text, sizeof text, format, args);
  if (Notes) Notes->push_back(std::string(module ? module : "") + ": " + text);
}

}  // namespace

bool LibtiffDecode(const Bytes &strip, const FaxShape &shape, Bytes *rows,
                   std::vector<std::string> *notes) {
  notes->clear();
  Notes = notes;
  TIFFErrorHandler warnings = TIFFSetWarningHandler(Note);
  TIFFErrorHandler errors = TIFFSetErrorHandler(Note);
  bool ok = LibtiffDecode(strip, shape, rows);
  TIFFSetWarningHandler(warnings);
  TIFFSetErrorHandler(errors);
  Notes = nullptr;
  return ok;
}

bool LibtiffDecode(const Bytes &strip, const FaxShape &shape, Bytes *rows) {
  if (!Notes) TIFFSetWarningHandler(Quiet);
  std::string path = TempPath("oracle_decode.tif");
  TIFF *tif = TIFFOpen(path.c_str(), "w");
  if (!tif) return false;
  SetFaxTags(tif, shape, shape.height);
  bool ok = TIFFWriteRawStrip(tif, 0, (void *)strip.data(), (tmsize_t)strip.size()) ==
            (tmsize_t)strip.size();
  TIFFClose(tif);
  if (!ok) return false;
  tif = TIFFOpen(path.c_str(), "r");
  if (!tif) return false;
  rows->assign((size_t)RowBytes(shape.width) * shape.height, 0);
  ok = TIFFReadEncodedStrip(tif, 0, rows->data(), (tmsize_t)rows->size()) == (tmsize_t)rows->size();
  TIFFClose(tif);
  return ok;
}

bool LibtiffEncode(const Bytes &rows, const FaxShape &shape, Bytes *strip) {
  TIFFSetWarningHandler(Quiet);
  std::string path = TempPath("oracle_encode.tif");
  TIFF *tif = TIFFOpen(path.c_str(), "w");
  if (!tif) return false;
  SetFaxTags(tif, shape, shape.height);
  bool ok = TIFFWriteEncodedStrip(tif, 0, (void *)rows.data(), (tmsize_t)rows.size()) >= 0;
  TIFFClose(tif);
  if (!ok) return false;
  tif = TIFFOpen(path.c_str(), "r");
  if (!tif) return false;
  uint64_t *counts = nullptr;
  ok = TIFFGetField(tif, TIFFTAG_STRIPBYTECOUNTS, &counts) && counts;
  if (ok) {
    strip->assign((size_t)counts[0], 0);
    ok = TIFFReadRawStrip(tif, 0, strip->data(), (tmsize_t)strip->size()) == (tmsize_t)strip->size();
  }
  TIFFClose(tif);
  return ok;
}

bool WriteUncompressed(const std::string &path, const Bytes &rows, uint32_t width,
                       uint32_t height, uint32_t rowsPerStrip) {
  TIFF *tif = TIFFOpen(path.c_str(), "w");
  if (!tif) return false;
  FaxShape shape;
  shape.width = width;
  shape.height = height;
  shape.compression = COMPRESSION_NONE;
  SetFaxTags(tif, shape, rowsPerStrip);
  uint32_t rowBytes = RowBytes(width);
  bool ok = true;
  for (uint32_t y = 0; y < height && ok; ++y)
    ok = TIFFWriteScanline(tif, (void *)(rows.data() + (size_t)y * rowBytes), y, 0) >= 0;
  TIFFClose(tif);
  return ok;
}

bool ReadFaxFile(const std::string &path, FaxFile *file, std::string *why) {
  TIFFSetWarningHandler(Quiet);
  TIFF *tif = TIFFOpen(path.c_str(), "r");
  if (!tif) {
    *why = "libtiff cannot open " + path;
    return false;
  }
  FaxShape &shape = file->shape;
  uint16_t bits = 0;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &shape.width);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &shape.height);
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetField(tif, TIFFTAG_COMPRESSION, &shape.compression);
  TIFFGetFieldDefaulted(tif, TIFFTAG_FILLORDER, &shape.fillOrder);
  TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &file->rowsPerStrip);
  TIFFGetFieldDefaulted(tif, TIFFTAG_PHOTOMETRIC, &file->photometric);
  if (shape.compression == COMPRESSION_CCITTFAX3)
    TIFFGetFieldDefaulted(tif, TIFFTAG_GROUP3OPTIONS, &shape.t4Options);
  if (file->rowsPerStrip > shape.height) file->rowsPerStrip = shape.height;
  bool ok = bits == 1 && shape.compression >= 2 && shape.compression <= 4;
  uint64_t *counts = nullptr;
  ok = ok && TIFFGetField(tif, TIFFTAG_STRIPBYTECOUNTS, &counts) && counts;
  for (tstrip_t s = 0; ok && s < TIFFNumberOfStrips(tif); ++s) {
    FaxStrip strip;
    strip.rows = std::min(file->rowsPerStrip, shape.height - s * file->rowsPerStrip);
    strip.raw.assign((size_t)counts[s], 0);
    ok = TIFFReadRawStrip(tif, s, strip.raw.data(), (tmsize_t)strip.raw.size()) ==
         (tmsize_t)strip.raw.size();
    strip.decoded.assign((size_t)RowBytes(shape.width) * strip.rows, 0);
    ok = ok && TIFFReadEncodedStrip(tif, s, strip.decoded.data(), (tmsize_t)strip.decoded.size()) ==
                   (tmsize_t)strip.decoded.size();
    file->strips.push_back(strip);
  }
  TIFFClose(tif);
  if (!ok) *why = "libtiff cannot read the strips of " + path;
  return ok;
}
