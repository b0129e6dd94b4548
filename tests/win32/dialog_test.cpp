// The save-options dialog as the system shows it: dialog 4008 with the
// module's procedure, driven by posting clicks once it is up.
#include "harness.h"

#include <string.h>

#include <string>
#include <vector>

namespace {

typedef char *(WINAPI *SetIniPathFn)(const char *);
typedef int32_t(WINAPI *OneArgFn)(int32_t);

struct DialogRun {
  std::vector<int> clicks;   // control ids, clicked in order
  HWND dialog = nullptr;
  std::wstring caption;
  std::vector<int> checkedAtStart;
};

DialogRun *running;
HHOOK hook;

const int kRadioIds[] = {4009, 4010, 4011, 4012, 4013, 4016, 4017};

// Called as the dialog is activated, after its WM_INITDIALOG: note what it
// shows, then queue the clicks.
LRESULT CALLBACK WatchDialog(int code, WPARAM wParam, LPARAM lParam) {
  if (code == HCBT_ACTIVATE && running && !running->dialog) {
    HWND dialog = (HWND)wParam;
    running->dialog = dialog;
    wchar_t caption[128] = {0};
    GetWindowTextW(dialog, caption, 128);
    running->caption = caption;
    for (int id : kRadioIds)
      if (IsDlgButtonChecked(dialog, id) == BST_CHECKED) running->checkedAtStart.push_back(id);
    for (int id : running->clicks) {
      HWND control = GetDlgItem(dialog, id);
      if (control) PostMessageW(control, BM_CLICK, 0, 0);
      else PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), 0);
    }
  }
  return CallNextHookEx(hook, code, wParam, lParam);
}

int32_t ShowSaveOptions(DialogRun *run) {
  auto setSaveOption = ixotest::Export<OneArgFn>("ixoSetSaveOption");
  if (!setSaveOption) return -999;
  running = run;
  hook = SetWindowsHookExW(WH_CBT, WatchDialog, nullptr, GetCurrentThreadId());
  int32_t result = setSaveOption(0);
  UnhookWindowsHookEx(hook);
  running = nullptr;
  return result;
}

std::string IniWith(const char *value) {
  std::string ini = ixotest::ScratchFolder() + "DEDIZO.INI";
  if (value) WritePrivateProfileStringA("TIFF", "CompressType", value, ini.c_str());
  auto setIni = ixotest::Export<SetIniPathFn>("ixoSetDedizoIniPath");
  if (setIni) setIni(ini.c_str());
  return ini;
}

int StoredType(const std::string &ini) {
  return (int)GetPrivateProfileIntA("TIFF", "CompressType", -100, ini.c_str());
}

}  // namespace

IXO_TEST(SaveOptionsOkWritesTheClickedCompression) {
  std::string ini = IniWith("1");
  DialogRun run;
  run.clicks = {4013, IDOK};
  CHECK_EQ(ShowSaveOptions(&run), 1);
  REQUIRE(run.dialog != nullptr);
  CHECK(run.checkedAtStart == std::vector<int>{4010});
  if (GetUserDefaultUILanguage() == 1033) CHECK_EQ(run.caption, std::wstring(L"TIFF Save Option"));
  CHECK_EQ(StoredType(ini), 4);
  auto getSubformat = ixotest::Export<OneArgFn>("ixoGetSubformat");
  REQUIRE(getSubformat);
  CHECK_EQ(getSubformat(0), 4);
}

IXO_TEST(SaveOptionsCancelLeavesTheFileAlone) {
  std::string ini = IniWith("3");
  DialogRun run;
  run.clicks = {4013, IDCANCEL};
  CHECK_EQ(ShowSaveOptions(&run), 2);
  CHECK(run.checkedAtStart == std::vector<int>{4012});
  CHECK_EQ(StoredType(ini), 3);
  auto getSubformat = ixotest::Export<OneArgFn>("ixoGetSubformat");
  REQUIRE(getSubformat);
  CHECK_EQ(getSubformat(0), 2);
}

// CompressType 5 (JPEG) has no button: none shows as checked, and OK writes
// the value back unchanged.
IXO_TEST(SaveOptionsWithoutAButtonForTheStoredValue) {
  std::string ini = IniWith("5");
  DialogRun run;
  run.clicks = {IDOK};
  CHECK_EQ(ShowSaveOptions(&run), 1);
  CHECK(run.checkedAtStart.empty());
  CHECK_EQ(StoredType(ini), 5);
}

// Commands of ids the dialog has no control for still reach the procedure.
IXO_TEST(SaveOptionsHandlesTheLzwCommand) {
  std::string ini = IniWith(nullptr);
  DialogRun run;
  run.clicks = {4011, IDOK};
  CHECK_EQ(ShowSaveOptions(&run), 1);
  CHECK(run.checkedAtStart == std::vector<int>{4009});
  CHECK_EQ(StoredType(ini), 2);
}
