// Helpers of the read-rules table: fixtures written with libtiff at run time,
// libtiff's decoding in the host's layout (the oracle), a codec library that
// fails where a case asks it to, and the messages the module posts.
#ifndef IXO_TESTS_READRULES_SUPPORT_H
#define IXO_TESTS_READRULES_SUPPORT_H

#include <stdint.h>

#include <string>
#include <vector>

#include "../jpeglib/tiff_oracle.h"

// An image to write with libtiff: rows top first, packed; for separate
// planes every plane's rows one after another.
struct Picture {
  uint32_t width = 0, height = 0, rowsPerStrip = 0;
  uint16_t bits = 8, samples = 1, photometric = 1, planar = 1;
  uint16_t compression = 1;
  uint32_t group3Options = 0;
  Bytes pixels;
};

bool WritePicture(const std::string &path, const Picture &picture);
// A file of the same tags whose strips are the bytes given, as stored.
bool WriteRawStrips(const std::string &path, const Picture &picture,
                    const std::vector<Bytes> &strips);
std::vector<Bytes> RawStrips(const std::string &path);

// libtiff's decoding of the file's first image as host rows, top row first,
// without pad bytes: WhiteIsZero inverted, four one-bit planes as 4-bit
// pixels. Empty when libtiff cannot read it.
std::vector<Bytes> OracleRows(const std::string &path);

// The codec library as bound, but failing one strip: the CCITT strip whose
// data are these bytes cannot be opened, and the JPEG strip whose datastream
// is these bytes fails the call that would deliver its line jpegGoodLines.
struct StripFaults {
  Bytes ccittUnopened;
  Bytes jpegFailing;
  int32_t jpegGoodLines = 0;
};
void InstallFaults(const StripFaults &faults);
void RemoveFaults();

// Character messages the module posted since the last call, as
// (message, key, repeat) triples.
std::vector<std::vector<intptr_t>> TakePostedMessages();

#endif
