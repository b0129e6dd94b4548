// JPEG strips (compression 7) decoded into the DIB of the running read.
#ifndef IXO_READER_CODECS_JPEG_STRIPS_H
#define IXO_READER_CODECS_JPEG_STRIPS_H

#include <stdint.h>

#include "interface/module.h"

// Runs after ReadImage's set-up (target locked, sizes known, ErrorCode 0,
// progress begun) and before its exit, which releases what ReadImage took.
// Stores its rows itself: into the store's file at offset + ..., or from bits
// for a memory store. A 0 result with ErrorCode still 0 becomes ErrorCode
// 16384.
int32_t JpegReadStrips(FileHandle file, const PixelStore *store, int16_t offset, uint8_t *bits);

#endif
