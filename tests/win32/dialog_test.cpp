// The save-options dialog as the system shows it: dialog 4008 with the
// module's procedure, driven by posting clicks once it is up.
#include "harness.h"

#include <string.h>

#include <string>
#include <vector>

#include "resources/resource_tables.h"

namespace {

typedef char *(WINAPI *SetIniPathFn)(const char *);
typedef int32_t(WINAPI *OneArgFn)(int32_t);
typedef int32_t(WINAPI *NoArgsFn)();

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

std::string Ids(const std::vector<int> &ids) {
  std::string out;
  for (int id : ids) out += (out.empty() ? "" : " ") + std::to_string(id);
  return "{" + out + "}";
}

// The section and key as the module names them in the user's language (the
// Korean resources name the key differently).
std::string SettingName(UINT id) {
  char name[64];
  int n = LoadStringA(ixotest::Plugin(), id, name, sizeof name);
  return std::string(name, n > 0 ? (size_t)n : 0);
}

std::string IniWith(const char *value) {
  std::string ini = ixotest::ScratchFolder() + "DEDIZO.INI";
  if (value)
    WritePrivateProfileStringA(SettingName(4003).c_str(), SettingName(4005).c_str(), value,
                               ini.c_str());
  auto setIni = ixotest::Export<SetIniPathFn>("ixoSetDedizoIniPath");
  if (setIni) setIni(ini.c_str());
  return ini;
}

int StoredType(const std::string &ini) {
  return (int)GetPrivateProfileIntA(SettingName(4003).c_str(), SettingName(4005).c_str(), -100,
                                    ini.c_str());
}

}  // namespace

IXO_TEST(SaveOptionsOkWritesTheClickedCompression) {
  std::string ini = IniWith("1");
  DialogRun run;
  run.clicks = {4013, IDOK};
  CHECK_EQ(ShowSaveOptions(&run), 1);
  REQUIRE(run.dialog != nullptr);
  CHECK_EQ(Ids(run.checkedAtStart), std::string("{4010}"));
  // The system shows the dialog of the user's language.
  std::wstring want = L"TIFF Save Option";
  for (int l = 0; l < ResourceLanguageCount; ++l) {
    if (ResourceLanguages[l].languageId != GetUserDefaultUILanguage()) continue;
    const char *caption = ResourceLanguages[l].dialogs[0].caption;
    wchar_t wide[128];
    MultiByteToWideChar(CP_UTF8, 0, caption, -1, wide, 128);
    want = wide;
  }
  CHECK_EQ(run.caption, want);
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
  CHECK_EQ(Ids(run.checkedAtStart), std::string("{4012}"));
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
  CHECK_EQ(Ids(run.checkedAtStart), std::string("{}"));
  CHECK_EQ(StoredType(ini), 5);
}

// Commands of ids the dialog has no control for still reach the procedure.
IXO_TEST(SaveOptionsHandlesTheLzwCommand) {
  std::string ini = IniWith(nullptr);
  DialogRun run;
  run.clicks = {4011, IDOK};
  CHECK_EQ(ShowSaveOptions(&run), 1);
  CHECK_EQ(Ids(run.checkedAtStart), std::string("{4009}"));
  CHECK_EQ(StoredType(ini), 2);
}

// OK with a choice the system's profile call cannot write (the settings
// file's folder is gone): the dialog fails with LastError 3 instead of
// reporting a choice that the next save would not see.
IXO_TEST(SaveOptionsOkThatCannotBeWrittenFails) {
  std::string ini = ixotest::ScratchFolder() + "gone\\DEDIZO.INI";
  auto setIni = ixotest::Export<SetIniPathFn>("ixoSetDedizoIniPath");
  auto getError = ixotest::Export<NoArgsFn>("ixoGetError");
  REQUIRE(setIni && getError);
  setIni(ini.c_str());
  DialogRun run;
  run.clicks = {4013, IDOK};
  CHECK_EQ(ShowSaveOptions(&run), 0);
  REQUIRE(run.dialog != nullptr);
  CHECK_EQ(getError(), 3);
  CHECK_EQ(StoredType(ini), -100);
}
