// Helpers of the extended-reading tests: the fixture folder, the settings
// switch, libtiff's decoding of any page (strips or tiles, any compression
// libtiff reads) put into the host's DIB layout, and the module's decoding
// through its read exports.
#ifndef IXO_TESTS_EXTENDED_SUPPORT_H
#define IXO_TESTS_EXTENDED_SUPPORT_H

#include <gtest/gtest.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "ridoru32.h"

using Bytes = std::vector<uint8_t>;

// A decoded image in the host's layout: bottom-up rows of stride bytes, of
// which dataBytes carry pixels, and for RGBA images read in the 3-byte
// layout an 8-bit alpha plane holding 255 - A.
struct Dib {
  int32_t width = 0;
  int32_t height = 0;
  int32_t bits = 0;  // bits per DIB pixel
  int32_t stride = 0;
  int32_t dataBytes = 0;
  Bytes pixels;
  int32_t alphaStride = 0;
  Bytes alpha;
};

// Row r counted from the top, without its pad bytes.
Bytes TopRow(const Dib &dib, int32_t r);
Bytes TopAlphaRow(const Dib &dib, int32_t r);

// The folder the fixture script filled, made once per test program.
std::string Fixture(const std::string &name);
std::string ScratchPath(const std::string &name);

// The module's settings file: ExtendedRead=1 in section TIFF, or no such key.
void UseExtendedRead(bool on);
void UseSettingsText(const std::string &text);

// What libtiff makes of a page. The file's facts the tests need besides the
// pixels come along.
struct Oracle {
  Dib dib;
  bool rgba = false;          // 8-bit RGB with an alpha sample
  bool lineReadable = false;  // uncompressed chunky strips, not YCbCr
};
// layout32: RGBA as 4-byte B, G, R, 255 - A pixels instead of 3-byte pixels
// and a separate alpha plane.
bool LibtiffDib(const std::string &path, int page, bool layout32, Oracle *out, std::string *why);

// The error values as a host sees them after a failed call; ErrorCode's
// positive values have no export, so the module's own variable is read.
struct Outcome {
  int32_t result = 0;
  int32_t errorCode = 0;
  int32_t lastError = 0;
};
Outcome Capture(int32_t result);
// Leaves ErrorCode 0 and LastError 2 (a page count on the invalid handle),
// so that a failure that sets no reason of its own cannot pass with a stale
// one. False when the values did not take.
bool PoisonErrorValues();
// ixoReadHeader of path as the settings file stands, the error values
// poisoned first, so that a refusal must give its own reason: result 0 and
// these error values expected.
void ExpectHeaderRefusal(const std::string &path, int32_t errorCode, int32_t lastError);

enum StoreKind { kKindAddress = 0, kKindHandle = 1 };

struct ReadRequest {
  StoreKind kind = kKindAddress;
  int page = -1;            // -1: ixoReadHeader; otherwise ixoReadHeaderM of that page
  bool layout32 = false;    // a store with room for 4 bytes per pixel
  bool withAlpha = false;   // ixoReadImageWithAlpha with an alpha plane
};

struct ModuleRead {
  int32_t header = 0;
  ImageInfo info = ImageInfo();
  Outcome pixels;
  Dib dib;
};

// Header, then the pixels into a store that starts filled with 0xA5, with a
// 40-byte offset for a packed DIB's header.
ModuleRead ReadWithModule(const std::string &path, const ReadRequest &request);

struct DecodedRows {
  Outcome outcome;
  std::vector<Bytes> rows;  // in the order they came
  bool indexesInOrder = true;
};
// ixoDecodeImg of the whole file; each row is taken as rowBytes bytes.
DecodedRows DecodeWithModule(const std::string &path, int32_t rowBytes);

// Every row equal, bits past the width in a last partial byte excepted.
void ExpectSameDib(const Dib &expected, const Dib &actual, const std::string &what);
void ExpectSameRow(const Dib &expected, int32_t r, const Bytes &actual, const std::string &what);

// A test name from a fixture name.
std::string CaseName(const std::string &file);

#endif
