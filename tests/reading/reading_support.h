// Helpers of the reading tests: the fixture folder, libtiff's decoding turned
// into the host's DIB layout (the oracle), and the module's decoding into the
// three kinds of pixel store.
#ifndef IXO_TESTS_READING_SUPPORT_H
#define IXO_TESTS_READING_SUPPORT_H

#include <stdint.h>

#include <string>
#include <vector>

#include "interface/module.h"

// A decoded image in the host's layout: bottom-up rows of stride bytes, of
// which dataBytes carry pixels (the rest is row padding), and for RGBA images
// an 8-bit alpha plane holding 255 - A.
struct Dib {
  int32_t width = 0;
  int32_t height = 0;
  int32_t bits = 0;        // bits per DIB pixel
  int32_t stride = 0;
  int32_t dataBytes = 0;
  std::vector<uint8_t> pixels;
  int32_t alphaStride = 0;
  std::vector<uint8_t> alpha;
};

// The folder the fixture script filled (made once per test program).
const std::string &FixtureDir();
std::string Fixture(const std::string &name);
// Runs a shell command; true when it exited 0.
bool RunCommand(const std::string &command);
std::vector<uint8_t> ReadWholeFile(const std::string &path);
void WriteWholeFile(const std::string &path, const std::vector<uint8_t> &bytes);
// A fresh path in the test program's scratch folder.
std::string ScratchPath(const std::string &name);

// libtiff's decoding (TIFFReadScanline) of the first image, converted to the
// host's layout. layout32: 32-bit RGBA as 4-byte B, G, R, 255 - A pixels
// instead of 3-byte pixels and a separate alpha plane.
bool OracleDib(const std::string &path, bool layout32, Dib *out, std::string *why);

enum StoreKind { kKindAddress = 0, kKindHandle = 1, kKindFile = 2 };

struct ModuleRead {
  int32_t header = 0;   // ixoReadHeader's result
  int32_t result = 0;   // the pixel export's result
  int32_t errorCode = 0;
  int32_t lastError = 0;
  Dib dib;
};

// Reads the header and the pixels of path through the module's exports into a
// store of the given kind, with a 40-byte offset for the packed DIB header.
// layout32 gives a 32-bit image a store large enough for 4-byte rows;
// withAlpha reads an alpha plane as well (ixoReadImageWithAlpha).
ModuleRead ReadWithModule(const std::string &path, StoreKind kind, bool layout32 = false,
                          bool withAlpha = false);

// Row r of the DIB counted from the top of the image, without its pad bytes.
std::vector<uint8_t> TopRow(const Dib &dib, int32_t r);

// A minimal TIFF of one sample per pixel built in memory: rows packed, strips
// of rowsPerStrip rows, LONG strip arrays, little-endian unless bigEndian.
struct TiffLayout {
  int32_t width = 8;
  int32_t height = 4;
  int32_t bits = 8;
  int32_t samples = 1;
  int32_t photometric = 1;
  int32_t compression = 1;
  int32_t planar = 1;
  uint32_t rowsPerStrip = 0;   // 0: the tag is left out
  bool bigEndian = false;
  bool byteCounts = true;
};
// strips: the bytes of each strip as they go into the file.
std::vector<uint8_t> BuildTiff(const TiffLayout &layout, const std::vector<std::vector<uint8_t>> &strips);

#endif
