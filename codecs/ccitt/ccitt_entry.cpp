// The table set-up entry point and the reading of the option word, shared by
// both directions.
#include "codecs/ccitt/ccitt_session.h"

// The record crosses the boundary at fixed offsets on the 32-bit build, where
// every pointer field is 32 bits wide.
#if UINTPTR_MAX == 0xFFFFFFFFu
#define CCITT_AT(field, at) \
  static_assert(offsetof(CcittParams, field) == (at), "CcittParams." #field " at " #at)
static_assert(sizeof(CcittParams) == 44, "CcittParams is 44 bytes");
CCITT_AT(mode, 0);
CCITT_AT(data, 4);
CCITT_AT(dataBytes, 8);
CCITT_AT(rowBytes, 10);
CCITT_AT(width, 12);
CCITT_AT(rows, 16);
CCITT_AT(rowCount, 20);
CCITT_AT(options, 26);
CCITT_AT(workSize, 28);
CCITT_AT(work, 32);
CCITT_AT(tableSize, 36);
CCITT_AT(table, 40);
#undef CCITT_AT
#endif

namespace ccitt {

bool ReadCoding(const CcittParams *params, bool expand, Coding *coding) {
  uint16_t options = params->options;
  if (params->mode != 1 && params->mode != 2) return false;
  bool t6 = (options & kCcittT6) != 0;
  if (t6 && (options & kCcittT4)) return false;
  Coding c = Coding();
  if (t6) {
    // T.6 is two-dimensional whatever the mode says.
    c.framing = kFramingT6;
    c.twoDimensional = true;
  } else if (options & kCcittEols) {
    c.framing = kFramingT4;
    c.twoDimensional = params->mode == 2;
  } else {
    // Modified Huffman has no EOL codes to carry the tag of a 2-D row.
    if (params->mode == 2) return false;
    c.framing = kFramingMh;
  }
  c.lsbFirst = (options & kCcittMsbFirst) == 0;
  c.alignedEols = (options & kCcittEolsNotAligned) == 0;
  c.tiffStrip = (options & kCcittTiffStrip) != 0;
  // Expanding, the white sense turns T.4 rows over; T.6 rows are delivered
  // with white as 0 bits and the module turns them over itself. Compressing,
  // the bit names the rows whose 0 bits are white.
  if (expand)
    c.whiteIsOne = (options & kCcittWhiteSense) != 0 && !t6;
  else
    c.whiteIsOne = (options & kCcittWhiteSense) == 0;
  *coding = c;
  return true;
}

}  // namespace ccitt

// The code tables are constants and every session lives in the caller's
// work block: records on different threads never meet.
KOV_EXPORT int32_t KOV_CALL KovCCITTReentrant(void) { return 1; }

// The code tables are compiled in, so no table block is asked for. A record
// that names no coding yet is given the word of TIFF modified Huffman, which
// the module keeps for compression 2.
KOV_EXPORT int32_t KOV_CALL KovCCITTInitTable(CcittParams *params) {
  if (!params) return kCcittError;
  params->tableSize = 0;
  if ((params->options & (kCcittT4 | kCcittT6)) == 0) params->options |= kCcittT4;
  return kCcittOk;
}
