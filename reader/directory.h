// The directory reader, the header and palette builders behind the header
// exports, and the page walk of multi-page files.
//
// A directory read leaves the image's description in TiffDirInfo (and the
// byte order in MotorolaOrder). The fields the host-facing record keeps in 16
// bits cannot say everything the strip lookup needs, so the read also leaves
// TiffStripArrays: the field type and full count of the two strip arrays, and
// the rows per strip in full.
#ifndef IXO_READER_DIRECTORY_H
#define IXO_READER_DIRECTORY_H

#include <stdint.h>

#include "interface/module.h"

// TIFF field types the readers look at.
const int16_t kTiffTypeShort = 3;
const int16_t kTiffTypeLong = 4;

// What the last directory read saw of StripOffsets, StripByteCounts and
// RowsPerStrip. With count x type size of at most 4 bytes the values stand in
// the entry's value field itself (TiffDirInfo.stripOffsetsRef and
// stripByteCountsRef); a big-endian file's single SHORT stands in the field's
// low half, two SHORTs with the first in the high half.
struct StripArrayInfo {
  int16_t offsetsType;       // 0 when there is no StripOffsets entry
  uint32_t offsetsCount;     // the entry's count, all 32 bits
  int16_t byteCountsType;    // 0 when there is no StripByteCounts entry
  uint32_t byteCountsCount;
  uint32_t rowsPerStrip;     // RowsPerStrip in full; absent or 0: height / offsetsCount
  // For the extended reader: where the values lie when the entry's field
  // cannot hold them, and the field itself as the file holds it (4 bytes, 8
  // in BigTIFF); tiled when the arrays are TileOffsets / TileByteCounts.
  uint64_t offsetsPosition;
  uint64_t byteCountsPosition;
  uint8_t offsetsField[8];
  uint8_t byteCountsField[8];
  int32_t tiled;
};
extern StripArrayInfo TiffStripArrays;

// ReferenceBlackWhite (six values) and YCbCrCoefficients (three) of the last
// directory read, for the YCbCr conversion. Taken with extended reading
// only, from RATIONAL entries with no zero denominator; otherwise absent, as
// the baseline reader, which converts YCbCr as JFIF does, never looks at
// them.
struct YCbCrTagInfo {
  int32_t hasReference;
  double reference[6];
  int32_t hasCoefficients;
  double coefficients[3];
};
extern YCbCrTagInfo TiffYCbCrTags;
// 1 while the file at hand is a BigTIFF (8-byte offsets), which only the
// extended reader takes.
extern int32_t BigTiffFile;

// Reads the header at base (useBase) or 0 and the first directory into
// TiffDirInfo. 1 when accepted, 0 with ErrorCode / LastError set.
int32_t ReadTiffDir(FileHandle file, int32_t wantPalette, int32_t useBase, uint32_t base);
// Reads the byte order from the header at 0 and the directory at position
// (multi-page reading). As ReadTiffDir, but resolutions are kept to 16 bits.
int32_t ReadPageDir(FileHandle file, int32_t wantPalette, int32_t position);

// What the last directory read ran with that later calls change: the byte
// order and the BigTIFF flag, which every header check sets (the page count,
// and through it a save that adds a page), and the extended-reading switch,
// which the settings file gives each call. The pixel, line and alpha exports
// put them back before they decode the directory's image, so that it is read
// as the header call read it: with the other switch the directory would
// describe other pixels (tile arrays taken for strip arrays, LZW the header
// refused).
void RestoreDirectoryContext();
// 1 when the last directory read refused the directory's tiles (extended
// reading was off). What that read left is no image for any pixel export:
// the strip readers would take the tiles' positions, or StripOffsets naming
// them, for strips.
int32_t UntakenTiles();
// 1 when the last directory read ran with extended reading and stopped
// before it had taken every entry: the header, the entry array, an entry's
// values or the ColorMap could not be read. The record then holds only the
// entries before the failure (tile positions without their byte counts, no
// SampleFormat, ...), which describe no image the file holds, so the pixel,
// line and alpha exports refuse it as the header call did, a directory that
// cannot be read (RefuseDirectoryReadInPart: ErrorCode 1, LastError 4). A
// baseline read leaves such a record to those exports as it always has.
int32_t DirectoryReadInPart();
int32_t RefuseDirectoryReadInPart();

// The header check of every read: file -1 (ErrorCode 0, LastError 2), fewer
// than 8 bytes (ErrorCode 1, LastError 4), a byte order other than "II" /
// "MM" (ErrorCode 1, LastError 4) and a BigTIFF header without extended
// reading (ErrorCode 4, LastError 4) give 0. Sets MotorolaOrder and
// BigTiffFile and the first directory's position in the file's byte order,
// without base.
int32_t ReadTiffHeader(FileHandle file, uint32_t position, uint32_t *firstDirectory);

// The page walk: number of pages (0 on a failed header check), and the
// position of page n's directory (0 when there is none).
int32_t CountPages(FileHandle file);
int32_t FindPageDirectory(FileHandle file, int32_t page);

// Palettes, created from a LOGPALETTE block; null when the block cannot be
// had. The ColorMap holds entries red values, then green, then blue, each
// size bytes wide.
HPALETTE BuildColorMapPalette(int16_t entries, int16_t size, const uint8_t *values);
HPALETTE BuildDefaultPalette(int16_t type);
int32_t DefaultPaletteSize(int16_t type);

// The host's image description from a directory. *wasRgba32 (when given) is
// set to 1 when a 32-bit image is reported as 24-bit. Returns 0 (lineBytes
// 0) when a DIB row of the image would not fit a 32-bit size.
int32_t FillImageInfo(ImageInfo *info, const TiffDirRecord &dir, int32_t *wasRgba32);
int16_t ImageTypeFromBits(int16_t bits);
// The palette a header export hands the host: the ColorMap's when one was
// built, else the default for the record's type.
HPALETTE HeaderPalette(const ImageInfo &info);
// The common end of the header exports after a directory read: fills info
// and, with wantPalette, its palette. 1, or 3 for a 32-bit image reported as
// 24-bit when reportRgba32; 0 (ErrorCode 7) when the image's DIB row cannot be
// described.
int32_t ExportHeader(ImageInfo *info, int32_t wantPalette, int32_t reportRgba32);
// 1 when the directory read is LZW, which the header exports refuse (without
// an error value) since no pixel export reads it.
int32_t RefuseLzw();

#endif
