// Row conversions from the TIFF sample layout to the host's DIB layout: the
// shared row swaps (interface/row_swaps.h), four one-bit planes combined into
// 4-bit pixels, subsampled YCbCr turned into BGR, and the rule that picks the
// conversions of a decoded row. Each works in place (or from one buffer into
// another) in one pass and keeps no state.
#ifndef IXO_READER_CONVERSIONS_H
#define IXO_READER_CONVERSIONS_H

#include <stdint.h>

#include "interface/module.h"
#include "interface/row_swaps.h"

// One 4-bit row from four one-bit plane rows at planes, planes + planeBytes,
// ... (plane 3 gives the high bit of each nibble, the first pixel goes to the
// high nibble).
void CombineBitPlanes(uint8_t *out, const uint8_t *planes, int32_t width, int32_t planeBytes);

// Bytes of one YCbCr row subsampled 2 x 1 as the file holds it (Y0 Y1 Cb Cr
// groups), for a row of width pixels.
int32_t YCbCrRowBytes(int32_t width);
// Converts one subsampled row of YCbCrRowBytes(width) bytes at src into
// width B, G, R pixels at row.
void YCbCrToBgr(const uint8_t *src, int32_t width, uint8_t *row);
// One data unit of any subsampling: the across x down luma samples at luma
// (lumaStride apart from one unit row to the next) with their Cb and Cr,
// as B, G, R pixels at row (rowStride bytes from one row to the next).
void YCbCrUnitToBgr(const uint8_t *luma, int32_t across, int32_t down, int32_t lumaStride,
                    int32_t cb, int32_t cr, uint8_t *row, int32_t rowStride);
// Reads one subsampled row of the current image (TiffDirInfo.width) from the
// file's current position and writes its B, G, R pixels to row. Returns 0 only
// when its buffer cannot be had; a short read sets ErrorCode 1.
int32_t ConvertYCbCrRow(FileHandle file, uint8_t *row);

// The conversion choice for a decoded chunky row of the current image
// (TiffDirInfo, MotorolaOrder): WhiteIsZero inversion over rowBytes, then the
// colour and byte-order swaps for 24, 48 and 16 bits.
void ConvertChunkyRow(uint8_t *row, int32_t rowBytes, int32_t width);

#endif
