/* Public interface of the TIFF format plug-in RIDORU32: the records that cross
 * the boundary and the exported functions, by name. A host usually binds the
 * exports at run time (LoadLibrary/GetProcAddress, dlopen/dlsym); the
 * prototypes here give the types for doing so. */
#ifndef RIDORU32_H
#define RIDORU32_H

#ifdef _WIN32
#include <windows.h>
#define IXO_EXPORT
#else
#include "ridoru32_winapi.h"
#define IXO_EXPORT __attribute__((visibility("default")))
#endif

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The host's description of an image. */
typedef struct ImageInfo {
  int16_t type;         /* ImageType code */
  int32_t width;
  int32_t height;
  int32_t lineBytes;    /* bytes of one DIB row, a multiple of 4 */
  int16_t bitCount;
  int32_t xResolution;
  int32_t yResolution;
  uint32_t reserved;
  HPALETTE palette;
  int32_t presetA;
  int32_t presetB;
  int16_t formatNumber;
  int32_t presetC;
} ImageInfo;

/* Where the host keeps the pixels of a DIB or of an alpha plane. */
typedef struct PixelStore {
  int32_t size;         /* bytes of the pixel area */
  int16_t kind;         /* 1 movable memory handle, 2 file handle, else an address */
  uintptr_t location;   /* the handle, file handle or address */
} PixelStore;

enum PixelStoreKind { kStoreMemoryHandle = 1, kStoreFile = 2, kStoreAddress = 0 };

enum ImageType {
  kImageBilevel = 0,
  kImageRgb24 = 1,
  kImagePalette4 = 2,
  kImagePalette8 = 3,
  kImageGrey4 = 4,
  kImageGrey8 = 5,
  kImageRgb48 = 9,
  kImageGrey16 = 10
};

#define IXO_CAPABILITY_BYTES 44

typedef int32_t(WINAPI *IxoWaitingCallback)(int32_t first, int32_t last, int32_t current);
/* Row functions of the streaming exports (cdecl). The callback value is the
 * host's own word, pointer-sized so that a 64-bit host can pass an address. */
typedef int32_t(__cdecl *IxoDecodeRowCallback)(const uint8_t *row, intptr_t value, int32_t index,
                                               int32_t zero);
typedef int32_t(__cdecl *IxoEncodeRowCallback)(intptr_t value, uint8_t *row, int32_t index,
                                               int32_t zero);

IXO_EXPORT HPALETTE WINAPI ixoReadPalette(int32_t file);
IXO_EXPORT int32_t WINAPI ixoReadHeader(int32_t file, ImageInfo *info, int32_t wantPalette);
IXO_EXPORT int32_t WINAPI ixoReadImg(int32_t file, PixelStore *store);
IXO_EXPORT int32_t WINAPI ixoSavePalette(int32_t ignored1, int32_t ignored2);
IXO_EXPORT int32_t WINAPI ixoSaveHeader(int32_t file, ImageInfo *info, int32_t ignored1,
                                        int32_t ignored2);
IXO_EXPORT int32_t WINAPI ixoSaveImg(int32_t file, PixelStore *store);
IXO_EXPORT int32_t WINAPI ixoSaveData(int32_t ignored1, int32_t ignored2, int32_t ignored3,
                                      int32_t ignored4);
IXO_EXPORT int32_t WINAPI ixoIsCorrectHeader(const char *fileName);
IXO_EXPORT int32_t WINAPI ixoNeedSaveOption(void);
IXO_EXPORT int32_t WINAPI ixoNeedReadOption(void);
IXO_EXPORT int32_t WINAPI ixoSetSaveOption(int32_t ignored);
IXO_EXPORT void WINAPI ixoSetReadOption(int32_t ignored);
IXO_EXPORT char *WINAPI ixoSetDedizoIniPath(const char *path);
/* Exported as _ixoSaveDIBImgExt@20 on Windows. */
IXO_EXPORT int32_t WINAPI ixoSaveDIBImgExt(int32_t file, PixelStore *store, int32_t offset,
                                           int32_t base, int32_t ignored);
IXO_EXPORT INT_PTR WINAPI xDlgProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
IXO_EXPORT int32_t WINAPI ixoReadDIBImg(int32_t file, PixelStore *store, int32_t offset);
IXO_EXPORT int32_t WINAPI ixoSaveDIBImg(int32_t file, PixelStore *store, int32_t offset);
IXO_EXPORT IxoWaitingCallback WINAPI ixoSetWaitingCallback(IxoWaitingCallback callback);
IXO_EXPORT int32_t WINAPI ixoReadCurDIBImgLine(int32_t file, uint8_t *row);
IXO_EXPORT int32_t WINAPI ixoSkipDIBImgLine(int32_t file, int32_t count);
IXO_EXPORT int32_t WINAPI ixoIsCompress(void);
IXO_EXPORT int32_t WINAPI ixoSetSubformat(int32_t number);
IXO_EXPORT int32_t WINAPI ixoGetSubformat(int32_t ignored);
IXO_EXPORT int32_t WINAPI ixoGetCap(void *buffer);
IXO_EXPORT int32_t WINAPI ixoDecodeImg(int32_t file, int32_t base, int32_t ignored1,
                                       IxoDecodeRowCallback callback, intptr_t value,
                                       int32_t ignored2);
IXO_EXPORT int32_t WINAPI ixoEncodeImg(int32_t file, const BITMAPINFOHEADER *header,
                                       int32_t subformat, IxoEncodeRowCallback callback,
                                       intptr_t value);
IXO_EXPORT int32_t WINAPI ixoGetErrorCode(void);
IXO_EXPORT int32_t WINAPI ixoReadAlpha(int32_t file, PixelStore *alphaStore, int32_t alphaOffset);
IXO_EXPORT int32_t WINAPI ixoSaveHeaderWithAlpha(int32_t file, const BITMAPINFOHEADER *header);
IXO_EXPORT int32_t WINAPI ixoSaveImageWithAlpha(int32_t file, PixelStore *store, int32_t offset,
                                                PixelStore *alphaStore, int32_t alphaOffset);
IXO_EXPORT int32_t WINAPI ixoReadImageWithAlpha(int32_t file, PixelStore *store, int32_t offset,
                                                PixelStore *alphaStore, int32_t alphaOffset);
IXO_EXPORT int32_t WINAPI ixoReadHeaderExt(int32_t file, ImageInfo *info, int32_t wantPalette,
                                           int32_t base);
IXO_EXPORT int32_t WINAPI ixoReadDIBImgExt(int32_t file, PixelStore *store, int32_t offset,
                                           int32_t base, int32_t dataEnd);
IXO_EXPORT int32_t WINAPI ixoGetError(void);
IXO_EXPORT int32_t WINAPI ixoGetImgCount(int32_t file);
IXO_EXPORT int32_t WINAPI ixoReadHeaderM(int32_t file, ImageInfo *info, int32_t wantPalette,
                                         int32_t page);
IXO_EXPORT int32_t WINAPI ixoSaveHeaderM(int32_t file, ImageInfo *info, int32_t ignored1,
                                         int32_t ignored2);

#ifdef __cplusplus
}
#endif

#endif
