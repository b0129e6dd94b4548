// Uncompressed chunks: their stored bytes were loaded straight into the
// chunk's rows (the table's storedAsRows), so there is nothing to decode;
// what the file did not hold the chunk reader zeros.
#include "reader/codecs/codec_table.h"

int32_t NoneChunkEntry(const ChunkDecodeCall &call, int32_t *damaged) {
  int32_t stored = call.inBytes < 0 ? 0 : call.inBytes;
  *damaged = stored < call.outBytes;
  return *damaged ? stored : call.outBytes;
}
