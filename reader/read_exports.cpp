// The thin pixel-reading exports: each maps its arguments onto ReadImage.
// The host reads the header of the same image first; ReadImage works on the
// directory that call left.
#include "reader/strip_reader.h"

extern "C" {

IXO_EXPORT int32_t WINAPI ixoReadImg(int32_t file, PixelStore *store) {
  if (file == kInvalidFile) return 0;
  IoScope io;
  return ReadImage(file, store, 0, 0, nullptr, 0, 0, 0, 0);
}

IXO_EXPORT int32_t WINAPI ixoReadDIBImg(int32_t file, PixelStore *store, int32_t offset) {
  if (file == kInvalidFile) return 0;
  IoScope io;
  return ReadImage(file, store, 1, (int16_t)offset, nullptr, 0, 0, 0, 0);
}

IXO_EXPORT int32_t WINAPI ixoReadDIBImgExt(int32_t file, PixelStore *store, int32_t offset,
                                           int32_t base, int32_t dataEnd) {
  if (file == kInvalidFile) return 0;
  IoScope io;
  return ReadImage(file, store, 1, (int16_t)offset, nullptr, 0, 1, (uint32_t)base,
                   (uint32_t)dataEnd);
}

IXO_EXPORT int32_t WINAPI ixoReadImageWithAlpha(int32_t file, PixelStore *store, int32_t offset,
                                                PixelStore *alphaStore, int32_t alphaOffset) {
  if (file == kInvalidFile) return 0;
  IoScope io;
  return ReadImage(file, store, 1, (int16_t)offset, alphaStore, (int16_t)alphaOffset, 0, 0, 0);
}

}  // extern "C"
