// Row conversions from the TIFF sample layout to the host's DIB layout: the
// shared row swaps (interface/row_swaps.h), four one-bit planes combined into
// 4-bit pixels, subsampled YCbCr turned into BGR, and the rule that picks the
// conversions of a decoded row. Each works in place (or from one buffer into
// another) in one pass and keeps no state.
#ifndef IXO_READER_LAYOUTS_CONVERSIONS_H
#define IXO_READER_LAYOUTS_CONVERSIONS_H

#include <stdint.h>

#include "interface/module.h"
#include "interface/row_swaps.h"

// One 4-bit row from four one-bit plane rows at planes, planes + planeBytes,
// ... (plane 3 gives the high bit of each nibble, the first pixel goes to the
// high nibble).
void CombineBitPlanes(uint8_t *out, const uint8_t *planes, int32_t width, int32_t planeBytes);

// How the current image's YCbCr codes become B, G, R. JFIF's integer
// conversion, unless the image was read with extended reading and its
// ReferenceBlackWhite or YCbCrCoefficients say otherwise (video-derived files
// carry studio-range codes, 16 to 235 for luma): then tables of the 256 codes
// of each component, in 1/65536, made from those values as TIFF defines
// them: luma scaled from black to white onto 0 to 255, chroma from its zero
// to its white onto 0 to 127, and red, green and blue from the coefficients.
struct YCbCrConversion {
  int32_t jfif;
  int32_t luma[256];
  int32_t red[256];      // from Cr, added to luma
  int32_t blue[256];     // from Cb, added to luma
  int32_t greenCb[256];  // from Cb and from Cr, taken from luma
  int32_t greenCr[256];
};
// The conversion for the tags of the last directory read, made again only
// when they changed. Call it on the host's thread; the conversion it gives
// stays as it is until the next directory read.
const YCbCrConversion &ImageYCbCrConversion();

// Bytes of one YCbCr row subsampled 2 x 1 as the file holds it (Y0 Y1 Cb Cr
// groups), for a row of width pixels.
int32_t YCbCrRowBytes(int32_t width);
// Converts one subsampled row of YCbCrRowBytes(width) bytes at src into
// width B, G, R pixels at row, with the image's conversion.
void YCbCrToBgr(const uint8_t *src, int32_t width, uint8_t *row);
// One data unit of any subsampling: the across x down luma samples at luma
// (lumaStride apart from one unit row to the next) with their Cb and Cr,
// as B, G, R pixels at row (rowStride bytes from one row to the next).
void YCbCrUnitToBgr(const YCbCrConversion &conversion, const uint8_t *luma, int32_t across,
                    int32_t down, int32_t lumaStride, int32_t cb, int32_t cr, uint8_t *row,
                    int32_t rowStride);
// Reads one subsampled row of the current image (TiffDirInfo.width) from the
// file's current position and writes its B, G, R pixels to row. Returns 0 only
// when its buffer cannot be had; a short read sets ErrorCode 1.
int32_t ConvertYCbCrRow(FileHandle file, uint8_t *row);

// The conversion choice for a decoded chunky row of the current image
// (TiffDirInfo, MotorolaOrder): WhiteIsZero inversion over rowBytes, then the
// colour and byte-order swaps for 24, 48 and 16 bits.
void ConvertChunkyRow(uint8_t *row, int32_t rowBytes, int32_t width);

#endif
