// The row swaps that reading and writing share: colour order, 16-bit byte
// order, inversion of WhiteIsZero rows and of alpha, and the split of RGBA
// rows into colour and alpha. The host's layout and the file's differ the
// same way in both directions, so each swap is its own inverse.
#ifndef IXO_INTERFACE_ROW_SWAPS_H
#define IXO_INTERFACE_ROW_SWAPS_H

#include <stdint.h>

// Every bit of count bytes inverted; nothing when count <= 0.
// 1 when the processor has SSSE3's byte shuffle, which the swaps and the
// predictor's 16-byte windows use where it is.
bool HasByteShuffle();

void InvertBytes(uint8_t *row, int32_t count);
// Bytes 0 and 2 of each 3-byte pixel exchanged.
void SwapRgb24(uint8_t *row, int32_t pixels);
// The same from one row into another (they must not overlap): one pass where
// a copy and then the swap would be two.
void SwapRgb24Into(uint8_t *to, const uint8_t *from, int32_t pixels);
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

#endif
