// Alpha writing: a 24-bit colour DIB and a separate 8-bit plane holding the
// complement of the alpha are saved as one uncompressed RGBA image with an
// unassociated alpha sample. The directory comes from a BITMAPINFOHEADER;
// the image writer interleaves each colour row with its alpha row.
#include "writer/writer.h"

#include <string.h>

namespace {

// Pixels per metre to dots per inch, rounded half up (1 / 39.37).
int32_t DotsPerInch(int32_t pixelsPerMetre) {
  if (pixelsPerMetre == 0) return 0;
  return (int32_t)(pixelsPerMetre * 0.025400050800101603 + 0.5);
}

int16_t ImageTypeOfBitCount(int32_t bitCount) {
  switch (bitCount) {
    case 1:
      return kImageBilevel;
    case 4:
      return kImagePalette4;
    case 8:
      return kImagePalette8;
    case 24:
      return kImageRgb24;
    default:
      return (int16_t)bitCount;
  }
}

void ImageInfoFromBitmapHeader(ImageInfo *info, const BITMAPINFOHEADER *header) {
  info->type = ImageTypeOfBitCount(header->biBitCount);
  info->width = header->biWidth;
  info->height = header->biHeight;
  info->lineBytes = (int32_t)(((int64_t)header->biBitCount * header->biWidth / 8 + 3) & ~3LL);
  info->bitCount = (int16_t)header->biBitCount;
  info->xResolution = DotsPerInch(header->biXPelsPerMeter);
  info->yResolution = DotsPerInch(header->biYPelsPerMeter);
  info->palette = nullptr;
  info->presetA = -1;
  info->presetB = -1;
  info->formatNumber = 6;
  info->presetC = 1;
}

}  // namespace

extern "C" {

IXO_EXPORT int32_t WINAPI ixoSaveHeaderWithAlpha(int32_t file, const BITMAPINFOHEADER *header) {
  IoScope io;
  // Only colour images become RGBA: other bit counts would claim four
  // samples of a grey or palette image.
  if (!header || (header->biBitCount != 24 && header->biBitCount != 32)) {
    SetFailure(kErrorImageType, kLastErrorFormat);
    return 0;
  }
  ImageInfo info;
  memset(&info, 0, sizeof info);
  ImageInfoFromBitmapHeader(&info, header);
  if (!CheckSaveImage(&info)) return 0;
  FillSaveDirectory(&info);
  TiffDirInfo.compression = kCompressionNone;
  TiffDirInfo.samplesPerPixel = 4;
  if (!WriteDirectory(file) || !FinishWrites()) {
    ErrorCode = kErrorWrite;
    return 0;
  }
  return 1;
}

IXO_EXPORT int32_t WINAPI ixoSaveImageWithAlpha(int32_t file, PixelStore *store, int32_t offset,
                                                PixelStore *alphaStore, int32_t alphaOffset) {
  if (file == kInvalidFile) return 0;
  IoScope io;
  return WriteImage(file, store, 1, offset, alphaStore, alphaOffset, 0, 0);
}

}  // extern "C"
