// Line-by-line reading of uncompressed images: the host positions the file at
// a line and pulls DIB lines one at a time.
#ifndef IXO_READER_LINES_H
#define IXO_READER_LINES_H

#include <stdint.h>

// Index of the next line; ixoReadHeader sets it to 0, the line exports move it.
extern uint32_t CurrentLine;

#endif
