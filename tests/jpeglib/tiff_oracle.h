// libtiff, tiffcp, ImageMagick and PIL as oracles for JPEG-in-TIFF: fixtures
// made at run time, raw strips and tables read out of a file, and decoding
// by tools no one here wrote.
#ifndef IXO_TESTS_TIFF_ORACLE_H
#define IXO_TESTS_TIFF_ORACLE_H

#include <stdint.h>

#include <string>
#include <vector>

typedef std::vector<uint8_t> Bytes;

// A fresh folder for this test program's files.
std::string ScratchDir();
// Runs a shell command; true when it exits 0.
bool RunTool(const std::string &command);

// A smooth picture with edges and a little noise, rows top first, packed,
// R, G, B (or grey) per pixel.
Bytes TestPattern(uint32_t width, uint32_t height, uint32_t components, uint32_t seed);
// Swaps the first and third sample of every pixel (R, G, B <-> B, G, R).
Bytes SwapRedBlue(const Bytes &pixels);
// Peak signal-to-noise ratio of b against a, in dB.
double Psnr(const Bytes &a, const Bytes &b);

// Writes an uncompressed, single-strip TIFF (RGB or min-is-black) with libtiff.
bool WritePlainTiff(const std::string &path, const Bytes &pixels, uint32_t width,
                    uint32_t height, uint32_t components);

struct TiffJpegFile {
  bool ok = false;
  uint32_t width = 0, height = 0, rowsPerStrip = 0;
  uint16_t photometric = 0, samples = 0;
  uint16_t subsamplingH = 1, subsamplingV = 1;
  Bytes tables;
  std::vector<Bytes> strips;
};
// Tables and raw strips of a JPEG-compressed TIFF, through libtiff.
TiffJpegFile ReadTiffJpeg(const std::string &path);
// The whole image as libtiff decodes it: grey, or R, G, B (YCbCr converted by
// libjpeg as libtiff's RGB colour mode asks), rows top first, packed.
Bytes DecodeWithLibtiff(const std::string &path, uint32_t *components);
// A JPEG TIFF from tables and raw strips, written with libtiff.
bool WriteTiffJpeg(const std::string &path, const TiffJpegFile &file);
// A JPEG datastream decoded by PIL: packed rows, R, G, B or grey.
Bytes DecodeWithPil(const std::string &dir, const Bytes &jpeg, uint32_t *width,
                    uint32_t *height, uint32_t *components);

Bytes ReadWholeFile(const std::string &path);
bool WriteWholeFile(const std::string &path, const Bytes &bytes);

#endif
