// The TIFF writer: the directory and file layout as written, the image
// writer's frame around the encoders, LZW and PackBits, multi-page and alpha
// writing. Files written here are little-endian, one strip per image.
#ifndef IXO_WRITER_H
#define IXO_WRITER_H

#include "interface/module.h"

// The host answered "stop" to a progress step.
const int32_t kErrorHostStopped = kErrorIllegalFormat;

// ---------------------------------------------------------------- directory

// TIFF field types used in the entries we write.
enum TiffFieldType : uint16_t {
  kTypeShort = 3,
  kTypeLong = 4,
  kTypeRational = 5,
  kTypeUndefined = 7
};

// One 12-byte directory entry: tag, field type, count, value field. The value
// field of a SHORT entry holds the 16-bit value sign-extended, so PackBits
// (0x8005) is written as 05 80 FF FF.
struct DirectoryEntry {
  uint16_t tag;
  uint16_t type;
  uint32_t count;
  uint32_t value;
};

// Slots of DirectoryTemplate: the main group in tag order (ColorMap only for
// palette images), the extra-samples entry, the JPEG group and the YCbCr
// group. The groups are written in this order, so the tags always ascend.
enum DirectorySlot {
  kSlotNewSubfileType,
  kSlotImageWidth,
  kSlotImageLength,
  kSlotBitsPerSample,
  kSlotCompression,
  kSlotPhotometric,
  kSlotStripOffsets,
  kSlotSamplesPerPixel,
  kSlotRowsPerStrip,
  kSlotStripByteCounts,
  kSlotXResolution,
  kSlotYResolution,
  kSlotPlanarConfig,
  kSlotResolutionUnit,
  kSlotColorMap,
  kSlotExtraSamples,
  kSlotJpegTables,
  kSlotJpegSubSampling,
  kSlotReferenceBlackWhite,
  kSlotYcbcrSubSampling,
  kSlotYcbcrPositioning,
  kSlotPredictor,  // extended writing: between the main group and ExtraSamples
  kDirectorySlots
};

const int32_t kMainGroupFirst = kSlotNewSubfileType;
const int32_t kMainGroupPlain = 14;  // without ColorMap
const int32_t kJpegGroupFirst = kSlotJpegTables;
const int32_t kYcbcrGroupFirst = kSlotYcbcrSubSampling;

// Kept between saves; each save sets every field it relies on.
extern DirectoryEntry DirectoryTemplate[kDirectorySlots];

// File positions of the next strip's StripOffsets and StripByteCounts slots,
// left by the directory writers for the writer of the pixels, which advances
// each by 4 when it fills it.
extern int32_t StripOffsetPatchPos;
extern int32_t StripByteCountPatchPos;

// Position of the single-page directory, and the offsets of the value fields
// of StripOffsets and StripByteCounts from a directory's start.
const int32_t kFirstDirectory = 8;
const int32_t kStripOffsetsField = 2 + kSlotStripOffsets * 12 + 8;
const int32_t kStripByteCountsField = 2 + kSlotStripByteCounts * 12 + 8;

// Refuses images the writer cannot describe (bit counts without a mapping,
// sizes outside what one 16-bit strip of rows can hold): ErrorCode 7,
// LastError 4, result 0. Called by every header writer before the fill.
int32_t CheckSaveImage(const ImageInfo *info);

// Fills TiffDirInfo for saving the image info describes; reads the save
// settings too.
void FillSaveDirectory(const ImageInfo *info);

// Maps CompressType to TiffDirInfo.compression and checks it against the
// image type, adjusting photometric and ccittFlipped. maxCompressType is the
// highest CompressType the caller accepts (6 single page, 5 appended page).
// A refusal shows its message, sets ErrorCode and returns 0.
int32_t ApplyCompressType(const ImageInfo *info, int32_t maxCompressType);

// Writes the header and the single directory at 8 with its values; leaves
// the file at stripOffsetsRef. 1 or 0 with ErrorCode 2, 3, 0 or 16385.
int32_t WriteDirectory(FileHandle file);

// The body both directory writers share: entries and values of a directory
// at position, with the YCbCr group when withYcbcr is set. The header or the
// link to it is the caller's.
struct DirectoryShape {
  int32_t main;       // 14 or 15
  int32_t predictor;  // 0 or 1 (never with a colour map)
  int32_t extra;      // 0 or 1
  int32_t jpeg;       // 0, 2 or 3
  int32_t ycbcr;      // 0 or 2
  int32_t Count() const { return main + predictor + extra + jpeg + ycbcr; }
};
DirectoryShape CountDirectoryEntries(int32_t withYcbcr);
int32_t WriteDirectoryBody(FileHandle file, int32_t position, const DirectoryShape &shape);

int32_t WriteColorMap(FileHandle file, int32_t entries);
int32_t PaletteToColorMap(HPALETTE palette, int32_t entries, uint8_t *buffer);

// Writes count bytes; a short write sets ErrorCode 2. 1 or 0.
int32_t WriteOrFail(FileHandle file, const void *bytes, int32_t count);
int32_t WriteLong(FileHandle file, uint32_t value);

// ---------------------------------------------------------------- extended writing

// Set by the header writers when ExtendedWrite was on for the save they
// began (cleared by every other directory fill): the image export then
// writes the strips, the predictor and Deflate that directory declares.
extern int32_t ExtendedSave;

// Called by the header writers once the compression is settled: with
// ExtendedWrite on, the predictor of LZW and Deflate and the strips of every
// compressed save go into TiffDirInfo (predictor, rowsPerStrip, stripCount)
// and ExtendedSave is set.
void PlanExtendedSave();

struct StripTarget;
struct SourceRows;
// The strips of an extended save, compressed on the workers and written in
// order from the data position, then the two strip arrays. Sets ErrorCode
// on failure, as the one-strip encoders do.
void WriteStripsOnWorkers(const StripTarget &target, SourceRows *rows);
// 1 when WriteStripsOnWorkers takes a save of this compression (JPEG needs a
// library that compresses on several threads at once, and several strips).
int32_t StripsGoToWorkers(int16_t compression);

// ---------------------------------------------------------------- image writer

int32_t WriteImage(FileHandle file, const PixelStore *store, int32_t useOffset, int32_t offset,
                   const PixelStore *alphaStore, int32_t alphaOffset, int32_t useBase,
                   int32_t base);

int32_t InterleaveAlphaRow(int32_t width, uint8_t *out, const uint8_t *bgrRow,
                           const uint8_t *alphaRow);

// Where the image writer takes its rows from, and the one routine that turns
// a DIB row into the TIFF row (sample order, alpha) for every encoder.
struct SourceRows {
  FileHandle file;          // a file store's file, else kInvalidFile
  int32_t fileStart;        // file position of the first DIB row (file store)
  const uint8_t *pixels;    // first DIB row (memory store)
  const uint8_t *alpha;     // first alpha row, or null
  int32_t width;
  int32_t height;
  int32_t bitsPerPixel;
  int16_t photometric;
  int32_t lineBytes;        // one DIB row, padded to 4 bytes
  int32_t alphaLineBytes;
  int32_t rowBytes;         // one packed TIFF row
  int32_t converts;         // the DIB row needs a sample-order conversion
  uint8_t *work;            // lineBytes bytes, file store or conversion
  uint8_t *rgba;            // the interleaved row, with an alpha plane
};

// Image row n (0 is the top row) as TIFF bytes, rowBytes long. A short read
// of a file row sets ErrorCode 1 (the row is still returned).
const uint8_t *FetchSourceRow(SourceRows *rows, int32_t n);

// Where the pixel data goes: the file and the base added to every position
// the writer seeks to.
struct StripTarget {
  FileHandle file;
  int32_t useBase;
  int32_t base;
};

// 1 for the three CCITT compressions.
int32_t IsCcitt(int16_t compression);
// The CCITT library's options word for a save of this compression: the
// compression's framing, bits most significant first, and 0 bits as white
// unless the image's rows are flipped (1 bits white).
uint16_t CcittOptions(int16_t compression, int32_t flipped);

// Image row n (0 is the top row) into out, converted as FetchSourceRow
// converts it, from a store in memory only; touches nothing shared, so
// workers may call it at once. raw: the DIB's bytes as they are.
void CopySourceRow(const SourceRows *rows, int32_t n, uint8_t *out, int32_t raw);

// Asks the processor for the DIB row of image row n + 1 while row n is
// worked on (a store in memory only; nothing past the last row). The rows of
// a bottom-up DIB descend in memory, which the processor's own prefetching
// does not follow: without this every row of a save arrives late, about a
// tenth of an uncompressed or JPEG save's time.
void PrefetchNextRow(const SourceRows *rows, int32_t n);

// ---------------------------------------------------------------- encoders

// Codes the whole image as one LZW strip at the current position; writes
// the byte count at StripByteCountPatchPos (plus base) and sets
// stripOffsetsRef to the position after the data. Sets ErrorCode on failure.
void LzwWriteStrip(FileHandle file, SourceRows *rows, int32_t useBase, int32_t base);

// Codes length bytes of row with PackBits and writes them; the number of
// bytes written goes to *count. 1, or 0 when a write failed. The count is
// 32-bit: a very wide row codes to more bytes than 16 bits can count, and a
// wrapped count would make the strip's byte count wrong.
int32_t PackBitsEncodeRow(FileHandle file, const uint8_t *row, int32_t length, int32_t *count);
// The same runs into out, which has room for PackBitsBound(length) bytes;
// returns their count.
int32_t PackBitsEncodeRowInto(const uint8_t *row, int32_t length, uint8_t *out);
inline int64_t PackBitsBound(int32_t length) { return (int64_t)length + (length + 127) / 128 + 1; }

// An LZW coder for whole strips in memory, one per worker: each strip is a
// fresh code stream (clear code first, end code last), coded as
// LzwWriteStrip codes its one strip.
struct LzwState;
LzwState *LzwStripCoderNew();
void LzwStripCoderFree(LzwState *lzw);
// Codes count bytes into out (room for LzwBound(count) bytes); returns the
// byte count.
uint32_t LzwEncodeStrip(LzwState *lzw, const uint8_t *bytes, int32_t count, uint8_t *out);
inline int64_t LzwBound(int32_t count) { return ((int64_t)count + count / 1024 + 16) * 3 / 2 + 16; }

// ---------------------------------------------------------------- elsewhere

// JPEG strip writing (codecs/jpeg_strips_write.cpp). JpegWriteTables writes the
// table datastream at the current position and returns its length (0 on
// failure); JpegWriteStrips compresses the DIB strip by strip and fills the
// strip slots itself, advancing the two patch positions.
int32_t JpegWriteTables(FileHandle file);
int32_t JpegWriteStrips(FileHandle file, const PixelStore *store, int16_t offset,
                        const uint8_t *base, int32_t *offsetPatchPos, int32_t *countPatchPos);

// The page walk of the reader: the position of page n's directory, or 0.
int32_t FindPageDirectory(FileHandle file, int32_t page);

#endif
