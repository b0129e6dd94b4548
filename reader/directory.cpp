// The directory reader: the TIFF header and one image file directory into
// TiffDirInfo. Only the tags of the rule table below are taken; every other
// entry is skipped once its values, when they lie outside the entry, were
// found readable. Positions from the file are widened to 64 bits and must
// land inside what a 32-bit file position reaches before anything seeks.
#include "reader/directory.h"

#include <string.h>

#include "interface/memory.h"
#include "reader/codecs/codec_table.h"
#include "reader/codecs/ojpeg_chunks.h"
#include "reader/layouts/picture.h"
#include "reader/layouts/sample_families.h"

StripArrayInfo TiffStripArrays;
YCbCrTagInfo TiffYCbCrTags;
int32_t BigTiffFile;

namespace {

// What the last directory read ran with (RestoreDirectoryContext), whether
// it refused tiles, and whether it stopped before its last entry.
struct DirectoryContext {
  int32_t motorolaOrder;
  int32_t bigTiff;
  int32_t extendedRead;
  int32_t untakenTiles;
  int32_t readInPart;
};
DirectoryContext LastDirectory;

// Bytes of one value of each field type 0 to 18 (16 to 18 are the 8-byte
// types of BigTIFF). A type the table does not know has no size: it is taken
// as size 0, so its value field is its value.
const int16_t kTypeSizeTable[19] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 0, 0, 0, 8, 8, 8};
const int16_t kTypeRational = 5;
const int16_t kTypeLong8 = 16;
const int32_t kEntryBytes = 12;
const int32_t kBigEntryBytes = 20;
const uint16_t kBigTiffVersion = 43;
// Values outside the entry are looked at through this many bytes: enough for
// every tag the reader takes (three BitsPerSample values, one rational).
const int32_t kValueBufferBytes = 40;
const int32_t kMaxColorMapEntries = 256;

int16_t TypeSize(uint16_t type) { return type < 19 ? kTypeSizeTable[type] : 0; }

struct DirEntry {
  uint16_t tag;
  uint16_t type;
  uint32_t count;        // the count, cut to 32 bits for a BigTIFF entry
  uint64_t fullCount;
  uint32_t valueField;   // classic: the 4-byte field as one value in host order
  uint64_t position;     // where the values lie when the field cannot hold them
  uint8_t field[8];      // the value field as the file holds it
  int32_t fieldBytes;    // 4, or 8 in BigTIFF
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
  kRefuseTiles,      // tile tags: refused by the strip readers, taken by the extended reader
  kTakeTileByteCounts,
  kTakeExtraSamples,
  kTakeSubsampling,  // YCbCrSubSampling: two SHORTs in the entry
  kTakeYCbCrRationals,  // YCbCrCoefficients, ReferenceBlackWhite: extended reading only
  kTakeSampleRange,  // SMinSampleValue, SMaxSampleValue: extended reading only
  kTakeOldJpeg       // the old-style JPEG tags: extended reading only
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
    {529, kTakeYCbCrRationals, nullptr, nullptr},
    {530, kTakeSubsampling, nullptr, nullptr},
    {532, kTakeYCbCrRationals, nullptr, nullptr},
    {512, kTakeOldJpeg, nullptr, nullptr},
    {513, kTakeOldJpeg, nullptr, nullptr},
    {514, kTakeOldJpeg, nullptr, nullptr},
    {515, kTakeOldJpeg, nullptr, nullptr},
    {519, kTakeOldJpeg, nullptr, nullptr},
    {520, kTakeOldJpeg, nullptr, nullptr},
    {521, kTakeOldJpeg, nullptr, nullptr},
    {322, kRefuseTiles, nullptr, nullptr},
    {323, kRefuseTiles, nullptr, nullptr},
    {324, kRefuseTiles, nullptr, nullptr},
    {325, kTakeTileByteCounts, nullptr, nullptr},
    {332, kTakeShort, &TiffDirRecord::inkSet, nullptr},
    {338, kTakeExtraSamples, nullptr, nullptr},
    {339, kTakeShort, &TiffDirRecord::sampleFormat, nullptr},
    {340, kTakeSampleRange, nullptr, nullptr},
    {341, kTakeSampleRange, nullptr, nullptr},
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

uint64_t LoadLong8(const uint8_t *bytes) {
  uint64_t value;
  memcpy(&value, bytes, 8);
  if (MotorolaOrder) {
    uint32_t halves[2];
    memcpy(halves, &value, 8);
    SwapLongs(halves, 2);
    value = (uint64_t)halves[0] << 32 | halves[1];
  }
  return value;
}

// Value number index of the field bytes, read with the entry's type: the
// bytes a SHORT or BYTE value does not use may hold anything.
uint32_t FieldValue(const DirEntry &entry, int32_t index) {
  const uint8_t *at = entry.field;
  switch (TypeSize(entry.type)) {
    case 1:
      return at[index];
    case 2: {
      uint16_t value = LoadShort(at + 2 * index);
      if (MotorolaOrder) SwapShorts(&value, 1);
      return value;
    }
    case 8:
      return (uint32_t)LoadLong8(at);
    default: {
      uint32_t value = LoadLong(at + (entry.fieldBytes == 8 ? 4 * index : 0));
      if (MotorolaOrder) SwapLongs(&value, 1);
      return value;
    }
  }
}

// Decodes one 12-byte entry into host order.
DirEntry DecodeEntry(const uint8_t *bytes) {
  DirEntry entry;
  entry.tag = LoadShort(bytes);
  entry.type = LoadShort(bytes + 2);
  entry.count = LoadLong(bytes + 4);
  entry.valueField = LoadLong(bytes + 8);
  memset(entry.field, 0, sizeof entry.field);
  memcpy(entry.field, bytes + 8, 4);
  entry.fieldBytes = 4;
  if (MotorolaOrder) {
    SwapShorts(&entry.tag, 1);
    SwapShorts(&entry.type, 1);
    SwapLongs(&entry.count, 1);
    SwapLongs(&entry.valueField, 1);
    // A big-endian short fills the first two bytes of the field, which the
    // 32-bit swap put in the high half.
    if (entry.type == kTiffTypeShort && entry.count == 1) entry.valueField >>= 16;
  }
  entry.fullCount = entry.count;
  entry.position = entry.valueField;
  return entry;
}

// Decodes one 20-byte BigTIFF entry: 8-byte count and value field.
DirEntry DecodeBigEntry(const uint8_t *bytes) {
  DirEntry entry;
  entry.tag = LoadShort(bytes);
  entry.type = LoadShort(bytes + 2);
  if (MotorolaOrder) {
    SwapShorts(&entry.tag, 1);
    SwapShorts(&entry.type, 1);
  }
  entry.fullCount = LoadLong8(bytes + 4);
  entry.count = entry.fullCount > UINT32_MAX ? UINT32_MAX : (uint32_t)entry.fullCount;
  memcpy(entry.field, bytes + 12, 8);
  entry.fieldBytes = 8;
  entry.position = LoadLong8(bytes + 12);
  entry.valueField = FieldValue(entry, 0);
  return entry;
}

// The entry's value: the value field when its values fit in it, else the
// first 32-bit word of the values (up to 40 bytes of them land in buffer).
// 0 (ErrorCode 1) when values outside the entry cannot be read in full.
int32_t LoadEntryValues(const DirRead &read, const DirEntry &entry, uint8_t *buffer,
                        int32_t *stored, uint32_t *value) {
  uint64_t size = entry.fullCount > (uint64_t)INT32_MAX ? (uint64_t)INT32_MAX * 8
                                                        : (uint64_t)TypeSize(entry.type) * entry.fullCount;
  *stored = size > (uint64_t)kValueBufferBytes ? kValueBufferBytes : (int32_t)size;
  if (size <= (uint64_t)entry.fieldBytes) {
    *value = FieldValue(entry, 0);
    // A rational or a value array that fits in a BigTIFF field is looked at
    // where it stands, as values outside an entry are.
    if (*stored > 4) memcpy(buffer, entry.field, (size_t)*stored);
    else if (entry.type != kTypeRational) return 1;
  } else if (entry.position > (uint64_t)INT32_MAX ||
             !SeekTo(read.file, read.base + (int64_t)entry.position) ||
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
  *value = TypeSize(entry.type) == 2 ? LoadShort(buffer) : LoadLong(buffer);
  if (entry.type == kTypeLong8) *value = (uint32_t)LoadLong8(buffer);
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

// count RATIONAL values of an entry into values; 0 when the entry holds no
// such values (another type, too few, a zero denominator) or they cannot be
// read, and the tag then counts as absent. Both tags' values lie outside
// their entries, in classic and BigTIFF files alike.
// Whole numbers stand in for fractions in some writers' files (SHORT or
// LONG values, as libtiff also takes them).
int32_t LoadWholeValues(const DirRead &read, const DirEntry &entry, int32_t count, double *values) {
  int32_t size = entry.type == kTiffTypeShort ? 2 : 4;
  uint8_t raw[4 * 6];
  int32_t bytes = size * count;
  if (count > 6 || entry.fullCount < (uint64_t)count) return 0;
  const uint8_t *from = entry.field;
  if ((int64_t)size * (int64_t)entry.fullCount > entry.fieldBytes) {
    if (entry.position > (uint64_t)INT32_MAX ||
        !SeekTo(read.file, read.base + (int64_t)entry.position) ||
        !ReadExactly(read.file, raw, bytes)) {
      return 0;
    }
    from = raw;
  }
  for (int32_t i = 0; i < count; ++i) {
    if (size == 2) {
      uint16_t value = LoadShort(from + 2 * i);
      if (MotorolaOrder) SwapShorts(&value, 1);
      values[i] = value;
    } else {
      uint32_t value = LoadLong(from + 4 * i);
      if (MotorolaOrder) SwapLongs(&value, 1);
      values[i] = value;
    }
  }
  return 1;
}

int32_t LoadRationals(const DirRead &read, const DirEntry &entry, int32_t count, double *values) {
  if (entry.type == kTiffTypeShort || entry.type == kTiffTypeLong) {
    return LoadWholeValues(read, entry, count, values);
  }
  uint32_t raw[12];
  int32_t bytes = 8 * count;
  if (entry.type != kTypeRational || entry.fullCount < (uint64_t)count ||
      count > (int32_t)(sizeof raw / 8) || entry.position > (uint64_t)INT32_MAX ||
      !SeekTo(read.file, read.base + (int64_t)entry.position) ||
      !ReadExactly(read.file, raw, bytes)) {
    return 0;
  }
  if (MotorolaOrder) SwapLongs(raw, (uint32_t)(2 * count));
  for (int32_t i = 0; i < count; ++i) {
    if (raw[2 * i + 1] == 0) return 0;
    values[i] = (double)raw[2 * i] / (double)raw[2 * i + 1];
  }
  return 1;
}

// One value of a numeric field type from its bytes as the file holds them;
// 0 for a type that is no number.
double NumberAt(const uint8_t *at, uint16_t type) {
  uint64_t raw = LoadOrdered(at, TypeSize(type), MotorolaOrder);
  switch (type) {
    case 1: case 3: case 4: case 16: return (double)raw;
    case 6: return (int8_t)raw;
    case 8: return (int16_t)raw;
    case 9: return (int32_t)raw;
    case 17: return (double)(int64_t)raw;
    case 11: {
      uint32_t word = (uint32_t)raw;
      float value;
      memcpy(&value, &word, 4);
      return value;
    }
    case 12: {
      double value;
      memcpy(&value, &raw, 8);
      return value;
    }
    default:
      return 0;
  }
}

// The lowest (SMinSampleValue) or highest (SMaxSampleValue) of the entry's
// values, one per sample or one for all; the tag counts as absent when the
// values cannot be read or are no numbers the samples could take.
void TakeSampleRange(const DirRead &read, const DirEntry &entry) {
  const int32_t kMaxValues = 8;
  int32_t size = TypeSize(entry.type);
  int32_t numeric = entry.type != 2 && entry.type != 5 && entry.type != 7 && entry.type != 10;
  if (size == 0 || !numeric || entry.fullCount == 0) return;
  int32_t count = entry.fullCount < (uint64_t)kMaxValues ? (int32_t)entry.fullCount : kMaxValues;
  uint8_t bytes[8 * kMaxValues];
  if ((uint64_t)size * entry.fullCount <= (uint64_t)entry.fieldBytes) {
    memcpy(bytes, entry.field, (size_t)entry.fieldBytes);
  } else if (entry.position > (uint64_t)INT32_MAX ||
             !SeekTo(read.file, read.base + (int64_t)entry.position) ||
             !ReadExactly(read.file, bytes, size * count)) {
    return;
  }
  int32_t isMin = entry.tag == 340;
  double pick = NumberAt(bytes, entry.type);
  for (int32_t i = 1; i < count; ++i) {
    double v = NumberAt(bytes + i * size, entry.type);
    if (isMin ? v < pick : v > pick) pick = v;
  }
  if (pick != pick) return;  // NaN says nothing of the range
  if (isMin) {
    TiffSampleTags.hasMin = 1;
    TiffSampleTags.min = pick;
  } else {
    TiffSampleTags.hasMax = 1;
    TiffSampleTags.max = pick;
  }
}

// An old-style JPEG tag's first values (SHORT or LONG, at most four) in
// host order: from the value field when they fit it, else from the values
// read into buffer.
void TakeOldJpegEntry(const DirEntry &entry, const uint8_t *buffer, int32_t stored) {
  int16_t size = TypeSize(entry.type);
  if (entry.type != kTiffTypeShort && entry.type != kTiffTypeLong) return;
  uint32_t values[4];
  int32_t held = entry.count < 4 ? (int32_t)entry.count : 4;
  if (held * size > stored) held = stored / size;
  for (int32_t i = 0; i < held; ++i) {
    if ((int64_t)size * entry.fullCount <= 4) values[i] = FieldValue(entry, i);
    else values[i] = size == 2 ? LoadShort(buffer + 2 * i) : LoadLong(buffer + 4 * i);
  }
  StoreOldJpegTag(entry.tag, entry.count, values, held);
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
  if (entry.position > (uint64_t)INT32_MAX ||
      !SeekTo(read.file, read.base + (int64_t)entry.position) ||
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

// The two arrays that locate the image's chunks (strips, or tiles for the
// extended reader), as the lookups need them.
void TakeOffsets(const DirEntry &entry) {
  TiffDirRecord &dir = TiffDirInfo;
  dir.stripCount = (int16_t)entry.count;
  dir.stripOffsetsRef = entry.valueField;
  TiffStripArrays.offsetsType = (int16_t)entry.type;
  TiffStripArrays.offsetsCount = entry.count;
  TiffStripArrays.offsetsPosition = entry.position;
  memcpy(TiffStripArrays.offsetsField, entry.field, sizeof entry.field);
}

void TakeByteCounts(const DirEntry &entry) {
  TiffDirRecord &dir = TiffDirInfo;
  dir.hasStripByteCounts = 1;
  dir.stripByteCountsRef = entry.valueField;
  TiffStripArrays.byteCountsType = (int16_t)entry.type;
  TiffStripArrays.byteCountsCount = entry.count;
  TiffStripArrays.byteCountsPosition = entry.position;
  memcpy(TiffStripArrays.byteCountsField, entry.field, sizeof entry.field);
}

int32_t IsTileSizeType(uint16_t type) {
  return type == kTiffTypeShort || type == kTiffTypeLong || (BigTiffFile && type == kTypeLong8);
}

int32_t StoreEntry(const DirRead &read, const DirEntry &entry, const uint8_t *buffer,
                   int32_t stored, uint32_t value) {
  const TagRule *rule = FindTagRule(entry.tag);
  if (!rule) return 1;
  TiffDirRecord &dir = TiffDirInfo;
  switch (rule->action) {
    case kTakeDimension:
      dir.*rule->longField = TypeSize(entry.type) >= 4 ? (int32_t)value : (int32_t)(value & 0xFFFF);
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
      // Tile positions of an extended read stand in for strip positions;
      // an image that has both keeps its tiles.
      if (dir.tileWidth > 0 && TiffStripArrays.tiled) break;
      TakeOffsets(entry);
      break;
    case kTakeStripByteCounts:
      if (dir.tileWidth > 0 && TiffStripArrays.tiled) break;
      TakeByteCounts(entry);
      break;
    case kTakeTileByteCounts:
      if (ExtendedRead) TakeByteCounts(entry);
      break;
    case kTakeExtraSamples:
      dir.extraSamples = (int16_t)(entry.count > 0x7FFF ? 0x7FFF : entry.count);
      break;
    case kTakeJpegTables:
      // Where the tables lie (8 bytes wide in BigTIFF); none fits an entry.
      dir.jpegTablesOffset = entry.position > UINT32_MAX ? UINT32_MAX : (uint32_t)entry.position;
      dir.jpegTablesCount = entry.count;
      break;
    case kTakeColorMap:
      // Where a map of 16-bit indices lies, which no host palette holds.
      if (ExtendedRead) {
        TiffSampleTags.colorMapPosition = entry.position;
        TiffSampleTags.colorMapCount = entry.fullCount;
        TiffSampleTags.colorMapType = (int16_t)entry.type;
      }
      if ((entry.count & 0xFFFF) == 0) break;
      dir.hasColorMap = 1;
      if (read.wantPalette) return LoadColorMap(read, entry);
      break;
    case kTakeSubsampling:
      // The first SHORT is the horizontal factor.
      if (entry.type == kTiffTypeShort && entry.count == 2) {
        dir.ycbcrSubsamplingH = (int16_t)FieldValue(entry, 0);
        dir.ycbcrSubsamplingV = (int16_t)FieldValue(entry, 1);
      }
      break;
    case kTakeOldJpeg:
      if (ExtendedRead) TakeOldJpegEntry(entry, buffer, stored);
      break;
    case kTakeYCbCrRationals:
      if (!ExtendedRead) break;
      if (entry.tag == 532) {
        TiffYCbCrTags.hasReference = LoadRationals(read, entry, 6, TiffYCbCrTags.reference);
      } else {
        TiffYCbCrTags.hasCoefficients = LoadRationals(read, entry, 3, TiffYCbCrTags.coefficients);
      }
      break;
    case kTakeSampleRange:
      if (ExtendedRead) TakeSampleRange(read, entry);
      break;
    case kRefuseTiles:
      // Old writers name tile positions StripOffsets; read as strips, the
      // tiles would land in the wrong places, so the strip readers refuse
      // the image. The extended reader places tiles.
      if (!ExtendedRead) {
        LastDirectory.untakenTiles = 1;
        SetFailure(kErrorImageType, kLastErrorFormat);
        return 0;
      }
      // A tile size of another type is no size (libtiff ignores it too):
      // taken as a number it could claim tiles of gigabytes.
      if ((entry.tag == 322 || entry.tag == 323) && !IsTileSizeType(entry.type)) break;
      if (entry.tag == 322) dir.tileWidth = (int32_t)value;
      if (entry.tag == 323) dir.tileLength = (int32_t)value;
      if (entry.tag == 324) {
        TakeOffsets(entry);
        TiffStripArrays.tiled = 1;
      }
      break;
  }
  return 1;
}

// The directory's entry array, read in one piece. The count is taken as the
// unsigned 16-bit number the format defines, so that no count makes the
// array's size wrap.
int32_t LoadEntryArray(const DirRead &read, int64_t position, GlobalBlock *block,
                       int32_t *entries) {
  uint32_t count;
  if (BigTiffFile) {
    uint8_t field[8];
    if (!SeekTo(read.file, position) || !ReadExactly(read.file, field, 8)) {
      ErrorCode = kErrorRead;
      return 0;
    }
    // No real directory has more entries than a classic one can count; a
    // larger count is damage, and its array could not be in the file.
    uint64_t big = LoadLong8(field);
    if (big > 0xFFFF) {
      SetFailure(kErrorFileType, kLastErrorFormat);
      return 0;
    }
    count = (uint32_t)big;
  } else {
    uint16_t small;
    if (!SeekTo(read.file, position) || !ReadExactly(read.file, &small, 2)) {
      ErrorCode = kErrorRead;
      return 0;
    }
    if (MotorolaOrder) SwapShorts(&small, 1);
    count = small;
  }
  int32_t bytes = (int32_t)count * (BigTiffFile ? kBigEntryBytes : kEntryBytes);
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
  // Baseline compressions are taken whatever the readers can decode (the
  // header export still tells of them); the others only with extended
  // reading, and old-style JPEG only through a JPEG library that hands
  // samples as coded.
  const ChunkCodec *codec = FindChunkCodec(dir.compression);
  if (!CodecAdmits(codec, ExtendedRead)) {
    SetFailure(kErrorSubformat, kLastErrorFormat);
    return 0;
  }
  if (codec->completeDirectory) codec->completeDirectory(dir);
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
  // Tiles without both sizes cannot be placed.
  if (dir.tileWidth > 0 || dir.tileLength > 0 || TiffStripArrays.tiled) {
    if (dir.tileWidth <= 0 || dir.tileLength <= 0) {
      SetFailure(kErrorIllegalFormat, kLastErrorFormat);
      return 0;
    }
  }
  if (!IsHostPicture(dir)) return RefuseLayout();
  return 1;
}

void ClearDirectory() {
  MotorolaOrder = 0;
  BigTiffFile = 0;
  memset(&TiffDirInfo, 0, sizeof TiffDirInfo);
  memset(&TiffStripArrays, 0, sizeof TiffStripArrays);
  LastDirectory.untakenTiles = 0;
  // Until every entry is taken, the record holds only the entries before
  // the one that failed.
  LastDirectory.readInPart = 1;
  memset(&TiffYCbCrTags, 0, sizeof TiffYCbCrTags);
  memset(&TiffSampleTags, 0, sizeof TiffSampleTags);
  memset(&TiffOldJpegTags, 0, sizeof TiffOldJpegTags);
}

// The end of every directory read, accepted or not: what the pixel exports
// are to read its directory with.
int32_t KeepContext(int32_t result) {
  LastDirectory.motorolaOrder = MotorolaOrder;
  LastDirectory.bigTiff = BigTiffFile;
  LastDirectory.extendedRead = ExtendedRead;
  return result;
}

// Reads the directory at position (base already added) into the cleared
// record, entry by entry in file order.
int32_t ReadDirectoryAt(const DirRead &read, int64_t position) {
  GlobalBlock block;
  int32_t entries = 0;
  if (!LoadEntryArray(read, position, &block, &entries)) return 0;
  // A directory without Compression is uncompressed, as the format's default
  // says and every other reader takes it; the baseline reader has always
  // refused such a directory, and still does.
  if (ExtendedRead) TiffDirInfo.compression = kCompressionNone;
  uint8_t buffer[kValueBufferBytes] = {};
  for (int32_t i = 0; i < entries; ++i) {
    DirEntry entry = BigTiffFile ? DecodeBigEntry(block.address() + (size_t)i * kBigEntryBytes)
                                 : DecodeEntry(block.address() + (size_t)i * kEntryBytes);
    int32_t stored = 0;
    uint32_t value = 0;
    if (!LoadEntryValues(read, entry, buffer, &stored, &value)) return 0;
    if (!StoreEntry(read, entry, buffer, stored, value)) return 0;
  }
  block.Release();
  LastDirectory.readInPart = 0;
  return CheckAndComplete();
}

// A failed read hands nothing to the host, so a palette it built would
// never be released.
int32_t FinishRead(int32_t result) {
  if (!result) DiscardPalette();
  return result;
}

// The rest of a BigTIFF header (offset size 8, then the first directory's
// 8-byte position), for the extended reader only: the strip readers and
// their 32-bit positions know nothing of it.
int32_t ReadBigTiffHeader(FileHandle file, uint8_t *header, uint32_t *firstDirectory) {
  if (!ExtendedRead) {
    SetFailure(kErrorFileType, kLastErrorFormat);
    return 0;
  }
  if (!ReadExactly(file, header + 8, 8)) {
    SetFailure(kErrorRead, kLastErrorFormat);
    return 0;
  }
  uint16_t offsetBytes = LoadShort(header + 4);
  if (MotorolaOrder) SwapShorts(&offsetBytes, 1);
  uint64_t first = LoadLong8(header + 8);
  if (offsetBytes != 8 || first > (uint64_t)INT32_MAX) {
    SetFailure(kErrorFileType, kLastErrorFormat);
    return 0;
  }
  BigTiffFile = 1;
  *firstDirectory = (uint32_t)first;
  return 1;
}

}  // namespace

int32_t ReadTiffHeader(FileHandle file, uint32_t position, uint32_t *firstDirectory) {
  MotorolaOrder = 0;
  BigTiffFile = 0;
  if (file == kInvalidFile) {
    SetFailure(kErrorUnpredictable, kLastErrorBadHandle);
    return 0;
  }
  uint8_t header[16];
  if (!SeekTo(file, position) || !ReadExactly(file, header, 8)) {
    SetFailure(kErrorRead, kLastErrorFormat);
    return 0;
  }
  if (header[0] == 'M' && header[1] == 'M') {
    MotorolaOrder = 1;
  } else if (header[0] != 'I' || header[1] != 'I') {
    SetFailure(kErrorRead, kLastErrorFormat);
    return 0;
  }
  uint16_t version = LoadShort(header + 2);
  if (MotorolaOrder) SwapShorts(&version, 1);
  if (version == kBigTiffVersion) return ReadBigTiffHeader(file, header, firstDirectory);
  *firstDirectory = LoadLong(header + 4);
  if (MotorolaOrder) SwapLongs(firstDirectory, 1);
  return 1;
}

namespace {

int32_t ReadFirstDirectory(FileHandle file, int32_t wantPalette, int32_t useBase, uint32_t base) {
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

int32_t ReadDirectoryOfPage(FileHandle file, int32_t wantPalette, int32_t position) {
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

}  // namespace

int32_t ReadTiffDir(FileHandle file, int32_t wantPalette, int32_t useBase, uint32_t base) {
  return KeepContext(ReadFirstDirectory(file, wantPalette, useBase, base));
}

int32_t ReadPageDir(FileHandle file, int32_t wantPalette, int32_t position) {
  return KeepContext(ReadDirectoryOfPage(file, wantPalette, position));
}

void RestoreDirectoryContext() {
  MotorolaOrder = LastDirectory.motorolaOrder;
  BigTiffFile = LastDirectory.bigTiff;
  ExtendedRead = LastDirectory.extendedRead;
}

int32_t UntakenTiles() { return LastDirectory.untakenTiles; }

int32_t DirectoryReadInPart() { return LastDirectory.readInPart && LastDirectory.extendedRead; }

int32_t RefuseDirectoryReadInPart() {
  SetFailure(kErrorRead, kLastErrorFormat);
  return 0;
}
