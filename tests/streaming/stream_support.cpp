/*
 * Builds input files and row patterns, runs the streaming decoder and encoder on them, and gives
 * the tests independent readings to compare with. Files come from libtiff, from a Netpbm writer
 * or, for directories libtiff would not write, from TinyTiff byte by byte. DecodeFile and
 * EncodeRows open a descriptor, pass a row callback and the address of a stack struct as an
 * integer, and the callbacks record rows and indexes through it. HostRows turns what libtiff reads
 * into the layout the decoder should deliver, and ClearPadBits removes the bits that carry no
 * pixels before a comparison.
 */
#include "stream_support.h"

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <random>

#include <tiffio.h>

// mkdtemp replaces the X characters in pattern itself, so it must be a writable array. If it
// fails, the tests fall back to /tmp.
TempDir::TempDir() {
  char pattern[] = "/tmp/ixo-stream-XXXXXX";
  const char *made = mkdtemp(pattern);
  path_ = made ? made : "/tmp";
}

TempDir::~TempDir() {
  // After the fallback path_ is /tmp itself, which must not be removed with everything in it.
  if (path_ != "/tmp") RunCommand("rm -rf '" + path_ + "'");
}

// Returns the exit code of the shell, or -1 if it did not exit normally, for instance when a
// signal ended it. The command's own output is thrown away.
int RunCommand(const std::string &command) {
  int status = system((command + " >/dev/null 2>&1").c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A file that cannot be opened and an empty file both give an empty vector, so callers cannot tell
// the two apart.
std::vector<uint8_t> ReadFileBytes(const std::string &path) {
  std::vector<uint8_t> bytes;
  FILE *file = fopen(path.c_str(), "rb");
  if (!file) return bytes;
  uint8_t buffer[65536];
  size_t got;
  while ((got = fread(buffer, 1, sizeof buffer, file)) > 0) bytes.insert(bytes.end(), buffer, buffer + got);
  fclose(file);
  return bytes;
}

// An existing file is truncated first, and an empty vector leaves an empty file behind. Failures
// are not reported.
void WriteFileBytes(const std::string &path, const std::vector<uint8_t> &bytes) {
  FILE *file = fopen(path.c_str(), "wb");
  if (!file) return;
  if (!bytes.empty()) fwrite(bytes.data(), 1, bytes.size(), file);
  fclose(file);
}

std::vector<uint8_t> PatternRows(int32_t rowBytes, int32_t height, uint32_t seed, bool bilevel) {
  // The generator's sequence is fixed by the standard, so the same seed and sizes give the same
  // rows on every run.
  std::mt19937 random(seed);
  std::vector<uint8_t> rows((size_t)rowBytes * height);
  for (int32_t y = 0; y < height; ++y) {
    uint8_t *row = rows.data() + (size_t)y * rowBytes;
    for (int32_t x = 0; x < rowBytes; ++x) {
      if (bilevel) {
        // Runs of white and black of varying length, shifting from row to row.
        int32_t phase = (x + y / 3) % 9;
        // In each nine bytes four are 0x00, two are 0xFF and three are random. The pattern moves
        // one byte left every three rows, so neighbouring rows often agree, as two-dimensional fax
        // coding expects.
        row[x] = phase < 4 ? 0x00 : phase < 6 ? 0xFF : (uint8_t)random();
      } else if (y % 3 == 0) {
        // Every third row holds runs of five equal bytes, which PackBits can shorten: in row 0
        // bytes 0 to 4 are 0 and bytes 5 to 9 are 37. The rows between are noise that it must
        // store literally.
        row[x] = (uint8_t)(x / 5 * 37 + y);
      } else {
        row[x] = (uint8_t)random();
      }
    }
  }
  return rows;
}

// With separate planes a row holds one sample per pixel: 10 pixels of three 8-bit samples take 10
// bytes, against 30 when interleaved.
int32_t LayoutRowBytes(const ImageLayout &layout) {
  int32_t samples = layout.planar == 2 ? 1 : layout.samplesPerPixel;
  return (int32_t)(((int64_t)layout.width * samples * layout.bitsPerSample + 7) / 8);
}

// rows holds the planes one after another, each with height rows of LayoutRowBytes bytes. The
// first scanline that fails ends the writing and gives false.
bool WriteWithLibtiff(const std::string &path, const ImageLayout &layout,
                      const std::vector<uint8_t> &rows) {
  TIFF *tif = TIFFOpen(path.c_str(), "w");
  if (!tif) return false;
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, (uint32_t)layout.width);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, (uint32_t)layout.height);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, (uint16_t)layout.bitsPerSample);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, (uint16_t)layout.samplesPerPixel);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, (uint16_t)layout.photometric);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, (uint16_t)layout.planar);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, (uint16_t)layout.compression);
  // A rowsPerStrip of 0 puts the whole image into one strip.
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP,
               (uint32_t)(layout.rowsPerStrip ? layout.rowsPerStrip : layout.height));
  TIFFSetField(tif, TIFFTAG_XRESOLUTION, 300.0f);
  TIFFSetField(tif, TIFFTAG_YRESOLUTION, 300.0f);
  TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
  if (layout.alpha) {
    // The alpha sample must already be counted in samplesPerPixel; this tag only says what the
    // extra one means.
    uint16_t extra = EXTRASAMPLE_UNASSALPHA;
    TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, &extra);
  }
  std::vector<uint16_t> map;
  if (layout.photometric == PHOTOMETRIC_PALETTE) {
    int32_t entries = 1 << layout.bitsPerSample;
    map.resize(3 * (size_t)entries);
    // The unsigned product wraps and its upper 16 bits are kept, which scatters the colours: entry
    // 1 becomes 40503 and entry 2 becomes 15470. A mixed-up index or channel then gives a visibly
    // different colour.
    for (int32_t i = 0; i < 3 * entries; ++i) map[i] = (uint16_t)(i * 2654435761u >> 16);
    TIFFSetField(tif, TIFFTAG_COLORMAP, map.data(), map.data() + entries, map.data() + 2 * entries);
  }
  if (layout.photometric == PHOTOMETRIC_SEPARATED) TIFFSetField(tif, TIFFTAG_INKSET, INKSET_CMYK);
  int32_t rowBytes = LayoutRowBytes(layout);
  int32_t planes = layout.planar == 2 ? layout.samplesPerPixel : 1;
  bool ok = true;
  for (int32_t p = 0; p < planes && ok; ++p) {
    for (int32_t y = 0; y < layout.height && ok; ++y) {
      std::vector<uint8_t> row(rows.begin() + ((size_t)p * layout.height + y) * rowBytes,
                               rows.begin() + ((size_t)p * layout.height + y + 1) * rowBytes);
      ok = TIFFWriteScanline(tif, row.data(), (uint32_t)y, (uint16_t)p) == 1;
    }
  }
  // Closing writes the last strip and the directory, so it also runs after a failed scanline.
  TIFFClose(tif);
  return ok;
}

bool WriteNetpbm(const std::string &path, const ImageLayout &layout, const std::vector<uint8_t> &rows) {
  FILE *file = fopen(path.c_str(), "wb");
  if (!file) return false;
  // P4 is bilevel, P5 grey and P6 colour. One bit per sample is tested first and wins over the
  // sample count.
  int kind = layout.bitsPerSample == 1 ? 4 : layout.samplesPerPixel == 3 ? 6 : 5;
  fprintf(file, "P%d\n%d %d\n", kind, layout.width, layout.height);
  // P4 has no maximum value in its header; the others need it, 255 for 8 bits.
  if (kind != 4) fprintf(file, "%d\n", (1 << layout.bitsPerSample) - 1);
  // PBM's 1 is black, the TIFF rows' 0 (BlackIsZero): every bit inverted.
  std::vector<uint8_t> bytes = rows;
  if (kind == 4) {
    for (uint8_t &byte : bytes) byte = (uint8_t)~byte;
  }
  fwrite(bytes.data(), 1, bytes.size(), file);
  fclose(file);
  return true;
}

LibtiffImage ReadWithLibtiff(const std::string &path) {
  LibtiffImage image;
  // The handler is global to the process, so libtiff's warnings stay off for later calls as well.
  TIFFSetWarningHandler(nullptr);
  TIFF *tif = TIFFOpen(path.c_str(), "r");
  if (!tif) return image;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &image.width);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &image.height);
  // The defaulted getters supply the TIFF default when a tag is absent. The plain getters leave
  // the member as it was.
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &image.bitsPerSample);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &image.samplesPerPixel);
  TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &image.photometric);
  TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &image.planar);
  TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &image.compression);
  TIFFGetFieldDefaulted(tif, TIFFTAG_FILLORDER, &image.fillOrder);
  TIFFGetField(tif, TIFFTAG_XRESOLUTION, &image.xResolution);
  uint64_t *counts = nullptr;
  if (TIFFGetField(tif, TIFFTAG_STRIPBYTECOUNTS, &counts) && counts) {
    // Only the first strip's count is kept, which describes all the data only when the file has a
    // single strip.
    image.stripByteCount = (uint32_t)counts[0];
  }
  image.rowBytes = (int32_t)TIFFScanlineSize(tif);
  int32_t planes = image.planar == 2 ? image.samplesPerPixel : 1;
  image.rows.resize((size_t)image.rowBytes * image.height * planes);
  bool ok = true;
  for (int32_t p = 0; p < planes && ok; ++p) {
    for (uint32_t y = 0; y < image.height && ok; ++y) {
      // Lines are read in ascending order because compressed strips cannot be entered at an
      // arbitrary row. After a failure the remaining rows stay zero.
      ok = TIFFReadScanline(tif, image.rows.data() + ((size_t)p * image.height + y) * image.rowBytes,
                            y, (uint16_t)p) == 1;
    }
  }
  TIFFClose(tif);
  image.ok = ok;
  return image;
}

std::vector<uint32_t> ReadRgbaWithLibtiff(const std::string &path) {
  std::vector<uint32_t> pixels;
  TIFF *tif = TIFFOpen(path.c_str(), "r");
  if (!tif) return pixels;
  uint32_t width = 0, height = 0;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
  pixels.resize((size_t)width * height);
  // The top-left orientation makes pixel 0 the upper left corner; the plain call would start at
  // the bottom. The final 0 tells libtiff to carry on after a decoding error.
  if (!TIFFReadRGBAImageOriented(tif, width, height, pixels.data(), ORIENTATION_TOPLEFT, 0)) {
    pixels.clear();
  }
  TIFFClose(tif);
  return pixels;
}

// All samples of a pixel count, even if the file keeps them in separate planes: 45 pixels of four
// 1-bit samples are 180 bits, or 23 bytes.
int32_t HostRowBytes(const LibtiffImage &image) {
  int64_t bits = (int64_t)image.bitsPerSample * image.samplesPerPixel * image.width;
  return (int32_t)((bits + 7) / 8);
}

// Each row is interleaved first, then its 16-bit samples are swapped, WhiteIsZero is inverted and
// RGB becomes BGR. The last step moves whole samples, so it works on either byte order.
std::vector<uint8_t> HostRows(const LibtiffImage &image) {
  int32_t width = (int32_t)image.width;
  int32_t height = (int32_t)image.height;
  int32_t spp = image.samplesPerPixel;
  int32_t bps = image.bitsPerSample;
  int32_t hostBytes = HostRowBytes(image);
  std::vector<uint8_t> out((size_t)hostBytes * height, 0);
  for (int32_t y = 0; y < height; ++y) {
    uint8_t *row = out.data() + (size_t)y * hostBytes;
    if (image.planar == 2 && spp > 1 && bps == 1) {
      // Plane 3 gives the high bit of each nibble; the first pixel the high
      // nibble of a byte.
      for (int32_t x = 0; x < width; ++x) {
        int32_t value = 0;
        for (int32_t p = 0; p < spp; ++p) {
          const uint8_t *plane = image.rows.data() + ((size_t)p * height + y) * image.rowBytes;
          if (plane[x / 8] & (0x80 >> (x % 8))) value |= 1 << p;
        }
        // The nibbles are ORed in, which relies on out starting as zeros. Planes 0 and 2 set at
        // pixel 0 give the value 5, stored as 0x50; pixel 1 fills the low half.
        row[x / 2] |= (uint8_t)(x % 2 ? value : value << 4);
      }
    } else if (image.planar == 2 && spp > 1) {
      int32_t sampleBytes = bps / 8;
      for (int32_t p = 0; p < spp; ++p) {
        const uint8_t *plane = image.rows.data() + ((size_t)p * height + y) * image.rowBytes;
        for (int32_t x = 0; x < width; ++x) {
          // Sample p of pixel x lands at x * spp + p: with three 8-bit planes, plane 1 of pixel 2
          // goes to byte 7.
          memcpy(row + ((size_t)x * spp + p) * sampleBytes, plane + (size_t)x * sampleBytes,
                 sampleBytes);
        }
      }
    } else {
      memcpy(row, image.rows.data() + (size_t)y * image.rowBytes, hostBytes);
    }
    // libtiff hands out samples in the machine's order (little-endian here,
    // whatever the file's); the host wants the most significant byte first.
    if (bps == 16) {
      for (int32_t i = 0; i + 1 < hostBytes; i += 2) std::swap(row[i], row[i + 1]);
    }
    if (image.photometric == PHOTOMETRIC_MINISWHITE) {
      for (int32_t i = 0; i < hostBytes; ++i) row[i] = (uint8_t)~row[i];
    }
    if (image.photometric == PHOTOMETRIC_RGB && spp == 3) {
      int32_t sampleBytes = bps / 8;
      for (int32_t x = 0; x < width; ++x) {
        uint8_t *pixel = row + (size_t)x * 3 * sampleBytes;
        // Exchanges the first and third sample and leaves the middle one: with 16 bits, bytes 0
        // and 1 trade places with bytes 4 and 5.
        for (int32_t b = 0; b < sampleBytes; ++b) std::swap(pixel[b], pixel[2 * sampleBytes + b]);
      }
    }
  }
  return out;
}

void ClearPadBits(std::vector<uint8_t> &rows, int32_t rowBytes, int32_t width, int32_t bitsPerPixel) {
  int32_t used = (int32_t)(((int64_t)width * bitsPerPixel) % 8);
  if (used == 0 || rowBytes == 0) return;
  // For 45 pixels of 1 bit, 5 bits of the last byte are used and the mask is 0xF8. Rows that end
  // on a byte boundary have returned above.
  uint8_t mask = (uint8_t)(0xFF << (8 - used));
  for (size_t at = rowBytes - 1; at < rows.size(); at += rowBytes) rows[at] &= mask;
}

// The types 3 and 4 are TIFF's 16-bit SHORT and 32-bit LONG.
TinyEntry TinyShort(uint16_t tag, std::vector<uint32_t> values) { return {tag, 3, values}; }
TinyEntry TinyLong(uint16_t tag, std::vector<uint32_t> values) { return {tag, 4, values}; }

// Lays out the header, one directory, the values too long for their entries, then data. Entries
// are written in the order given and without checks, which lets tests describe impossible images;
// for a regular file the caller must sort them by tag.
std::vector<uint8_t> TinyTiff(const std::vector<TinyEntry> &entries,
                              const std::vector<uint8_t> &data) {
  auto put16 = [](std::vector<uint8_t> &to, size_t at, uint32_t v) {
    to[at] = (uint8_t)v;
    to[at + 1] = (uint8_t)(v >> 8);
  };
  auto put32 = [](std::vector<uint8_t> &to, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) to[at + i] = (uint8_t)(v >> (8 * i));
  };
  auto valueBytes = [](const TinyEntry &entry) {
    return (entry.type == 3 ? 2 : 4) * entry.values.size();
  };
  // The start of data must be known before any entry is written, because strip offsets depend on
  // it. Nine entries with short values give 8 + 2 + 108 + 4 = 122.
  size_t dataStart = 8 + 2 + 12 * entries.size() + 4;
  for (const TinyEntry &entry : entries)
    if (valueBytes(entry) > 4) dataStart += valueBytes(entry);
  std::vector<uint8_t> out(8 + 2 + 12 * entries.size() + 4, 0);
  out[0] = out[1] = 'I';
  out[2] = 42;
  put32(out, 4, 8);
  put16(out, 8, (uint32_t)entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    const TinyEntry &entry = entries[i];
    size_t at = 8 + 2 + 12 * i;
    size_t size = entry.type == 3 ? 2 : 4;
    put16(out, at, entry.tag);
    put16(out, at + 2, entry.type);
    put32(out, at + 4, (uint32_t)entry.values.size());
    std::vector<uint8_t> bytes(valueBytes(entry));
    for (size_t v = 0; v < entry.values.size(); ++v) {
      uint32_t value = entry.values[v];
      // Callers give strip offsets relative to data; tag 273 is StripOffsets, so its values are
      // moved to positions in the file.
      if (entry.tag == 273) value += (uint32_t)dataStart;
      if (size == 2) put16(bytes, v * 2, value);
      else put32(bytes, v * 4, value);
    }
    // Up to four bytes are stored in the entry itself. Longer values are appended and the entry
    // holds their position, so out.size() must be read before the insertion.
    if (bytes.size() <= 4) {
      for (size_t b = 0; b < bytes.size(); ++b) out[at + 8 + b] = bytes[b];
    } else {
      put32(out, at + 8, (uint32_t)out.size());
      out.insert(out.end(), bytes.begin(), bytes.end());
    }
  }
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

namespace {

// Lives on DecodeFile's stack, so the pointer passed as value is good only during that call.
struct DecodeSink {
  Decoded *decoded;
  int32_t rowBytes;
  int32_t result;
};

int32_t __cdecl TakeRow(const uint8_t *row, intptr_t value, int32_t index, int32_t zero) {
  DecodeSink *sink = reinterpret_cast<DecodeSink *>(value);
  if (zero != 0) sink->decoded->argumentsOk = false;
  sink->decoded->indexes.push_back(index);
  // With a rowBytes of 0 nothing is copied and only the index is kept, so tests can decode damaged
  // files whose row width is unknown.
  sink->decoded->rows.insert(sink->decoded->rows.end(), row, row + sink->rowBytes);
  return sink->result;
}

struct EncodeSource {
  Encoded *encoded;
  const std::vector<uint8_t> *rows;
  int32_t rowBytes;
  int32_t height;
  int32_t result;
};

int32_t __cdecl GiveRow(intptr_t value, uint8_t *row, int32_t index, int32_t zero) {
  EncodeSource *source = reinterpret_cast<EncodeSource *>(value);
  // An index outside the image would read past rows, so it is only noted in argumentsOk, leaving
  // row and indexes untouched.
  if (zero != 0 || index < 0 || index >= source->height) {
    source->encoded->argumentsOk = false;
    return source->result;
  }
  source->encoded->indexes.push_back(index);
  memcpy(row, source->rows->data() + (size_t)index * source->rowBytes, source->rowBytes);
  return source->result;
}

}  // namespace

Decoded DecodeFile(const std::string &path, int32_t rowBytes, int32_t base, int32_t callbackResult) {
  Decoded decoded;
  int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return decoded;
  DecodeSink sink = {&decoded, rowBytes, callbackResult};
  decoded.result = ixoDecodeImg(fd, base, 0, TakeRow, reinterpret_cast<intptr_t>(&sink), 0);
  close(fd);
  return decoded;
}

Encoded EncodeRows(const std::string &path, int32_t width, int32_t height, int32_t bitCount,
                   int32_t subformat, const std::vector<uint8_t> &rows, int32_t pelsPerMeter,
                   int32_t callbackResult, int openFlags) {
  Encoded encoded;
  // An openFlags of -1 stands for creating or truncating the file for reading and writing. Other
  // flags are used as given.
  int flags = openFlags == -1 ? O_RDWR | O_CREAT | O_TRUNC : openFlags;
  encoded.fd = open(path.c_str(), flags, 0644);
  if (encoded.fd < 0) return encoded;
  BITMAPINFOHEADER header;
  memset(&header, 0, sizeof header);
  header.biSize = sizeof header;
  header.biWidth = width;
  header.biHeight = height;
  header.biPlanes = 1;
  header.biBitCount = (WORD)bitCount;
  header.biXPelsPerMeter = pelsPerMeter;
  header.biYPelsPerMeter = pelsPerMeter;
  // The size of a packed row, which is how callers lay out rows; it is not rounded up to four
  // bytes as in a bitmap file.
  int32_t rowBytes = (int32_t)(((int64_t)width * bitCount + 7) / 8);
  EncodeSource source = {&encoded, &rows, rowBytes, height, callbackResult};
  encoded.result = ixoEncodeImg(encoded.fd, &header, subformat, GiveRow,
                                reinterpret_cast<intptr_t>(&source));
  errno = 0;
  // F_GETFD changes nothing and fails with EBADF only if the descriptor is closed. It must be
  // asked before anything else opens a file, since the number could be reused.
  encoded.closed = fcntl(encoded.fd, F_GETFD) == -1 && errno == EBADF;
  if (!encoded.closed) close(encoded.fd);
  return encoded;
}

