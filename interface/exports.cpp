// The exports of the family's table that do no real work, and the capability
// record the host reads to learn what kind of plug-in this is.
#include "interface/module.h"

#include <string.h>

namespace {

// Byte for byte as the host expects it; the host gives the values meaning.
const uint8_t kCapabilityRecord[44] = {
    'T', 'I', 'F', 0,                          // 0: format tag
    0, 0, 0, 0,                                // 4
    1, 0, 0, 0,                                // 8
    1, 0, 0, 0,                                // 12
    0, 0, 0, 0,                                // 16
    1, 0, 0, 0,                                // 20
    0xBF,                                      // 24
    'r', 'i', 'd', 'o', 'r', 'u', '3', '2', '.', 'd', 'l', 'l', 0,  // 25: module file
    2, 0,                                      // 38
    0x8B, 0x03, 0, 0};                         // 40: 907

}  // namespace

extern "C" {

IXO_EXPORT int32_t WINAPI ixoSavePalette(int32_t ignored1, int32_t ignored2) {
  (void)ignored1;
  (void)ignored2;
  return 0;
}

IXO_EXPORT int32_t WINAPI ixoSaveData(int32_t ignored1, int32_t ignored2, int32_t ignored3,
                                      int32_t ignored4) {
  (void)ignored1;
  (void)ignored2;
  (void)ignored3;
  (void)ignored4;
  return 1;
}

IXO_EXPORT int32_t WINAPI ixoNeedSaveOption(void) { return 1; }

IXO_EXPORT int32_t WINAPI ixoNeedReadOption(void) { return 0; }

IXO_EXPORT void WINAPI ixoSetReadOption(int32_t ignored) { (void)ignored; }

IXO_EXPORT int32_t WINAPI ixoGetCap(void *buffer) {
  if (buffer) memcpy(buffer, kCapabilityRecord, sizeof kCapabilityRecord);
  return 1;
}

}  // extern "C"
