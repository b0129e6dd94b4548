// Message boxes with the module's own texts. They appear only when a save
// refuses the chosen compression and when the LZW encoder runs out of memory.
#include "interface/module.h"

namespace {
const uint32_t kCaptionString = 100;
const uint32_t kDefaultStyle = 0x30;  // the exclamation icon
}  // namespace

int32_t ShowMessage(uint32_t style, uint32_t stringId) {
  MessageBeep(0);
  char text[200];
  if (LoadStringA(ModuleInstance, stringId, text, (int)sizeof text) <= 0) {
    // An id without a string (ErrorCode values above the message range):
    // show the general failure text rather than an empty box.
    if (LoadStringA(ModuleInstance, 200, text, (int)sizeof text) <= 0) text[0] = '\0';
  }
  const char *caption = nullptr;
  if (LoadStringA(ModuleInstance, kCaptionString, CaptionText, (int)sizeof CaptionText) > 0)
    caption = CaptionText;
  uint32_t boxStyle = style & 0xFFFF;
  if (boxStyle == 0) boxStyle = kDefaultStyle;
  return MessageBoxA(GetActiveWindow(), text, caption, boxStyle);
}

int32_t ShowWarning(uint32_t stringId) { return ShowMessage(kDefaultStyle, stringId); }
