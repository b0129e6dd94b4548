// The strip lookup: values of the strip arrays from the held chunk index or
// the file, and the reads of a strip's bytes.
#include "reader/chunks/strip_lookup.h"

#include <string.h>

#include "reader/directory.h"

GlobalBlock StripBuffer;

namespace {

const int32_t kChunk = 10000;

// ---------------------------------------------------------------- strip arrays

// The index of the image at hand while a StripArrayScope holds it, for one
// file and base.
struct StripArrayCache {
  const ChunkIndex *index;
  FileHandle file;
  uint32_t base;
};
StripArrayCache arrayCache;

const ChunkIndex *CachedIndex(FileHandle file, int32_t useBase, uint32_t base) {
  const ChunkIndex *index = arrayCache.index;
  return index && arrayCache.file == file && arrayCache.base == (useBase ? base : 0) ? index
                                                                                      : nullptr;
}

// Values beyond 32 bits lie where no 32-bit position reaches.
uint32_t ReachableValue(uint64_t value) {
  return value > UINT32_MAX ? UINT32_MAX : (uint32_t)value;
}

// Value number index of the array (the offsets, or the counts with counts
// set): from the entry's field, the held index, or the file. Returns 0
// (ErrorCode 1) when there is no such value or it cannot be read.
int32_t StripArrayValue(FileHandle file, int32_t counts, int32_t index, int32_t useBase,
                        uint32_t base, uint32_t *value) {
  ChunkArrayEntry entry = counts ? ChunkCountsEntry() : ChunkOffsetsEntry();
  if (index < 0 || (uint32_t)index >= entry.count || !ChunkValueBytes(entry.type)) {
    ErrorCode = kErrorRead;
    return 0;
  }
  const ChunkIndex *held = ChunkValuesInEntry(entry) ? nullptr : CachedIndex(file, useBase, base);
  uint32_t heldCount = held ? counts ? held->countsHeld() : held->offsetsHeld() : 0;
  uint64_t stored;
  if ((uint32_t)index < heldCount) {
    stored = (counts ? held->counts() : held->offsets())[index];
  } else if (!ReadChunkArrayValue(file, entry, (uint32_t)index, useBase ? base : 0, &stored)) {
    ErrorCode = kErrorRead;
    return 0;
  }
  *value = ReachableValue(stored);
  return 1;
}

// File position of a stored offset, or -1 past what a 32-bit position reaches.
int32_t AbsolutePosition(uint32_t stored, int32_t useBase, uint32_t base) {
  int64_t position = (int64_t)stored + (useBase ? base : 0);
  return position > INT32_MAX ? -1 : (int32_t)position;
}

}  // namespace

int32_t DecodedRowBytes(int32_t width, int32_t bits) {
  int64_t bytes;
  if (bits == 24) {
    bytes = 3 * (int64_t)width;
  } else if (bits == 8) {
    bytes = width;
  } else {
    bytes = ((int64_t)bits * width + 7) / 8;
  }
  return bytes > INT32_MAX || bytes < 0 ? -1 : (int32_t)bytes;
}

uint32_t StripRows() {
  uint32_t rows = TiffStripArrays.rowsPerStrip;
  uint32_t height = TiffDirInfo.height > 0 ? (uint32_t)TiffDirInfo.height : 0;
  return rows == 0 || rows > height ? (height ? height : 1) : rows;
}

int64_t SeekStrip(FileHandle file, int32_t strip, int32_t useBase, uint32_t base) {
  uint32_t stored;
  if (!StripArrayValue(file, 0, strip, useBase, base, &stored)) return -1;
  int32_t position = AbsolutePosition(stored, useBase, base);
  if (position < 0 || SeekFile(file, position, FILE_BEGIN) != position) {
    ErrorCode = kErrorRead;
    return -1;
  }
  return stored;
}

int64_t StripByteCount(FileHandle file, int32_t strip, int32_t useBase, uint32_t base,
                       uint32_t dataEnd) {
  if (TiffDirInfo.hasStripByteCounts) {
    uint32_t count;
    if (!StripArrayValue(file, 1, strip, useBase, base, &count)) return -1;
    return count;
  }
  // Without StripByteCounts every strip is taken to run to the end of the
  // data: the embedded TIFF's end, or the end of the file.
  int64_t stored = SeekStrip(file, strip, useBase, base);
  if (stored < 0) return -1;
  int64_t end = useBase ? (int64_t)dataEnd : (int64_t)FileSize(file);
  int64_t count = end - stored;
  return count < 0 ? 0 : count;
}

int64_t StripBytesInFile(FileHandle file, int32_t strip, int32_t useBase, uint32_t base,
                         uint32_t dataEnd, int32_t *cut) {
  if (cut) *cut = 0;
  int64_t count = StripByteCount(file, strip, useBase, base, dataEnd);
  if (count < 0) return -1;
  int64_t stored = SeekStrip(file, strip, useBase, base);
  if (stored < 0) return -1;
  return CutToFile(AbsolutePosition((uint32_t)stored, useBase, base), count, FileSize(file), cut);
}

int32_t ReadChunked(FileHandle file, uint8_t *buffer, int32_t count, int32_t *got) {
  if (got) *got = 0;
  if (count < 0) return -1;
  int32_t done = 0;
  while (done < count) {
    int32_t piece = count - done < kChunk ? count - done : kChunk;
    int32_t read = ReadBytes(file, buffer + done, piece);
    if (read > 0) done += read;
    if (read != piece) break;
  }
  if (got) *got = done;
  return done == count ? count : -1;
}

int32_t ReadStripBytes(FileHandle file, int32_t strip, uint8_t *buffer, int32_t count,
                       int32_t useBase, uint32_t base) {
  int32_t got = 0;
  int32_t result = -1;
  if (count >= 0 && SeekStrip(file, strip, useBase, base) >= 0) {
    result = ReadChunked(file, buffer, count, &got);
  }
  if (result != count) {
    ErrorCode = kErrorRead;
    if (count > got) memset(buffer + got, 0, (size_t)(count - got));
  }
  return result;
}

int32_t LoadStrip(FileHandle file, int32_t strip, int32_t useBase, uint32_t base,
                  uint32_t dataEnd) {
  StripBuffer.Release();
  int32_t cut;
  int64_t count = StripBytesInFile(file, strip, useBase, base, dataEnd, &cut);
  if (count < 0) return -1;
  if (cut) ErrorCode = kErrorRead;
  if (!StripBuffer.Take((uint32_t)count)) return -1;
  return (int32_t)count;
}

int32_t StripEntryInFile(FileHandle file, int32_t strip, int32_t useBase, uint32_t base) {
  ChunkArrayEntry entry = ChunkOffsetsEntry();
  int32_t size = ChunkValueBytes(entry.type);
  if (strip < 0 || (uint32_t)strip >= entry.count || !size) return 0;
  if (ChunkValuesInEntry(entry)) return 1;
  if (const ChunkIndex *held = CachedIndex(file, useBase, base)) {
    return (uint32_t)strip < held->offsetsHeld();
  }
  if (entry.position > UINT32_MAX) return 0;
  int64_t end = (int64_t)entry.position + (useBase ? base : 0) + ((int64_t)strip + 1) * size;
  return end <= (int64_t)FileSize(file);
}

StripArrayScope::StripArrayScope(FileHandle file, int32_t useBase, uint32_t base) {
  if (arrayCache.index) return;  // an outer walk holds them already
  owner_ = 1;
  uint32_t usedBase = useBase ? base : 0;
  // Without the memory the lookups read each value from the file.
  if (!index_.Load(file, usedBase, UINT32_MAX, TiffDirInfo.hasStripByteCounts)) return;
  arrayCache.index = &index_;
  arrayCache.file = file;
  arrayCache.base = usedBase;
}

StripArrayScope::~StripArrayScope() {
  if (owner_) arrayCache = StripArrayCache();
}
