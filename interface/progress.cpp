// The host's progress callback: begun, stepped every few rows and ended by
// each operation that reports progress. Ending uninstalls the callback, so the
// host installs it again before every operation that should report.
#include "interface/module.h"

IxoWaitingCallback WaitingCallback;
int32_t ProgressOn;

namespace {
int32_t progressFirst;
int32_t progressLast;
}  // namespace

extern "C" IXO_EXPORT IxoWaitingCallback WINAPI ixoSetWaitingCallback(IxoWaitingCallback callback) {
  WaitingCallback = callback;
  return callback;
}

void ProgressBegin(int32_t first, int32_t last) {
  progressFirst = first;
  progressLast = last;
  if (WaitingCallback) WaitingCallback(first, last, first);
}

int32_t ProgressStep(int32_t current) {
  if (!WaitingCallback) return 1;
  return WaitingCallback(progressFirst, progressLast, current) == 0 ? 1 : 0;
}

void ProgressEnd() {
  if (WaitingCallback) WaitingCallback(progressFirst, progressLast, progressLast);
  WaitingCallback = nullptr;
  ProgressOn = 0;
}
