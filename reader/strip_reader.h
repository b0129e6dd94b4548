// The image reader: the frame of every pixel read into a DIB, the row loop
// for uncompressed and PackBits data, and the dispatch of the other
// compressions to their decoders (CCITT strips, JPEG strips, the chunk
// reader).
#ifndef IXO_READER_STRIP_READER_H
#define IXO_READER_STRIP_READER_H

#include <stdint.h>

#include "interface/memory.h"
#include "interface/module.h"

// The image reader behind ixoReadImg, ixoReadDIBImg, ixoReadDIBImgExt and
// ixoReadImageWithAlpha: decodes the image of TiffDirInfo into the store (and
// the alpha plane of a 32-bit image into alphaStore). 1 on success, 0 with
// ErrorCode / LastError set on failure.
int32_t ReadImage(FileHandle file, const PixelStore *store, int32_t useOffset, int16_t offset,
                  const PixelStore *alphaStore, int16_t alphaOffset, int32_t useBase, uint32_t base,
                  uint32_t dataEnd);

#endif
