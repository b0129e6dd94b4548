// CCITT strips (compressions 2, 3, 4) expanded into the DIB of the running
// read.
#ifndef IXO_READER_CCITT_STRIPS_H
#define IXO_READER_CCITT_STRIPS_H

#include <stdint.h>

#include "reader/sinks/dib_frame.h"

// Runs after ReadImage's set-up (target locked, sizes known, ErrorCode 0,
// progress begun) and before its exit, which releases what ReadImage took
// and returns 1 when ErrorCode is still 0. Stores its rows through
// NextRowTarget / StoreRow and returns 0 on failure with ErrorCode set.
int32_t ExpandCcittStrips(StripReadFrame &frame);

#endif
