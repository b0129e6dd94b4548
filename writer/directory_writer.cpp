// The directory writer: every save starts here. The host's image description
// becomes TiffDirInfo, the compression choice is checked against the image,
// and the header, one directory and its out-of-line values are written,
// leaving the file where the pixel data goes and the two strip slots for the
// writer of the pixels to fill.
#include "writer/writer.h"

#include "interface/memory.h"
#include "options/settings.h"

#include <string.h>

DirectoryEntry DirectoryTemplate[kDirectorySlots] = {
    {254, kTypeLong, 1, 0},       // NewSubfileType
    {256, kTypeLong, 1, 0},       // ImageWidth
    {257, kTypeLong, 1, 0},       // ImageLength
    {258, kTypeShort, 1, 0},      // BitsPerSample
    {259, kTypeShort, 1, 0},      // Compression
    {262, kTypeShort, 1, 0},      // PhotometricInterpretation
    {273, kTypeLong, 1, 0},       // StripOffsets
    {277, kTypeShort, 1, 0},      // SamplesPerPixel
    {278, kTypeShort, 1, 0},      // RowsPerStrip
    {279, kTypeLong, 1, 0},       // StripByteCounts
    {282, kTypeRational, 1, 0},   // XResolution
    {283, kTypeRational, 1, 0},   // YResolution
    {284, kTypeShort, 1, 1},      // PlanarConfiguration
    {296, kTypeShort, 1, 2},      // ResolutionUnit: inch
    {320, kTypeShort, 768, 0},    // ColorMap
    {338, kTypeShort, 1, 2},      // ExtraSamples: unassociated alpha
    {347, kTypeUndefined, 0, 0},  // JPEGTables
    {530, kTypeShort, 2, 0},      // YCbCrSubSampling (JPEG)
    {532, kTypeLong, 6, 0},       // ReferenceBlackWhite, as LONG
    {530, kTypeShort, 2, 0x00010002},  // YCbCrSubSampling 2, 1
    {531, kTypeShort, 1, 2},      // YCbCrPositioning: co-sited
    {317, kTypeShort, 1, 2},      // Predictor: horizontal differencing
};

int32_t StripOffsetPatchPos;
int32_t StripByteCountPatchPos;

namespace {

const int32_t kDirectoryHeaderBytes = 8;
const int32_t kMaxRows = 65535;  // RowsPerStrip is 16 bits and the image is one strip

// The value field of a SHORT entry: the value sign-extended to 32 bits.
uint32_t ShortField(int16_t value) { return (uint32_t)(int32_t)value; }

void PutLe16(uint8_t *at, uint16_t value) {
  at[0] = (uint8_t)value;
  at[1] = (uint8_t)(value >> 8);
}

void PutLe32(uint8_t *at, uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = (uint8_t)(value >> (8 * i));
}

// What each bit count is written as (fill step 3).
struct BitCountLayout {
  int16_t bitCount;
  int16_t bitsPerSample;
  int16_t samplesPerPixel;
  int16_t photometric;     // -1: decided by the palette (1 bit)
  int16_t paletteType;     // ImageType that makes it a palette image, or -1
};
const BitCountLayout kBitCountLayouts[] = {
    {1, 1, 1, -1, -1}, {4, 4, 1, 1, kImagePalette4}, {8, 8, 1, 1, kImagePalette8},
    {16, 16, 1, 1, -1}, {24, 8, 3, 2, -1},           {32, 8, 4, 2, -1},
    {48, 16, 3, 2, -1}};

const BitCountLayout *LayoutOfBitCount(int32_t bitCount) {
  for (const BitCountLayout &layout : kBitCountLayouts)
    if (layout.bitCount == bitCount) return &layout;
  return nullptr;
}

// ImageType sets, as bit masks over the codes; bit 31 stands for every code
// outside 0 to 30.
const uint32_t kAllTypes = 0xFFFFFFFFu;
const uint32_t kAllButBilevel = ~(1u << kImageBilevel);
const uint32_t kBilevelOnly = 1u << kImageBilevel;
const uint32_t kJpegTypes = (1u << kImageRgb24) | (1u << kImageGrey8);
const uint32_t kRgbOnly = 1u << kImageRgb24;

int32_t TypeIn(uint32_t types, int32_t type) {
  if (type < 0 || type > 30) return (types >> 31) & 1;
  return (types >> type) & 1;
}

enum Refusal { kRefuseSubformat, kRefuseFileType, kRefuseImageType };

// Bit counts a compression can code, as a mask over 1 << (bitCount / 8)
// with bit 0 standing for 1 bit; 0: any. The image type alone lets a host
// pair a fax compression with 8-bit data or JPEG with 48-bit data, which the
// codecs cannot take.
const uint32_t kAnyBitCount = 0;
const uint32_t kOneBit = 1u << 0;
const uint32_t kJpegBitCounts = (1u << 1) | (1u << 3);  // 8 and 24

int32_t BitCountIn(uint32_t bitCounts, int32_t bitCount) {
  if (bitCounts == kAnyBitCount) return 1;
  if (bitCount == 1) return bitCounts & kOneBit;
  return bitCount % 8 == 0 && bitCount / 8 < 32 && ((bitCounts >> (bitCount / 8)) & 1);
}

// The compression each CompressType selects and the images it can take.
struct CompressChoice {
  int32_t compressType;
  int16_t compression;
  uint32_t acceptedTypes;
  uint32_t bitCounts;
  Refusal refusal;
  int16_t photometricFrom;  // -1: any
  int16_t photometricTo;    // -1: no change
  int32_t flipsCcitt;       // the change from 1 to 0 is recorded in ccittFlipped
};
const CompressChoice kCompressChoices[] = {
    {kCompressTypeNone, kCompressionNone, kAllTypes, kAnyBitCount, kRefuseSubformat, -1, -1, 0},
    {kCompressTypePackBits, kCompressionPackBits, kBilevelOnly, kAnyBitCount, kRefuseSubformat,
     -1, -1, 0},
    {kCompressTypeLzw, kCompressionLzw, kAllButBilevel, kAnyBitCount, kRefuseSubformat, -1, -1,
     0},
    {kCompressTypeFax3, kCompressionCcittFax3, kBilevelOnly, kOneBit, kRefuseSubformat, 1, 0, 1},
    {kCompressTypeFax4, kCompressionCcittFax4, kBilevelOnly, kOneBit, kRefuseSubformat, 1, 0, 1},
    {kCompressTypeJpeg, kCompressionJpeg, kJpegTypes, kJpegBitCounts, kRefuseImageType, 2, 6, 0},
    {kCompressTypeYcbcr, kCompressionNone, kRgbOnly, 1u << 3, kRefuseFileType, -1, 6, 0},
    {kCompressTypeDeflate, kCompressionDeflate, kAllButBilevel, kAnyBitCount, kRefuseSubformat,
     -1, -1, 0}};

// Deflate is a choice of extended writing alone, for single and multi-page
// saves alike.
int32_t ChoiceOpen(int32_t compressType, int32_t maxCompressType) {
  if (compressType == kCompressTypeDeflate) return ExtendedWrite;
  return compressType <= maxCompressType;
}

void Refuse(Refusal refusal) {
  switch (refusal) {
    case kRefuseSubformat:
      ErrorCode = kErrorSubformat;
      ShowMessage(0x30, 200 + kErrorSubformat);
      break;
    case kRefuseFileType:
      ErrorCode = kErrorFileType;
      ShowMessage(0x30, 200 + kErrorFileType);
      break;
    case kRefuseImageType:
      // The host keeps whatever ErrorCode held; only the warning tells.
      ShowWarning(200 + kErrorImageType);
      break;
  }
}

// 1-bit images: white is zero when the palette's entry 0 is the brighter.
int16_t BilevelPhotometric(HPALETTE palette) {
  if (!palette) return 1;
  PALETTEENTRY entries[2];
  if (GetPaletteEntries(palette, 0, 2, entries) != 2) return 1;
  int32_t first = entries[0].peRed + entries[0].peGreen + entries[0].peBlue;
  int32_t second = entries[1].peRed + entries[1].peGreen + entries[1].peBlue;
  return first > second ? 0 : 1;
}

// Out-of-line values are written one after the other from free.
struct ValueArea {
  FileHandle file;
  int32_t free;
};

int32_t PutValue(ValueArea *area, const void *bytes, int32_t count, uint32_t *field) {
  if (SeekFile(area->file, area->free, FILE_BEGIN) != area->free) {
    ErrorCode = kErrorWrite;
    return 0;
  }
  if (!WriteOrFail(area->file, bytes, count)) return 0;
  *field = (uint32_t)area->free;
  area->free += count;
  return 1;
}

int32_t PutResolution(ValueArea *area, int32_t resolution, uint32_t *field) {
  uint8_t rational[8];
  PutLe32(rational, (uint32_t)resolution);
  PutLe32(rational + 4, 1);
  return PutValue(area, rational, 8, field);
}

// Main group (steps 5.1 to 5.3 of the layout): fills the entries and writes
// BitsPerSample, the resolutions and the colour map.
int32_t FillMainGroup(ValueArea *area, const DirectoryShape &shape) {
  const TiffDirRecord &dir = TiffDirInfo;
  DirectoryEntry *t = DirectoryTemplate;
  t[kSlotNewSubfileType].value = 0;
  t[kSlotImageWidth].value = (uint32_t)dir.width;
  t[kSlotImageLength].value = (uint32_t)dir.height;
  t[kSlotCompression].value = ShortField(dir.compression);
  t[kSlotPhotometric].value = ShortField(dir.photometric);
  t[kSlotSamplesPerPixel].value = ShortField(dir.samplesPerPixel);
  t[kSlotRowsPerStrip].value = ShortField(dir.rowsPerStrip);
  t[kSlotPlanarConfig].value = ShortField(dir.planarConfig);
  t[kSlotResolutionUnit].value = 2;
  t[kSlotStripOffsets].count = (uint32_t)dir.stripCount;
  t[kSlotStripByteCounts].count = (uint32_t)dir.stripCount;

  DirectoryEntry &bits = t[kSlotBitsPerSample];
  if (dir.samplesPerPixel == 1) {
    bits.count = 1;
    bits.value = ShortField(dir.bitsPerSample);
  } else {
    uint8_t copies[8];
    int32_t samples = dir.samplesPerPixel;
    if (samples < 1 || samples > 4) {
      ErrorCode = kErrorUnpredictable;
      return 0;
    }
    for (int32_t i = 0; i < samples; ++i) PutLe16(copies + 2 * i, (uint16_t)dir.bitsPerSample);
    bits.count = (uint32_t)samples;
    if (!PutValue(area, copies, 2 * samples, &bits.value)) return 0;
  }
  if (!PutResolution(area, dir.xResolution, &t[kSlotXResolution].value)) return 0;
  if (!PutResolution(area, dir.yResolution, &t[kSlotYResolution].value)) return 0;

  if (shape.main > kMainGroupPlain) {
    DirectoryEntry &map = t[kSlotColorMap];
    map.count = dir.bitsPerSample == 8 ? 768 : 48;
    if (SeekFile(area->file, area->free, FILE_BEGIN) != area->free) {
      ErrorCode = kErrorWrite;
      return 0;
    }
    if (!WriteColorMap(area->file, (int32_t)map.count / 3)) return 0;
    map.value = (uint32_t)area->free;
    area->free += 2 * (int32_t)map.count;
  }
  return 1;
}

// JPEG group: the tables, the subsampling they chose and, for YCbCr, the
// reference black and white.
int32_t FillJpegGroup(ValueArea *area, const DirectoryShape &shape) {
  if (shape.jpeg == 0) return 1;
  DirectoryEntry *t = DirectoryTemplate;
  if (SeekFile(area->file, area->free, FILE_BEGIN) != area->free) {
    ErrorCode = kErrorWrite;
    return 0;
  }
  int32_t length = JpegWriteTables(area->file);
  if (length <= 0) {
    if (ErrorCode == 0) ErrorCode = kErrorJpegWrite;
    return 0;
  }
  t[kSlotJpegTables].count = (uint32_t)length;
  t[kSlotJpegTables].value = (uint32_t)area->free;
  area->free += length;
  t[kSlotJpegSubSampling].value = (uint16_t)TiffDirInfo.ycbcrSubsamplingH |
                                  ((uint32_t)(uint16_t)TiffDirInfo.ycbcrSubsamplingV << 16);
  if (shape.jpeg < 3) return 1;
  int32_t b = TiffDirInfo.bitsPerSample;
  if (b < 1 || b > 16) {
    ErrorCode = kErrorUnpredictable;
    return 0;
  }
  uint32_t full = (1u << b) - 1, half = 1u << (b - 1);
  const uint32_t values[6] = {0, full, half, full, half, full};
  uint8_t bytes[24];
  for (int i = 0; i < 6; ++i) PutLe32(bytes + 4 * i, values[i]);
  return PutValue(area, bytes, 24, &t[kSlotReferenceBlackWhite].value);
}

// Step 8: the strip slots and where the pixel data begins.
void SettleStrips(int32_t directory, int32_t free) {
  TiffDirRecord &dir = TiffDirInfo;
  DirectoryEntry *t = DirectoryTemplate;
  int32_t strips = dir.stripCount;
  if (strips > 1) {
    t[kSlotStripOffsets].value = (uint32_t)free;
    t[kSlotStripByteCounts].value = (uint32_t)(free + 4 * strips);
    dir.stripOffsetsRef = (uint32_t)(free + 8 * strips);
    StripOffsetPatchPos = free;
    StripByteCountPatchPos = free + 4 * strips;
  } else {
    t[kSlotStripOffsets].value = (uint32_t)free;
    t[kSlotStripByteCounts].value = 0;
    dir.stripOffsetsRef = (uint32_t)free;
    StripOffsetPatchPos = directory + kStripOffsetsField;
    StripByteCountPatchPos = directory + kStripByteCountsField;
  }
}

// Step 9: the count, the entries of each group present and the 0 link, in
// one write.
int32_t WriteEntries(FileHandle file, int32_t directory, const DirectoryShape &shape) {
  uint8_t bytes[2 + 12 * kDirectorySlots + 4];
  int32_t n = shape.Count();
  PutLe16(bytes, (uint16_t)n);
  uint8_t *at = bytes + 2;
  struct Group {
    int32_t first, count;
  };
  const Group groups[] = {{kMainGroupFirst, shape.main},
                          {kSlotPredictor, shape.predictor},
                          {kSlotExtraSamples, shape.extra},
                          {kJpegGroupFirst, shape.jpeg},
                          {kYcbcrGroupFirst, shape.ycbcr}};
  for (const Group &group : groups) {
    for (int32_t i = 0; i < group.count; ++i) {
      const DirectoryEntry &entry = DirectoryTemplate[group.first + i];
      PutLe16(at, entry.tag);
      PutLe16(at + 2, entry.type);
      PutLe32(at + 4, entry.count);
      PutLe32(at + 8, entry.value);
      at += 12;
    }
  }
  PutLe32(at, 0);
  at += 4;
  if (SeekFile(file, directory, FILE_BEGIN) != directory) {
    ErrorCode = kErrorWrite;
    return 0;
  }
  return WriteOrFail(file, bytes, (int32_t)(at - bytes));
}

}  // namespace

int32_t WriteOrFail(FileHandle file, const void *bytes, int32_t count) {
  if (WriteBytes(file, bytes, count) != count) {
    ErrorCode = kErrorWrite;
    return 0;
  }
  return 1;
}

int32_t WriteLong(FileHandle file, uint32_t value) {
  uint8_t bytes[4];
  PutLe32(bytes, value);
  return WriteOrFail(file, bytes, 4);
}

int32_t CheckSaveImage(const ImageInfo *info) {
  if (info && LayoutOfBitCount(info->bitCount) && info->width > 0 && info->height > 0 &&
      info->height <= kMaxRows) {
    int32_t bits;
    // One row in bits must fit 32 bits for the row sizes derived from it.
    if (CheckedMul32(info->width, info->bitCount, &bits) && bits <= INT32_MAX - 31) return 1;
  }
  SetFailure(kErrorImageType, kLastErrorFormat);
  return 0;
}

void FillSaveDirectory(const ImageInfo *info) {
  TiffDirRecord &dir = TiffDirInfo;
  dir.width = info->width;
  dir.height = info->height;
  dir.xResolution = info->xResolution;
  dir.yResolution = info->yResolution;
  dir.rowsPerStrip = (int16_t)info->height;
  dir.bitsPerPixel = info->bitCount;
  dir.planarConfig = 1;
  dir.predictor = 0;
  ExtendedSave = 0;
  LoadSaveSettings();
  dir.stripCount = 1;
  dir.stripByteCountsRef = 0;
  dir.stripOffsetsRef = 0;
  dir.ccittFlipped = 0;
  dir.hasColorMap = 0;
  dir.palette = nullptr;
  const BitCountLayout *layout = LayoutOfBitCount(info->bitCount);
  if (!layout) return;  // refused by CheckSaveImage
  dir.bitsPerSample = layout->bitsPerSample;
  dir.samplesPerPixel = layout->samplesPerPixel;
  dir.photometric = layout->photometric;
  if (layout->photometric < 0) dir.photometric = BilevelPhotometric(info->palette);
  if (layout->paletteType >= 0 && info->type == layout->paletteType) {
    dir.photometric = 3;
    dir.hasColorMap = 1;
    dir.palette = info->palette;
  }
}

int32_t ApplyCompressType(const ImageInfo *info, int32_t maxCompressType) {
  const CompressChoice *choice = nullptr;
  for (const CompressChoice &candidate : kCompressChoices)
    if (candidate.compressType == CompressType && ChoiceOpen(CompressType, maxCompressType))
      choice = &candidate;
  if (!choice) {
    Refuse(kRefuseSubformat);
    return 0;
  }
  TiffDirRecord &dir = TiffDirInfo;
  dir.compression = choice->compression;
  if (!TypeIn(choice->acceptedTypes, info->type) ||
      !BitCountIn(choice->bitCounts, info->bitCount)) {
    Refuse(choice->refusal);
    return 0;
  }
  if (choice->photometricTo >= 0 &&
      (choice->photometricFrom < 0 || dir.photometric == choice->photometricFrom)) {
    dir.photometric = choice->photometricTo;
    if (choice->flipsCcitt) dir.ccittFlipped = 1;
  }
  return 1;
}

DirectoryShape CountDirectoryEntries(int32_t withYcbcr) {
  const TiffDirRecord &dir = TiffDirInfo;
  DirectoryShape shape;
  shape.main = dir.photometric == 3 ? kMainGroupPlain + 1 : kMainGroupPlain;
  shape.predictor = dir.predictor == 2 && dir.photometric != 3 ? 1 : 0;
  shape.extra = dir.samplesPerPixel == 4 ? 1 : 0;
  shape.jpeg = dir.compression == kCompressionJpeg ? (dir.photometric == 6 ? 3 : 2) : 0;
  shape.ycbcr =
      withYcbcr && dir.photometric == 6 && dir.compression != kCompressionJpeg ? 2 : 0;
  return shape;
}

int32_t WriteDirectoryBody(FileHandle file, int32_t position, const DirectoryShape &shape) {
  ValueArea area = {file, position + 6 + 12 * shape.Count()};
  if (!FillMainGroup(&area, shape)) return 0;
  if (!FillJpegGroup(&area, shape)) return 0;
  SettleStrips(position, area.free);
  if (!WriteEntries(file, position, shape)) return 0;
  int32_t start = (int32_t)TiffDirInfo.stripOffsetsRef;
  if (SeekFile(file, start, FILE_BEGIN) != start) {
    ErrorCode = kErrorWrite;
    return 0;
  }
  return 1;
}

int32_t WriteDirectory(FileHandle file) {
  if (file == kInvalidFile) {
    SetFailure(kErrorUnpredictable, kLastErrorWrite);
    return 0;
  }
  ErrorCode = 0;
  DirectoryShape shape = CountDirectoryEntries(1);
  const uint8_t header[kDirectoryHeaderBytes] = {'I', 'I', 42, 0, kFirstDirectory, 0, 0, 0};
  if (SeekFile(file, 0, FILE_BEGIN) != 0) {
    ErrorCode = kErrorWrite;
    return 0;
  }
  if (!WriteOrFail(file, header, kDirectoryHeaderBytes)) return 0;
  return WriteDirectoryBody(file, kFirstDirectory, shape);
}

int32_t PaletteToColorMap(HPALETTE palette, int32_t entries, uint8_t *buffer) {
  if (!palette) return 0;
  if (entries == 0) entries = (int32_t)GetPaletteEntries(palette, 0, 0, nullptr);
  if (entries <= 0 || entries > 256) return 0;
  GlobalBlock block;
  PALETTEENTRY *colours =
      reinterpret_cast<PALETTEENTRY *>(block.Take((uint32_t)entries * sizeof(PALETTEENTRY)));
  // A palette shorter than the map gives fewer entries than asked for.
  if (!colours || GetPaletteEntries(palette, 0, (UINT)entries, colours) != (UINT)entries)
    return 0;
  // All reds, then all greens, then all blues, each 8-bit value widened to
  // 16 bits by repeating it.
  for (int32_t i = 0; i < entries; ++i) {
    const uint8_t components[3] = {colours[i].peRed, colours[i].peGreen, colours[i].peBlue};
    for (int32_t c = 0; c < 3; ++c) {
      uint8_t *at = buffer + 2 * (c * entries + i);
      at[0] = at[1] = components[c];
    }
  }
  return 1;
}

int32_t WriteColorMap(FileHandle file, int32_t entries) {
  int32_t bytes = 6 * entries;
  GlobalBlock block;
  uint8_t *map = block.Take((uint32_t)bytes);
  if (!map) {
    SetFailure(kErrorMemory, kLastErrorMemory);
    return 0;
  }
  if (!PaletteToColorMap(TiffDirInfo.palette, entries, map)) {
    ErrorCode = kErrorUnpredictable;
    return 0;
  }
  return WriteOrFail(file, map, bytes);
}

extern "C" IXO_EXPORT int32_t WINAPI ixoSaveHeader(int32_t file, ImageInfo *info,
                                                   int32_t ignored1, int32_t ignored2) {
  (void)ignored1;
  (void)ignored2;
  IoScope io;
  if (!CheckSaveImage(info)) return 0;
  FillSaveDirectory(info);
  LoadSaveSettings();
  LoadExtendedWrite();
  if (!ApplyCompressType(info, kCompressTypeYcbcr)) return 0;
  PlanExtendedSave();
  if (!WriteDirectory(file) || !FinishWrites()) {
    ErrorCode = kErrorWrite;
    return 0;
  }
  return 1;
}
