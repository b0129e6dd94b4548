// Drives the CCITT codec library the way the module does: loaded by path,
// entry points found by name, compressed bytes handed over in pieces and rows
// collected in batches; and libtiff as the oracle the library is held to.
#ifndef IXO_TESTS_CCITT_CLIENT_H
#define IXO_TESTS_CCITT_CLIENT_H

#include <stdint.h>

#include <string>
#include <vector>

#include "codecs/ccitt_contract.h"

typedef std::vector<uint8_t> Bytes;

struct CcittLibrary {
  KovCcittEntry initTable, compressBuffer, compressOpen, compressData, compressClose,
      expandBuffer, expandOpen, expandData, expandClose;
};

// The library built next to the tests (IXO_BUILD_DIR), or null with a reason.
const CcittLibrary *LoadCcittLibrary(std::string *why);

// Option words as the module builds them.
const uint16_t kExpandMh = kCcittT4 | kCcittTiffStrip | kCcittMsbFirst;          // 0x3800
const uint16_t kExpandG3 = 0x0B00 | kCcittTiffStrip | kCcittMsbFirst;            // 0x3B00
const uint16_t kExpandG3Aligned = 0x0900 | kCcittTiffStrip | kCcittMsbFirst;     // 0x3900
const uint16_t kExpandG4 = 0x4200 | kCcittTiffStrip | kCcittMsbFirst;            // 0x7200
const uint16_t kCompressMh = 0x2A00 | kCcittMsbFirst | kCcittWhiteSense;         // 0xBA00
const uint16_t kCompressG3 = 0x2B00 | kCcittMsbFirst | kCcittWhiteSense;         // 0xBB00
const uint16_t kCompressG4 = 0x6200 | kCcittMsbFirst | kCcittWhiteSense;         // 0xF200

struct ExpandPlan {
  uint16_t mode = 1;
  uint16_t options = kExpandG3;
  uint16_t width = 0;
  uint16_t stripRows = 0;   // rows field for the Buffer call
  size_t piece = 65535;     // bytes per piece handed over
  uint16_t batchRows = 0;   // rows per output batch; 0: 65,535 / bytes per row
};

struct Expanded {
  int32_t open = -1;        // Open's result
  int32_t last = -1;        // the last Data result
  int32_t close = -1;
  int dataCalls = 0;
  Bytes rows;               // packed rows, (width + 7) / 8 bytes each
  uint32_t rowCount = 0;
};

Expanded ExpandStrip(const CcittLibrary &lib, const Bytes &strip, const ExpandPlan &plan);

struct CompressPlan {
  uint16_t mode = 1;
  uint16_t options = kCompressG3;
  uint16_t width = 0;
  uint16_t chunkRows = 0;   // rows per chunk; 0: all rows in one
  uint16_t outBytes = 64000;
};

struct Compressed {
  int32_t open = -1, last = -1, close = -1;
  Bytes bytes;
};

// rows: packed, (width + 7) / 8 bytes each, top row first.
Compressed CompressRows(const CcittLibrary &lib, const Bytes &rows, uint32_t height,
                        const CompressPlan &plan);

// ---- images ----
uint32_t RowBytes(uint32_t width);
Bytes TextPage(uint32_t width, uint32_t height, uint32_t seed);   // fax-like text
Bytes NoisePage(uint32_t width, uint32_t height, uint32_t seed, int blackPercent);
Bytes InvertRows(const Bytes &rows);
// True when the first `width` pixels of every row agree; else the first row
// that differs in *row.
bool SameRows(const Bytes &a, const Bytes &b, uint32_t width, uint32_t height, uint32_t *row);

// ---- libtiff ----
struct FaxShape {
  uint32_t width = 0, height = 0;
  uint16_t compression = 3;   // 2, 3 or 4
  uint32_t t4Options = 0;
  uint16_t fillOrder = 1;
};
std::string TempPath(const std::string &name);
// A one-strip TIFF around raw fax bytes, decoded by libtiff (white as 0 bits).
bool LibtiffDecode(const Bytes &strip, const FaxShape &shape, Bytes *rows);
// The same, with the warnings and errors libtiff reported while decoding.
bool LibtiffDecode(const Bytes &strip, const FaxShape &shape, Bytes *rows,
                   std::vector<std::string> *notes);
// The rows coded by libtiff as one strip; the raw strip bytes.
bool LibtiffEncode(const Bytes &rows, const FaxShape &shape, Bytes *strip);
// Writes rows uncompressed (MinIsWhite) to a file.
bool WriteUncompressed(const std::string &path, const Bytes &rows, uint32_t width,
                       uint32_t height, uint32_t rowsPerStrip);

// Every strip of a fax TIFF: raw bytes, libtiff's decoding and the tags.
struct FaxStrip {
  Bytes raw, decoded;
  uint32_t rows = 0;
};
struct FaxFile {
  FaxShape shape;
  uint32_t rowsPerStrip = 0;
  uint16_t photometric = 0;
  std::vector<FaxStrip> strips;
};
bool ReadFaxFile(const std::string &path, FaxFile *file, std::string *why);

#endif
