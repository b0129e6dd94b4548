// The read rules: where the pixel reads of the different kinds of data
// differ in what a host sees. Every read takes its rules from this one
// table, by the kind of data and the target, so that what stays particular
// to a kind is written down here as data and the row loops share the rest.
//
//   kind             target  progress                  a row or strip that fails   pads  base
//   rows (none,      DIB     before every 8th row      ErrorCode 1, the next row   kept  used
//     PackBits)      stream  --                        ends the stream here        --    used
//   CCITT            DIB     after every 3rd row       white rows, the next strip  0     used
//                    stream  --                        white rows before a row a   --    used
//                                                      later strip gives
//   JPEG strips      DIB     before every 8th row,     the next strip lands after  0     ignored
//                            and the last row at the   the rows stored; a stop
//                            end; a stop posts Escape  posts an Escape key
//   chunks           DIB     before every 8th row      zeros in the chunk's rows   kept  used
//                    stream  --                        ends the stream at its band --    used
//
// The stream hands rows out packed, so it has no pad bytes; it decodes no
// JPEG strips without extended reading (the row "decodes" says so).
#ifndef IXO_READER_CHUNKS_READ_RULES_H
#define IXO_READER_CHUNKS_READ_RULES_H

#include <stdint.h>

#include "interface/module.h"

enum RulesKind { kRulesRows, kRulesCcitt, kRulesJpegStrips, kRulesChunks };
enum ReadTarget { kTargetDib, kTargetStream };

struct ReadRules {
  int32_t decodes;           // the target decodes this kind of data at all
  int32_t progressEvery;     // rows between two progress calls; 0 for none
  int32_t progressAfterRow;  // the call follows the row it counts (stored rows from 1), else precedes it (rows from 0)
  int32_t progressAtEnd;     // one more call at the last row once every strip was taken
  int32_t escapeOnStop;      // a stop posts an Escape key to the active window
  int32_t shortRowGoesOn;    // a row that cannot be read whole leaves ErrorCode 1 and the read goes on
  int32_t whiteToTheEnd;     // rows no strip gave are made white up to the image's last row
  int32_t cutIsDamage;       // a strip whose count runs past the file's end is damaged
  int32_t zeroPads;          // the DIB rows' pad bytes are written as 0
  int32_t usesBase;          // an embedded TIFF's base moves the strips
};

const ReadRules &RulesFor(RulesKind kind, ReadTarget target);

// The kind of a strip image's data as the strip readers take it, by its
// compression; 0 for a compression they do not decode (the chunk reader's,
// with extended reading).
int32_t StripKindOf(int16_t compression, RulesKind *kind);

// The progress call due around a row, as the rules place it: before row
// (counted from 0) or after the stored-th row (counted from 1). 1 to go on,
// 0 when the host asked to stop. Inline: the row loops ask for every row.
inline int32_t ProgressDueBefore(const ReadRules &rules, int32_t row) {
  // 1 when a progress call comes before row: a decoder that writes rows in
  // place stops before such a row, so that a stop there leaves it unwritten.
  return ProgressOn && rules.progressEvery && !rules.progressAfterRow &&
         row % rules.progressEvery == 0;
}

inline int32_t ProgressBeforeRow(const ReadRules &rules, int32_t row) {
  return !ProgressDueBefore(rules, row) || ProgressStep(row);
}

inline int32_t ProgressAfterRow(const ReadRules &rules, int32_t stored) {
  if (!ProgressOn || !rules.progressEvery || !rules.progressAfterRow) return 1;
  return stored % rules.progressEvery != 0 || ProgressStep(stored);
}

#endif
