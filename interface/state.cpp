// The module-wide values shared by every operation, and the error exports.
#include "interface/module.h"

TiffDirRecord TiffDirInfo;
int32_t MotorolaOrder;
int32_t LastError;
int32_t ErrorCode;
HINSTANCE ModuleInstance;
char CaptionText[80];

void SetLastErrorValue(int32_t value) { LastError = value; }

extern "C" IXO_EXPORT int32_t WINAPI ixoGetError(void) { return LastError; }

// Only the negative codes reach the host through this export; the positive
// ones name message strings and are shown by the host from ixoGetError.
extern "C" IXO_EXPORT int32_t WINAPI ixoGetErrorCode(void) {
  return ErrorCode < 0 ? ErrorCode : 0;
}

int32_t CheckedMul32(int64_t a, int64_t b, int32_t *out) {
  int64_t product = a * b;
  if (a < 0 || b < 0 || (a != 0 && product / a != b) || product > INT32_MAX) return 0;
  *out = (int32_t)product;
  return 1;
}

int32_t CheckedAdd32(int64_t a, int64_t b, int32_t *out) {
  int64_t sum = a + b;
  if (sum < INT32_MIN || sum > INT32_MAX) return 0;
  *out = (int32_t)sum;
  return 1;
}
