// The saves of save_cases.h through the Windows build, on Win32 file and
// memory handles. With IXO_SAVE_CASES_DIR set, the files are written there
// for run.sh to compare with the Linux build's; otherwise into a scratch
// folder, and only the saves' success is checked.
#include "harness.h"

#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "save_cases.h"

namespace {

typedef int32_t(WINAPI *StoreFn)(int32_t, PixelStore *);
typedef int32_t(WINAPI *SaveHeaderFn)(int32_t, ImageInfo *, int32_t, int32_t);
typedef char *(WINAPI *SetIniPathFn)(const char *);

std::string SettingName(UINT id) {
  char name[64];
  int n = LoadStringA(ixotest::Plugin(), id, name, sizeof name);
  return std::string(name, n > 0 ? (size_t)n : 0);
}

// The settings file of one case, made the module's settings file.
void UseCaseSettings(const std::string &folder, const savecases::SaveCase &c) {
  std::string ini = folder + "DEDIZO.INI";
  DeleteFileA(ini.c_str());
  WritePrivateProfileStringA(SettingName(4003).c_str(), SettingName(4005).c_str(),
                             std::to_string(c.compressType).c_str(), ini.c_str());
  WritePrivateProfileStringA(SettingName(1002).c_str(), SettingName(1003).c_str(),
                             savecases::kQuality, ini.c_str());
  ixotest::Export<SetIniPathFn>("ixoSetDedizoIniPath")(ini.c_str());
}

// ixoSaveHeader, then ixoSaveImg from a movable memory block; the step that
// failed, or null.
const char *SaveCase(const savecases::SaveCase &c, const std::string &path) {
  auto saveHeader = ixotest::Export<SaveHeaderFn>("ixoSaveHeader");
  auto saveImg = ixotest::Export<StoreFn>("ixoSaveImg");
  if (!saveHeader || !saveImg) return "exports";
  std::vector<uint8_t> bits = savecases::CaseImage(c);
  HPALETTE palette = savecases::CasePalette(c);
  ImageInfo info = savecases::CaseInfo(c, palette);
  HGLOBAL block = GlobalAlloc(GHND, bits.size());
  memcpy(GlobalLock(block), bits.data(), bits.size());
  GlobalUnlock(block);
  PixelStore store = {(int32_t)bits.size(), kStoreMemoryHandle, (uintptr_t)block};
  const char *failed = nullptr;
  HANDLE h = ixotest::NewFile(path);
  if (h == INVALID_HANDLE_VALUE) failed = "file";
  else if (saveHeader(ixotest::FileArg(h), &info, 0, 0) != 1) failed = "ixoSaveHeader";
  else if (saveImg(ixotest::FileArg(h), &store) != 1) failed = "ixoSaveImg";
  if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  GlobalFree(block);
  if (palette) DeleteObject(palette);
  return failed;
}

}  // namespace

IXO_TEST(SaveCasesWriteEveryCompression) {
  if (!GetModuleHandleA("zadave32.dll") || !GetModuleHandleA("zoru3432.dll"))
    SKIP("the codec libraries are not loaded");
  const char *given = getenv("IXO_SAVE_CASES_DIR");
  std::string folder = given && *given ? std::string(given) : ixotest::ScratchFolder();
  if (folder.back() != '\\' && folder.back() != '/') folder += '\\';
  CreateDirectoryA(folder.c_str(), nullptr);
  std::string settings = ixotest::ScratchFolder();
  for (const savecases::SaveCase &c : savecases::kSaveCases) {
    UseCaseSettings(settings, c);
    const char *failed = SaveCase(c, folder + savecases::CaseFileName(c));
    if (failed) ixotest::Fail(__FILE__, __LINE__, std::string(c.name) + ": " + failed + " failed");
  }
}
