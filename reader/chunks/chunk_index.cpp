#include "reader/chunks/chunk_index.h"

#include <string.h>

#include <algorithm>

#include "reader/chunks/strip_lookup.h"
#include "reader/directory.h"

namespace {

const int16_t kTypeLong8 = 16;

uint64_t DecodeValue(const uint8_t *bytes, int32_t size) {
  return LoadOrdered(bytes, size, MotorolaOrder);
}

// Where the entry's values begin in the file, or -1 past what a 32-bit
// position reaches.
int64_t ArrayStart(const ChunkArrayEntry &entry, uint32_t base) {
  if (entry.position > (uint64_t)INT32_MAX) return -1;
  int64_t start = (int64_t)entry.position + base;
  return start > INT32_MAX ? -1 : start;
}

// Loads at most needed values of the entry into block: from its field, or
// as many as the file holds from its position. 0 when memory fails.
int32_t LoadArray(FileHandle file, const ChunkArrayEntry &entry, uint32_t needed, uint32_t base,
                  int64_t fileSize, GlobalBlock &block, const uint64_t **values,
                  uint32_t *held) {
  *values = nullptr;
  *held = 0;
  int32_t size = ChunkValueBytes(entry.type);
  if (size == 0 || entry.count == 0) return 1;
  uint32_t wanted = entry.count < needed ? entry.count : needed;
  int32_t inEntry = ChunkValuesInEntry(entry);
  int64_t start = inEntry ? 0 : ArrayStart(entry, base);
  if (!inEntry) {
    int64_t available = start >= 0 && start < fileSize ? (fileSize - start) / size : 0;
    if ((int64_t)wanted > available) wanted = (uint32_t)available;
  }
  if (wanted == 0) return 1;
  if (wanted > UINT32_MAX / 8) return 0;
  uint64_t *decoded = reinterpret_cast<uint64_t *>(block.Take(wanted * 8u));
  if (!decoded) return 0;
  if (inEntry) {
    for (uint32_t i = 0; i < wanted; ++i) decoded[i] = DecodeValue(entry.field + i * size, size);
  } else {
    // The raw values go to the end of the block and are decoded forwards
    // into 8-byte values; the regions meet only where a value is read first.
    uint8_t *raw = reinterpret_cast<uint8_t *>(decoded) + (size_t)wanted * (8 - size);
    int32_t got = 0;
    if (SeekFile(file, (int32_t)start, FILE_BEGIN) == start) {
      ReadChunked(file, raw, (int32_t)(wanted * (uint32_t)size), &got);
    }
    wanted = (uint32_t)got / (uint32_t)size;
    for (uint32_t i = 0; i < wanted; ++i) decoded[i] = DecodeValue(raw + (size_t)i * size, size);
  }
  *values = decoded;
  *held = wanted;
  return 1;
}

}  // namespace

ChunkArrayEntry ChunkOffsetsEntry() {
  const StripArrayInfo &arrays = TiffStripArrays;
  return ChunkArrayEntry{arrays.offsetsType, arrays.offsetsCount, arrays.offsetsPosition,
                         arrays.offsetsField};
}

ChunkArrayEntry ChunkCountsEntry() {
  const StripArrayInfo &arrays = TiffStripArrays;
  return ChunkArrayEntry{arrays.byteCountsType, arrays.byteCountsCount, arrays.byteCountsPosition,
                         arrays.byteCountsField};
}

int32_t ChunkValueBytes(int16_t type) {
  switch (type) {
    case kTiffTypeShort:
      return 2;
    case kTiffTypeLong:
      return 4;
    case kTypeLong8:
      return BigTiffFile ? 8 : 0;
    default:
      return 0;
  }
}

int32_t ChunkValuesInEntry(const ChunkArrayEntry &entry) {
  int32_t fieldBytes = BigTiffFile ? 8 : 4;
  return (int64_t)entry.count * ChunkValueBytes(entry.type) <= fieldBytes;
}

int32_t ReadChunkArrayValue(FileHandle file, const ChunkArrayEntry &entry, uint32_t index,
                            uint32_t base, uint64_t *value) {
  int32_t size = ChunkValueBytes(entry.type);
  if (size == 0 || index >= entry.count) return 0;
  if (ChunkValuesInEntry(entry)) {
    *value = DecodeValue(entry.field + (size_t)index * size, size);
    return 1;
  }
  int64_t start = ArrayStart(entry, base);
  int64_t position = start + (int64_t)index * size;
  uint8_t bytes[8];
  if (start < 0 || position > INT32_MAX || SeekFile(file, (int32_t)position, FILE_BEGIN) != position ||
      ReadBytes(file, bytes, size) != size) {
    return 0;
  }
  *value = DecodeValue(bytes, size);
  return 1;
}

int64_t CutToFile(int64_t start, int64_t count, int64_t fileSize, int32_t *cut) {
  int64_t available = fileSize - start;
  if (available < 0) available = 0;
  int32_t over = count > available;
  if (cut) *cut = over;
  return over ? available : count;
}

int32_t ChunkIndex::Load(FileHandle file, uint32_t base, uint32_t needed, int32_t withCounts) {
  base_ = base;
  int64_t fileSize = FileSize(file);
  if (LoadArray(file, ChunkOffsetsEntry(), needed, base, fileSize, offsetsBlock_, &offsets_,
                &offsetsHeld_) &&
      (!withCounts || LoadArray(file, ChunkCountsEntry(), needed, base, fileSize, countsBlock_,
                                &counts_, &countsHeld_))) {
    return 1;
  }
  offsetsBlock_.Release();
  countsBlock_.Release();
  offsets_ = counts_ = nullptr;
  offsetsHeld_ = countsHeld_ = 0;
  return 0;
}

int32_t ChunkIndex::SortOffsets() {
  if (offsetsHeld_ == 0) return 1;
  uint64_t *values = reinterpret_cast<uint64_t *>(sortedBlock_.Take(offsetsHeld_ * 8u));
  if (!values) return 0;
  memcpy(values, offsets_, (size_t)offsetsHeld_ * 8);
  std::sort(values, values + offsetsHeld_);
  sorted_ = values;
  sortedHeld_ = offsetsHeld_;
  return 1;
}

int64_t ChunkIndex::ChunkEnd(int64_t start, int64_t dataEnd) const {
  const uint64_t *end = sorted_ + sortedHeld_;
  const uint64_t *above = std::upper_bound(sorted_, end, (uint64_t)(start - base_));
  int64_t limit = dataEnd;
  if (above != end && (int64_t)*above + base_ < limit) limit = (int64_t)*above + base_;
  return limit;
}
