/*
 * Builds the inputs for the writing tests, runs the writer on them and reads the results back. A
 * test typically makes a TempDir, points the writer at a settings file there, generates a DIB and
 * passes it to SaveDib, which makes the header and pixel calls on one descriptor. The file is then
 * examined as raw bytes, through libtiff, or by an outside command. ExpectedTiffRows computes the
 * pixels independently of the writer, so its conversions must change along with the file layout.
 * The settings path is process-wide, so the last UseSettings call decides what the next save
 * reads.
 */
#include "writing_util.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include <tiffio.h>

#include "options/settings.h"

TempDir::TempDir() {
  // mkdtemp writes the final name into this buffer, so it has to be a writable array and not a
  // string literal.
  char pattern[] = "/tmp/ixo-writing-XXXXXX";
  const char *made = mkdtemp(pattern);
  path_ = made ? made : "/tmp";
}

TempDir::~TempDir() {
  // When no folder could be made, path_ is the shared /tmp itself, which must not be deleted.
  if (path_ != "/tmp") RunCommand("rm -rf '" + path_ + "'");
}

// Makes a bottom-up DIB with repeatable contents. Rows are rounded up to 4 bytes: 13 pixels at 24
// bits are 312 bits, giving 10 words or 40 bytes. The padding is filled as well, so a writer that
// let it through would be caught by the comparison.
Dib MakeDib(int32_t bitCount, int32_t width, int32_t height, uint32_t seed) {
  Dib dib;
  dib.width = width;
  dib.height = height;
  dib.bitCount = bitCount;
  dib.lineBytes = (int32_t)(((int64_t)width * bitCount + 31) / 32 * 4);
  dib.bits.resize((size_t)dib.lineBytes * height);
  uint32_t state = seed * 2654435761u + 12345u;
  for (int32_t y = 0; y < height; ++y) {
    uint8_t *row = dib.Row(y);
    for (int32_t x = 0; x < dib.lineBytes; ++x) {
      state = state * 1103515245u + 12345u;
      // Stretches of equal bytes every few dozen bytes, noise in between.
      bool run = ((x / 24) + y) % 3 == 0;
      // In row 0, bytes 0 to 23 are all 0 and bytes 24 to 71 are noise; the pattern shifts by one
      // block from row to row. Noise is taken from bit 16 up, because the low bits of such a
      // generator repeat quickly.
      row[x] = run ? (uint8_t)(y * 7 + (x / 24)) : (uint8_t)(state >> 16);
    }
  }
  return dib;
}

// Bytes a row needs without the DIB's padding, with a partial last byte counted whole: 33 pixels
// at 1 bit give 5.
int32_t PackedRowBytes(const Dib &dib) {
  return (int32_t)(((int64_t)dib.width * dib.bitCount + 7) / 8);
}

// Turns the DIB into the bytes a decoded TIFF should hold: rows top first, padding dropped,
// samples reordered by depth. Unused bits in the last byte of a row stay as they are in the DIB
// and take part in the comparison.
std::vector<uint8_t> ExpectedTiffRows(const Dib &dib) {
  int32_t rowBytes = PackedRowBytes(dib);
  std::vector<uint8_t> out;
  out.reserve((size_t)rowBytes * dib.height);
  for (int32_t n = 0; n < dib.height; ++n) {
    const uint8_t *row = dib.bits.data() + (size_t)(dib.height - 1 - n) * dib.lineBytes;
    std::vector<uint8_t> packed(row, row + rowBytes);
    for (int32_t x = 0; x < dib.width; ++x) {
      uint8_t *p = packed.data();
      switch (dib.bitCount) {
        case 16:
          std::swap(p[2 * x], p[2 * x + 1]);
          break;
        case 24:
          std::swap(p[3 * x], p[3 * x + 2]);
          break;
        case 32:
          std::swap(p[4 * x], p[4 * x + 2]);
          // The fourth byte is stored inverted, so 0 in the DIB becomes 255 in the file.
          p[4 * x + 3] = (uint8_t)(255 - p[4 * x + 3]);
          break;
        case 48: {
          uint8_t *q = p + 6 * x;
          // Reversing all six bytes swaps blue with red and also the two bytes inside each 16-bit
          // sample.
          uint8_t b[6] = {q[5], q[4], q[3], q[2], q[1], q[0]};
          memcpy(q, b, 6);
          break;
        }
        default:
          break;
      }
    }
    out.insert(out.end(), packed.begin(), packed.end());
  }
  return out;
}

// Colours wrap at 256: with seed 9, entry 100 has red 309 - 256 = 53, green 155 and blue 700 - 512
// = 188. The caller releases the handle with DeleteObject.
HPALETTE MakePalette(int32_t entries, uint32_t seed) {
  std::vector<uint8_t> storage(sizeof(LOGPALETTE) + entries * sizeof(PALETTEENTRY));
  LOGPALETTE *log = reinterpret_cast<LOGPALETTE *>(storage.data());
  log->palVersion = 0x300;
  log->palNumEntries = (WORD)entries;
  for (int32_t i = 0; i < entries; ++i) {
    log->palPalEntry[i].peRed = (BYTE)(i * 3 + seed);
    log->palPalEntry[i].peGreen = (BYTE)(255 - i);
    log->palPalEntry[i].peBlue = (BYTE)(i * 7);
    log->palPalEntry[i].peFlags = 0;
  }
  return CreatePalette(log);
}

// Black and white in the order asked for, which decides the colour a DIB bit of 1 stands for.
HPALETTE MakeBilevelPalette(bool whiteFirst) {
  std::vector<uint8_t> storage(sizeof(LOGPALETTE) + 2 * sizeof(PALETTEENTRY));
  LOGPALETTE *log = reinterpret_cast<LOGPALETTE *>(storage.data());
  log->palVersion = 0x300;
  log->palNumEntries = 2;
  uint8_t first = whiteFirst ? 255 : 0;
  log->palPalEntry[0] = {first, first, first, 0};
  log->palPalEntry[1] = {(BYTE)(255 - first), (BYTE)(255 - first), (BYTE)(255 - first), 0};
  return CreatePalette(log);
}

// Replaces DEDIZO.INI in the folder and makes it the current settings file. The values are written
// as given, so tests can supply text that is no number. An empty quality leaves out the [JPEG]
// section. Nothing is loaded into memory here.
void UseSettings(const TempDir &dir, const std::string &compressType,
                 const std::string &quality) {
  std::string path = dir.File("DEDIZO.INI");
  std::ofstream ini(path, std::ios::trunc);
  ini << "[TIFF]\r\nCompressType=" << compressType << "\r\n";
  if (!quality.empty()) ini << "[JPEG]\r\nQFACTOR=" << quality << "\r\n";
  ini.close();
  ixoSetDedizoIniPath(path.c_str());
}

void UseCompressType(const TempDir &dir, int32_t compressType) {
  UseSettings(dir, std::to_string(compressType));
}

ImageInfo InfoOf(const Dib &dib, int16_t type, HPALETTE palette) {
  ImageInfo info;
  // Fields not set below are zero for the writer.
  memset(&info, 0, sizeof info);
  info.type = type;
  info.width = dib.width;
  info.height = dib.height;
  info.lineBytes = dib.lineBytes;
  info.bitCount = (int16_t)dib.bitCount;
  // The two resolutions differ, so a mix-up of the axes would show in the file.
  info.xResolution = 300;
  info.yResolution = 200;
  info.palette = palette;
  return info;
}

// Puts the bytes in a movable block after offset filler bytes of 0xEE. store.size counts the
// filler too, and the offset itself is not recorded in store. The handle becomes a pointer only
// while locked.
GlobalStore::GlobalStore(const std::vector<uint8_t> &bytes, int32_t offset) {
  block = GlobalAlloc(GMEM_MOVEABLE, bytes.size() + offset);
  uint8_t *p = static_cast<uint8_t *>(GlobalLock(block));
  memset(p, 0xEE, (size_t)offset);
  memcpy(p + offset, bytes.data(), bytes.size());
  GlobalUnlock(block);
  store.size = (int32_t)(bytes.size() + offset);
  store.kind = kStoreMemoryHandle;
  store.location = reinterpret_cast<uintptr_t>(block);
}

// store.location holds this handle, so the store must not be used after the object is gone.
GlobalStore::~GlobalStore() { GlobalFree(block); }

int OpenForWriting(const std::string &path) {
  return open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
}

int OpenForReading(const std::string &path) { return open(path.c_str(), O_RDONLY); }

// The pixels are written only if the header succeeded, on the same descriptor. The file is closed
// in either case before the result is returned, and the palette stays with the caller.
SaveResult SaveDib(const std::string &path, const Dib &dib, int16_t type, HPALETTE palette) {
  SaveResult result;
  int fd = OpenForWriting(path);
  ImageInfo info = InfoOf(dib, type, palette);
  result.header = ixoSaveHeader(fd, &info, 0, 0);
  if (result.header) {
    GlobalStore store(dib.bits);
    result.image = ixoSaveImg(fd, &store.store);
  }
  close(fd);
  return result;
}

std::vector<uint8_t> ReadFileBytes(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

uint32_t Le32(const std::vector<uint8_t> &b, size_t at) {
  // Reading past the end gives a recognisable wrong value, so a short file fails a check instead
  // of causing an overrun.
  if (at + 4 > b.size()) return 0xDEADBEEF;
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | ((uint32_t)b[at + 3] << 24);
}

uint16_t Le16(const std::vector<uint8_t> &b, size_t at) {
  if (at + 2 > b.size()) return 0xDEAD;
  return (uint16_t)(b[at] | (b[at + 1] << 8));
}

// Looks up a tag in a directory of 12-byte entries: tag, type, count and value. The value is the
// raw 4 bytes, which may be an offset or two packed 16-bit numbers. If a tag occurs twice, the
// later entry is returned.
RawEntry FindEntry(const std::vector<uint8_t> &file, uint32_t directory, uint16_t tag) {
  RawEntry entry;
  uint16_t n = Le16(file, directory);
  // The count comes from the file, or is 0xDEAD when it cannot be read, so the entry's end is also
  // checked against the file's size.
  for (uint16_t i = 0; i < n && directory + 2 + 12u * (i + 1) <= file.size(); ++i) {
    size_t at = directory + 2 + 12u * i;
    if (Le16(file, at) != tag) continue;
    entry.tag = tag;
    entry.type = Le16(file, at + 2);
    entry.count = Le32(file, at + 4);
    entry.value = Le32(file, at + 8);
    entry.found = true;
  }
  return entry;
}

// Tags are kept in file order, so a test can check their sequence as well as their presence.
std::vector<uint16_t> EntryTags(const std::vector<uint8_t> &file, uint32_t directory) {
  std::vector<uint16_t> tags;
  uint16_t n = Le16(file, directory);
  for (uint16_t i = 0; i < n && directory + 2 + 12u * (i + 1) <= file.size(); ++i)
    tags.push_back(Le16(file, directory + 2 + 12u * i));
  return tags;
}

namespace {
// Drops libtiff's warnings; its error messages are still printed.
void QuietLibtiff(const char *, const char *, va_list) {}
}  // namespace

// opened and rowsRead report separate stages: a file can open and still fail to decode. TIFFOpen
// has already read directory 0, so another is selected only for higher numbers.
LibtiffImage ReadWithLibtiff(const std::string &path, int directory) {
  LibtiffImage image;
  TIFFSetWarningHandler(QuietLibtiff);
  TIFF *tif = TIFFOpen(path.c_str(), "r");
  if (!tif) return image;
  if (directory > 0 && !TIFFSetDirectory(tif, (uint16_t)directory)) {
    TIFFClose(tif);
    return image;
  }
  image.opened = true;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &image.width);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &image.height);
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &image.bitsPerSample);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &image.samplesPerPixel);
  TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &image.photometric);
  TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &image.compression);
  TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &image.rowsPerStrip);
  tmsize_t line = TIFFScanlineSize(tif);
  if (line > 0) {
    image.rows.resize((size_t)line * image.height);
    image.rowsRead = true;
    // Rows are read in order, as compressed strips are decoded in sequence. The first failure
    // clears rowsRead and leaves the remaining rows zero.
    for (uint32_t y = 0; y < image.height; ++y)
      if (TIFFReadScanline(tif, image.rows.data() + (size_t)y * line, y, 0) < 0) {
        image.rowsRead = false;
        break;
      }
  }
  TIFFClose(tif);
  return image;
}

// Returns the pixels with libtiff's colour conversion applied, pixel (x, y) at y * w + x from the
// top left. An empty vector means the file could not be opened or converted.
std::vector<uint32_t> ReadRgbaWithLibtiff(const std::string &path) {
  TIFFSetWarningHandler(QuietLibtiff);
  std::vector<uint32_t> pixels;
  TIFF *tif = TIFFOpen(path.c_str(), "r");
  if (!tif) return pixels;
  uint32_t w = 0, h = 0;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
  pixels.resize((size_t)w * h);
  if (!TIFFReadRGBAImageOriented(tif, w, h, pixels.data(), ORIENTATION_TOPLEFT, 0))
    pixels.clear();
  TIFFClose(tif);
  return pixels;
}

int LibtiffDirectoryCount(const std::string &path) {
  TIFFSetWarningHandler(QuietLibtiff);
  TIFF *tif = TIFFOpen(path.c_str(), "r");
  if (!tif) return 0;
  int count = TIFFNumberOfDirectories(tif);
  TIFFClose(tif);
  return count;
}

// Returns the exit status, or -1 if the command could not be started or was ended by a signal.
// Output is read to its end before pclose, so a command that prints a lot does not stall on a full
// pipe.
int RunCommand(const std::string &command, std::string *out) {
  FILE *pipe = popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return -1;
  std::string text;
  char buffer[4096];
  size_t got;
  while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, got);
  int status = pclose(pipe);
  if (out) *out = text;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Without IXO_SOURCE_DIR the tests must be run from the source folder, as the result is then
// relative.
std::string SourceDir() {
  const char *dir = getenv("IXO_SOURCE_DIR");
  return dir ? dir : ".";
}

