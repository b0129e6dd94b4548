/* The part of the Windows programming interface that a host of the TIFF plug-in
 * needs on Linux: basic types, movable global memory, GDI palettes and the
 * bitmap header. libridoru32.so implements these functions; a host written for
 * the Windows build compiles against them unchanged. */
#ifndef RIDORU32_WINAPI_H
#define RIDORU32_WINAPI_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define WINAPI
#define CALLBACK
#define APIENTRY
#define __cdecl

#define IXO_LAYER_EXPORT __attribute__((visibility("default")))

typedef int BOOL;
typedef unsigned char BYTE;
typedef uint16_t WORD;
typedef uint32_t DWORD;
typedef int32_t LONG;
typedef uint32_t ULONG;
typedef int INT;
typedef unsigned int UINT;
typedef int16_t SHORT;
typedef uint16_t USHORT;
typedef char CHAR;
typedef intptr_t INT_PTR;
typedef uintptr_t UINT_PTR;
typedef intptr_t LONG_PTR;
typedef uintptr_t ULONG_PTR;
typedef size_t SIZE_T;
typedef void *LPVOID;
typedef const void *LPCVOID;
typedef char *LPSTR;
typedef const char *LPCSTR;
typedef DWORD *LPDWORD;
typedef LONG *PLONG;

typedef void *HANDLE;
typedef HANDLE HGLOBAL;
typedef struct IxoGdiObject *HGDIOBJ;
typedef HGDIOBJ HPALETTE;
typedef struct IxoModule *HINSTANCE;
typedef HINSTANCE HMODULE;
typedef struct IxoWindow *HWND;
typedef UINT_PTR WPARAM;
typedef LONG_PTR LPARAM;
typedef LONG_PTR LRESULT;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

#define GMEM_FIXED 0x0000
#define GMEM_MOVEABLE 0x0002
#define GMEM_ZEROINIT 0x0040
#define GHND (GMEM_MOVEABLE | GMEM_ZEROINIT)
#define GPTR (GMEM_FIXED | GMEM_ZEROINIT)

/* Movable memory as on Windows: GlobalAlloc returns a handle (NULL when the
 * memory cannot be had; GMEM_ZEROINIT zero-fills), GlobalLock the block's
 * address (each lock wants its GlobalUnlock), GlobalFree releases the block
 * and returns NULL, GlobalSize gives its size. A PixelStore of kind 1 names
 * such a handle. */
IXO_LAYER_EXPORT HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes);
IXO_LAYER_EXPORT LPVOID GlobalLock(HGLOBAL block);
IXO_LAYER_EXPORT BOOL GlobalUnlock(HGLOBAL block);
IXO_LAYER_EXPORT HGLOBAL GlobalFree(HGLOBAL block);
IXO_LAYER_EXPORT SIZE_T GlobalSize(HGLOBAL block);

typedef struct tagPALETTEENTRY {
  BYTE peRed;
  BYTE peGreen;
  BYTE peBlue;
  BYTE peFlags;
} PALETTEENTRY;

typedef struct tagLOGPALETTE {
  WORD palVersion;
  WORD palNumEntries;
  PALETTEENTRY palPalEntry[1];
} LOGPALETTE;

/* Palettes as GDI keeps them: CreatePalette copies the entries of a
 * LOGPALETTE (version 0x300), GetPaletteEntries copies count entries from
 * start and returns how many it copied (with entries NULL: the palette's
 * entry count), DeleteObject releases a palette the host owns, such as
 * ImageInfo.palette after a read. */
IXO_LAYER_EXPORT HPALETTE CreatePalette(const LOGPALETTE *palette);
IXO_LAYER_EXPORT UINT GetPaletteEntries(HPALETTE palette, UINT start, UINT count,
                                        PALETTEENTRY *entries);
IXO_LAYER_EXPORT BOOL DeleteObject(HGDIOBJ object);

typedef struct tagRGBQUAD {
  BYTE rgbBlue;
  BYTE rgbGreen;
  BYTE rgbRed;
  BYTE rgbReserved;
} RGBQUAD;

typedef struct tagBITMAPINFOHEADER {
  DWORD biSize;
  LONG biWidth;
  LONG biHeight;
  WORD biPlanes;
  WORD biBitCount;
  DWORD biCompression;
  DWORD biSizeImage;
  LONG biXPelsPerMeter;
  LONG biYPelsPerMeter;
  DWORD biClrUsed;
  DWORD biClrImportant;
} BITMAPINFOHEADER;

#define BI_RGB 0

#ifdef __cplusplus
}
#endif

#endif
