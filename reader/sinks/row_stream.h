// The streaming decoder's switch for tests (the export itself is declared
// in include/ridoru32.h).
#ifndef IXO_READER_SINKS_ROW_STREAM_H
#define IXO_READER_SINKS_ROW_STREAM_H

#include <stdint.h>

// For tests that compare with the windows: 0 sends LZW strips through the
// chunk reader's windows, 1 (the default) through the row decoder where it
// takes them.
void UseStreamLzwRows(int32_t on);

#endif
