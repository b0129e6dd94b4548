// The Windows test host: loads ridoru32.dll from its own folder (or the path
// given with --dll) and runs the registered tests.
//
//   ixotest.exe [--dll PATH] [NAME...]   (the tests whose names contain one of the NAMEs)
//
// The exit code is 0 when every test passed, 1 otherwise.
#include "harness.h"

#include <string.h>

#include <string>
#include <type_traits>
#include <vector>

namespace ixotest {
namespace {

struct Test {
  const char *name;
  TestFunction run;
};

std::vector<Test> &Tests() {
  static std::vector<Test> tests;
  return tests;
}

HMODULE plugin;
int failedChecks;
bool skipped;
const char *current = "";
int scratchCount;

}  // namespace

Registrar::Registrar(const char *name, TestFunction run) { Tests().push_back(Test{name, run}); }

void Fail(const char *file, int line, const std::string &what) {
  const char *base = strrchr(file, '/');
  base = base ? base + 1 : file;
  printf("  %s:%d: %s: %s\n", base, line, current, what.c_str());
  ++failedChecks;
}

void Skip(const std::string &why) {
  printf("  %s: skipped: %s\n", current, why.c_str());
  skipped = true;
}

HMODULE Plugin() { return plugin; }

std::string HostFolder() {
  char path[MAX_PATH];
  DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
  std::string folder(path, n);
  size_t slash = folder.find_last_of("\\/");
  return slash == std::string::npos ? std::string(".\\") : folder.substr(0, slash + 1);
}

std::vector<std::string> scratchFolders;

// Removes the files of a scratch folder (they have no subfolders).
void EmptyFolder(const std::string &folder) {
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA((folder + "*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
      DeleteFileA((folder + found.cFileName).c_str());
  } while (FindNextFileA(search, &found));
  FindClose(search);
}

std::string ScratchFolder() {
  char temp[MAX_PATH];
  GetTempPathA(MAX_PATH, temp);
  // Process ids come round again, so a folder left by an earlier run is
  // emptied before use.
  std::string folder = std::string(temp) + "ixotest-" + std::to_string(GetCurrentProcessId()) +
                       "-" + std::to_string(++scratchCount) + "\\";
  CreateDirectoryA(folder.c_str(), nullptr);
  EmptyFolder(folder);
  scratchFolders.push_back(folder);
  return folder;
}

HANDLE NewFile(const std::string &path, const std::vector<unsigned char> &bytes) {
  HANDLE h = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return h;
  DWORD written = 0;
  if (!bytes.empty()) WriteFile(h, bytes.data(), (DWORD)bytes.size(), &written, nullptr);
  SetFilePointer(h, 0, nullptr, FILE_BEGIN);
  return h;
}

std::vector<unsigned char> ReadAll(HANDLE h) {
  SetFilePointer(h, 0, nullptr, FILE_BEGIN);
  std::vector<unsigned char> out(GetFileSize(h, nullptr));
  DWORD got = 0;
  if (!out.empty()) ReadFile(h, out.data(), (DWORD)out.size(), &got, nullptr);
  out.resize(got);
  return out;
}

namespace {

std::vector<ShownMessage> shownMessages;
HHOOK messageHook;

// A message box is a dialog with the static text control 0xFFFF; the plug-in's
// own dialog has none and is left to the test that shows it.
LRESULT CALLBACK CloseMessageBoxes(int code, WPARAM wParam, LPARAM lParam) {
  if (code == HCBT_ACTIVATE) {
    HWND window = (HWND)wParam;
    char kind[32] = {0};
    GetClassNameA(window, kind, sizeof kind);
    HWND text = GetDlgItem(window, 0xFFFF);
    if (strcmp(kind, "#32770") == 0 && text) {
      wchar_t caption[256] = {0}, body[1024] = {0};
      GetWindowTextW(window, caption, 256);
      GetWindowTextW(text, body, 1024);
      shownMessages.push_back(ShownMessage{caption, body});
      PostMessageW(window, WM_COMMAND, IDOK, 0);
      PostMessageW(window, WM_COMMAND, IDCANCEL, 0);
    }
  }
  return CallNextHookEx(messageHook, code, wParam, lParam);
}

}  // namespace

std::vector<ShownMessage> TakeMessageBoxes() {
  std::vector<ShownMessage> out;
  out.swap(shownMessages);
  return out;
}

std::string Describe(long long v) { return std::to_string(v); }
std::string Describe(const std::string &v) { return "\"" + v + "\""; }
std::string Describe(const void *v) {
  char text[32];
  snprintf(text, sizeof text, "%p", v);
  return text;
}
std::string Describe(const std::wstring &v) {
  std::string out = "L\"";
  for (wchar_t c : v) {
    if (c >= 0x20 && c < 0x7F) {
      out += (char)c;
    } else {
      char esc[8];
      snprintf(esc, sizeof esc, "\\x%04x", (unsigned)c);
      out += esc;
    }
  }
  return out + "\"";
}

}  // namespace ixotest

int main(int argc, char **argv) {
  std::string dll = ixotest::HostFolder() + "ridoru32.dll";
  std::vector<const char *> filters;
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--dll") == 0 && i + 1 < argc) dll = argv[++i];
    else filters.push_back(argv[i]);
  }
  // A failure to show a message must not stop an unattended run.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
  ixotest::messageHook =
      SetWindowsHookExW(WH_CBT, ixotest::CloseMessageBoxes, nullptr, GetCurrentThreadId());
  ixotest::plugin = LoadLibraryA(dll.c_str());
  if (!ixotest::plugin) {
    printf("cannot load %s (error %lu)\n0 passed, 1 failed\n", dll.c_str(), GetLastError());
    return 1;
  }
  int passed = 0, failed = 0, skippedTests = 0;
  for (const auto &test : ixotest::Tests()) {
    bool chosen = filters.empty();
    for (const char *filter : filters) chosen = chosen || strstr(test.name, filter) != nullptr;
    if (!chosen) continue;
    ixotest::current = test.name;
    ixotest::failedChecks = 0;
    ixotest::skipped = false;
    test.run();
    if (ixotest::failedChecks) {
      printf("FAIL %s\n", test.name);
      ++failed;
    } else if (ixotest::skipped) {
      printf("SKIP %s\n", test.name);
      ++skippedTests;
    } else {
      printf("ok   %s\n", test.name);
      ++passed;
    }
    fflush(stdout);
  }
  for (const std::string &folder : ixotest::scratchFolders) {
    ixotest::EmptyFolder(folder);
    RemoveDirectoryA(folder.c_str());
  }
  if (skippedTests) printf("%d skipped\n", skippedTests);
  printf("%d passed, %d failed\n", passed, failed);
  return failed ? 1 : 0;
}
