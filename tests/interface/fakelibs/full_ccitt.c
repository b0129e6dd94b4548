/* A CCITT codec library with all nine entry points; each answers with its
 * position in the binding table, so a test sees which pointer went where. */
#include <stdint.h>

#define FAKE_EXPORT __attribute__((visibility("default")))
#define ENTRY(name, value) \
  FAKE_EXPORT int32_t name(void *params) { (void)params; return value; }

ENTRY(KovCCITTInitTable, 21)
ENTRY(KovCCITTCompressBuffer, 22)
ENTRY(KovCCITTCompressOpen, 23)
ENTRY(KovCCITTCompressData, 24)
ENTRY(KovCCITTCompressClose, 25)
ENTRY(KovCCITTExpandBuffer, 26)
ENTRY(KovCCITTExpandOpen, 27)
ENTRY(KovCCITTExpandData, 28)
ENTRY(KovCCITTExpandClose, 29)
