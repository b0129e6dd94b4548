// GDI palettes for the host: from a file's ColorMap, or the default palette
// of an image type. Both fill a LOGPALETTE in a movable block that is freed
// once the palette exists.
#include <stddef.h>

#include "interface/memory.h"
#include "reader/directory.h"

namespace {

const WORD kPaletteVersion = 0x300;

struct Rgb {
  uint8_t red, green, blue;
};

// The sixteen colours of the default 4-bit palette and of the first entries
// of the 8-bit one.
const Rgb kSixteenColours[16] = {
    {0, 0, 0},       {0, 0, 128},   {0, 128, 0},   {0, 128, 128},
    {128, 0, 0},     {128, 0, 128}, {128, 128, 0}, {192, 192, 192},
    {128, 128, 128}, {0, 0, 255},   {0, 255, 0},   {0, 255, 255},
    {255, 0, 0},     {255, 0, 255}, {255, 255, 0}, {255, 255, 255},
};

// The levels of the 6 x 6 x 6 colour cube. Its top level is 254: full white
// is entry 255 alone.
const uint8_t kCubeLevels[6] = {0, 50, 101, 152, 203, 254};

// A zero-filled LOGPALETTE block for count entries, locked; every entry's
// flags stay 0.
PALETTEENTRY *TakePaletteBlock(GlobalBlock *block, int32_t count) {
  size_t bytes = offsetof(LOGPALETTE, palPalEntry) + (size_t)count * sizeof(PALETTEENTRY);
  uint8_t *address = block->Take((uint32_t)bytes, true);
  if (!address) return nullptr;
  LOGPALETTE *palette = reinterpret_cast<LOGPALETTE *>(address);
  palette->palVersion = kPaletteVersion;
  palette->palNumEntries = (WORD)count;
  return reinterpret_cast<PALETTEENTRY *>(address + offsetof(LOGPALETTE, palPalEntry));
}

HPALETTE CreateFromBlock(const GlobalBlock &block) {
  return CreatePalette(reinterpret_cast<const LOGPALETTE *>(block.address()));
}

void SetEntry(PALETTEENTRY *entry, uint8_t red, uint8_t green, uint8_t blue) {
  entry->peRed = red;
  entry->peGreen = green;
  entry->peBlue = blue;
}

void SetGrey(PALETTEENTRY *entry, uint8_t level) { SetEntry(entry, level, level, level); }

// One ColorMap value as an 8-bit component: values are 16-bit, scaled so
// that the second byte (the high byte of a little-endian value) carries the
// colour; some writers store 0 to 255 instead, which leaves that byte 0.
uint8_t ColorMapComponent(const uint8_t *value, int16_t size) {
  if (size == 1) return value[0];
  return value[1] ? value[1] : value[0];
}

void FillSixteenColours(PALETTEENTRY *entries) {
  for (int32_t i = 0; i < 16; ++i) {
    SetEntry(&entries[i], kSixteenColours[i].red, kSixteenColours[i].green,
             kSixteenColours[i].blue);
  }
}

void FillColourCube(PALETTEENTRY *entries) {
  FillSixteenColours(entries);
  for (int32_t r = 0; r < 6; ++r) {
    for (int32_t g = 0; g < 6; ++g) {
      for (int32_t b = 0; b < 6; ++b) {
        SetEntry(&entries[16 + 36 * r + 6 * g + b], kCubeLevels[r], kCubeLevels[g], kCubeLevels[b]);
      }
    }
  }
  for (int32_t i = 232; i < 255; ++i) SetGrey(&entries[i], (uint8_t)((i - 232) * 11));
  SetGrey(&entries[255], 255);
}

}  // namespace

HPALETTE BuildColorMapPalette(int16_t entries, int16_t size, const uint8_t *values) {
  // A ColorMap of a type without a size has no values to take.
  if (entries <= 0 || size <= 0 || !values) return nullptr;
  GlobalBlock block;
  PALETTEENTRY *out = TakePaletteBlock(&block, entries);
  if (!out) return nullptr;
  const size_t plane = (size_t)entries * (size_t)size;
  for (int32_t i = 0; i < entries; ++i) {
    const uint8_t *red = values + (size_t)i * size;
    SetEntry(&out[i], ColorMapComponent(red, size), ColorMapComponent(red + plane, size),
             ColorMapComponent(red + 2 * plane, size));
  }
  return CreateFromBlock(block);
}

int32_t DefaultPaletteSize(int16_t type) {
  switch (type) {
    case kImagePalette4:
    case kImageGrey4:
      return 16;
    case kImageRgb24:
    case kImagePalette8:
    case kImageGrey8:
    case 6:
    case 7:
    case 8:
    case kImageRgb48:
    case kImageGrey16:
      return 256;
    default:
      // 1-bit images and codes beyond the known ones: black and white.
      return 2;
  }
}

HPALETTE BuildDefaultPalette(int16_t type) {
  int32_t count = DefaultPaletteSize(type);
  GlobalBlock block;
  PALETTEENTRY *entries = TakePaletteBlock(&block, count);
  if (!entries) return nullptr;
  switch (type) {
    case kImageRgb24:
    case kImagePalette8:
      FillColourCube(entries);
      break;
    case kImagePalette4:
      FillSixteenColours(entries);
      break;
    case kImageGrey4:
      for (int32_t i = 0; i < 15; ++i) SetGrey(&entries[i], (uint8_t)(i * 16));
      SetGrey(&entries[15], 255);
      break;
    case kImageGrey8:
    case kImageGrey16:
      for (int32_t i = 0; i < 256; ++i) SetGrey(&entries[i], (uint8_t)i);
      break;
    default:
      // Black and white; the rest of a larger palette stays black.
      SetGrey(&entries[1], 255);
      break;
  }
  return CreateFromBlock(block);
}
