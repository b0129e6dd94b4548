// The directory reader: the TIFF header and one image file directory into
// TiffDirInfo. Only the tags of the rule table below are taken; every other
// entry is skipped once its values, when they lie outside the entry, were
// found readable. Positions from the file are widened to 64 bits and must
// land inside what a 32-bit file position reaches before anything seeks.
#include "reader/directory.h"

#include <string.h>

#include "interface/memory.h"

StripArrayInfo TiffStripArrays;

namespace {

// Bytes of one value of each field type 0 to 12. A type beyond the table has
// no known size: it is taken as size 0, so its value field is its value.
const int16_t kTypeSizeTable[13] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8};
const int16_t kTypeRational = 5;
const int32_t kEntryBytes = 12;
// Values outside the entry are looked at through this many bytes: enough for
// every tag the reader takes (three BitsPerSample values, one rational).
const int32_t kValueBufferBytes = 40;
const int32_t kMaxColorMapEntries = 256;

int16_t TypeSize(uint16_t type) { return type < 13 ? kTypeSizeTable[type] : 0; }

struct DirEntry {
  uint16_t tag;
  uint16_t type;
  uint32_t count;
  uint32_t valueField;
};

// One directory read in progress.
struct DirRead {
  FileHandle file;
  int32_t wantPalette;
  int64_t base;              // added to every position from the file
};

// What to do with an entry's value, by tag.
enum TagAction {
  kTakeDimension,    // LONG in full, any other type its low 16 bits
  kTakeShort,        // low 16 bits into a 16-bit field
  kTakeLong,         // the whole value
  kTakeResolution,   // numerator / denominator
  kTakeRowsPerStrip,
  kTakeStripOffsets,
  kTakeStripByteCounts,
  kTakeJpegTables,
  kTakeColorMap,
  kRefuseTiles,      // the pixels are in tiles, which the strip readers cannot place
  kTakeSubsampling   // YCbCrSubSampling: two SHORTs in the entry
};

struct TagRule {
  uint16_t tag;
  TagAction action;
  int16_t TiffDirRecord::*shortField;
  int32_t TiffDirRecord::*longField;
};

const TagRule kTagRules[] = {
    {256, kTakeDimension, nullptr, &TiffDirRecord::width},
    {257, kTakeDimension, nullptr, &TiffDirRecord::height},
    {258, kTakeShort, &TiffDirRecord::bitsPerSample, nullptr},
    {259, kTakeShort, &TiffDirRecord::compression, nullptr},
    {262, kTakeShort, &TiffDirRecord::photometric, nullptr},
    {266, kTakeShort, &TiffDirRecord::fillOrder, nullptr},
    {273, kTakeStripOffsets, nullptr, nullptr},
    {277, kTakeShort, &TiffDirRecord::samplesPerPixel, nullptr},
    {278, kTakeRowsPerStrip, &TiffDirRecord::rowsPerStrip, nullptr},
    {279, kTakeStripByteCounts, nullptr, nullptr},
    {282, kTakeResolution, nullptr, &TiffDirRecord::xResolution},
    {283, kTakeResolution, nullptr, &TiffDirRecord::yResolution},
    {284, kTakeShort, &TiffDirRecord::planarConfig, nullptr},
    {292, kTakeLong, nullptr, &TiffDirRecord::t4Options},
    {317, kTakeShort, &TiffDirRecord::predictor, nullptr},
    {320, kTakeColorMap, nullptr, nullptr},
    {347, kTakeJpegTables, nullptr, nullptr},
    {530, kTakeSubsampling, nullptr, nullptr},
    {322, kRefuseTiles, nullptr, nullptr},
    {323, kRefuseTiles, nullptr, nullptr},
    {324, kRefuseTiles, nullptr, nullptr},
};

const TagRule *FindTagRule(uint16_t tag) {
  for (const TagRule &rule : kTagRules) {
    if (rule.tag == tag) return &rule;
  }
  return nullptr;
}

// Seeks to a position from the file plus the read's base; 0 when that is not
// a position the file primitives can reach.
int32_t SeekTo(FileHandle file, int64_t position) {
  if (position < 0 || position > INT32_MAX) return 0;
  return SeekFile(file, (int32_t)position, FILE_BEGIN) == position ? 1 : 0;
}

int32_t ReadExactly(FileHandle file, void *buffer, int32_t count) {
  return ReadBytes(file, buffer, count) == count ? 1 : 0;
}

uint32_t LoadLong(const uint8_t *bytes) {
  uint32_t value;
  memcpy(&value, bytes, 4);
  return value;
}

uint16_t LoadShort(const uint8_t *bytes) {
  uint16_t value;
  memcpy(&value, bytes, 2);
  return value;
}

// Decodes one 12-byte entry into host order.
DirEntry DecodeEntry(const uint8_t *bytes) {
  DirEntry entry;
  entry.tag = LoadShort(bytes);
  entry.type = LoadShort(bytes + 2);
  entry.count = LoadLong(bytes + 4);
  entry.valueField = LoadLong(bytes + 8);
  if (MotorolaOrder) {
    SwapShorts(&entry.tag, 1);
    SwapShorts(&entry.type, 1);
    SwapLongs(&entry.count, 1);
    SwapLongs(&entry.valueField, 1);
    // A big-endian short fills the first two bytes of the field, which the
    // 32-bit swap put in the high half.
    if (entry.type == kTiffTypeShort && entry.count == 1) entry.valueField >>= 16;
  }
  return entry;
}

// The entry's value: the value field when its values fit in it, else the
// first 32-bit word of the values (up to 40 bytes of them land in buffer).
// 0 (ErrorCode 1) when values outside the entry cannot be read in full.
int32_t LoadEntryValues(const DirRead &read, const DirEntry &entry, uint8_t *buffer,
                        int32_t *stored, uint32_t *value) {
  int64_t size = (int64_t)TypeSize(entry.type) * entry.count;
  *stored = size > kValueBufferBytes ? kValueBufferBytes : (int32_t)size;
  if (size <= 4) {
    *value = entry.valueField;
    return 1;
  }
  if (!SeekTo(read.file, read.base + entry.valueField) ||
      !ReadExactly(read.file, buffer, *stored)) {
    ErrorCode = kErrorRead;
    return 0;
  }
  if (MotorolaOrder) {
    if (entry.type == kTiffTypeShort) {
      SwapShorts(buffer, kValueBufferBytes / 2);
    } else if (entry.type == kTiffTypeLong || entry.type == kTypeRational) {
      SwapLongs(buffer, kValueBufferBytes / 4);
    }
  }
  *value = LoadLong(buffer);
  return 1;
}

// A rational's integer part. A resolution written as a single SHORT or LONG
// is taken as it stands, and a zero denominator gives 0: neither fails the
// read.
int32_t ResolutionValue(const uint8_t *buffer, int32_t stored, uint32_t value) {
  if (stored < 8) return (int32_t)value;
  int64_t numerator = (int32_t)LoadLong(buffer);
  int64_t denominator = (int32_t)LoadLong(buffer + 4);
  if (denominator == 0) return 0;
  return (int32_t)(numerator / denominator);
}

void DiscardPalette() {
  if (TiffDirInfo.palette) DeleteObject(TiffDirInfo.palette);
  TiffDirInfo.palette = nullptr;
}

// Builds the palette of a ColorMap entry (the caller asked for one).
int32_t LoadColorMap(const DirRead &read, const DirEntry &entry) {
  // The count's low 16 bits, unsigned: counts the 16-bit arithmetic of the
  // entries would turn negative are more than 256 entries as well.
  int32_t values = (int32_t)(entry.count & 0xFFFF);
  int32_t entries = values / 3;
  if (entries > kMaxColorMapEntries) {
    SetFailure(kErrorFileType, kLastErrorFormat);
    return 0;
  }
  int16_t size = TypeSize(entry.type);
  GlobalBlock block;
  uint8_t *bytes = block.Take((uint32_t)(values * size));
  if (!bytes) {
    SetFailure(kErrorMemory, kLastErrorMemory);
    return 0;
  }
  if (!SeekTo(read.file, read.base + entry.valueField) ||
      !ReadExactly(read.file, bytes, values * size)) {
    ErrorCode = kErrorRead;
    return 0;
  }
  // The component rule looks at the bytes of each value from the low end; a
  // big-endian file's values are brought into that order first, or every
  // colour would come from the low byte of its value.
  if (MotorolaOrder) {
    if (size == 2) SwapShorts(bytes, (uint16_t)values);
    if (size == 4) SwapLongs(bytes, (uint32_t)values);
  }
  // A second ColorMap replaces the first; its palette would be lost.
  DiscardPalette();
  TiffDirInfo.palette = BuildColorMapPalette((int16_t)entries, size, bytes);
  return 1;
}

int32_t StoreEntry(const DirRead &read, const DirEntry &entry, const uint8_t *buffer,
                   int32_t stored, uint32_t value) {
  const TagRule *rule = FindTagRule(entry.tag);
  if (!rule) return 1;
  TiffDirRecord &dir = TiffDirInfo;
  switch (rule->action) {
    case kTakeDimension:
      dir.*rule->longField = entry.type == kTiffTypeLong ? (int32_t)value : (int32_t)(value & 0xFFFF);
      break;
    case kTakeShort:
      dir.*rule->shortField = (int16_t)value;
      break;
    case kTakeLong:
      dir.*rule->longField = (int32_t)value;
      break;
    case kTakeResolution: {
      // Page reads take the value in full as well: cutting it to 16 bits
      // would turn a resolution above 32,767 into a wrong one.
      dir.*rule->longField = ResolutionValue(buffer, stored, value);
      break;
    }
    case kTakeRowsPerStrip:
      dir.rowsPerStrip = (int16_t)value;
      TiffStripArrays.rowsPerStrip = value;
      break;
    case kTakeStripOffsets:
      dir.stripCount = (int16_t)entry.count;
      dir.stripOffsetsRef = entry.valueField;
      TiffStripArrays.offsetsType = (int16_t)entry.type;
      TiffStripArrays.offsetsCount = entry.count;
      break;
    case kTakeStripByteCounts:
      dir.hasStripByteCounts = 1;
      dir.stripByteCountsRef = entry.valueField;
      TiffStripArrays.byteCountsType = (int16_t)entry.type;
      TiffStripArrays.byteCountsCount = entry.count;
      break;
    case kTakeJpegTables:
      dir.jpegTablesOffset = entry.valueField;
      dir.jpegTablesCount = entry.count;
      break;
    case kTakeColorMap:
      if ((entry.count & 0xFFFF) == 0) break;
      dir.hasColorMap = 1;
      if (read.wantPalette) return LoadColorMap(read, entry);
      break;
    case kTakeSubsampling:
      // The first SHORT is the horizontal factor; a big-endian field holds
      // it in the high half of the 32-bit value.
      if (entry.type == kTiffTypeShort && entry.count == 2) {
        uint32_t first = MotorolaOrder ? entry.valueField >> 16 : entry.valueField & 0xFFFF;
        uint32_t second = MotorolaOrder ? entry.valueField & 0xFFFF : entry.valueField >> 16;
        dir.ycbcrSubsamplingH = (int16_t)first;
        dir.ycbcrSubsamplingV = (int16_t)second;
      }
      break;
    case kRefuseTiles:
      // Old writers name tile positions StripOffsets; read as strips, the
      // tiles would land in the wrong places, so the image is refused.
      SetFailure(kErrorImageType, kLastErrorFormat);
      return 0;
  }
  return 1;
}

// The directory's entry array, read in one piece. The count is taken as the
// unsigned 16-bit number the format defines, so that no count makes the
// array's size wrap.
int32_t LoadEntryArray(const DirRead &read, int64_t position, GlobalBlock *block,
                       int32_t *entries) {
  uint16_t count;
  if (!SeekTo(read.file, position) || !ReadExactly(read.file, &count, 2)) {
    ErrorCode = kErrorRead;
    return 0;
  }
  if (MotorolaOrder) SwapShorts(&count, 1);
  int32_t bytes = (int32_t)count * kEntryBytes;
  if (!block->Take((uint32_t)bytes)) {
    SetFailure(kErrorMemory, kLastErrorMemory);
    return 0;
  }
  if (!ReadExactly(read.file, block->address(), bytes)) {
    ErrorCode = kErrorRead;
    return 0;
  }
  *entries = count;
  return 1;
}

int32_t CheckAndComplete() {
  TiffDirRecord &dir = TiffDirInfo;
  if (dir.stripCount == 0) {
    SetFailure(kErrorFileType, kLastErrorFormat);
    return 0;
  }
  switch (dir.compression) {
    case kCompressionNone:
    case kCompressionCcittRle:
    case kCompressionCcittFax3:
    case kCompressionCcittFax4:
    case kCompressionLzw:
    case kCompressionJpeg:
    case kCompressionPackBits:
      break;
    default:
      SetFailure(kErrorSubformat, kLastErrorFormat);
      return 0;
  }
  if (dir.samplesPerPixel == 0) dir.samplesPerPixel = 1;
  // Writers leave BitsPerSample out of bilevel images, whose samples are 1
  // bit as the format's default says; 0 bits would describe no image.
  if (dir.bitsPerSample == 0) dir.bitsPerSample = 1;
  uint32_t height = (uint32_t)dir.height;
  if (dir.rowsPerStrip == 0) dir.rowsPerStrip = (int16_t)(height / (uint16_t)dir.stripCount);
  if (TiffStripArrays.rowsPerStrip == 0) {
    TiffStripArrays.rowsPerStrip = height / TiffStripArrays.offsetsCount;
  }
  if (dir.palette && dir.photometric != 3) {
    DiscardPalette();
    dir.hasColorMap = 0;
  }
  return 1;
}

void ClearDirectory() {
  MotorolaOrder = 0;
  memset(&TiffDirInfo, 0, sizeof TiffDirInfo);
  memset(&TiffStripArrays, 0, sizeof TiffStripArrays);
}

// Reads the directory at position (base already added) into the cleared
// record, entry by entry in file order.
int32_t ReadDirectoryAt(const DirRead &read, int64_t position) {
  GlobalBlock block;
  int32_t entries = 0;
  if (!LoadEntryArray(read, position, &block, &entries)) return 0;
  uint8_t buffer[kValueBufferBytes] = {};
  for (int32_t i = 0; i < entries; ++i) {
    DirEntry entry = DecodeEntry(block.address() + (size_t)i * kEntryBytes);
    int32_t stored = 0;
    uint32_t value = 0;
    if (!LoadEntryValues(read, entry, buffer, &stored, &value)) return 0;
    if (!StoreEntry(read, entry, buffer, stored, value)) return 0;
  }
  block.Release();
  return CheckAndComplete();
}

// A failed read hands nothing to the host, so a palette it built would
// never be released.
int32_t FinishRead(int32_t result) {
  if (!result) DiscardPalette();
  return result;
}

}  // namespace

int32_t ReadTiffHeader(FileHandle file, uint32_t position, uint32_t *firstDirectory) {
  MotorolaOrder = 0;
  if (file == kInvalidFile) {
    SetFailure(kErrorUnpredictable, kLastErrorBadHandle);
    return 0;
  }
  uint8_t header[8];
  if (!SeekTo(file, position) || !ReadExactly(file, header, 8)) {
    ErrorCode = kErrorRead;
    return 0;
  }
  if (header[0] == 'M' && header[1] == 'M') {
    MotorolaOrder = 1;
  } else if (header[0] != 'I' || header[1] != 'I') {
    SetFailure(kErrorRead, kLastErrorFormat);
    return 0;
  }
  *firstDirectory = LoadLong(header + 4);
  if (MotorolaOrder) SwapLongs(firstDirectory, 1);
  return 1;
}

int32_t ReadTiffDir(FileHandle file, int32_t wantPalette, int32_t useBase, uint32_t base) {
  ClearDirectory();
  DirRead read{file, wantPalette, useBase ? (int64_t)base : 0};
  uint32_t first;
  if (!ReadTiffHeader(file, (uint32_t)read.base, &first)) return 0;
  // Position 0 is the header itself, never a directory.
  if (first == 0) {
    ErrorCode = kErrorRead;
    return 0;
  }
  return FinishRead(ReadDirectoryAt(read, read.base + first));
}

int32_t ReadPageDir(FileHandle file, int32_t wantPalette, int32_t position) {
  ClearDirectory();
  DirRead read{file, wantPalette, 0};
  uint32_t first;
  if (!ReadTiffHeader(file, 0, &first)) return 0;
  // Position 0 is the header; the page walk gives it for no directory.
  if (position <= 0) {
    ErrorCode = kErrorRead;
    return 0;
  }
  return FinishRead(ReadDirectoryAt(read, position));
}
