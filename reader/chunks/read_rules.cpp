#include "reader/chunks/read_rules.h"

#include "interface/module.h"

namespace {

//                                  every after end escape goesOn white cut pads base
const ReadRules kRowsDib          = {8,    0,    0,  0,     1,     0,    0,  0,   1};
const ReadRules kRowsStream       = {0,    0,    0,  0,     0,     0,    0,  0,   1};
const ReadRules kCcittDib         = {3,    1,    0,  0,     1,     1,    1,  1,   1};
const ReadRules kCcittStream      = {0,    0,    0,  0,     1,     0,    0,  0,   1};
const ReadRules kJpegStripsDib    = {8,    0,    1,  1,     1,     0,    0,  1,   0};
const ReadRules kChunksDib        = {8,    0,    0,  0,     1,     0,    0,  0,   1};
const ReadRules kChunksStream     = {0,    0,    0,  0,     0,     0,    0,  0,   1};

}  // namespace

const ReadRules &RulesFor(RulesKind kind, ReadTarget target) {
  int32_t dib = target == kTargetDib;
  switch (kind) {
    case kRulesRows:
      return dib ? kRowsDib : kRowsStream;
    case kRulesCcitt:
      return dib ? kCcittDib : kCcittStream;
    case kRulesJpegStrips:
      // The stream refuses JPEG strips before it reads any: there are no
      // rules of its own.
      return kJpegStripsDib;
    case kRulesChunks:
      break;
  }
  return dib ? kChunksDib : kChunksStream;
}

int32_t ProgressDueBefore(const ReadRules &rules, int32_t row) {
  return ProgressOn && rules.progressEvery && !rules.progressAfterRow &&
         row % rules.progressEvery == 0;
}

int32_t ProgressBeforeRow(const ReadRules &rules, int32_t row) {
  return !ProgressDueBefore(rules, row) || ProgressStep(row);
}

int32_t ProgressAfterRow(const ReadRules &rules, int32_t stored) {
  if (!ProgressOn || !rules.progressEvery || !rules.progressAfterRow) return 1;
  return stored % rules.progressEvery != 0 || ProgressStep(stored);
}
