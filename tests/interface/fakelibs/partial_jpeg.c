/* A JPEG codec library that exports only three of the nine entry points, so
 * that binding can be seen to leave the missing ones unbound. */
#include <stdint.h>

#define FAKE_EXPORT __attribute__((visibility("default")))

FAKE_EXPORT int32_t KovJPEGCompressBuffer(void *params) { (void)params; return 11; }
FAKE_EXPORT int32_t KovJPEGCompressTables(void *params) { (void)params; return 15; }
FAKE_EXPORT int32_t KovJPEGExpandClose(void *params) { (void)params; return 19; }
