// Drives the JPEG codec library the way the module does: loaded by path,
// entry points found by name, strips fed through the source callback and
// compressed bytes gathered by the sink.
#ifndef IXO_TESTS_KOV_CLIENT_H
#define IXO_TESTS_KOV_CLIENT_H

#include <stdint.h>

#include <string>
#include <vector>

#include "codecs/jpeg_contract.h"

typedef std::vector<uint8_t> Bytes;

struct KovLibrary {
  KovJpegCompressEntry compressBuffer, compressOpen, compressData, compressClose,
      compressTables;
  KovJpegExpandEntry expandReadHeader, expandOpen, expandData, expandClose;
};

// The library built next to the tests (IXO_BUILD_DIR), or null with a reason.
const KovLibrary *LoadKovLibrary(std::string *why);

// A decoded datastream: what ReadHeader reported and the rows delivered.
struct Expanded {
  int32_t result = -1;      // first non-zero result of the sequence, else 0
  int32_t stage = 0;        // 1 header, 2 open, 3 data, 4 close
  uint16_t width = 0, rows = 0, colour = 0;
  uint32_t rowBytes = 0, lineBytes = 0, workSize = 0;
  Bytes pixels;             // rows top first, rowBytes apart
  int calls = 0;            // data calls made
  int dataEndedCalls = 0;   // data calls that said the datastream had ended
  int firstDataEnded = -1;  // the first of them, counted from 0
};

struct ExpandOptions {
  uint16_t linesPerCall = 8;
  bool dibOrder = true;     // flag 0x0400: colour as blue, green, red
  uint32_t lineBufferBytes = 0;  // 0: lines per call x bytes per line
  uint32_t maxRows = 0xFFFFFFFFu; // stop the data calls after this many rows
  bool keepDecoder = false; // record word 58: more strips of the image follow
  bool storedRgb = false;   // flag 0x1000: three components are R, G, B
};

Expanded ExpandStrip(const KovLibrary &lib, const Bytes &tables, const Bytes &strip,
                     const ExpandOptions &options = ExpandOptions());

struct CompressOptions {
  uint16_t colourModel = 6;  // 1 grey, 6 YCbCr from blue-green-red rows
  uint16_t subsampling = 2;  // word 58
  uint16_t quality = 75;
  bool abbreviated = true;   // word 62 bit 0
  uint16_t rowsPerStrip = 0; // 0: one strip
  uint16_t linesPerCall = 3;
  uint16_t xResolution = 0, yResolution = 0;
  int32_t sinkStopAfter = -1;  // answer 0 on this sink call (0-based)
};

struct Compressed {
  int32_t result = -1;
  std::vector<Bytes> strips;
  int sinkCalls = 0;
};

// rows: top row first, packed (width x components bytes each).
Compressed CompressImage(const KovLibrary &lib, const Bytes &rows, uint16_t width,
                         uint16_t height, const CompressOptions &options);
Bytes CompressTables(const KovLibrary &lib, uint16_t colourModel, uint16_t quality,
                     int32_t *result = nullptr);

// An interchange datastream from a table-specification datastream and an
// abbreviated image datastream, for decoders that know nothing of TIFF.
Bytes JoinTablesAndImage(const Bytes &tables, const Bytes &image);

#endif
