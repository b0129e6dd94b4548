// Differential libFuzzer entry: libtiff is the oracle for the first page of
// every input. When libtiff decodes all of the page's strips or tiles without
// a single error or warning, the module has two honest answers, and only
// two: refuse the file with a reason (the export returns 0 and leaves
// ixoGetErrorCode or ixoGetError non-zero), or deliver exactly libtiff's
// pixels in the host's DIB layout. A success with other bytes, or a failure
// without a reason, aborts, so libFuzzer keeps the input. Every other input
// still goes through the module's header and pixel exports, so that the
// sanitizers and libFuzzer's -timeout see damaged files too.
//
// Outside the comparison (each only exercised, or only held to "success or a
// reason"), with the reason at the code that decides it:
//   - every page but the first;
//   - an input libtiff opens or decodes with any error or warning, or with a
//     strip or tile that comes out short, and a strip count or a tile width
//     the page cannot be placed from (tile columns not on a byte);
//   - a page or chunk larger than IXO_DIFF_CAP_MB;
//   - a PackBits chunk with a run, repeat or literal, past the end of a row;
//   - YCbCr: subsampled YCbCr is decoded by libtiff but not kept, and 8-bit
//     YCbCr is the module's own conversion, so a success is not compared;
//   - four 1-bit planes with WhiteIsZero (the inversion a host should see is
//     not settled);
//   - an LZW file refused without a reason by the baseline reader;
//   - the bits of a row's last byte past the image's width and the padding
//     of each DIB row;
//   - every export but ixoReadHeader and ixoReadDIBImg (line, alpha and
//     streaming reads are exercised elsewhere).
// Deflate data that would give more than its chunk holds is compared, with
// libtiff held to zlib's exact bytes (its libdeflate path leaves the tail
// undefined).
//
// libtiff is linked into this harness only; the module never sees it.
//
// Environment:
//   IXO_DIFF_EXTENDED=1   the module's settings file gets ExtendedRead=1
//   IXO_DIFF_CAP_MB=N     images whose decoded page or DIB is larger are
//                         skipped (default 64)
//   IXO_DIFF_VERBOSE=1    one line per input: what was done with it
//   IXO_DIFF_DUMP=PATH    on a mismatch, the module's DIB and libtiff's rows
//                         in the same layout go to PATH.module, PATH.libtiff
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <tiffio.h>

#include "interface/module.h"
#include "ridoru32.h"

namespace {

// ------------------------------------------------------------- settings

struct HarnessSettings {
  bool extended = false;
  int64_t capBytes = (int64_t)64 << 20;
  bool verbose = false;
  std::string scratch;
  int32_t fd = -1;  // the in-memory file each input is written to
};

HarnessSettings settings;

struct Tally {
  uint64_t inputs = 0;
  uint64_t libtiffRejected = 0;   // an error, a warning or a short chunk
  uint64_t tooLarge = 0;
  uint64_t refusedWithReason = 0;
  uint64_t lzwSilent = 0;         // the one documented silent refusal
  uint64_t compared = 0;          // successes checked byte for byte
  uint64_t unchecked = 0;         // successes of layouts not compared (YCbCr)
};

Tally tally;

// Only a process that ran inputs has something to say (libFuzzer's fork
// mode parent runs none).
void PrintTally() {
  if (tally.inputs == 0) return;
  fprintf(stderr,
          "fuzz_diff: %llu inputs: %llu not clean for libtiff, %llu too large, "
          "%llu refused with a reason, %llu LZW headers refused silently, %llu compared, "
          "%llu successes not compared\n",
          (unsigned long long)tally.inputs, (unsigned long long)tally.libtiffRejected,
          (unsigned long long)tally.tooLarge, (unsigned long long)tally.refusedWithReason,
          (unsigned long long)tally.lzwSilent, (unsigned long long)tally.compared,
          (unsigned long long)tally.unchecked);
}

void RemoveScratch() {
  std::string command = "rm -rf " + settings.scratch;
  if (system(command.c_str()) != 0) {
    fprintf(stderr, "fuzz_diff: %s kept\n", settings.scratch.c_str());
  }
}

std::string Folder(const char *argv0) {
  std::string self = argv0;
  size_t slash = self.rfind('/');
  if (slash == std::string::npos) return ".";
  return self.substr(0, slash);
}

// ------------------------------------------------------------- libtiff side

// Any message at all makes the input unclean: libtiff's warnings include
// "tag trimmed" and "missing required field, calculated", which are exactly
// the files whose pixels are a matter of opinion.
struct LibtiffMessages {
  int count = 0;
  std::string first;
};

int RecordMessage(TIFF *, void *user, const char *module, const char *format, va_list args) {
  LibtiffMessages *messages = (LibtiffMessages *)user;
  if (messages->count++ == 0) {
    char text[512];
    vsnprintf(text, sizeof text, format, args);
    messages->first = std::string(module ? module : "") + ": " + text;
  }
  return 1;  // handled: libtiff's default handler stays quiet
}

// Messages that carry no TIFF (and no options) land here; they count too.
LibtiffMessages *globalMessages;
void RecordGlobal(const char *module, const char *format, va_list args) {
  if (globalMessages) RecordMessage(nullptr, globalMessages, module, format, args);
}

struct MemoryFile {
  const uint8_t *data;
  toff_t size;
  toff_t position;
};

tmsize_t MemoryRead(thandle_t handle, void *buffer, tmsize_t count) {
  MemoryFile *file = (MemoryFile *)handle;
  if (count <= 0 || file->position >= file->size) return 0;
  toff_t left = file->size - file->position;
  tmsize_t n = (toff_t)count < left ? count : (tmsize_t)left;
  memcpy(buffer, file->data + file->position, (size_t)n);
  file->position += (toff_t)n;
  return n;
}

tmsize_t MemoryWrite(thandle_t, void *, tmsize_t) { return -1; }

toff_t MemorySeek(thandle_t handle, toff_t offset, int whence) {
  MemoryFile *file = (MemoryFile *)handle;
  toff_t origin = whence == SEEK_CUR ? file->position : whence == SEEK_END ? file->size : 0;
  file->position = origin + offset;
  return file->position;
}

int MemoryClose(thandle_t) { return 0; }
toff_t MemorySize(thandle_t handle) { return ((MemoryFile *)handle)->size; }
// The input is offered as a mapping: libtiff then reads every strip within
// its StripByteCounts. Unmapped, it reads an uncompressed strip straight
// into the caller's buffer by the strip's decoded size and never looks at
// the count, so a strip that claims fewer bytes than its rows need would
// pass as clean.
int MemoryMap(thandle_t handle, void **base, toff_t *size) {
  MemoryFile *file = (MemoryFile *)handle;
  *base = (void *)file->data;
  *size = file->size;
  return 1;
}
void MemoryUnmap(thandle_t, void *, toff_t) {}

// The first page as libtiff describes it.
struct FileLayout {
  uint32_t width = 0;
  uint32_t height = 0;
  uint16_t bitsPerSample = 1;
  uint16_t samplesPerPixel = 1;
  uint16_t photometric = 0;
  uint16_t planarConfig = 1;
  uint16_t compression = 1;
  uint16_t sampleFormat = 1;
  uint16_t inkSet = 1;
  uint16_t predictor = 1;
  bool tiled = false;
  bool bigTiff = false;
  bool bigEndian = false;
};

std::string Describe(const FileLayout &f) {
  char text[256];
  snprintf(text, sizeof text,
           "%ux%u bits %u samples %u photometric %u planar %u compression %u format %u "
           "inkset %u predictor %u%s%s%s",
           f.width, f.height, f.bitsPerSample, f.samplesPerPixel, f.photometric,
           f.planarConfig, f.compression, f.sampleFormat, f.inkSet, f.predictor,
           f.tiled ? " tiled" : "", f.bigTiff ? " BigTIFF" : "", f.bigEndian ? " MM" : " II");
  return text;
}

// The decoded page, top row first, in the file's sample layout as libtiff
// hands it over (16-bit samples in the machine's order): one plane for
// chunky data, one per sample for planar data. Subsampled YCbCr is decoded
// (so that it must be clean) but not kept.
struct DecodedPage {
  FileLayout layout;
  int planes = 1;
  size_t planeRowBytes = 0;
  std::vector<std::vector<uint8_t>> plane;
  bool kept = false;
};

bool KeepsRows(const FileLayout &f) { return f.photometric != PHOTOMETRIC_YCBCR; }

// Copies the chunk rows into plane p; columns from firstColumn, at most
// columns of them.
void PlaceChunkRows(DecodedPage &page, int p, const uint8_t *chunk, size_t chunkRowBytes,
                    uint32_t firstRow, uint32_t rows, uint32_t firstColumn, uint32_t columns) {
  uint32_t bits = page.layout.planarConfig == PLANARCONFIG_SEPARATE
                      ? page.layout.bitsPerSample
                      : (uint32_t)page.layout.bitsPerSample * page.layout.samplesPerPixel;
  size_t start = (size_t)firstColumn * bits / 8;
  size_t bytes = ((size_t)columns * bits + 7) / 8;
  for (uint32_t r = 0; r < rows; ++r) {
    memcpy(&page.plane[p][(size_t)(firstRow + r) * page.planeRowBytes + start],
           chunk + (size_t)r * chunkRowBytes, bytes);
  }
}

bool DecodeStrips(TIFF *tif, DecodedPage &page, std::vector<uint8_t> &chunk) {
  const FileLayout &f = page.layout;
  uint32_t rowsPerStrip = f.height;
  TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
  if (rowsPerStrip == 0 || rowsPerStrip > f.height) rowsPerStrip = f.height;
  uint32_t perPlane = (f.height + rowsPerStrip - 1) / rowsPerStrip;
  if ((uint64_t)perPlane * page.planes != TIFFNumberOfStrips(tif)) return false;
  for (int p = 0; p < page.planes; ++p) {
    for (uint32_t s = 0; s < perPlane; ++s) {
      uint32_t first = s * rowsPerStrip;
      uint32_t rows = f.height - first < rowsPerStrip ? f.height - first : rowsPerStrip;
      uint64_t expected = TIFFVStripSize64(tif, rows);
      if (expected == 0 || expected > chunk.size()) return false;
      tmsize_t got = TIFFReadEncodedStrip(tif, (uint32_t)p * perPlane + s, chunk.data(),
                                          (tmsize_t)expected);
      if (got != (tmsize_t)expected) return false;
      if (page.kept) PlaceChunkRows(page, p, chunk.data(), page.planeRowBytes, first, rows, 0, f.width);
    }
  }
  return true;
}

bool DecodeTiles(TIFF *tif, DecodedPage &page, std::vector<uint8_t> &chunk) {
  const FileLayout &f = page.layout;
  uint32_t tileWidth = 0, tileLength = 0;
  TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tileWidth);
  TIFFGetField(tif, TIFFTAG_TILELENGTH, &tileLength);
  if (tileWidth == 0 || tileLength == 0) return false;
  uint32_t bits = page.planes > 1 ? f.bitsPerSample : (uint32_t)f.bitsPerSample * f.samplesPerPixel;
  // Tile columns that do not start on a byte cannot be placed by bytes.
  if ((uint64_t)tileWidth * bits % 8 != 0) return false;
  uint64_t tileBytes = TIFFTileSize64(tif);
  uint64_t tileRowBytes = TIFFTileRowSize64(tif);
  if (tileBytes == 0 || tileBytes > chunk.size()) return false;
  for (int p = 0; p < page.planes; ++p) {
    // 64-bit steps: a tile size near 2^32 must not wrap the walk.
    for (uint64_t y = 0; y < f.height; y += tileLength) {
      for (uint64_t x = 0; x < f.width; x += tileWidth) {
        uint32_t tile = TIFFComputeTile(tif, (uint32_t)x, (uint32_t)y, 0, (uint16_t)p);
        tmsize_t got = TIFFReadEncodedTile(tif, tile, chunk.data(), (tmsize_t)tileBytes);
        if (got != (tmsize_t)tileBytes) return false;
        if (!page.kept) continue;
        uint32_t rows = (uint32_t)(f.height - y < tileLength ? f.height - y : tileLength);
        uint32_t columns = (uint32_t)(f.width - x < tileWidth ? f.width - x : tileWidth);
        PlaceChunkRows(page, p, chunk.data(), (size_t)tileRowBytes, (uint32_t)y, rows,
                       (uint32_t)x, columns);
      }
    }
  }
  return true;
}

void ReadLayout(TIFF *tif, FileLayout &f) {
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &f.width);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &f.height);
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &f.bitsPerSample);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &f.samplesPerPixel);
  TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &f.photometric);
  TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &f.planarConfig);
  TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &f.compression);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &f.sampleFormat);
  TIFFGetFieldDefaulted(tif, TIFFTAG_INKSET, &f.inkSet);
  // Only the codecs that take a predictor answer for it; asking any other
  // is an error message.
  if (f.compression == COMPRESSION_LZW || f.compression == COMPRESSION_ADOBE_DEFLATE ||
      f.compression == COMPRESSION_DEFLATE) {
    TIFFGetFieldDefaulted(tif, TIFFTAG_PREDICTOR, &f.predictor);
  }
  f.tiled = TIFFIsTiled(tif) != 0;
  f.bigTiff = TIFFIsBigTIFF(tif) != 0;
  f.bigEndian = TIFFIsBigEndian(tif) != 0;
}

enum DecodeResult { kDecodeClean, kDecodeUnclean, kDecodeTooLarge };

// 1 when a PackBits run of the chunk, a repeat or a literal one, reaches past
// the end of its row. The format packs every row on its own; libtiff decodes
// such a chunk as one stream, while the module's row decoder cuts the run at
// the row's end, as its PackBits rules say. Outside what the two are held to
// agree on.
bool RunCrossesRow(const std::vector<uint8_t> &raw, tmsize_t bytes, uint64_t rowBytes) {
  if (rowBytes == 0) return false;
  uint64_t inRow = 0;
  for (tmsize_t i = 0; i < bytes;) {
    int n = (int8_t)raw[(size_t)i++];
    uint64_t produced;
    if (n >= 0) {
      produced = (uint64_t)n + 1;
      i += n + 1;
    } else if (n != -128) {
      produced = (uint64_t)(1 - n);
      ++i;
    } else {
      continue;
    }
    if (inRow + produced > rowBytes) return true;
    inRow = (inRow + produced) % rowBytes;
  }
  return false;
}

bool PackBitsRunsCrossRows(TIFF *tif, const FileLayout &f, uint64_t planeRowBytes) {
  if (f.compression != COMPRESSION_PACKBITS) return false;
  bool tiled = TIFFIsTiled(tif) != 0;
  uint32_t chunks = tiled ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
  uint64_t rowBytes = tiled ? (uint64_t)TIFFTileRowSize64(tif) : planeRowBytes;
  std::vector<uint8_t> raw;
  for (uint32_t c = 0; c < chunks; ++c) {
    uint64_t *counts = nullptr;
    if (!TIFFGetField(tif, tiled ? TIFFTAG_TILEBYTECOUNTS : TIFFTAG_STRIPBYTECOUNTS, &counts) ||
        !counts || counts[c] > (uint64_t)settings.capBytes) {
      return false;
    }
    raw.resize((size_t)counts[c] + 1);
    tmsize_t got = tiled ? TIFFReadRawTile(tif, c, raw.data(), (tmsize_t)counts[c])
                         : TIFFReadRawStrip(tif, c, raw.data(), (tmsize_t)counts[c]);
    if (got > 0 && RunCrossesRow(raw, got, rowBytes)) return true;
  }
  return false;
}

DecodeResult DecodeFirstPage(const uint8_t *data, size_t size, DecodedPage &page,
                             std::string *why) {
  LibtiffMessages messages;
  globalMessages = &messages;
  MemoryFile file{data, (toff_t)size, 0};
  TIFFOpenOptions *options = TIFFOpenOptionsAlloc();
  TIFFOpenOptionsSetErrorHandlerExtR(options, RecordMessage, &messages);
  TIFFOpenOptionsSetWarningHandlerExtR(options, RecordMessage, &messages);
  TIFFOpenOptionsSetMaxSingleMemAlloc(options, (tmsize_t)settings.capBytes);
  TIFF *tif = TIFFClientOpenExt("input", "r", (thandle_t)&file, MemoryRead, MemoryWrite,
                                MemorySeek, MemoryClose, MemorySize, MemoryMap, MemoryUnmap,
                                options);
  TIFFOpenOptionsFree(options);
  DecodeResult result = kDecodeUnclean;
  if (tif) {
    FileLayout &f = page.layout;
    ReadLayout(tif, f);
    // libtiff hands a Deflate chunk to libdeflate when it has it, and takes
    // a chunk whose data would give more than the chunk's bytes
    // (LIBDEFLATE_INSUFFICIENT_SPACE) as decoded, with its last bytes
    // undefined. zlib stops at the chunk's end with its bytes exact.
    if (f.compression == COMPRESSION_ADOBE_DEFLATE || f.compression == COMPRESSION_DEFLATE) {
      TIFFSetField(tif, TIFFTAG_DEFLATE_SUBCODEC, DEFLATE_SUBCODEC_ZLIB);
    }
    page.planes = f.planarConfig == PLANARCONFIG_SEPARATE ? f.samplesPerPixel : 1;
    uint64_t bits = page.planes > 1 ? f.bitsPerSample : (uint64_t)f.bitsPerSample * f.samplesPerPixel;
    page.planeRowBytes = (size_t)(((uint64_t)f.width * bits + 7) / 8);
    uint64_t pageBytes = (uint64_t)page.planeRowBytes * f.height * page.planes;
    uint64_t chunkBytes = f.tiled ? TIFFTileSize64(tif) : TIFFStripSize64(tif);
    if (messages.count || f.width == 0 || f.height == 0 || bits == 0) {
      result = kDecodeUnclean;
    } else if (pageBytes > (uint64_t)settings.capBytes || chunkBytes > (uint64_t)settings.capBytes) {
      result = kDecodeTooLarge;
    } else {
      page.kept = KeepsRows(f);
      if (page.kept) page.plane.assign(page.planes, std::vector<uint8_t>((size_t)pageBytes / page.planes));
      std::vector<uint8_t> chunk((size_t)chunkBytes);
      bool whole = f.tiled ? DecodeTiles(tif, page, chunk) : DecodeStrips(tif, page, chunk);
      result = whole && messages.count == 0 ? kDecodeClean : kDecodeUnclean;
      if (!whole && messages.count == 0) messages.first = "a chunk came out short";
      if (result == kDecodeClean && PackBitsRunsCrossRows(tif, f, page.planeRowBytes)) {
        result = kDecodeUnclean;
        messages.first = "PackBits runs cross rows";
      }
    }
    TIFFClose(tif);
  }
  globalMessages = nullptr;
  if (result == kDecodeClean && messages.count) result = kDecodeUnclean;
  *why = messages.first;
  return result;
}

// ------------------------------------------------------------- host layout

// What the host must receive for a layout (with the switch as set), or that
// it must be refused, or that its pixels are not compared.
enum HostShape {
  kMustRefuse,     // no picture: every read export refuses it
  kNotCompared,    // success or a reason; the module's own conversion
  kShapePlain,     // 1, 4, 8 bits of one sample: bytes as they are
  kShapeBitPlanes, // four one-bit planes: 4-bit pixels
  kShapeGrey16,
  kShapeRgb24,
  kShapeRgb48,
  kShapeRgba,      // 4-byte or 3-byte rows, by the store's size
  kShapeCmyk,
  kShapeGreyExtra, // grey of the file's depth, the extra sample dropped
};

const char *ShapeName(HostShape shape) {
  static const char *const names[] = {"refused", "not compared", "plain", "bit planes",
                                      "grey16", "rgb24", "rgb48", "rgba", "cmyk", "grey+extra"};
  return names[shape];
}

bool IsGrey(uint16_t photometric) {
  return photometric == PHOTOMETRIC_MINISWHITE || photometric == PHOTOMETRIC_MINISBLACK;
}

HostShape ClassifyOneSample(const FileLayout &f) {
  uint16_t bits = f.bitsPerSample;
  if (bits == 1 || bits == 4 || bits == 8) {
    return IsGrey(f.photometric) || f.photometric == PHOTOMETRIC_PALETTE ? kShapePlain : kMustRefuse;
  }
  return bits == 16 && IsGrey(f.photometric) ? kShapeGrey16 : kMustRefuse;
}

HostShape ClassifyFourSamples(const FileLayout &f, bool extended) {
  if (f.bitsPerSample == 1 && f.planarConfig == PLANARCONFIG_SEPARATE) {
    if (f.photometric == PHOTOMETRIC_YCBCR) return kMustRefuse;
    // The planes are combined without the WhiteIsZero inversion of chunky
    // rows; which of the two a host should see is not settled.
    return f.photometric == PHOTOMETRIC_MINISWHITE ? kNotCompared : kShapeBitPlanes;
  }
  if (f.bitsPerSample != 8) return kMustRefuse;
  if (f.photometric == PHOTOMETRIC_RGB) return kShapeRgba;
  if (f.photometric == PHOTOMETRIC_SEPARATED && f.inkSet == INKSET_CMYK) {
    return extended ? kShapeCmyk : kMustRefuse;
  }
  return kMustRefuse;
}

HostShape Classify(const FileLayout &f, bool extended) {
  if (f.sampleFormat != SAMPLEFORMAT_UINT) return kMustRefuse;
  switch (f.samplesPerPixel) {
    case 1:
      return ClassifyOneSample(f);
    case 2:
      if ((f.bitsPerSample == 8 || f.bitsPerSample == 16) && IsGrey(f.photometric)) {
        return extended ? kShapeGreyExtra : kMustRefuse;
      }
      return kMustRefuse;
    case 3:
      if (f.bitsPerSample == 8 && f.photometric == PHOTOMETRIC_YCBCR) return kNotCompared;
      if (f.photometric != PHOTOMETRIC_RGB) return kMustRefuse;
      return f.bitsPerSample == 8 ? kShapeRgb24 : f.bitsPerSample == 16 ? kShapeRgb48 : kMustRefuse;
    case 4:
      return ClassifyFourSamples(f, extended);
    default:
      return kMustRefuse;
  }
}

// Bits per pixel the header must report.
int HostBits(HostShape shape, const FileLayout &f) {
  switch (shape) {
    case kShapePlain: return f.bitsPerSample;
    case kShapeBitPlanes: return 4;
    case kShapeGrey16: return 16;
    case kShapeRgb48: return 48;
    case kShapeGreyExtra: return f.bitsPerSample;
    default: return 24;
  }
}

// One sample of the decoded page: plane and bit position by the layout.
uint32_t Sample(const DecodedPage &page, uint32_t y, uint32_t x, int s) {
  const FileLayout &f = page.layout;
  int p = page.planes > 1 ? s : 0;
  size_t index = page.planes > 1 ? x : (size_t)x * f.samplesPerPixel + s;
  const uint8_t *row = &page.plane[p][(size_t)y * page.planeRowBytes];
  switch (f.bitsPerSample) {
    case 8:
      return row[index];
    case 16: {
      uint16_t v;
      memcpy(&v, row + 2 * index, 2);
      return v;
    }
    default: {
      size_t bit = index * f.bitsPerSample;
      uint32_t v = 0;
      for (int b = 0; b < f.bitsPerSample; ++b, ++bit) {
        v = v << 1 | ((row[bit / 8] >> (7 - bit % 8)) & 1);
      }
      return v;
    }
  }
}

void PutMsbFirst16(uint8_t *out, uint32_t v) {
  out[0] = (uint8_t)(v >> 8);
  out[1] = (uint8_t)v;
}

// One image row (y from the top) as the host's DIB row holds it; fourBytes
// chooses the 32-bit layout of an RGBA image.
void BuildHostRow(const DecodedPage &page, HostShape shape, bool fourBytes, uint32_t y,
                  uint8_t *out) {
  const FileLayout &f = page.layout;
  uint32_t w = f.width;
  bool white = f.photometric == PHOTOMETRIC_MINISWHITE;
  switch (shape) {
    case kShapePlain: {
      const uint8_t *row = &page.plane[0][(size_t)y * page.planeRowBytes];
      for (size_t i = 0; i < page.planeRowBytes; ++i) out[i] = white ? (uint8_t)~row[i] : row[i];
      return;
    }
    case kShapeBitPlanes:
      for (uint32_t x = 0; x < w; ++x) {
        uint32_t v = Sample(page, y, x, 3) << 3 | Sample(page, y, x, 2) << 2 |
                     Sample(page, y, x, 1) << 1 | Sample(page, y, x, 0);
        if (x % 2 == 0) out[x / 2] = (uint8_t)(v << 4);
        else out[x / 2] |= (uint8_t)v;
      }
      return;
    case kShapeGrey16:
    case kShapeGreyExtra:
      for (uint32_t x = 0; x < w; ++x) {
        uint32_t v = Sample(page, y, x, 0);
        if (white) v = ~v & (f.bitsPerSample == 16 ? 0xFFFF : 0xFF);
        if (f.bitsPerSample == 16) PutMsbFirst16(out + 2 * x, v);
        else out[x] = (uint8_t)v;
      }
      return;
    case kShapeRgb24:
      for (uint32_t x = 0; x < w; ++x) {
        for (int c = 0; c < 3; ++c) out[3 * x + c] = (uint8_t)Sample(page, y, x, 2 - c);
      }
      return;
    case kShapeRgb48:
      for (uint32_t x = 0; x < w; ++x) {
        for (int c = 0; c < 3; ++c) PutMsbFirst16(out + 6 * x + 2 * c, Sample(page, y, x, 2 - c));
      }
      return;
    case kShapeRgba: {
      int step = fourBytes ? 4 : 3;
      for (uint32_t x = 0; x < w; ++x) {
        for (int c = 0; c < 3; ++c) out[step * x + c] = (uint8_t)Sample(page, y, x, 2 - c);
        if (fourBytes) out[4 * x + 3] = (uint8_t)(255 - Sample(page, y, x, 3));
      }
      return;
    }
    case kShapeCmyk:
      for (uint32_t x = 0; x < w; ++x) {
        uint32_t k = 255 - Sample(page, y, x, 3);
        // B from yellow, G from magenta, R from cyan.
        for (int c = 0; c < 3; ++c) {
          out[3 * x + c] = (uint8_t)((255 - Sample(page, y, x, 2 - c)) * k / 255);
        }
      }
      return;
    default:
      return;
  }
}

// ------------------------------------------------------------- module side

void ResetErrors() {
  ErrorCode = 0;
  LastError = 0;
}

bool HasReason() { return ixoGetErrorCode() != 0 || ixoGetError() != 0; }

[[noreturn]] void Fail(const FileLayout &f, HostShape shape, const std::string &what) {
  fprintf(stderr, "fuzz_diff: MISMATCH (%s, %s, %s): %s\n", settings.extended ? "extended" : "baseline",
          Describe(f).c_str(), ShapeName(shape), what.c_str());
  fflush(stderr);
  __builtin_trap();
}

bool WriteInput(const uint8_t *data, size_t size) {
  if (ftruncate(settings.fd, 0) != 0) return false;
  size_t done = 0;
  while (done < size) {
    ssize_t n = pwrite(settings.fd, data + done, size - done, (off_t)done);
    if (n <= 0) return false;
    done += (size_t)n;
  }
  return lseek(settings.fd, 0, SEEK_SET) == 0;
}

// A DIB store of exactly size bytes, filled with a pattern so that what the
// read leaves in the host's header area can be seen.
const uint8_t kUntouched = 0xA5;

struct DibStore {
  PixelStore store = PixelStore();
  HGLOBAL block = nullptr;
  uint8_t *plain = nullptr;
  uint8_t *locked = nullptr;

  DibStore(int16_t kind, size_t size) {
    store.size = (int32_t)size;
    store.kind = kind;
    if (kind == kStoreMemoryHandle) {
      block = GlobalAlloc(GMEM_MOVEABLE, (SIZE_T)size);
      store.location = (uintptr_t)block;
      if (block) {
        void *p = GlobalLock(block);
        if (p) memset(p, kUntouched, size);
        GlobalUnlock(block);
      }
    } else {
      plain = new uint8_t[size];
      memset(plain, kUntouched, size);
      store.location = (uintptr_t)plain;
    }
  }
  bool Usable() const { return store.kind != kStoreMemoryHandle || block != nullptr; }
  const uint8_t *Bytes() {
    if (plain) return plain;
    locked = (uint8_t *)GlobalLock(block);
    return locked;
  }
  ~DibStore() {
    if (block) {
      if (locked) GlobalUnlock(block);
      GlobalFree(block);
    }
    delete[] plain;
  }
};

uint32_t Hash(const uint8_t *data, size_t size) {
  uint32_t h = 2166136261u;
  for (size_t i = 0; i < size; ++i) h = (h ^ data[i]) * 16777619u;
  return h;
}

// How the host calls: the store kind and the DIB header size before the
// bits, varied by the input so that each shows up across the corpus.
struct HostCall {
  int16_t kind;
  int16_t offset;
};

HostCall ChooseCall(uint32_t hash) {
  static const int16_t offsets[] = {0, 40, 1064};
  return HostCall{(int16_t)(hash & 1 ? kStoreMemoryHandle : kStoreAddress), offsets[(hash >> 1) % 3]};
}

int32_t ReadHeader(ImageInfo &info) {
  memset(&info, 0, sizeof info);
  ResetErrors();
  int32_t result = ixoReadHeader(settings.fd, &info, 1);
  if (info.palette) DeleteObject(info.palette);
  info.palette = nullptr;
  return result;
}

// The module on an input libtiff did not vouch for: only bounded work and
// memory safety are asked of it.
void ExerciseOnly(uint32_t hash) {
  ImageInfo info;
  if (!ReadHeader(info)) return;
  int64_t dib = (int64_t)info.lineBytes * info.height;
  if (info.lineBytes <= 0 || info.height <= 0 || dib > settings.capBytes) return;
  HostCall call = ChooseCall(hash);
  DibStore store(call.kind, (size_t)(dib + call.offset));
  if (!store.Usable()) return;
  ResetErrors();
  ixoReadDIBImg(settings.fd, &store.store, call.offset);
}

void WriteWhole(const std::string &path, const uint8_t *bytes, size_t size) {
  FILE *f = fopen(path.c_str(), "wb");
  if (!f) return;
  fwrite(bytes, 1, size, f);
  fclose(f);
}

// Both pictures, bottom row first, for a look with cmp or a hex viewer.
void DumpBoth(const DecodedPage &page, HostShape shape, bool fourBytes, const uint8_t *bits,
              size_t stride) {
  const char *path = getenv("IXO_DIFF_DUMP");
  if (!path || !*path) return;
  uint32_t height = page.layout.height;
  std::vector<uint8_t> expected(stride * height + 8);
  for (uint32_t y = 0; y < height; ++y) {
    BuildHostRow(page, shape, fourBytes, y, &expected[(size_t)(height - 1 - y) * stride]);
  }
  WriteWhole(std::string(path) + ".module", bits, stride * height);
  WriteWhole(std::string(path) + ".libtiff", expected.data(), stride * height);
}

// Reads the pixels with one row step and compares them with libtiff's.
void ReadAndCompare(const DecodedPage &page, HostShape shape, const ImageInfo &info,
                    bool fourBytes, uint32_t hash) {
  const FileLayout &f = page.layout;
  HostCall call = ChooseCall(hash);
  int64_t stride = fourBytes ? 4 * (int64_t)f.width : info.lineBytes;
  int64_t bytes = stride * f.height + call.offset;
  if (bytes > settings.capBytes || bytes > INT32_MAX) {
    ++tally.tooLarge;
    return;
  }
  DibStore store(call.kind, (size_t)bytes);
  if (!store.Usable()) return;
  ResetErrors();
  int32_t result = ixoReadDIBImg(settings.fd, &store.store, call.offset);
  if (result == 0) {
    if (!HasReason()) Fail(f, shape, "ixoReadDIBImg returned 0 without ErrorCode or LastError");
    ++tally.refusedWithReason;
    return;
  }
  if (result != 1) Fail(f, shape, "ixoReadDIBImg returned " + std::to_string(result));
  if (shape == kNotCompared) {
    ++tally.unchecked;
    return;
  }
  const uint8_t *dib = store.Bytes();
  if (!dib) Fail(f, shape, "the store cannot be locked after the read");
  for (int i = 0; i < call.offset; ++i) {
    if (dib[i] != kUntouched) {
      Fail(f, shape, "byte " + std::to_string(i) + " of the host's header area (offset " +
                         std::to_string(call.offset) + ") was written");
    }
  }
  int bits = fourBytes ? 32 : HostBits(shape, f);
  int64_t pixelBits = (int64_t)bits * f.width;
  size_t whole = (size_t)(pixelBits / 8);
  int tailBits = (int)(pixelBits % 8);
  std::vector<uint8_t> expected((size_t)stride + 8);
  // The first differing byte, and how many rows differ: a wrong row step
  // and a wrong edge chunk look different in the count.
  std::string first;
  uint32_t differing = 0, lastRow = 0;
  for (uint32_t y = 0; y < f.height; ++y) {
    BuildHostRow(page, shape, fourBytes, y, expected.data());
    const uint8_t *got = dib + call.offset + (size_t)(f.height - 1 - y) * (size_t)stride;
    size_t at = whole;
    if (memcmp(got, expected.data(), whole) != 0) {
      for (at = 0; got[at] == expected[at]; ++at) {
      }
    } else if (tailBits) {
      uint8_t mask = (uint8_t)(0xFF << (8 - tailBits));
      if (((got[whole] ^ expected[whole]) & mask) == 0) continue;
    } else {
      continue;
    }
    ++differing;
    lastRow = y;
    if (!first.empty()) continue;
    char text[320];
    snprintf(text, sizeof text,
             "ixoReadDIBImg image row %u (DIB row %u, %s store, offset %d, %s layout): byte %zu is "
             "0x%02x, libtiff gives 0x%02x (row bytes %zu%s)",
             y, f.height - 1 - y, call.kind == kStoreMemoryHandle ? "handle" : "address",
             call.offset, fourBytes ? "32-bit" : "DIB", at, got[at], expected[at], whole,
             tailBits ? " + bits" : "");
    first = text;
  }
  if (differing) {
    DumpBoth(page, shape, fourBytes, dib + call.offset, (size_t)stride);
    Fail(f, shape, first + "; " + std::to_string(differing) + " rows differ, the last is image row " +
                       std::to_string(lastRow));
  }
  ++tally.compared;
}

void CheckHeader(const DecodedPage &page, HostShape shape, const ImageInfo &info, int32_t result) {
  const FileLayout &f = page.layout;
  if (shape == kMustRefuse) {
    Fail(f, shape, "ixoReadHeader accepted a layout that is no host picture (result " +
                       std::to_string(result) + ")");
  }
  if (result != 1 && result != 3) Fail(f, shape, "ixoReadHeader returned " + std::to_string(result));
  if (shape == kNotCompared) return;
  int bits = HostBits(shape, f);
  int64_t lineBytes = ((int64_t)bits * f.width + 31) / 32 * 4;
  if ((uint32_t)info.width != f.width || (uint32_t)info.height != f.height ||
      info.bitCount != bits || info.lineBytes != lineBytes) {
    char text[256];
    snprintf(text, sizeof text,
             "ixoReadHeader reports %d x %d, %d bits, lineBytes %d; the picture is %u x %u, %d bits, "
             "lineBytes %lld",
             info.width, info.height, info.bitCount, info.lineBytes, f.width, f.height, bits,
             (long long)lineBytes);
    Fail(f, shape, text);
  }
  // Only an RGBA image is a 32-bit image reported as 24 bits.
  if (shape == kShapeRgba && result != 3) Fail(f, shape, "ixoReadHeader returned 1 for RGBA");
  if (shape != kShapeRgba && shape != kShapeCmyk && result == 3) {
    Fail(f, shape, "ixoReadHeader returned 3");
  }
}

void Verbose(const char *what, const DecodedPage *page, const std::string &why) {
  if (!settings.verbose) return;
  fprintf(stderr, "fuzz_diff: %s%s%s%s%s\n", what, page ? " " : "",
          page ? Describe(page->layout).c_str() : "", why.empty() ? "" : ": ", why.c_str());
}

void CompareInput(const uint8_t *data, size_t size) {
  ++tally.inputs;
  if (!WriteInput(data, size)) abort();
  uint32_t hash = Hash(data, size);
  DecodedPage page;
  std::string why;
  DecodeResult decoded = DecodeFirstPage(data, size, page, &why);
  if (decoded != kDecodeClean) {
    if (decoded == kDecodeTooLarge) ++tally.tooLarge;
    else ++tally.libtiffRejected;
    Verbose(decoded == kDecodeTooLarge ? "too large" : "not clean", nullptr, why);
    if (decoded == kDecodeUnclean) ExerciseOnly(hash);
    return;
  }
  const FileLayout &f = page.layout;
  HostShape shape = Classify(f, settings.extended);
  ImageInfo info;
  int32_t result = ReadHeader(info);
  if (result == 0) {
    if (HasReason()) {
      ++tally.refusedWithReason;
      Verbose("refused", &page, "ErrorCode " + std::to_string(ErrorCode) + " LastError " +
                                    std::to_string(LastError));
      return;
    }
    if (!settings.extended && f.compression == COMPRESSION_LZW) {
      ++tally.lzwSilent;
      Verbose("LZW refused", &page, "");
      return;
    }
    Fail(f, shape, "ixoReadHeader returned 0 without ErrorCode or LastError");
  }
  CheckHeader(page, shape, info, result);
  ReadAndCompare(page, shape, info, false, hash);
  if (shape == kShapeRgba) {
    // The other layout of the same image: a store large enough for 4-byte
    // rows.
    ReadHeader(info);
    ReadAndCompare(page, shape, info, true, hash);
  }
  Verbose(shape == kNotCompared ? "read, not compared" : "read and compared", &page, ShapeName(shape));
}

void WriteSettings(const std::string &ini) {
  FILE *f = fopen(ini.c_str(), "wb");
  if (!f) abort();
  fputs("[TIFF]\r\nCompressType=0\r\n", f);
  if (settings.extended) fputs("ExtendedRead=1\r\n", f);
  fclose(f);
  ixoSetDedizoIniPath(ini.c_str());
}

// The codec libraries lie beside the harness; the binding's family folder
// under the system folder serves when the loader does not look there.
void BindCodecs(const char *argv0) {
  BindCodecLibraries();
  if (CcittBound() && JpegBound()) return;
  std::string family = settings.scratch + "/system/qelmora/ixo";
  std::string make = "mkdir -p " + family;
  if (system(make.c_str()) != 0) abort();
  std::string build = Folder(argv0);
  char real[4096];
  if (realpath(build.c_str(), real)) build = real;
  for (const char *name : {"libzadave32.so", "libzoru3432.so"}) {
    std::string link = family + "/" + name;
    unlink(link.c_str());
    if (symlink((build + "/" + name).c_str(), link.c_str()) != 0) abort();
  }
  setenv("IXO_SYSTEM_DIR", (settings.scratch + "/system").c_str(), 1);
  BindCodecLibraries();
  if (!CcittBound() || !JpegBound()) {
    fprintf(stderr, "fuzz_diff: the codec libraries are not bound\n");
    abort();
  }
}

bool EnvironmentFlag(const char *name) {
  const char *value = getenv(name);
  return value && strcmp(value, "1") == 0;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
  settings.extended = EnvironmentFlag("IXO_DIFF_EXTENDED");
  settings.verbose = EnvironmentFlag("IXO_DIFF_VERBOSE");
  if (const char *cap = getenv("IXO_DIFF_CAP_MB")) {
    long mb = strtol(cap, nullptr, 10);
    if (mb > 0) settings.capBytes = (int64_t)mb << 20;
  }
  char pattern[] = "/dev/shm/ixo-fuzz-diff-XXXXXX";
  char fallback[] = "/tmp/ixo-fuzz-diff-XXXXXX";
  const char *made = mkdtemp(pattern);
  if (!made) made = mkdtemp(fallback);
  if (!made) abort();
  settings.scratch = made;
  atexit(RemoveScratch);
  atexit(PrintTally);
  settings.fd = memfd_create("ixo-diff-input", 0);
  if (settings.fd < 0) {
    std::string path = settings.scratch + "/input.tif";
    settings.fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
  }
  if (settings.fd < 0) abort();
  TIFFSetErrorHandler(RecordGlobal);
  TIFFSetWarningHandler(RecordGlobal);
  WriteSettings(settings.scratch + "/DEDIZO.INI");
  BindCodecs((*argv)[0]);
  fprintf(stderr, "fuzz_diff: %s reading, pages up to %lld MB\n",
          settings.extended ? "extended" : "baseline", (long long)(settings.capBytes >> 20));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  CompareInput(data, size);
  return 0;
}
