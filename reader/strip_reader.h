// The strip image reader and the strip lookup it shares with the line reader,
// the alpha reader, the streaming decoder and the compressed-strip decoders
// (CCITT expansion, JPEG strips).
//
// ReadImage owns the frame of one decoding: the sizes derived from the
// directory, where each row lands in the host's DIB, the walk over the strips
// and the release of everything it took. Uncompressed and PackBits rows are
// decoded here; CCITT and JPEG strips are handed to their decoders through the
// two hooks below, which work on the same frame.
#ifndef IXO_READER_STRIP_READER_H
#define IXO_READER_STRIP_READER_H

#include <stdint.h>

#include "interface/memory.h"
#include "interface/module.h"
#include "reader/chunks/chunk_index.h"

// Bytes of one decoded row in the file's layout.
int32_t DecodedRowBytes(int32_t width, int32_t bits);

// The frame of the running ReadImage call. Module-wide, since the decoders
// that plug into the reader fill rows into it.
struct StripReadFrame {
  FileHandle file;          // the TIFF file
  const PixelStore *store;  // the host's DIB
  int32_t useOffset;
  int32_t offset;           // byte offset of the bits in the store (0 without useOffset)
  int32_t useBase;
  uint32_t base;            // position of the embedded TIFF's header (0 without useBase)
  uint32_t dataEnd;         // end of the embedded data, relative to base
  int32_t width;
  int32_t height;
  int32_t bitsPerPixel;
  int32_t dibStride;        // bytes of one DIB row in the host's layout
  int32_t rowBytes;         // bytes of one decoded row in the file's layout
  int32_t rowStep;          // distance between two DIB rows (4 x width in the 32-bit layout)
  int32_t toFile;           // the DIB lies in a file (store kind 2)
  FileHandle storeFile;     // that file
  uint8_t *bits;            // memory store: first byte of the bits (the bottom row)
  uint8_t *row;             // memory store: the current DIB row; file store: the row buffer,
                            // dibStride bytes whose pad bytes are 0
  int32_t filePos;          // file store: position of the first row not yet written,
                            // without offset
  uint8_t *batch;           // file store: rows gathered before they are written
  int32_t batchRows;        // rows the batch holds
  int32_t batchFill;        // rows gathered
  int32_t rowsStored;       // rows stored so far, counted from the top row
};
extern StripReadFrame ReadFrame;

// The row that receives the next image row (the DIB row itself for a memory
// store, the row buffer for a file store), or null once all height rows have
// been stored: a decoder that delivers more rows than the image has must not
// write past the DIB.
uint8_t *NextRowTarget(StripReadFrame &frame);
// Hands the filled row to the store and moves down one row: a memory store
// moves its row address; a file store gathers the row (dibStride bytes) and
// writes the gathered rows, which lie one after another in its file, when the
// batch is full or the image's last row came. Returns 1, or 0 when rows could
// not be written (the caller decides what that means).
int32_t StoreRow(StripReadFrame &frame);
// Writes the rows a file store has gathered; ReadImage calls it on every exit
// after the decoding, so the rows stored before a stop or a failure reach the
// file. 1, or 0 when they could not be written.
int32_t FlushStoredRows(StripReadFrame &frame);

// Hooks for the compressed strips. Each runs after ReadImage's set-up (target
// locked, sizes known, ErrorCode 0, progress begun) and before its exit, which
// releases what ReadImage took and returns 1 when ErrorCode is still 0.
// ExpandCcittStrips (compressions 2, 3, 4) stores its rows through
// NextRowTarget / StoreRow and returns 0 on failure with ErrorCode set.
int32_t ExpandCcittStrips(StripReadFrame &frame);
// The CCITT library's mode and option word for expanding the image's
// compression (2, 3 or 4) in its fill order: coded white as 1 bits with
// whiteAsOnes, else as 0 bits.
void ChooseCcittCoding(const TiffDirRecord &dir, CcittParams &params, int32_t whiteAsOnes);
// JpegReadStrips (compression 7) stores its rows itself: into the store's file
// at offset + ..., or from bits for a memory store. A 0 result with ErrorCode
// still 0 becomes ErrorCode 16384.
int32_t JpegReadStrips(FileHandle file, const PixelStore *store, int16_t offset, uint8_t *bits);

// The image reader behind ixoReadImg, ixoReadDIBImg, ixoReadDIBImgExt and
// ixoReadImageWithAlpha: decodes the image of TiffDirInfo into the store (and
// the alpha plane of a 32-bit image into alphaStore). 1 on success, 0 with
// ErrorCode / LastError set on failure.
int32_t ReadImage(FileHandle file, const PixelStore *store, int32_t useOffset, int16_t offset,
                  const PixelStore *alphaStore, int16_t alphaOffset, int32_t useBase, uint32_t base,
                  uint32_t dataEnd);

// ---------------------------------------------------------------- strip lookup
// Positions are relative to base when useBase is set. A strip without an
// entry in the strip arrays (an index at or past their count), an entry that
// cannot be read, or a position past what 32-bit file positions reach, sets
// ErrorCode 1 and gives -1.

// Stored offset of the strip (0 .. 2^32 - 1), with the file positioned at the
// strip's first byte; -1 when there is none.
int64_t SeekStrip(FileHandle file, int32_t strip, int32_t useBase, uint32_t base);
// Bytes of the strip: from StripByteCounts, or without them what lies between
// the strip's start and dataEnd (useBase) or the end of the file. -1 when
// there is no count.
int64_t StripByteCount(FileHandle file, int32_t strip, int32_t useBase, uint32_t base,
                       uint32_t dataEnd);
// 1 when the StripOffsets array has an entry for strip that the file holds
// (in the directory entry, or within the file's bytes). The arrays are
// contiguous: once one strip has none, no later strip has one, and a walk
// over the strips can end there, whatever count the entry claims.
int32_t StripEntryInFile(FileHandle file, int32_t strip, int32_t useBase, uint32_t base);
// StripByteCount cut to what the file holds after the strip's start, with the
// file positioned there; *cut, when given, says whether the count was cut.
// -1 when there is no count or no position.
int64_t StripBytesInFile(FileHandle file, int32_t strip, int32_t useBase, uint32_t base,
                         uint32_t dataEnd, int32_t *cut = nullptr);
// Reads count bytes in pieces of 10,000; count, or -1 when fewer came (then
// *got, when given, holds how many did).
int32_t ReadChunked(FileHandle file, uint8_t *buffer, int32_t count, int32_t *got = nullptr);
// SeekStrip then ReadChunked. A short read sets ErrorCode 1 and fills the
// rest of the buffer with 0, so a decoder never sees bytes that were not read.
int32_t ReadStripBytes(FileHandle file, int32_t strip, uint8_t *buffer, int32_t count,
                       int32_t useBase, uint32_t base);
// Takes StripByteCount and allocates StripBuffer of that size. A count that
// reaches past the end of the file is cut to what the file holds (ErrorCode
// 1: the strip is short), so a false count cannot make the reader allocate
// what it could never fill. Returns the count, or -1 when there is none or
// the block cannot be had (StripBuffer then holds nothing).
int32_t LoadStrip(FileHandle file, int32_t strip, int32_t useBase, uint32_t base,
                  uint32_t dataEnd);
// One strip's compressed bytes, filled by the callers of LoadStrip, released
// by them with StripBuffer.Release() when done with the strip.
extern GlobalBlock StripBuffer;

// Holds the chunk index of the current image in memory while it lives,
// so that finding a strip costs no file access; a walk over many strips (one
// row per strip is common) takes one for its length. The lookups above use it
// for the same file and base and read from the file otherwise. A scope taken
// while another lives does nothing.
class StripArrayScope {
 public:
  StripArrayScope(FileHandle file, int32_t useBase, uint32_t base);
  ~StripArrayScope();
  StripArrayScope(const StripArrayScope &) = delete;
  StripArrayScope &operator=(const StripArrayScope &) = delete;

 private:
  int32_t owner_ = 0;
  ChunkIndex index_;
};

// The PackBits row decoder: count bytes from the current file position into
// out. 1 when all came, 0 when the file ended inside the row (what was decoded
// stays in out).
int32_t UnpackBitsRow(FileHandle file, uint8_t *out, int32_t count);

// 1 when a 32-bit image is four 8-bit samples of RGB and alpha, the only
// 32-bit layout that has colour and alpha to give the host.
int32_t IsRgba32(const TiffDirRecord &dir);

// How an image's samples are stored, as the row readers can take them:
// chunky rows; four one-bit planes (combined into 4-bit pixels); planes of
// whole 8- or 16-bit samples (interleaved into the row a chunky file would
// hold); or a planar layout no DIB can be made of (planes of other sample
// sizes, more than kMaxPlanes of them, planar YCbCr).
enum PlaneLayout { kPlanesChunky, kPlanesFourBits, kPlanesInterleaved, kPlanesRefused };
const int32_t kMaxPlanes = 8;
PlaneLayout ClassifyPlanes(const TiffDirRecord &dir);

// 1 when an uncompressed or PackBits YCbCr image is sampled 2 x 1, the one
// layout the row conversion places correctly. Without the tag the format's
// default is 2 x 2, which it is not.
inline int32_t IsYCbCr21(const TiffDirRecord &dir) {
  return dir.ycbcrSubsamplingH == 2 && dir.ycbcrSubsamplingV == 1;
}

// Rows per strip as the readers divide by it: the directory's value taken in
// full, a value of 0 or beyond the image's height meaning one strip.
uint32_t StripRows();

#endif
