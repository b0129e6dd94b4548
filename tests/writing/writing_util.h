// Helpers of the writer tests: DIBs made in code, the settings file, saving
// through the exports, and reading the result back with libtiff.
#ifndef IXO_TESTS_WRITING_UTIL_H
#define IXO_TESTS_WRITING_UTIL_H

#include <stdint.h>

#include <string>
#include <vector>

#include "codec_binding.h"
#include "interface/module.h"

class TempDir {
 public:
  TempDir();
  ~TempDir();
  std::string File(const std::string &name) const { return path_ + "/" + name; }
  const std::string &path() const { return path_; }

 private:
  std::string path_;
};

// A bottom-up DIB: rows padded to 4 bytes, BGR order, 16-bit samples most
// significant byte first.
struct Dib {
  int32_t width = 0;
  int32_t height = 0;
  int32_t bitCount = 0;
  int32_t lineBytes = 0;
  std::vector<uint8_t> bits;
  uint8_t *Row(int32_t dibRow) { return bits.data() + (size_t)dibRow * lineBytes; }
};

// Pixels that differ from row to row and pixel to pixel, with runs in them,
// so that every encoder has literal and repeated stretches to code. The
// padding bytes are set too: they must not reach the file.
Dib MakeDib(int32_t bitCount, int32_t width, int32_t height, uint32_t seed);

// The top-down TIFF rows the writer should produce from dib when written as
// photometric 2 (colour) or as it is (everything else): packed, RGB order,
// 16-bit samples little-endian, alpha of 32-bit pixels complemented.
std::vector<uint8_t> ExpectedTiffRows(const Dib &dib);
int32_t PackedRowBytes(const Dib &dib);

HPALETTE MakePalette(int32_t entries, uint32_t seed);
HPALETTE MakeBilevelPalette(bool whiteFirst);

// Writes DEDIZO.INI in dir with the given settings (values as text, so that
// bad values can be written) and points the module at it.
void UseSettings(const TempDir &dir, const std::string &compressType,
                 const std::string &quality = "");
void UseCompressType(const TempDir &dir, int32_t compressType);

ImageInfo InfoOf(const Dib &dib, int16_t type, HPALETTE palette = nullptr);

// A memory store of kind 1 holding the DIB's bits, offset bytes in.
struct GlobalStore {
  PixelStore store;
  HGLOBAL block = nullptr;
  GlobalStore(const std::vector<uint8_t> &bytes, int32_t offset = 0);
  ~GlobalStore();
};

int OpenForWriting(const std::string &path);  // read and write, truncated
int OpenForReading(const std::string &path);

struct SaveResult {
  int32_t header = 0;
  int32_t image = 0;
};
// ixoSaveHeader then ixoSaveImg from a kind-1 store, on a fresh file.
SaveResult SaveDib(const std::string &path, const Dib &dib, int16_t type,
                   HPALETTE palette = nullptr);

std::vector<uint8_t> ReadFileBytes(const std::string &path);
uint32_t Le32(const std::vector<uint8_t> &bytes, size_t at);
uint16_t Le16(const std::vector<uint8_t> &bytes, size_t at);

// A directory entry as written, found by tag in the directory at position.
struct RawEntry {
  uint16_t tag = 0, type = 0;
  uint32_t count = 0, value = 0;
  bool found = false;
};
RawEntry FindEntry(const std::vector<uint8_t> &file, uint32_t directory, uint16_t tag);
std::vector<uint16_t> EntryTags(const std::vector<uint8_t> &file, uint32_t directory);

// What libtiff makes of a file: the tags that matter and the rows as
// TIFFReadScanline gives them (top-down, packed).
struct LibtiffImage {
  bool opened = false;
  uint32_t width = 0, height = 0;
  uint16_t bitsPerSample = 0, samplesPerPixel = 0, photometric = 0, compression = 0;
  uint32_t rowsPerStrip = 0;
  std::vector<uint8_t> rows;
  bool rowsRead = false;
};
LibtiffImage ReadWithLibtiff(const std::string &path, int directory = 0);
// TIFFReadRGBAImage: ABGR words, top-down; empty on failure.
std::vector<uint32_t> ReadRgbaWithLibtiff(const std::string &path);
int LibtiffDirectoryCount(const std::string &path);

// Runs a shell command, returning its exit status; the output goes to *out.
int RunCommand(const std::string &command, std::string *out = nullptr);
std::string SourceDir();


#endif
