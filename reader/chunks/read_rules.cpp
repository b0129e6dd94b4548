#include "reader/chunks/read_rules.h"

#include "interface/module.h"

namespace {

//                            decodes every after end escape goesOn white cut pads base
const ReadRules kRowsDib          = {1, 8,    0,    0,  0,     1,     0,    0,  0,   1};
const ReadRules kRowsStream       = {1, 0,    0,    0,  0,     0,     0,    0,  0,   1};
const ReadRules kCcittDib         = {1, 3,    1,    0,  0,     1,     1,    1,  1,   1};
const ReadRules kCcittStream      = {1, 0,    0,    0,  0,     1,     0,    0,  0,   1};
const ReadRules kJpegStripsDib    = {1, 8,    0,    1,  1,     1,     0,    0,  1,   0};
const ReadRules kJpegStripsStream = {0, 0,    0,    0,  0,     0,     0,    0,  0,   0};
const ReadRules kChunksDib        = {1, 8,    0,    0,  0,     1,     0,    0,  0,   1};
const ReadRules kChunksStream     = {1, 0,    0,    0,  0,     0,     0,    0,  0,   1};

}  // namespace

const ReadRules &RulesFor(RulesKind kind, ReadTarget target) {
  int32_t dib = target == kTargetDib;
  switch (kind) {
    case kRulesRows:
      return dib ? kRowsDib : kRowsStream;
    case kRulesCcitt:
      return dib ? kCcittDib : kCcittStream;
    case kRulesJpegStrips:
      return dib ? kJpegStripsDib : kJpegStripsStream;
    case kRulesChunks:
      break;
  }
  return dib ? kChunksDib : kChunksStream;
}

int32_t StripKindOf(int16_t compression, RulesKind *kind) {
  switch (compression) {
    case kCompressionNone:
    case kCompressionPackBits:
      *kind = kRulesRows;
      return 1;
    case kCompressionCcittRle:
    case kCompressionCcittFax3:
    case kCompressionCcittFax4:
      *kind = kRulesCcitt;
      return 1;
    case kCompressionJpeg:
      *kind = kRulesJpegStrips;
      return 1;
    default:
      return 0;
  }
}
