// The chunk index: where each strip or tile of the image at hand lies and how
// many bytes it holds, as the directory's two arrays (StripOffsets and
// StripByteCounts, or TileOffsets and TileByteCounts) give them. Every reader
// finds its chunks through here: the strip lookup of the baseline readers, the
// line reader's one value per line, and the chunk reader's whole arrays.
//
// Values are 64-bit as the file stores them (SHORT, LONG, and in a BigTIFF
// LONG8); an array is held only as far as the file holds it, so a count that
// claims more values than the file has costs no more than the file.
#ifndef IXO_READER_CHUNKS_CHUNK_INDEX_H
#define IXO_READER_CHUNKS_CHUNK_INDEX_H

#include <stdint.h>

#include "interface/memory.h"
#include "interface/module.h"

// One of the two arrays as the directory entry gave it: its field type, its
// count, where its values lie when the entry cannot hold them, and the entry's
// value field as the file holds it (4 bytes, 8 in a BigTIFF).
struct ChunkArrayEntry {
  int16_t type;
  uint32_t count;
  uint64_t position;
  const uint8_t *field;
};

// The offsets and byte-count entries of the directory last read.
ChunkArrayEntry ChunkOffsetsEntry();
ChunkArrayEntry ChunkCountsEntry();

// Bytes of one value of the entry's type: 2, 4, 8 (a BigTIFF's LONG8), or 0
// for a type no array of positions may have.
int32_t ChunkValueBytes(int16_t type);
// 1 when the entry's values stand in its value field itself.
int32_t ChunkValuesInEntry(const ChunkArrayEntry &entry);

// Value index of the entry, from its field or, one value at a time, from the
// file at the entry's position plus base (which moves the file position). 1,
// or 0 when there is no such value or it cannot be read.
int32_t ReadChunkArrayValue(FileHandle file, const ChunkArrayEntry &entry, uint32_t index,
                            uint32_t base, uint64_t *value);

// A byte count cut to what the file holds after start: a false count cannot
// make a reader take more than the file could give. *cut, when given, is set
// to 1 when the count was cut, else 0. A start past the end gives 0.
int64_t CutToFile(int64_t start, int64_t count, int64_t fileSize, int32_t *cut = nullptr);

// Both arrays of the image, decoded, as far as the file holds them and the
// read needs them.
class ChunkIndex {
 public:
  ChunkIndex() = default;
  ChunkIndex(const ChunkIndex &) = delete;
  ChunkIndex &operator=(const ChunkIndex &) = delete;

  // Loads at most needed values of the offsets and, with withCounts, of the
  // byte counts, for data whose positions count from base. Values the file
  // cannot hold are left out. 0 only when memory cannot be had (no error
  // value is set: the caller decides what that means), with nothing held.
  int32_t Load(FileHandle file, uint32_t base, uint32_t needed, int32_t withCounts);
  // The stored values (relative to base) held, and how many.
  const uint64_t *offsets() const { return offsets_; }
  uint32_t offsetsHeld() const { return offsetsHeld_; }
  const uint64_t *counts() const { return counts_; }
  uint32_t countsHeld() const { return countsHeld_; }
  uint32_t base() const { return base_; }

  // For chunks without byte counts: the offsets in ascending order, so that
  // ChunkEnd can bound each chunk by the next. 0 when memory cannot be had.
  int32_t SortOffsets();
  // Where a chunk that starts at file position start and has no byte count
  // ends: at the lowest chunk position above its own, whatever the order of
  // the array, or at dataEnd for the highest. Needs SortOffsets.
  int64_t ChunkEnd(int64_t start, int64_t dataEnd) const;

 private:
  GlobalBlock offsetsBlock_;
  GlobalBlock countsBlock_;
  GlobalBlock sortedBlock_;
  const uint64_t *offsets_ = nullptr;
  const uint64_t *counts_ = nullptr;
  const uint64_t *sorted_ = nullptr;
  uint32_t offsetsHeld_ = 0;
  uint32_t countsHeld_ = 0;
  uint32_t sortedHeld_ = 0;
  uint32_t base_ = 0;
};

#endif
