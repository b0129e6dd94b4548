// The header exports: what the host learns of an image before it reads the
// pixels (its ImageInfo and palette), and whether a named file is a TIFF this
// module reads. Each works from the directory that ReadTiffDir leaves.
#include "reader/directory.h"
#include "reader/layouts/picture.h"
#include "reader/lines.h"

namespace {

// A palette the read built but no one will be given.
void DropDirectoryPalette() {
  if (TiffDirInfo.palette) DeleteObject(TiffDirInfo.palette);
  TiffDirInfo.palette = nullptr;
}

}  // namespace

int16_t ImageTypeFromBits(int16_t bits) {
  switch (bits) {
    case 1:
      return kImageBilevel;
    case 4:
      return kImagePalette4;
    case 8:
      return kImagePalette8;
    case 16:
      return kImageGrey16;
    case 24:
      return kImageRgb24;
    case 48:
      return kImageRgb48;
    default:
      return bits;
  }
}

int32_t FillImageInfo(ImageInfo *info, const TiffDirRecord &dir, int32_t *wasRgba32) {
  info->width = dir.width;
  info->height = dir.height;
  int16_t bitCount = (int16_t)HostBitsPerPixel(dir);
  int32_t reported32 = bitCount == 32;
  if (reported32) bitCount = 24;
  if (wasRgba32) *wasRgba32 = reported32;
  info->bitCount = bitCount;
  // The host allocates its DIB from this: a row size that does not fit in
  // 32 bits is not reported as a smaller one.
  int64_t rowBits = (int64_t)bitCount * dir.width;
  int64_t lineBytes = (rowBits + 31) / 32 * 4;
  int32_t fits = bitCount > 0 && dir.width >= 0 && lineBytes <= INT32_MAX;
  info->lineBytes = fits ? (int32_t)lineBytes : 0;
  info->type = ImageTypeFromBits(bitCount);
  if (dir.photometric == 0 || dir.photometric == 1 || dir.photometric == kPhotoLogL) {
    if (bitCount == 4) info->type = kImageGrey4;
    if (bitCount == 8) info->type = kImageGrey8;
  }
  info->xResolution = dir.xResolution;
  info->yResolution = dir.yResolution;
  info->palette = nullptr;
  info->presetA = -1;
  info->presetB = -1;
  info->formatNumber = 6;
  info->presetC = 1;
  return fits;
}

HPALETTE HeaderPalette(const ImageInfo &info) {
  if (TiffDirInfo.hasColorMap && TiffDirInfo.palette) return TiffDirInfo.palette;
  return BuildDefaultPalette(info.type);
}

// The common end of the header exports once the directory was read: fills
// info and its palette. 1, or 3 for a 32-bit image reported as 24-bit (when
// reportRgba32), or 0 when the image cannot be described to the host.
int32_t ExportHeader(ImageInfo *info, int32_t wantPalette, int32_t reportRgba32) {
  if (!info) {
    DropDirectoryPalette();
    SetFailure(kErrorUnpredictable, kLastErrorBadHandle);
    return 0;
  }
  int32_t wasRgba32 = 0;
  if (!FillImageInfo(info, TiffDirInfo, &wasRgba32)) {
    DropDirectoryPalette();
    SetFailure(kErrorImageType, kLastErrorFormat);
    return 0;
  }
  if (wantPalette) info->palette = HeaderPalette(*info);
  return reportRgba32 && wasRgba32 ? 3 : 1;
}

// No pixel export reads LZW; the header says so before the host allocates.
int32_t RefuseLzw() {
  if (TiffDirInfo.compression != kCompressionLzw) return 0;
  DropDirectoryPalette();
  return 1;
}

extern "C" {

IXO_EXPORT int32_t WINAPI ixoReadHeader(int32_t file, ImageInfo *info, int32_t wantPalette) {
  IoScope io;
  ReadExportScope scope(file);
  CurrentLine = 0;
  if (!ReadTiffDir(file, wantPalette, 0, 0)) return scope.Done(0);
  // Without extended reading no pixel export reads LZW; the refusal leaves
  // both error values as they were.
  if (!ExtendedRead && RefuseLzw()) {
    scope.KeepEarlierValues();
    return scope.Done(0);
  }
  return scope.Done(ExportHeader(info, wantPalette, 1));
}

IXO_EXPORT int32_t WINAPI ixoReadHeaderExt(int32_t file, ImageInfo *info, int32_t wantPalette,
                                           int32_t base) {
  IoScope io;
  ReadExportScope scope(file);
  if (!ReadTiffDir(file, wantPalette, 1, (uint32_t)base)) return scope.Done(0);
  return scope.Done(ExportHeader(info, wantPalette, 0));
}

IXO_EXPORT HPALETTE WINAPI ixoReadPalette(int32_t file) {
  IoScope io;
  ReadExportScope scope(file);
  if (!ReadTiffDir(file, 1, 0, 0)) {
    scope.Done(0);
    return nullptr;
  }
  ImageInfo info = {};
  FillImageInfo(&info, TiffDirInfo, nullptr);
  HPALETTE palette = HeaderPalette(info);
  scope.Done(palette != nullptr);
  return palette;
}

IXO_EXPORT int32_t WINAPI ixoIsCorrectHeader(const char *fileName) {
  if (!fileName) return 0;
  OFSTRUCT opened = {};
  HFILE handle = OpenFile(fileName, &opened, OF_READ);
  if (handle == HFILE_ERROR) return 0;
  int32_t result;
  {
    // The cached bytes must be gone before the handle is: the next file
    // opened may get the same handle value.
    IoScope io;
    ReadExportScope scope((FileHandle)handle);
    result = scope.Done(ReadTiffDir((FileHandle)handle, 0, 0, 0));
  }
  _lclose(handle);
  return result;
}

}  // extern "C"
