// Decoding speed of the CCITT codec library against libtiff on A4 300 dpi
// fax pages (Group 4, and Group 3 1-D and 2-D), strips as libtiff writes
// them by default and as one strip. The library is driven as the module
// drives it: pieces of at most 65,535 bytes in, batches of 65,535 / row bytes
// rows out, each batch copied into a page. libtiff reads the strips from the
// file it wrote (in the page cache) into a plain buffer.
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <tiffio.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "codecs/ccitt_contract.h"
#include "fax_page.h"

namespace {

typedef std::vector<uint8_t> Bytes;

// Filled once by main from dlsym; ExpandWithLibrary calls through these pointers, so they must be
// set before the first timed run.
struct Library {
  KovCcittEntry initTable, expandBuffer, expandOpen, expandData, expandClose;
} lib;

// Seconds on the monotonic clock, which setting the system time does not move; only differences
// between two calls mean anything.
double Now() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec + t.tv_nsec * 1e-9;
}

// The compression value goes straight into the TIFF tag. Bit 0 of t4Options asks for 2-D coding
// and matters only for Group 3.
struct Case {
  const char *name;
  uint16_t compression;
  uint32_t t4Options;
  bool oneStrip;
};

// The strips hold the still-coded bytes in page order. The last one may cover fewer than
// rowsPerStrip rows.
struct File {
  uint32_t width, height, rowsPerStrip;
  std::vector<Bytes> strips;
};

// Encodes the page with libtiff, then reopens the file to collect each strip's coded bytes, so
// both decoders get identical data.
bool Write(const std::string &path, const Case &c, const Bytes &page, uint32_t width,
           uint32_t height, File *file) {
  TIFF *tif = TIFFOpen(path.c_str(), "w");
  if (!tif) return false;
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, c.compression);
  if (c.compression == COMPRESSION_CCITTFAX3) TIFFSetField(tif, TIFFTAG_GROUP3OPTIONS, c.t4Options);
  // The default strip size is worked out from the row size, so width, bit depth and samples must
  // be set before this call.
  uint32_t rows = c.oneStrip ? height : TIFFDefaultStripSize(tif, 0);
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rows);
  uint32_t rowBytes = (width + 7) / 8;
  for (uint32_t y = 0; y < height; ++y)
    TIFFWriteScanline(tif, (void *)(page.data() + (size_t)y * rowBytes), y, 0);
  TIFFClose(tif);
  tif = TIFFOpen(path.c_str(), "r");
  if (!tif) return false;
  file->width = width;
  file->height = height;
  file->rowsPerStrip = rows;
  // The array belongs to libtiff and is valid only while the file is open.
  uint64_t *counts = nullptr;
  TIFFGetField(tif, TIFFTAG_STRIPBYTECOUNTS, &counts);
  for (tstrip_t s = 0; s < TIFFNumberOfStrips(tif); ++s) {
    Bytes raw((size_t)counts[s]);
    TIFFReadRawStrip(tif, s, raw.data(), (tmsize_t)raw.size());
    file->strips.push_back(raw);
  }
  TIFFClose(tif);
  return true;
}

// Kept between runs, so that after the first one libtiff's side does not pay for allocating it
// again.
Bytes scratch;

// Each strip is decoded over the previous one; the rows are neither assembled nor compared.
void ReadWithLibtiff(const std::string &path) {
  TIFF *tif = TIFFOpen(path.c_str(), "r");
  if (!tif) return;
  tmsize_t size = TIFFStripSize(tif);
  scratch.resize((size_t)size);
  for (tstrip_t s = 0; s < TIFFNumberOfStrips(tif); ++s)
    TIFFReadEncodedStrip(tif, s, scratch.data(), size);
  TIFFClose(tif);
}

// The module's expansion of every strip into `page`; false on a failure.
bool ExpandWithLibrary(const Case &c, const File &file, Bytes *page) {
  const uint32_t rowBytes = (file.width + 7) / 8;
  CcittParams params;
  memset(&params, 0, sizeof params);
  // Must come before the fields below are set: for compression 2 the options it leaves in params
  // are kept.
  lib.initTable(&params);
  // The condition groups as (Group 4 or the 2-D bit) ? 2 : 1, so "G3 2-D" gives 2 and "MH" gives
  // 1.
  params.mode = c.compression == 4 || (c.t4Options & 1) ? 2 : 1;
  params.options = c.compression == 4 ? 0x4200 : c.compression == 3 ? 0x0B00 : params.options;
  params.options |= kCcittMsbFirst | kCcittTiffStrip;
  params.width = (uint16_t)file.width;
  params.rowCount = (uint16_t)std::min(file.rowsPerStrip, file.height);
  // Called once mode, options, width and rowCount are in place; workSize is read from params only
  // afterwards.
  lib.expandBuffer(&params);
  std::vector<uint8_t> work(params.workSize), input(65535), output(65535);
  params.work = work.data();
  // For a 2480-pixel row of 310 bytes this is 211 rows, or 65,410 bytes, which fits the output
  // buffer.
  uint16_t batch = (uint16_t)(65535 / rowBytes);
  uint8_t *at = page->data();
  uint8_t *end = page->data() + page->size();
  // Appends the rowCount rows now in output to the page, then offers the whole buffer again. It
  // returns false, copying nothing, if they would run past the page's end.
  auto store = [&]() {
    size_t n = (size_t)params.rowCount * rowBytes;
    if (n > (size_t)(end - at)) return false;
    memcpy(at, output.data(), n);
    at += n;
    params.rows = output.data();
    params.rowCount = batch;
    return true;
  };
  for (const Bytes &strip : file.strips) {
    size_t offset = 0;
    // Loads the next part of the strip; dataBytes is set from 16 bits, hence the 65,535 limit.
    // False means the strip is used up.
    auto piece = [&]() {
      size_t n = std::min<size_t>(65535, strip.size() - offset);
      memcpy(input.data(), strip.data() + offset, n);
      offset += n;
      params.data = input.data();
      params.dataBytes = (uint16_t)n;
      return n > 0;
    };
    piece();
    params.rows = output.data();
    params.rowBytes = (uint16_t)rowBytes;
    params.rowCount = batch;
    if (lib.expandOpen(&params) & 0xFFFF) return false;
    // Goes on only while a request for input or for room can be met. Any other status, a used-up
    // strip or a full page leaves the loop, and the session is still closed.
    for (;;) {
      int32_t r = lib.expandData(&params) & 0xFFFF;
      if (r == kCcittMore && piece()) continue;
      if (r == kCcittFull && store()) continue;
      if (r == kCcittDone) store();
      break;
    }
    lib.expandClose(&params);
    if (!store()) return false;
  }
  // Too few rows also count as a failure, since the page must be filled exactly.
  return at == end;
}

}  // namespace

int main(int argc, char **argv) {
  std::string dir = ".", only;
  // Stops one short of the end because each option needs a value after it.
  for (int i = 1; i + 1 < argc; ++i) {
    if (!strcmp(argv[i], "--case")) only = argv[i + 1];
    if (!strcmp(argv[i], "--plugin")) {
      dir = argv[i + 1];
      size_t slash = dir.rfind('/');
      // The codec library is looked for beside the plug-in: "out/x.so" gives "out", and a bare
      // file name gives ".".
      dir = slash == std::string::npos ? "." : dir.substr(0, slash);
    }
  }
  std::string path = dir + "/libzoru3432.so";
  void *handle = dlopen(path.c_str(), RTLD_NOW);
  if (!handle) {
    fprintf(stderr, "cannot load %s\n", path.c_str());
    return 1;
  }
  lib.initTable = (KovCcittEntry)dlsym(handle, "KovCCITTInitTable");
  lib.expandBuffer = (KovCcittEntry)dlsym(handle, "KovCCITTExpandBuffer");
  lib.expandOpen = (KovCcittEntry)dlsym(handle, "KovCCITTExpandOpen");
  lib.expandData = (KovCcittEntry)dlsym(handle, "KovCCITTExpandData");
  lib.expandClose = (KovCcittEntry)dlsym(handle, "KovCCITTExpandClose");
  TIFFSetWarningHandler(nullptr);
  const uint32_t width = 2480, height = 3508;
  Bytes page = FaxPage(width, height);
  const Case cases[] = {{"G4", 4, 0, false},       {"G4 one strip", 4, 0, true},
                        {"G3 1-D", 3, 0, false},   {"G3 1-D one strip", 3, 0, true},
                        {"G3 2-D", 3, 1, false},   {"MH", 2, 0, false}};
  const char *tmp = getenv("TMPDIR");
  for (const Case &c : cases) {
    // The whole name must match: "G4" does not also run "G4 one strip".
    if (!only.empty() && only != c.name) continue;
    std::string file = std::string(tmp ? tmp : "/tmp") + "/ccitt_bench.tif";
    File coded;
    if (!Write(file, c, page, width, height, &coded)) return 1;
    Bytes ours((size_t)(width + 7) / 8 * height);
    double best[2] = {1e9, 1e9};
    bool ok = true;
    for (int run = 0; run < 7; ++run) {
      double t0 = Now();
      // The call stands before ok so that every run does its work, even after an earlier failure.
      ok = ExpandWithLibrary(c, coded, &ours) && ok;
      double t1 = Now();
      ReadWithLibtiff(file);
      double t2 = Now();
      // The fastest of the seven runs counts, which drops cold starts and interruptions by other
      // processes.
      best[0] = std::min(best[0], t1 - t0);
      best[1] = std::min(best[1], t2 - t1);
    }
    // Checks the pixels outside the timed part, on what the last run left in ours.
    ok = ok && ours == page;
    // A ratio below 1 means the library was faster: 2 ms against 4 ms prints 0.50.
    printf("%-18s %3zu strips  zoru3432 %7.2f ms   libtiff %7.2f ms   ratio %.2f%s\n", c.name,
           coded.strips.size(), best[0] * 1e3, best[1] * 1e3, best[0] / best[1],
           ok ? "" : "   (rows differ!)");
  }
  return 0;
}
