/* Public interface of the TIFF format plug-in RIDORU32: the records that cross
 * the boundary and the exported functions, by name. A host usually binds the
 * exports at run time (LoadLibrary/GetProcAddress, dlopen/dlsym); the
 * prototypes here give the types for doing so.
 *
 * This header is the host developer's reference: with it a host reads TIFF
 * files into device-independent bitmaps (DIBs) and saves DIBs as TIFF files.
 * docs/hosts.md has a complete example host.
 *
 * ---------------------------------------------------------------------------
 * The two builds
 *
 *   Windows: ridoru32.dll, a 32-bit DLL. Every export uses the standard
 *   calling convention (WINAPI) and is reached by name (and by its fixed
 *   ordinal). ixoSaveDIBImgExt is exported under its decorated name
 *   "_ixoSaveDIBImgExt@20". The codec libraries zoru3432.dll (CCITT) and
 *   zadave32.dll (JPEG) are found beside the host or in the Windows folder's
 *   qelmora\ixo\ folder.
 *
 *   Linux: libridoru32.so, the same module over a small layer of its own in
 *   place of the Windows services. Every export is exported by name, also
 *   ixoSaveDIBImgExt, with the platform's C calling convention. The layer's
 *   memory and palette functions a host needs (GlobalAlloc, GlobalLock,
 *   GlobalUnlock, GlobalFree, GlobalSize, CreatePalette, GetPaletteEntries,
 *   DeleteObject, declared in ridoru32_winapi.h) are exported too, with the
 *   Windows behaviour, so that a host written for the Windows build compiles
 *   unchanged. libzoru3432.so and libzadave32.so are found beside
 *   libridoru32.so (its RUNPATH is $ORIGIN) or in $IXO_SYSTEM_DIR/qelmora/ixo/.
 *   Pointer-sized fields (ImageInfo.palette, PixelStore.location, callback
 *   values) are 64 bits wide there; every other field keeps its width.
 *
 * File handles: the host opens and closes every file (one exception each:
 * ixoIsCorrectHeader opens the named file itself, ixoEncodeImg closes the
 * host's file after writing it). A handle crosses the boundary as a 32-bit
 * value: on Windows the HANDLE of CreateFile (or an OpenFile/_lopen handle),
 * on Linux a POSIX file descriptor. -1 is the invalid handle. The module
 * reads, writes and seeks on the handle and leaves its position wherever its
 * work ended; it never closes it (but for ixoEncodeImg).
 *
 * The module has no threads and keeps module-wide state: call one export at a
 * time, from one thread.
 *
 * ---------------------------------------------------------------------------
 * Calling order
 *
 *   1. ixoSetDedizoIniPath(path) once, before any operation that uses the
 *      settings file (every save, ixoSetSaveOption, ixoGetSubformat, and the
 *      reads when extended reading is wanted).
 *   2. ixoSetWaitingCallback(callback) before each operation that should
 *      report progress: the operation uninstalls the callback when it ends.
 *   3. Reading: a header export (ixoReadHeader, ixoReadHeaderExt or
 *      ixoReadHeaderM), then a pixel export (ixoReadImg, ixoReadDIBImg,
 *      ixoReadDIBImgExt, ixoReadImageWithAlpha, ixoReadAlpha, or the line
 *      exports) on the same open file. The pixel exports do not read the
 *      directory again: they decode the image the last header call
 *      described.
 *   4. Saving: a header writer (ixoSaveHeader, ixoSaveHeaderM or
 *      ixoSaveHeaderWithAlpha), then a pixel writer (ixoSaveImg,
 *      ixoSaveDIBImg, ixoSaveDIBImgExt or ixoSaveImageWithAlpha) on the same
 *      open file.
 *   5. After a 0 result, ixoGetError and ixoGetErrorCode give the reason.
 *   ixoDecodeImg and ixoEncodeImg stand alone: each does a whole file in one
 *   call.
 *
 * ---------------------------------------------------------------------------
 * Results and error values
 *
 * Every export returns 1 (or a count, or a handle) for success and 0 (or
 * NULL) for failure. A failure leaves its reason in two module-wide values
 * that keep it until the next failure overwrites them (a success does not
 * clear them, so read them only after a 0 result):
 *
 *   ixoGetError(), the failure category:
 *     0  no failure recorded since the module was loaded
 *     1  memory could not be allocated or locked, or a PixelStore could not
 *        be reached
 *     2  the file handle is invalid (-1)
 *     3  writing to the file failed
 *     4  the file's format or content is not acceptable
 *     5  an LZW-compressed image was given to ixoReadAlpha
 *
 *   ixoGetErrorCode(), the detailed code when it is negative, else 0:
 *     -13  ixoSetSubformat was given a number it does not accept
 *   The module's positive detail codes (the message texts 200 to 208: read
 *   error, write error, memory, file type, unknown subformat, image type,
 *   illegal format) stay inside it; a host sees 0 for them.
 *
 * Some failures of a save say so to the user as well: a compression the image
 * cannot take shows a message box ("Unknown subformat!", "File type error!"
 * or "Do not support this kind of image type."), as does LZW running out of
 * memory. On Linux such a message is one line "caption: text" on standard
 * error and never blocks; on Windows it is a modal message box.
 *
 * ---------------------------------------------------------------------------
 * Progress
 *
 * A read or save reports progress when its PixelStore is a file (kind 2) or
 * larger than 786,432 bytes; the alpha reader when its plane is larger than
 * that. It calls the installed IxoWaitingCallback first with (0, height - 1,
 * 0), then every few rows (every 3rd, 5th or 8th row, depending on the
 * image) with the row reached, and last with (0, height - 1, height - 1).
 * A nonzero answer stops the operation, which cleans up and returns 0. The
 * last call uninstalls the callback, stopped or not; an operation that does
 * not report leaves it installed.
 *
 * ---------------------------------------------------------------------------
 * The settings file
 *
 * An INI file the plug-in family shares. ixoSetDedizoIniPath names it. A path
 * of 9 characters or fewer stands for its folder ("C:\IXO\"): the file is
 * DEDIZO.INI there, or in the Windows folder when the path has no folder
 * part. A file name without a folder lies in the Windows folder (on Linux
 * $IXO_SYSTEM_DIR, by default $HOME/.config/ixo), so give a full path.
 * Every operation that needs a setting reads the file again, so a host may
 * change it between calls; a file that cannot be read gives the defaults.
 *
 *   [TIFF]
 *   CompressType=N    the save compression: 0 none, 1 PackBits, 2 LZW,
 *                     3 CCITT Group 3, 4 CCITT Group 4, 5 JPEG, 6 YCbCr
 *                     (colour stored uncompressed as YCbCr 2:1); default 0.
 *                     The Korean resources name this key "압축유형" (UTF-8
 *                     on Linux); a host serving every language writes both.
 *   ExtendedRead=1    the reader takes more than the baseline files: LZW and
 *                     Deflate, predictors, tiles, BigTIFF and further sample
 *                     layouts, delivered in the same host layouts (below).
 *                     Absent or 0: only the files described here are read.
 *   [JPEG]
 *   QFACTOR=Q         the JPEG quality, 0 to 99; default 50.
 *
 * Which images each compression takes (a refusal returns 0 before anything
 * is written):
 *   0 none     every image type
 *   1 PackBits bilevel (type 0) only
 *   2 LZW      every type but bilevel
 *   3, 4 CCITT bilevel only
 *   5 JPEG     24-bit colour (stored as YCbCr) and 8-bit grey
 *   6 YCbCr    24-bit colour only
 * ---------------------------------------------------------------------------
 */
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
/* The header exports fill every field but `reserved` when reading; the header
 * writers read type, width, height, bitCount, xResolution, yResolution and
 * palette when saving. Whenever the module fills the record it sets presetA
 * and presetB to -1, formatNumber to 6 and presetC to 1: values the host of
 * the family interprets; the module never reads them. */
typedef struct ImageInfo {
  int16_t type;         /* ImageType code */
  /* (on reading: from the bit count, 4- and 8-bit images with photometric
   * interpretation 0 or 1 being grey; any bit count without a code of its
   * own is reported as the bit count itself, so 2 bits reads as code 2) */
  int32_t width;
  int32_t height;
  int32_t lineBytes;    /* bytes of one DIB row, a multiple of 4 */
  /* (((bitCount * width + 31) / 32) * 4, computed in 16 bits: rows above
   * 32,767 bytes cannot be described) */
  int16_t bitCount;
  /* (bits per pixel: samples times bits per sample; a 32-bit RGBA image is
   * reported as 24, and ixoReadHeader then returns 3) */
  int32_t xResolution;
  int32_t yResolution;
  /* (dots per inch, as whole numbers) */
  uint32_t reserved;
  /* (neither read nor written by the module) */
  HPALETTE palette;
  /* (reading with wantPalette: the file's ColorMap, else the default palette
   * of the type; the handle is the host's from then on, to DeleteObject.
   * Saving: read for palette images and 1-bit images, never deleted) */
  int32_t presetA;
  int32_t presetB;
  int16_t formatNumber;
  int32_t presetC;
} ImageInfo;

/* Where the host keeps the pixels of a DIB or of an alpha plane. */
/* size counts from the start of what location names: for a packed DIB
 * (BITMAPINFOHEADER, colour table, bits) given with an offset to its bits, the
 * whole block. The rows are those of a bottom-up DIB: the last row of the
 * store holds the top row of the image, each row padded to a multiple of 4
 * bytes (ImageInfo.lineBytes). A file store (kind 2) holds the rows at
 * offset + row position from the start of that file; the file is read or
 * written there and not closed. An alpha plane must be in memory (kind 1 or
 * an address). */
typedef struct PixelStore {
  int32_t size;         /* bytes of the pixel area */
  int16_t kind;         /* 1 movable memory handle, 2 file handle, else an address */
  uintptr_t location;   /* the handle, file handle or address */
} PixelStore;

/* kStoreMemoryHandle: a GlobalAlloc handle (GMEM_MOVEABLE); the module locks
 * it while it works and unlocks it before returning, so the host may keep it
 * unlocked. kStoreFile: a file handle as above. kStoreAddress (and any other
 * value): a plain address of host memory. */
enum PixelStoreKind { kStoreMemoryHandle = 1, kStoreFile = 2, kStoreAddress = 0 };

/* The host's numbering of image kinds, and the DIB each reads into.
 *
 * Host layouts: what a read delivers, by the file's layout. Every row is a
 * DIB row, bottom-up, padded to 4 bytes.
 *
 *   file                                  DIB
 *   1, 4 or 8 bits, one sample            the file's bytes; with photometric
 *   (bilevel, grey, palette)              interpretation 0 (WhiteIsZero)
 *                                         every bit inverted, so that 0 is
 *                                         black; bits in the order stored
 *                                         (FillOrder is honoured for CCITT
 *                                         data only)
 *   four 1-bit planes (planar)            4 bits per pixel, the first pixel
 *                                         in the high nibble
 *   24-bit RGB                            B, G, R bytes
 *   24-bit YCbCr, subsampled 2:1          B, G, R bytes (JFIF conversion)
 *   JPEG, YCbCr or grey                   B, G, R bytes, or 8-bit grey (a
 *                                         JPEG image stored as RGB or in
 *                                         planes is refused)
 *   48-bit RGB (type 9)                   B, G, R 16-bit samples, each most
 *                                         significant byte first, from files
 *                                         of either byte order
 *   16-bit grey (type 10)                 16-bit samples, most significant
 *                                         byte first
 *   32-bit RGBA (bitCount 24, result 3)   with a store of at least
 *                                         4 * width * height bytes after the
 *                                         offset: 4 bytes B, G, R, 255 - A
 *                                         per pixel, rows of 4 * width bytes;
 *                                         else 3 bytes B, G, R (rows of
 *                                         lineBytes) and, through
 *                                         ixoReadImageWithAlpha or
 *                                         ixoReadAlpha, an 8-bit alpha plane
 *                                         holding 255 - A
 *
 * So 16-bit samples always arrive most significant byte first, and the
 * host's alpha is the complement of the file's. An alpha plane is laid out as
 * an 8-bit DIB: rows of ((8 * width + 31) / 32) * 4 bytes, bottom-up.
 *
 * The pixel writers take the same layouts: rows bottom-up, padded to 4 bytes,
 * colour as B, G, R; 1-bit images with a palette whose entry 0 is lighter
 * than entry 1 are written as WhiteIsZero. */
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

/* The capability record ixoGetCap copies (little-endian): "TIF" and a zero
 * byte; the 32-bit values 0, 1, 1, 0, 1; the byte 0xBF; the module name
 * "ridoru32.dll" with its zero (offset 25); the 16-bit value 2 (offset 38);
 * the 32-bit value 907 (offset 40). The host of the family interprets it. */
#define IXO_CAPABILITY_BYTES 44

/* Progress: (first, last, current) rows; return 0 to go on, anything else to
 * stop the operation. Standard calling convention on Windows. */
typedef int32_t(WINAPI *IxoWaitingCallback)(int32_t first, int32_t last, int32_t current);
/* Row functions of the streaming exports (cdecl). The callback value is the
 * host's own word, pointer-sized so that a 64-bit host can pass an address. */
/* IxoDecodeRowCallback gets each decoded row, top row first: its packed bytes
 * (width * bits per pixel rounded up to whole bytes, no padding), valid only
 * during the call; value as given to ixoDecodeImg; the row index from 0;
 * zero is 0. IxoEncodeRowCallback fills the buffer at row with the packed
 * bytes of row index (top row first), in the DIB's byte order. The results of
 * both are ignored. */
typedef int32_t(__cdecl *IxoDecodeRowCallback)(const uint8_t *row, intptr_t value, int32_t index,
                                               int32_t zero);
typedef int32_t(__cdecl *IxoEncodeRowCallback)(intptr_t value, uint8_t *row, int32_t index,
                                               int32_t zero);

/* ------------------------------------------------------------------ reading */

/* Reads the first directory of file and returns its palette: the ColorMap,
 * else the default palette of the image's type (black and white; 16 colours;
 * a grey ramp; 256 colours). NULL on failure (ixoGetError as for
 * ixoReadHeader). The handle is the host's, to DeleteObject. */
IXO_EXPORT HPALETTE WINAPI ixoReadPalette(int32_t file);
/* Reads the TIFF header and first directory of file (from position 0) and
 * fills info. wantPalette nonzero: info->palette receives the image's palette
 * (the host deletes it); 0: it stays NULL.
 * Returns 1, or 3 for a 32-bit RGBA image (reported as 24-bit, see the host
 * layouts), 0 on failure: ixoGetError 2 for the handle -1, 4 for a file that
 * is not an acceptable TIFF (byte order, no strips, a compression the module
 * does not read), 1 for memory; a file too short to hold a header leaves the
 * category as it was. Without extended reading an LZW image is refused with
 * 0 and the error values unchanged. Also sets the line position of
 * ixoReadCurDIBImgLine to the first line. */
IXO_EXPORT int32_t WINAPI ixoReadHeader(int32_t file, ImageInfo *info, int32_t wantPalette);
/* Reads the pixels of the image of the last header call into store, the
 * pixels starting at the store's beginning. 1 on success, 0 on failure
 * (file -1: 0 at once, error values unchanged; store not lockable:
 * ixoGetError 1; a short read: the read goes on to the end, then 0; the host
 * stopped it through the progress callback: 0). */
IXO_EXPORT int32_t WINAPI ixoReadImg(int32_t file, PixelStore *store);
/* Does nothing; returns 0. */
IXO_EXPORT int32_t WINAPI ixoSavePalette(int32_t ignored1, int32_t ignored2);

/* ------------------------------------------------------------------- saving */

/* First step of a save: describes info (type, width, height, bitCount 1, 4,
 * 8, 24 or 32, resolutions, palette for palette and 1-bit images) in the
 * compression CompressType of the settings file, and writes the TIFF header
 * and directory (little-endian, one page, one strip) at the start of file.
 * The file is then positioned where the pixels go; call a pixel writer next.
 * 1 on success, 0 on failure: a compression the image cannot take (see the
 * settings file; a message box says so, nothing is written), file -1
 * (ixoGetError 3), a write that failed (ixoGetError 3), a palette with fewer
 * entries than the bit count needs. */
IXO_EXPORT int32_t WINAPI ixoSaveHeader(int32_t file, ImageInfo *info, int32_t ignored1,
                                        int32_t ignored2);
/* Second step of a save: writes the pixels of store (a DIB in the host
 * layout, starting at the store's beginning) as the strip the last header
 * writer described, and records its position and size in the directory.
 * 1 on success, 0 on failure (file -1: 0 at once; store not reachable; a
 * write that failed: ixoGetError 3; stopped by the progress callback; the
 * codec library missing or failing). After a failure the file may be
 * incomplete: discard it. */
IXO_EXPORT int32_t WINAPI ixoSaveImg(int32_t file, PixelStore *store);
/* Does nothing; returns 1. */
IXO_EXPORT int32_t WINAPI ixoSaveData(int32_t ignored1, int32_t ignored2, int32_t ignored3,
                                      int32_t ignored4);

/* ------------------------------------------------------------------ queries */

/* Opens the file named fileName (zero-terminated) for reading, checks its
 * header and first directory as ixoReadHeader does, and closes it again.
 * 1 for a TIFF file the module reads, 0 otherwise (a file that cannot be
 * opened: no error value; one that is not TIFF: ixoGetError 4). Replaces what
 * the last header call left. */
IXO_EXPORT int32_t WINAPI ixoIsCorrectHeader(const char *fileName);
/* Returns 1: the plug-in has a save-options dialog (ixoSetSaveOption). */
IXO_EXPORT int32_t WINAPI ixoNeedSaveOption(void);
/* Returns 0: the plug-in has no read options. */
IXO_EXPORT int32_t WINAPI ixoNeedReadOption(void);

/* ----------------------------------------------------------------- settings */

/* Shows the save-options dialog (modal, owned by the active window) with the
 * CompressType of the settings file checked; OK writes the choice to the
 * settings file. Returns 1 after OK, 2 after Cancel, the system's failure
 * value (0 or -1) when the dialog cannot be shown (on Linux: without a
 * terminal on standard input and without IXO_DIALOG_SCRIPT). The dialog
 * offers none, PackBits, Group 3, Group 4 and YCbCr; LZW and JPEG are chosen
 * only through the settings file. */
IXO_EXPORT int32_t WINAPI ixoSetSaveOption(int32_t ignored);
/* Does nothing. */
IXO_EXPORT void WINAPI ixoSetReadOption(int32_t ignored);
/* Names the settings file (zero-terminated; longer than 287 characters is
 * cut). Returns the address of the module's copy. Call it before any
 * operation that reads the settings. */
IXO_EXPORT char *WINAPI ixoSetDedizoIniPath(const char *path);
/* Exported as _ixoSaveDIBImgExt@20 on Windows. */
/* As ixoSaveDIBImg, for a TIFF image that is to lie inside a larger file,
 * starting at position base. ignored may be anything. */
IXO_EXPORT int32_t WINAPI ixoSaveDIBImgExt(int32_t file, PixelStore *store, int32_t offset,
                                           int32_t base, int32_t ignored);
/* The dialog procedure of the save-options dialog; the system calls it while
 * ixoSetSaveOption shows the dialog. Hosts do not call it. */
IXO_EXPORT INT_PTR WINAPI xDlgProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

/* ------------------------------------------------------------- DIB exports */

/* As ixoReadImg, for a packed DIB: the pixel bits start offset bytes into
 * the store (past its BITMAPINFOHEADER and colour table; offset is a 16-bit
 * quantity). The usual way to read into a host DIB. */
IXO_EXPORT int32_t WINAPI ixoReadDIBImg(int32_t file, PixelStore *store, int32_t offset);
/* As ixoSaveImg, for a packed DIB whose bits start offset bytes in. */
IXO_EXPORT int32_t WINAPI ixoSaveDIBImg(int32_t file, PixelStore *store, int32_t offset);
/* Installs callback (NULL removes it) for the next operation that reports
 * progress, and returns it. See Progress above. */
IXO_EXPORT IxoWaitingCallback WINAPI ixoSetWaitingCallback(IxoWaitingCallback callback);

/* ----------------------------------------------------------- line by line */

/* Reads the current line of an uncompressed image (after a header call; see
 * ixoIsCompress) at the file's current position into row, a buffer of
 * lineBytes, converted to the host layout, and moves the line position on.
 * Lines come top line first. It does not seek: call ixoSkipDIBImgLine (with
 * 0 for the first line) before the first line and whenever the next line is
 * not the one after the last. 1 on success, 0 for a compressed or planar
 * image or a short read (the row then holds what was read). */
IXO_EXPORT int32_t WINAPI ixoReadCurDIBImgLine(int32_t file, uint8_t *row);
/* Moves the line position by count lines (0: stays) and positions file at
 * that line. 1, or 0 when the image cannot be read line by line. */
IXO_EXPORT int32_t WINAPI ixoSkipDIBImgLine(int32_t file, int32_t count);
/* 1 when the image of the last header call cannot be read line by line (it
 * is compressed, or YCbCr), 0 when it can. */
IXO_EXPORT int32_t WINAPI ixoIsCompress(void);

/* --------------------------------------------------------------- subformats */

/* Checks a subformat number: 1 for 0 (none), 2 (Group 3), 4 (Group 4) and 5
 * (PackBits); any other number gives 0 and ixoGetErrorCode -13. It changes
 * no setting: the compression of a save is CompressType of the settings
 * file. */
IXO_EXPORT int32_t WINAPI ixoSetSubformat(int32_t number);
/* Reads the settings file and returns the subformat number of its
 * CompressType: none 0, PackBits 5, LZW 3, Group 3 2, Group 4 4, JPEG 7,
 * YCbCr and anything else 0. */
IXO_EXPORT int32_t WINAPI ixoGetSubformat(int32_t ignored);
/* Copies the 44-byte capability record into buffer (at least
 * IXO_CAPABILITY_BYTES bytes). Returns 1. */
IXO_EXPORT int32_t WINAPI ixoGetCap(void *buffer);

/* ---------------------------------------------------------------- streaming */

/* Decodes the first image of file (its TIFF header at position base) row by
 * row and hands each row, top row first, to callback with value; reads the
 * directory itself and needs no other call first. The rows are packed (no
 * DIB padding) with the host's colour order (B, G, R for 24-bit RGB, 16-bit
 * samples most significant byte first) and WhiteIsZero rows inverted.
 * Uncompressed, PackBits and CCITT images; any other compression returns 1
 * without rows. 1 when the rows were handed out, 0 for the handle -1, a
 * directory that cannot be read, or memory. ignored1 and ignored2 are not
 * used; the file is not closed. */
IXO_EXPORT int32_t WINAPI ixoDecodeImg(int32_t file, int32_t base, int32_t ignored1,
                                       IxoDecodeRowCallback callback, intptr_t value,
                                       int32_t ignored2);
/* Writes a whole single-page TIFF file from rows that callback supplies (with
 * value, top row first) and closes file. header gives biWidth, biHeight,
 * biBitCount (1, 8 grey or 24) and the resolutions in pixels per metre.
 * subformat: 0 none, 1 or 2 Group 3, 4 or 6 Group 4, 5 PackBits; 3 (LZW) is
 * refused. 1 when the file was written and closed; 0 for the handle -1,
 * subformat 3, a directory write that failed, or memory, the file then left
 * open for the host to close. Write errors while the rows are encoded do not
 * stop it. */
IXO_EXPORT int32_t WINAPI ixoEncodeImg(int32_t file, const BITMAPINFOHEADER *header,
                                       int32_t subformat, IxoEncodeRowCallback callback,
                                       intptr_t value);

/* ----------------------------------------------------------------- errors */

/* The detailed code of the last failure when it is negative (-13, a subformat
 * number refused), else 0. See Results and error values. */
IXO_EXPORT int32_t WINAPI ixoGetErrorCode(void);

/* ------------------------------------------------------------------ alpha */

/* Reads only the alpha plane of the 32-bit RGBA image of the last header call
 * into alphaStore (memory; the plane starts alphaOffset bytes in), as 255
 * minus the file's alpha. 1 on success, 0 for no store, an LZW image
 * (ixoGetError 5), an image that is not uncompressed chunky 32-bit
 * (ixoGetError 4), a store that cannot be locked (ixoGetError 1), a short
 * read. */
IXO_EXPORT int32_t WINAPI ixoReadAlpha(int32_t file, PixelStore *alphaStore, int32_t alphaOffset);
/* First step of saving a 32-bit RGBA image: header gives biWidth, biHeight
 * and the resolutions; writes the directory of an uncompressed RGBA file
 * (whatever CompressType says). Then call ixoSaveImageWithAlpha. 1 on
 * success, 0 on failure (file -1, a write that failed). */
IXO_EXPORT int32_t WINAPI ixoSaveHeaderWithAlpha(int32_t file, const BITMAPINFOHEADER *header);
/* Second step: the colour from store (a packed 24-bit DIB, bits at offset)
 * and the alpha from alphaStore (an 8-bit plane in memory at alphaOffset,
 * holding 255 minus the alpha to write) are interleaved into R, G, B, A
 * rows. 1 on success, 0 on failure (file -1: 0 at once; an alpha plane that
 * is a file or cannot be reached; a write that failed). */
IXO_EXPORT int32_t WINAPI ixoSaveImageWithAlpha(int32_t file, PixelStore *store, int32_t offset,
                                                PixelStore *alphaStore, int32_t alphaOffset);
/* As ixoReadDIBImg, and for an uncompressed chunky 32-bit RGBA image read
 * into a 24-bit DIB also fills the alpha plane of alphaStore (memory, at
 * alphaOffset) with 255 minus the file's alpha. For an image of another
 * depth the plane is left alone. Results as ixoReadImg. */
IXO_EXPORT int32_t WINAPI ixoReadImageWithAlpha(int32_t file, PixelStore *store, int32_t offset,
                                                PixelStore *alphaStore, int32_t alphaOffset);

/* ------------------------------------------------------- embedded TIFF data */

/* As ixoReadHeader for a TIFF image whose header lies at position base of a
 * larger file (every position in it counts from base). Returns 1 (also for
 * 32-bit images) or 0; it neither refuses LZW nor moves the line position. */
IXO_EXPORT int32_t WINAPI ixoReadHeaderExt(int32_t file, ImageInfo *info, int32_t wantPalette,
                                           int32_t base);
/* As ixoReadDIBImg for the image ixoReadHeaderExt described. dataEnd, the end
 * of the embedded TIFF data counted from base, bounds the last strip when
 * the file gives no strip byte counts. */
IXO_EXPORT int32_t WINAPI ixoReadDIBImgExt(int32_t file, PixelStore *store, int32_t offset,
                                           int32_t base, int32_t dataEnd);
/* The category of the last failure, 0 to 5; see Results and error values. */
IXO_EXPORT int32_t WINAPI ixoGetError(void);

/* ---------------------------------------------------------------- pages */

/* Counts the pages (directories) of file; 0 on failure (handle -1, not a
 * TIFF file). A chain that breaks ends the count where it broke. */
IXO_EXPORT int32_t WINAPI ixoGetImgCount(int32_t file);
/* As ixoReadHeader for page number page (the first is 0); the pixel exports
 * then read that page. 0 also for a page that does not exist (no error
 * value). It leaves the line position alone: call ixoSkipDIBImgLine before
 * reading its lines. */
IXO_EXPORT int32_t WINAPI ixoReadHeaderM(int32_t file, ImageInfo *info, int32_t wantPalette,
                                         int32_t page);
/* As ixoSaveHeader, but appends a page to the TIFF file open in file (read
 * and write access): the new directory goes to the end of the file and the
 * last page links to it. Then call a pixel writer. 0 also when the last page
 * cannot be found (the file is left untouched). */
IXO_EXPORT int32_t WINAPI ixoSaveHeaderM(int32_t file, ImageInfo *info, int32_t ignored1,
                                         int32_t ignored2);

#ifdef __cplusplus
}
#endif

#endif
