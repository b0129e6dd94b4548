// Row conversions from the TIFF sample layout to the host's DIB layout: colour
// order, 16-bit byte order, inversion of WhiteIsZero rows and of alpha, the
// split of RGBA rows into a colour row and an alpha row, four one-bit planes
// combined into 4-bit pixels, and subsampled YCbCr turned into BGR. Each works
// in place (or from one buffer into another) in one pass and keeps no state.
#ifndef IXO_READER_CONVERSIONS_H
#define IXO_READER_CONVERSIONS_H

#include <stdint.h>

#include "interface/module.h"

// Every bit of count bytes inverted; nothing when count <= 0.
void InvertBytes(uint8_t *row, int32_t count);
// Bytes 0 and 2 of each 3-byte pixel exchanged.
void SwapRgb24(uint8_t *row, int32_t pixels);
// 16-bit samples 0 and 2 of each 6-byte pixel exchanged.
void SwapRgb48(uint8_t *row, int32_t pixels);
// The two bytes of each of the three samples of each 6-byte pixel exchanged.
void SwapSampleBytes48(uint8_t *row, int32_t pixels);
// SwapRgb48 and SwapSampleBytes48 in one pass: the six bytes of each pixel in
// reverse order.
void ReverseRgb48(uint8_t *row, int32_t pixels);
// The two bytes of each 16-bit sample exchanged.
void SwapSampleBytes16(uint8_t *row, int32_t samples);
// Bytes 0 and 2 of each 4-byte pixel exchanged; 0 when row is null or
// pixels <= 0, else 1.
int32_t SwapRgb32(int32_t pixels, uint8_t *row);
// Byte 3 of each 4-byte pixel inverted; 0 when pixels <= 0 or row is null.
int32_t InvertAlpha32(int32_t pixels, uint8_t *row);
// SwapRgb32 and InvertAlpha32 in one pass: B, G, R, 255 - A.
void ConvertRgba32Row(uint8_t *row, int32_t pixels);
// Walks srcBytes bytes of R, G, B, A pixels: B, G, R go to dst (3 bytes per
// pixel) when dst is given, A to alphaDst (1 byte per pixel) when it is given.
void SplitRgba(uint8_t *dst, const uint8_t *src, int32_t srcBytes, uint8_t *alphaDst);
// Each of count 32-bit words from address exclusive-ored with value. The
// address need not be aligned.
void XorDwords(void *address, uint32_t value, uint32_t count);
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
