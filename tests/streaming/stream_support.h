// Helpers of the streaming tests: images made by libtiff and the tools, what
// libtiff decodes from them, and the two streaming exports driven the way a
// host drives them.
#ifndef IXO_TESTS_STREAM_SUPPORT_H
#define IXO_TESTS_STREAM_SUPPORT_H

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

 private:
  std::string path_;
};

int RunCommand(const std::string &command);
std::vector<uint8_t> ReadFileBytes(const std::string &path);
void WriteFileBytes(const std::string &path, const std::vector<uint8_t> &bytes);

// Rows with noise and runs in them, so that every coder has literal and
// repeated stretches; bilevel rows get long runs as fax pages have.
std::vector<uint8_t> PatternRows(int32_t rowBytes, int32_t height, uint32_t seed,
                                 bool bilevel = false);

// An image libtiff writes (uncompressed unless told) from top-down packed rows (planar
// images: all rows of plane 0, then plane 1, ...).
struct ImageLayout {
  int32_t width = 37;
  int32_t height = 23;
  int32_t bitsPerSample = 8;
  int32_t samplesPerPixel = 1;
  int32_t photometric = 1;
  int32_t planar = 1;
  int32_t rowsPerStrip = 0;  // 0: one strip
  bool alpha = false;        // the last sample is unassociated alpha
  int32_t compression = 1;   // libtiff's own coders: 2 gives modified Huffman
};
int32_t LayoutRowBytes(const ImageLayout &layout);  // one row, or one plane row when planar
bool WriteWithLibtiff(const std::string &path, const ImageLayout &layout,
                      const std::vector<uint8_t> &rows);
// The same rows as a netpbm file (PBM for 1 bit, PGM, PPM), for ImageMagick.
bool WriteNetpbm(const std::string &path, const ImageLayout &layout, const std::vector<uint8_t> &rows);

// What libtiff decodes: the tags that matter and the rows as TIFFReadScanline
// gives them, top-down; planar images as all rows of each plane in turn.
struct LibtiffImage {
  bool ok = false;
  uint32_t width = 0, height = 0;
  uint16_t bitsPerSample = 0, samplesPerPixel = 0, photometric = 0, planar = 1;
  uint16_t compression = 0, fillOrder = 1;
  float xResolution = 0;
  uint32_t stripByteCount = 0;  // of the first strip
  std::vector<uint8_t> rows;
  int32_t rowBytes = 0;         // one row, or one plane row when planar
};
LibtiffImage ReadWithLibtiff(const std::string &path);
// TIFFReadRGBAImage, top-down; empty when libtiff cannot read the picture.
std::vector<uint32_t> ReadRgbaWithLibtiff(const std::string &path);

// The rows a host should get from the streaming decoder for what libtiff
// decoded: WhiteIsZero inverted, RGB as BGR, 16-bit samples most
// significant byte first, planes interleaved (four one-bit planes as 4-bit
// pixels).
std::vector<uint8_t> HostRows(const LibtiffImage &image);
int32_t HostRowBytes(const LibtiffImage &image);
// Clears the bits of each row's last byte that lie past the width, which no
// one defines.
void ClearPadBits(std::vector<uint8_t> &rows, int32_t rowBytes, int32_t width, int32_t bitsPerPixel);

// ixoDecodeImg on a file, collecting what the row function got.
struct Decoded {
  int32_t result = 0;
  std::vector<int32_t> indexes;
  std::vector<uint8_t> rows;  // rowBytes bytes of each row, in the order delivered
  bool argumentsOk = true;    // every call had the callback value and a 0
};
Decoded DecodeFile(const std::string &path, int32_t rowBytes, int32_t base = 0,
                   int32_t callbackResult = 0);

// ixoEncodeImg with rows given top-down; the row function copies row index
// from rows. file is the descriptor given to the export (-1 to open path
// read-write and truncated).
struct Encoded {
  int32_t result = 0;
  std::vector<int32_t> indexes;
  bool argumentsOk = true;
  int fd = -1;
  bool closed = false;  // the descriptor was closed by the export
};
Encoded EncodeRows(const std::string &path, int32_t width, int32_t height, int32_t bitCount,
                   int32_t subformat, const std::vector<uint8_t> &rows,
                   int32_t pelsPerMeter = 2835, int32_t callbackResult = 0, int openFlags = -1);

// A little-endian TIFF put together entry by entry, for layouts no tool
// writes: the directory at 8, the values that do not fit an entry after it,
// the data last. StripOffsets are given relative to the data's start.
struct TinyEntry {
  uint16_t tag;
  uint16_t type;
  std::vector<uint32_t> values;
};
TinyEntry TinyShort(uint16_t tag, std::vector<uint32_t> values);
TinyEntry TinyLong(uint16_t tag, std::vector<uint32_t> values);
std::vector<uint8_t> TinyTiff(const std::vector<TinyEntry> &entries, const std::vector<uint8_t> &data);


#endif
