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
 * The module keeps module-wide state: call one export at a time, from one
 * thread. It keeps no thread of its own between calls, but a read may decode
 * on worker threads, one per processor and at most 8, which it joins before
 * it returns: JPEG strips of several strips, and with extended reading LZW,
 * Deflate, ZSTD, LZMA, WebP, PackBits, ThunderScan and SGILog strips and
 * tiles (and uncompressed planes or predicted data), JPEG tiles and
 * old-style JPEG strips and tiles (each is made a datastream of its own, so
 * none waits for another); with extended writing a compressed save codes its
 * strips on them the same way. Callbacks (the progress callback, the row
 * functions) are always called on the host's thread, in the order a read or
 * save on one thread calls them. The JPEG library is called from workers
 * only when it is this package's zadave32, which keeps a decoder and a
 * compressor per thread and exports KovJPEGExpandRelease and
 * KovJPEGCompressRelease to say so; another JPEG library is only ever called
 * from the host's thread. The CCITT library codes the strips of an extended
 * save on workers only when it exports KovCCITTReentrant (this package's
 * zoru3432: its calls keep their state in the records the module gives
 * them); another is only ever called from the host's thread.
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
 *      described, as that call read it (see The settings file). Read the
 *      pixels only after a header call that succeeded: after one that
 *      failed there is no image. With extended reading a pixel, line or
 *      alpha export after a header call that could read its directory
 *      only in part (a header, entry or value that cannot be read) refuses
 *      it as that call did, ixoGetError 4 (1); without extended reading it
 *      decodes whatever entries that call took, as it always has.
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
 * NULL) for failure. A failure leaves its reason in two module-wide values,
 * a category and a detail code, which keep it until a later call replaces
 * them, so read them only after a 0 result.
 *
 * The read exports (headers, palette, pixels, pages, lines, alpha, stream)
 * clear both values as they start: when one fails, the values are the
 * reason of its own failure, never one an earlier call left. Its success
 * gives back the category the host saw before the call. The one exception
 * is ixoReadHeader's refusal of LZW, which leaves both values as they were.
 *
 *   ixoGetError(), the failure category:
 *     0  no failure recorded
 *     1  memory could not be allocated or locked, or a PixelStore is too
 *        small or cannot be reached
 *     2  the file handle is invalid (-1), or a record, store or row function
 *        the call needs is missing (NULL)
 *     3  writing failed: to the file, to a DIB file store, or to the
 *        settings file
 *     4  the file's format or content is not acceptable (also a read the
 *        host stopped through the progress callback)
 *     5  an LZW-compressed image was given to ixoReadAlpha
 *
 *   ixoGetErrorCode(), the detail code when it is negative, else 0:
 *     -13  ixoSetSubformat was given a number it does not accept
 *   The positive detail codes stay inside the module (a host sees 0); up to
 *   8 they name its message texts, code N being text 200 + N:
 *     1  read error: data missing, short or damaged, a page the file lacks
 *     2  write error       3  memory
 *     4  file type: no strips, BigTIFF without extended reading
 *     5  unknown subformat: a compression the read does not take
 *     7  image type: no picture of the host layouts (below)
 *     8  illegal format: sizes that describe no image; a stopped read
 *     16384  JPEG data the codec library could not decode
 *   The export descriptions give both, as "ixoGetError 4 (7)".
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
 * Damaged data
 *
 * A strip or tile that is missing, cut short or whose code breaks off does
 * not stop a pixel read: every other strip or tile still lands in its own
 * rows, and the read then returns 0 with ixoGetError 4 (1).
 *   uncompressed and PackBits strips: what could be read is stored
 *     (PackBits with extended reading: as for extended reading, below).
 *   JPEG strips and tiles whose datastream ends before their last row:
 *     every row is stored, those after the end as the JPEG library makes
 *     them up (grey); other damage the library decodes past with a warning
 *     (bytes before a marker, and the like) does not fail the read.
 *   CCITT strips: rows a strip does not give are coded white; a strip of
 *     more than 65,535 rows is read whole. Group 3 rows re-synchronise on
 *     their EOL codes, as libtiff reads them: bits before a row's EOL that
 *     belong to no code are skipped, and a row whose codes break off keeps
 *     what it decoded and ends at the next EOL, without failing the read;
 *     only damage with no EOL after it (in the strip's last row, a strip
 *     cut inside a row) is damaged data. Modified Huffman and Group 4 have
 *     no EOL codes: a code that breaks off damages the rest of the strip.
 *   extended reading: what a damaged strip or tile did not give counts as
 *     zero bytes of file data. A Deflate stream that ends within its strip
 *     or tile is damaged, all of it, unless its checksum is there and
 *     matches; one that goes on past is read as far as the chunk needs.
 *     Without byte counts a compressed strip or tile ends where the next one
 *     in the file begins (the last at the end of the data); a tile's rows
 *     below the image are not decoded, so data that stops after the rows the
 *     image shows is whole.
 * ixoDecodeImg hands out rows in order and then returns 0, 4 (1): CCITT
 * strips as above; otherwise it stops before the first row (with extended
 * reading, the first band of strips or tiles) that cannot be had whole.
 *
 * ---------------------------------------------------------------------------
 * The settings file
 *
 * An INI file the plug-in family shares. ixoSetDedizoIniPath names it. A path
 * of 9 characters or fewer stands for its folder ("C:\IXO\"): the file is
 * DEDIZO.INI there, or in the Windows folder when the path has no folder
 * part (a folder ends at the last '\' or '/'). A file name without a folder
 * lies in the Windows folder (on Linux $IXO_SYSTEM_DIR, by default
 * $HOME/.config/ixo), so give a full path. Every operation that needs a
 * setting reads the file again, so a host may change it between calls: the
 * saves, ixoSetSaveOption and ixoGetSubformat, and for ExtendedRead the
 * exports that read a directory (ixoReadHeader, ixoReadHeaderExt,
 * ixoReadHeaderM, ixoReadPalette, ixoGetImgCount, ixoIsCorrectHeader,
 * ixoDecodeImg). The pixel, line and alpha exports read no setting: they
 * decode the directory of the last header call as that call read it, with
 * its ExtendedRead, so changing the key between a header call and its pixels
 * changes nothing: what the header refused without extended reading stays
 * refused (tiles 4 (7), LZW 4 (5)), and a tiled image it took is never read
 * as strips. A file that cannot be read gives the defaults. On Linux the
 * module changes the file by writing a new one beside it and renaming it
 * into place: a reader sees the old file or the new one, never half of one.
 *
 *   [TIFF]
 *   CompressType=N    the save compression: 0 none, 1 PackBits, 2 LZW,
 *                     3 CCITT Group 3, 4 CCITT Group 4, 5 JPEG, 6 YCbCr
 *                     (colour stored uncompressed as YCbCr 2:1); default 0.
 *                     The Korean resources name this key "압축유형" (UTF-8
 *                     on Linux); a host serving every language writes both.
 *   ExtendedRead=1    every read export takes more than the baseline files,
 *                     into the same host layouts (below): LZW (also the old
 *                     bit-reversed code), Deflate (compression 8 and
 *                     32946), ZSTD (50000), LZMA (34925, .xz streams),
 *                     WebP (50001, lossy or lossless, 8-bit RGB or RGBA as
 *                     SamplesPerPixel says, one image per chunk of the
 *                     chunk's size), predictor 2 on 8- and 16-bit samples
 *                     (and 32- and 64-bit words of the sample families;
 *                     not with JPEG or WebP), tiles (none, PackBits,
 *                     CCITT, JPEG, LZW, Deflate, ZSTD, LZMA, WebP; edge
 *                     tiles cut to the image), every page of a BigTIFF,
 *                     planar RGB (8 or 16 bits) and RGBA in these
 *                     compressions, subsampled YCbCr (converted with its
 *                     ReferenceBlackWhite and YCbCrCoefficients), 8-bit
 *                     CMYK, grey with an extra sample (8 or 16 bits, also
 *                     planar), JPEG of RGB and planar JPEG (also grey that
 *                     says it is planar), ThunderScan (compression 32809,
 *                     4-bit grey), SGILog (34676 and 34677: LogL and
 *                     LogLuv, below), old-style JPEG (compression 6:
 *                     a whole JPEGInterchangeFormat stream, its markers
 *                     before coded strips, or only JPEGQTables,
 *                     JPEGDCTables and JPEGACTables, strips or tiles, with
 *                     or without restart markers, YCbCr converted with its
 *                     ReferenceBlackWhite, grey; a missing SamplesPerPixel
 *                     is 3, 1 for grey; read only through a zadave32 that
 *                     exports KovJPEGExpandRawOpen, this package's), the
 *                     sample families of the table of host layouts
 *                     (signed, other depths, 2- and 16-bit palettes,
 *                     floating point with predictor 2 or 3, 16-bit RGBA,
 *                     16-bit CMYK, CMYK and palette with extra samples,
 *                     CIELab and ICCLab); a directory without Compression
 *                     is read as uncompressed; PackBits strips are
 *                     unpacked a strip at a time, as one stream, so runs
 *                     that cross the ends of rows (as some writers pack a
 *                     strip) give the picture libtiff gives, where the
 *                     baseline unpacks each row on its own and cuts a run
 *                     at its row's end. Absent or 0: only the
 *                     baseline files are read; the rest is refused with a
 *                     reason.
 *   ExtendedWrite=1   read by the header writers with CompressType, for the
 *                     save they begin: LZW and Deflate of 8- and 16-bit
 *                     grey, 24- and 48-bit colour carry Predictor 2 (palette,
 *                     1-, 4- and 32-bit images do not); CompressType 7 is
 *                     Deflate (compression 8, zlib data); every compressed
 *                     save (PackBits, LZW, Deflate, JPEG, Group 3, Group 4)
 *                     is cut into strips of max(1, 65536 / row bytes) rows
 *                     (JPEG: whole MCU rows, at least 8 grey or 16 colour),
 *                     coded on worker threads and written in order (the same
 *                     file on any number of processors). Uncompressed,
 *                     YCbCr and alpha saves and ixoEncodeImg stay one strip.
 *                     Anything else or absent: every save is as without it
 *                     and CompressType 7 is refused as unknown.
 *   DeflateLevel=L    with ExtendedWrite=1, the Deflate level 1 to 12
 *                     (libdeflate's); anything else 6.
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
 *   7 Deflate  every type but bilevel (ExtendedWrite=1 only; single and
 *              multi-page saves)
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
  /* (on reading: from bitCount, 4- and 8-bit images with photometric
   * interpretation 0 or 1 being grey; only pictures of the host layouts
   * are reported, so every bitCount has a code of its own) */
  int32_t width;
  int32_t height;
  int32_t lineBytes;    /* bytes of one DIB row, a multiple of 4 */
  /* (((bitCount * width + 31) / 32) * 4 in full; an image whose row does
   * not fit in 32 bits is refused, ixoGetError 4 (7)) */
  int16_t bitCount;
  /* (bits per pixel of the host layout: samples times bits per sample; a
   * 32-bit RGBA image is reported as 24, and ixoReadHeader and
   * ixoReadHeaderM then return 3; with extended reading CMYK is 24,
   * grey with an extra sample 8 or 16, and each sample family has the
   * bits of its host layout, 16-bit RGBA those of 32-bit RGBA) */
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
 * DIB row, bottom-up, padded to 4 bytes. Only these layouts are pictures:
 * any other combination of bits per sample, samples per pixel, photometric
 * interpretation and sample format (2 or 12 bits, 32-bit grey, signed or
 * floating-point samples, Lab, CMYK, three grey samples, grey with an extra
 * sample, 8-bit photometric RGB of one sample, planar YCbCr, YCbCr other
 * than 2:1 outside JPEG) is refused by every read export, ixoGetError 4
 * (7), unless extended reading takes it (marked "ext" below).
 *
 *   file                                  DIB
 *   1, 4 or 8 bits, one sample            the file's bytes; with photometric
 *   (bilevel, grey, palette)              interpretation 0 (WhiteIsZero)
 *                                         every bit inverted, so that 0 is
 *                                         black
 *   four 1-bit planes (planar)            4 bits per pixel, the first pixel
 *                                         in the high nibble
 *   24-bit RGB                            B, G, R bytes
 *   24-bit YCbCr, subsampled 2:1          B, G, R bytes (JFIF conversion);
 *                                         ext: also 1, 2 or 4 each way (the
 *                                         vertical at most the horizontal),
 *                                         uncompressed, LZW or Deflate, and
 *                                         converted as ReferenceBlackWhite
 *                                         and YCbCrCoefficients say (within
 *                                         one level of libtiff's RGBA
 *                                         reader); the JFIF conversion for
 *                                         JFIF's values or none
 *   JPEG, YCbCr or grey                   B, G, R bytes, or 8-bit grey;
 *                                         ext: also JPEG of RGB (R, G, B as
 *                                         stored, whatever JFIF markers the
 *                                         datastreams carry) and planar JPEG,
 *                                         also of grey (refused without it)
 *   old-style JPEG (ext only)             B, G, R bytes from YCbCr sampled as
 *                                         the JPEG frame says, converted as
 *                                         subsampled YCbCr is; 8-bit grey
 *   48-bit RGB (type 9)                   B, G, R 16-bit samples, each most
 *                                         significant byte first, from files
 *                                         of either byte order
 *   16-bit grey (type 10)                 16-bit samples, most significant
 *                                         byte first
 *   32-bit RGBA (bitCount 24, result 3)   with a memory store of at least
 *                                         4 * width * height bytes after the
 *                                         offset: 4 bytes B, G, R, 255 - A
 *                                         per pixel, rows of 4 * width bytes;
 *                                         else 3 bytes B, G, R (rows of
 *                                         lineBytes) and, through
 *                                         ixoReadImageWithAlpha or
 *                                         ixoReadAlpha, an 8-bit alpha plane
 *                                         holding 255 - A
 *   ext: 8-bit CMYK (InkSet 1 or none)    24-bit B, G, R: R = (255 - C) *
 *                                         (255 - K) / 255, truncated, G from
 *                                         M and B from Y likewise (type 1)
 *   ext: grey and one extra sample,       the grey samples as 8- or 16-bit
 *   8 or 16 bits                          grey (bitCount 8 or 16, a grey
 *                                         type); the extra sample is dropped
 *   ext: signed integers (SampleFormat    8-bit grey / 24-bit (8 bits), 16-bit
 *   2), 8, 16 or 32 bits, grey or RGB     grey / 48-bit (16 and 32): the sign
 *                                         bit flipped (v + 2^(n-1)), so the
 *                                         lowest value is black and zero
 *                                         mid-grey; 32 bits keep the top 16
 *   ext: unsigned grey or RGB of other    below 8 bits 8-bit grey / 24-bit,
 *   depths (2-7, 9-15, 17-32 bits; 40,    round(v * 255 / (2^n - 1)); 9 to
 *   48, 56, 64; 1- and 4-bit RGB)         15 bits 16-bit grey / 48-bit by bit
 *                                         replication (v << (16 - n) |
 *                                         v >> (2n - 16)); above 16 bits the
 *                                         top 16 bits; WhiteIsZero turned
 *                                         round first ((2^n - 1) - v)
 *   ext: palette of 2 or 3 bits; of 5,    4-bit palette; 8-bit palette: the
 *   6 or 7 bits; 8 bits and one extra     index as it stands (the extra
 *   sample                                sample dropped), the ColorMap's
 *                                         palette
 *   ext: 16-bit palette                   48-bit: the ColorMap's red, green
 *                                         and blue of each index (black for
 *                                         an index past the map)
 *   ext: floating point (SampleFormat     16-bit grey / 48-bit: round(clamp(
 *   3), 16 (half), 24, 32 or 64 bits,     (v - lo) / (hi - lo)) * 65535), NaN
 *   grey or RGB, also with Predictor 3    as 0; lo and hi from
 *   (the floating-point predictor) or     SMinSampleValue / SMaxSampleValue,
 *   2                                     else 0 and 1 when every finite
 *                                         sample lies there, else the
 *                                         image's own lowest and highest
 *                                         (the image is decoded twice)
 *   ext: 16-bit RGB and one extra         the 32-bit RGBA layout above
 *   sample, associated or unassociated    (result 3), each sample
 *                                         (v + 128) / 257, colour as stored
 *   ext: 16-bit CMYK; CMYK with extra     48-bit (16 bits) / 24-bit (8 bits):
 *   samples, 8 or 16 bits                 R = (max - C) * (max - K) / max,
 *                                         truncated, G from M, B from Y; the
 *                                         extra samples dropped
 *   ext: CIELab (photometric 8) and       24-bit B, G, R: L* = L * 100 / max,
 *   ICCLab (9), 8 or 16 bits              a* and b* signed (CIELab; 16-bit
 *                                         / 256) or about 128 (ICCLab; 16-bit
 *                                         32768, / 256); Lab to XYZ with the
 *                                         D50 white (0.9642, 1, 0.8252), the
 *                                         Bradford adaptation to D65, the
 *                                         sRGB matrix and curve, rounded and
 *                                         clamped
 *   ext: ThunderScan, 4-bit grey          as 4-bit grey above
 *   ext: SGILog LogL (photometric         8-bit grey (type 5): 256 * sqrt(Y),
 *   32844, compression 34676, one         truncated, 0 for Y <= 0, 255 for
 *   sample, chunky; whatever its          Y >= 1 (the bytes libtiff's RGBA
 *   BitsPerSample and SampleFormat)       reader gives)
 *   ext: SGILog LogLuv (32845; 34676      24-bit B, G, R (type 1): X, Y, Z to
 *   or the 24-bit 34677; three samples,   R, G, B by the CCIR-709 primaries
 *   chunky; whatever its samples)         with equal-energy white, each then
 *                                         as Y above
 *
 * So 16-bit samples always arrive most significant byte first, and the
 * host's alpha is the complement of the file's. Planes of 8- or 16-bit
 * samples (ext: of every depth of the sample families) are interleaved
 * into these layouts. Data stored with FillOrder 2
 * has the bits of each byte put back in order before it is decoded:
 * uncompressed, PackBits and CCITT data (ext: also LZW, Deflate, ZSTD, LZMA,
 * WebP, ThunderScan and SGILog); JPEG
 * data ignores it. An alpha plane is laid out as an 8-bit DIB: rows of
 * ((8 * width + 31) / 32) * 4 bytes, bottom-up.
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
 * a grey ramp; 256 colours). NULL on failure (error values as for
 * ixoReadHeader; LZW is not refused here). The handle is the host's, to
 * DeleteObject. */
IXO_EXPORT HPALETTE WINAPI ixoReadPalette(int32_t file);
/* Reads the TIFF header and first directory of file (from position 0) and
 * fills info. wantPalette nonzero: info->palette receives the image's palette
 * (the host deletes it); 0: it stays NULL.
 * Returns 1, or 3 for a 32-bit RGBA image (reported as 24-bit, see the host
 * layouts), 0 on failure: ixoGetError 2 (0) for the handle -1 and 2 for info
 * NULL; 4 for a file that is not an acceptable TIFF: (1) for no byte-order
 * mark, a header shorter than 8 bytes or a directory that cannot be read,
 * (4) for no strips or a BigTIFF without extended reading, (5) for a
 * compression the reader does not take, (7) for no picture of the host
 * layouts (also tiles without extended reading); 1 (3) for memory. Without
 * extended reading an LZW image is refused with 0 and both error values as
 * they were. Also sets the line position of ixoReadCurDIBImgLine to the
 * first line. */
IXO_EXPORT int32_t WINAPI ixoReadHeader(int32_t file, ImageInfo *info, int32_t wantPalette);
/* Reads the pixels of the image of the last header call into store, the
 * pixels starting at the store's beginning. 1 on success, 0 on failure:
 * file -1: 0 at once, ixoGetError 2 (0); store NULL, too small or not
 * lockable: 1 (3); a DIB file store that cannot be written: 3 (2); LZW
 * without extended reading: 4 (5); no picture: 4 (7); data missing, short or
 * damaged: 4 (1), after the read went on to the end (see Damaged data);
 * stopped through the progress callback: 4 (8), the rows before the stop
 * stored. */
IXO_EXPORT int32_t WINAPI ixoReadImg(int32_t file, PixelStore *store);
/* Does nothing; returns 0. */
IXO_EXPORT int32_t WINAPI ixoSavePalette(int32_t ignored1, int32_t ignored2);

/* ------------------------------------------------------------------- saving */

/* First step of a save: describes info (type, width, height, bitCount 1, 4,
 * 8, 24 or 32, resolutions, palette for palette and 1-bit images) in the
 * compression CompressType of the settings file, and writes the TIFF header
 * and directory (little-endian, one page, one strip; with ExtendedWrite=1 a
 * compressed image in several strips, their arrays beside the directory's
 * other values) at the start of file.
 * The file is then positioned where the pixels go; call a pixel writer next.
 * 1 on success, 0 on failure: a compression the image cannot take (see the
 * settings file; a message box says so, nothing is written), file -1
 * (ixoGetError 3), a write that failed (ixoGetError 3), a palette with fewer
 * entries than the bit count needs. */
IXO_EXPORT int32_t WINAPI ixoSaveHeader(int32_t file, ImageInfo *info, int32_t ignored1,
                                        int32_t ignored2);
/* Second step of a save: writes the pixels of store (a DIB in the host
 * layout, starting at the store's beginning) as the strip (or, with
 * extended writing, the strips) the last header writer described, and
 * records their positions and sizes in the directory. Progress calls are
 * those of the one-strip save of the image, on the host's thread; no worker
 * runs once the call has returned.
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
 * header and first directory as the header exports do (but LZW is not
 * refused), and closes it again. 1 for a TIFF file whose first image the
 * module reads, 0 otherwise: a name NULL or a file that cannot be opened
 * leaves the error values alone; any other failure sets them as
 * ixoReadHeader does (not a TIFF: ixoGetError 4 (1)). Replaces what the
 * last header call left. */
IXO_EXPORT int32_t WINAPI ixoIsCorrectHeader(const char *fileName);
/* Returns 1: the plug-in has a save-options dialog (ixoSetSaveOption). */
IXO_EXPORT int32_t WINAPI ixoNeedSaveOption(void);
/* Returns 0: the plug-in has no read options. */
IXO_EXPORT int32_t WINAPI ixoNeedReadOption(void);

/* ----------------------------------------------------------------- settings */

/* Shows the save-options dialog (modal, owned by the active window) with the
 * CompressType of the settings file checked; OK writes the choice to the
 * settings file. Returns 1 after OK, 2 after Cancel, 0 with ixoGetError
 * 3 (2) when OK could not write the choice to the file (the next save would
 * not see it), the system's failure value (0 or -1) when the dialog cannot
 * be shown (on Linux: without a terminal on standard input and without
 * IXO_DIALOG_SCRIPT). The dialog offers none, PackBits, Group 3, Group 4 and
 * YCbCr; LZW and JPEG are chosen only through the settings file. */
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

/* Reads the current line of an image stored as uncompressed chunky strips
 * (after a header call; see ixoIsCompress) at the file's current position
 * into row, a buffer of lineBytes, converted to the host layout, and moves
 * the line position on. Lines come top line first. It does not seek: call
 * ixoSkipDIBImgLine (with 0 for the first line) before the first line and
 * whenever the next line is not the one after the last. Extended reading
 * widens it only to the same strips in a BigTIFF. 1 on success; 0 for any
 * other image (compressed, planar, or of a layout only extended reading
 * takes), ixoGetError 4 (5), or 4 (7) for no picture; a short read, 4 (1)
 * (the row then holds what was read). */
IXO_EXPORT int32_t WINAPI ixoReadCurDIBImgLine(int32_t file, uint8_t *row);
/* Moves the line position by count lines (0: stays; never past the last
 * line) and positions file at that line. 1, or 0 when the image cannot be
 * read line by line (error values as ixoReadCurDIBImgLine). */
IXO_EXPORT int32_t WINAPI ixoSkipDIBImgLine(int32_t file, int32_t count);
/* 1 when the image of the last header call cannot be read line by line (it
 * is compressed, YCbCr, or read only by extended reading: tiles, predictor,
 * the layouts and sample families extended reading adds), 0 otherwise.
 * Uncompressed chunky strips of a BigTIFF, read with extended reading,
 * answer 0 and are read line by line. An uncompressed planar image answers
 * 0, yet the line exports refuse it. */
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
 * DIB padding) in the host layouts (B, G, R for colour, 16-bit samples most
 * significant byte first, WhiteIsZero rows inverted). Uncompressed,
 * PackBits and CCITT images, and with extended reading whatever it adds.
 * 1 when every row was handed out; 0 on failure: the handle -1,
 * ixoGetError 2 (0); callback NULL, 2 (0); a directory that cannot be read
 * or no picture, as ixoReadHeader; LZW without extended reading and JPEG
 * strips of YCbCr or grey in a classic file, 4 (5); memory, 1 (3); damaged
 * data, 4 (1), the rows before it handed out (see Damaged data). Memory
 * beside the row handed out: about 1 MB for LZW strips of one plane of any
 * size, else a few strips or tiles, or one strip or row of tiles where that
 * is more. ignored1 and ignored2 are not used; the file is not closed. */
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
 * minus the file's alpha. The image must be stored as uncompressed chunky
 * strips or, with extended reading, in any form ixoReadImageWithAlpha reads
 * (PackBits, planes, LZW, Deflate, ZSTD, LZMA, WebP, predictor, tiles,
 * BigTIFF), giving the plane that export gives. 1 on success; 0 for alphaStore NULL,
 * ixoGetError 2 (0); LZW without extended reading, 5 (5); no picture or no
 * such RGBA image, 4 (7); a store too small or that cannot be locked, 1;
 * data missing, short or damaged, 4 (1). */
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
/* As ixoReadDIBImg, and for a 32-bit RGBA image also fills the alpha plane
 * of alphaStore (memory, at alphaOffset) with 255 minus the file's alpha,
 * whichever of its two layouts the colour takes. For an image of another
 * depth the plane is left alone; alphaStore NULL reads the colour only.
 * Results as ixoReadImg; an alpha store too small or that cannot be locked
 * gives ixoGetError 1. */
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

/* Counts the pages (directories) of file; 0 on failure: handle -1,
 * ixoGetError 2 (0); not a TIFF file, 4 (1); a BigTIFF without extended
 * reading, 4 (4). A chain that breaks, or links back to a page already
 * counted, ends the count there. */
IXO_EXPORT int32_t WINAPI ixoGetImgCount(int32_t file);
/* As ixoReadHeader for page number page (the first is 0); the pixel exports
 * then read that page. 0 also for a page the file does not have,
 * ixoGetError 4 (1), and for an LZW page without extended reading, 4 (5).
 * It leaves the line position alone: call ixoSkipDIBImgLine before reading
 * its lines. */
IXO_EXPORT int32_t WINAPI ixoReadHeaderM(int32_t file, ImageInfo *info, int32_t wantPalette,
                                         int32_t page);
/* As ixoSaveHeader, but appends a page to the TIFF file open in file (read
 * and write access): the new directory goes to the end of the file and the
 * last page links to it. Then call a pixel writer. 0, the file untouched,
 * also when the last page cannot be found, and for a big-endian file or a
 * BigTIFF (ixoGetError 4: pages are appended to little-endian classic files
 * only), whatever the extended-reading setting. A file in which no page is
 * found (empty, or not a TIFF) is started afresh as a one-page file over its
 * old content. */
IXO_EXPORT int32_t WINAPI ixoSaveHeaderM(int32_t file, ImageInfo *info, int32_t ignored1,
                                         int32_t ignored2);

#ifdef __cplusplus
}
#endif

#endif
