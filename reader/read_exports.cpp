// The thin pixel-reading exports: each maps its arguments onto ReadImage.
// The host reads the header of the same image first; ReadImage works on the
// directory that call left, with the extended-reading switch that call read.
#include "reader/directory.h"
#include "reader/layouts/picture.h"
#include "reader/strip_reader.h"

namespace {

// 0 when there is no image to read: the invalid handle, a directory whose
// tiles the header call refused, or one it could read only in part (with
// the reason it gave).
int32_t ImageToRead(FileHandle file) {
  if (file == kInvalidFile) return 0;
  if (DirectoryReadInPart()) return RefuseDirectoryReadInPart();
  return UntakenTiles() ? RefuseLayout() : 1;
}

}  // namespace

extern "C" {

IXO_EXPORT int32_t WINAPI ixoReadImg(int32_t file, PixelStore *store) {
  ReadExportScope scope(file, kReadsPixels);
  if (!ImageToRead(file)) return scope.Done(0);
  IoScope io;
  return scope.Done(ReadImage(file, store, 0, 0, nullptr, 0, 0, 0, 0));
}

IXO_EXPORT int32_t WINAPI ixoReadDIBImg(int32_t file, PixelStore *store, int32_t offset) {
  ReadExportScope scope(file, kReadsPixels);
  if (!ImageToRead(file)) return scope.Done(0);
  IoScope io;
  return scope.Done(ReadImage(file, store, 1, (int16_t)offset, nullptr, 0, 0, 0, 0));
}

IXO_EXPORT int32_t WINAPI ixoReadDIBImgExt(int32_t file, PixelStore *store, int32_t offset,
                                           int32_t base, int32_t dataEnd) {
  ReadExportScope scope(file, kReadsPixels);
  if (!ImageToRead(file)) return scope.Done(0);
  IoScope io;
  return scope.Done(ReadImage(file, store, 1, (int16_t)offset, nullptr, 0, 1, (uint32_t)base,
                              (uint32_t)dataEnd));
}

IXO_EXPORT int32_t WINAPI ixoReadImageWithAlpha(int32_t file, PixelStore *store, int32_t offset,
                                                PixelStore *alphaStore, int32_t alphaOffset) {
  ReadExportScope scope(file, kReadsPixels);
  if (!ImageToRead(file)) return scope.Done(0);
  IoScope io;
  return scope.Done(ReadImage(file, store, 1, (int16_t)offset, alphaStore, (int16_t)alphaOffset,
                              0, 0, 0));
}

}  // extern "C"
