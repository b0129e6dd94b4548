// The save-options dialog (resource 4008): one radio button per compression
// choice. A click changes CompressType at once; only OK writes it to the
// settings file, which every save reads again. When that write fails the
// dialog ends with 0, ErrorCode 2 and LastError 3.
#include "options/settings.h"

namespace {

const int32_t kDialogResource = 4008;
const int32_t kFirstChoiceButton = 4009;
const int32_t kLastChoiceButton = 4017;
// The dialog's result when OK was pressed but the choice could not be
// written: neither OK nor Cancel.
const INT_PTR kDialogNotSaved = 0;

// Button of each CompressType value. The LZW and JPEG buttons (4011, 4016)
// are not in the dialog: those choices are made in the settings file only,
// and the dialog then shows no button checked.
const int32_t kChoiceButtons[] = {4009, 4010, 4011, 4012, 4013, 4016, 4017};
const int32_t kChoiceCount = (int32_t)(sizeof kChoiceButtons / sizeof kChoiceButtons[0]);

void InitChoice(HWND dialog) {
  LoadCompressTypeNames();
  ResolveIniPath();
  CompressType = (int32_t)GetPrivateProfileIntA(SectionName, KeyName, kCompressTypeNone, IniPath);
  int32_t button = 0;  // no button for values outside the table
  if (CompressType >= 0 && CompressType < kChoiceCount) button = kChoiceButtons[CompressType];
  CheckRadioButton(dialog, kFirstChoiceButton, kLastChoiceButton, button);
}

// 0 when the choice did not reach the settings file.
int32_t SaveChoice() {
  char number[16];
  wsprintfA(number, "%d", CompressType);
  LoadCompressTypeNames();
  return WritePrivateProfileStringA(SectionName, KeyName, number, IniPath) ? 1 : 0;
}

// The CompressType a button stands for, or -1.
int32_t ChoiceOfButton(int32_t id) {
  for (int32_t value = 0; value < kChoiceCount; ++value)
    if (kChoiceButtons[value] == id) return value;
  return -1;
}

}  // namespace

extern "C" {

IXO_EXPORT INT_PTR WINAPI xDlgProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  (void)lParam;
  if (message == WM_INITDIALOG) {
    InitChoice(window);
    return 1;
  }
  if (message != WM_COMMAND) return 0;
  int32_t id = LOWORD(wParam);
  if (id == IDOK) {
    // A choice the file did not take would be lost at the next save, which
    // reads the file again: the host must not be told it was kept.
    if (SaveChoice()) {
      EndDialog(window, IDOK);
    } else {
      SetFailure(kErrorWrite, kLastErrorWrite);
      EndDialog(window, kDialogNotSaved);
    }
  } else if (id == IDCANCEL) {
    EndDialog(window, IDCANCEL);
  } else {
    int32_t value = ChoiceOfButton(id);
    if (value >= 0) CompressType = value;
  }
  return 1;
}

IXO_EXPORT int32_t WINAPI ixoSetSaveOption(int32_t ignored) {
  (void)ignored;
  LoadSaveSettings();
  return (int32_t)DialogBoxParamA(ModuleInstance, MAKEINTRESOURCEA(kDialogResource),
                                  GetActiveWindow(), xDlgProc, 0);
}

}  // extern "C"
