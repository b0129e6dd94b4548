// The strip lookup every strip reader shares: where a strip lies, how many
// bytes it holds as far as the file has them, and the reads of those bytes.
// The values come from the chunk index while a StripArrayScope holds it, and
// from the directory's arrays in the file otherwise.
#ifndef IXO_READER_CHUNKS_STRIP_LOOKUP_H
#define IXO_READER_CHUNKS_STRIP_LOOKUP_H

#include <stdint.h>

#include "interface/memory.h"
#include "interface/module.h"
#include "reader/chunks/chunk_index.h"

// Bytes of one decoded row in the file's layout.
int32_t DecodedRowBytes(int32_t width, int32_t bits);

// Rows per strip as the readers divide by it: the directory's value taken in
// full, a value of 0 or beyond the image's height meaning one strip.
uint32_t StripRows();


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

#endif
