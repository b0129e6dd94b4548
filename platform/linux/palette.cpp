// GDI logical palettes behind an opaque handle.
#include <windows.h>

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

// Copies a caller's colour table into one heap block and hands out that block as the handle. Later
// calls check the tag at its start and fail on null or a different tag; DeleteObject ends the
// handle's life.
struct IxoGdiObject {
  uint32_t magic;
  UINT count;
  PALETTEENTRY entries[1];
};

namespace {
const uint32_t kPaletteMagic = 0x4c415058;  // "XPAL"

IxoGdiObject *Palette(HGDIOBJ object) {
  if (!object || object->magic != kPaletteMagic) return nullptr;
  return object;
}
}  // namespace

extern "C" {

HPALETTE CreatePalette(const LOGPALETTE *palette) {
  if (!palette || palette->palVersion != 0x300 || palette->palNumEntries == 0) return nullptr;
  UINT count = palette->palNumEntries;
  // The struct already holds one entry, so the size starts from the array's offset: 256 four-byte
  // colours take 8 + 1024 bytes.
  size_t bytes = offsetof(IxoGdiObject, entries) + count * sizeof(PALETTEENTRY);
  IxoGdiObject *object = static_cast<IxoGdiObject *>(malloc(bytes));
  if (!object) return nullptr;
  object->magic = kPaletteMagic;
  object->count = count;
  memcpy(object->entries, palette->palPalEntry, count * sizeof(PALETTEENTRY));
  return object;
}

UINT GetPaletteEntries(HPALETTE palette, UINT start, UINT count, PALETTEENTRY *entries) {
  IxoGdiObject *object = Palette(palette);
  if (!object) return 0;
  if (!entries) return object->count;
  if (start >= object->count) return 0;
  // The check above keeps the subtraction from wrapping; with 256 entries, start 250 and count 10
  // copy 6.
  UINT n = object->count - start < count ? object->count - start : count;
  memcpy(entries, object->entries + start, n * sizeof(PALETTEENTRY));
  return n;
}

BOOL DeleteObject(HGDIOBJ object) {
  IxoGdiObject *palette = Palette(object);
  if (!palette) return FALSE;
  palette->magic = 0;
  free(palette);
  return TRUE;
}

}  // extern "C"
