// Uncompressed chunks: their stored bytes were loaded straight into the
// chunk's rows (the table's storedAsRows), so decoding is zero-filling what
// the file did not hold.
#include <string.h>

#include "reader/codecs/codec_table.h"

int32_t NoneChunkEntry(const ChunkDecodeCall &call, int32_t *damaged) {
  int32_t stored = call.inBytes < 0 ? 0 : call.inBytes;
  if (stored < call.outBytes) memset(call.out + stored, 0, (size_t)(call.outBytes - stored));
  *damaged = stored < call.outBytes;
  return *damaged ? stored : call.outBytes;
}
