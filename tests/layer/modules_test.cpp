// Loading libraries by their Windows names, entry points by name, module
// file names, and the start-up call's instance handle.
#include <gtest/gtest.h>

#include <windows.h>

#include <dlfcn.h>
#include <limits.h>
#include <stdio.h>
#include <unistd.h>

#include <set>
#include <string>

#include "layer_util.h"

namespace {

std::string ProbeFolder() {
  const char *build = getenv("IXO_BUILD_DIR");
  return std::string(build ? build : ".") + "/testlibs/layer";
}

typedef int (*ProbeFn)();

std::string FileName(HMODULE module, DWORD size = MAX_PATH) {
  char out[MAX_PATH];
  DWORD n = GetModuleFileNameA(module, out, size);
  return std::string(out, n < size ? n : (size ? size - 1 : 0));
}

TEST(Modules, WindowsNameWithAFolderLoadsTheSharedObjectThere) {
  for (std::string name : {ProbeFolder() + "/ixoprobe.dll", ProbeFolder() + "/IXOPROBE.DLL",
                           ProbeFolder() + "/ixoprobe", ProbeFolder() + "/libixoprobe.so"}) {
    HMODULE probe = LoadLibraryA(name.c_str());
    ASSERT_NE(probe, nullptr) << name << ": " << dlerror();
    ProbeFn value = reinterpret_cast<ProbeFn>(GetProcAddress(probe, "ProbeValue"));
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(value(), 4711);
    EXPECT_EQ(FileName(probe), ProbeFolder() + "/libixoprobe.so");
  }
}

// The folder the codec binding builds from the Windows directory uses
// backslashes.
TEST(Modules, BackslashesSeparateFolders) {
  std::string name = ProbeFolder() + "\\ixoprobe.dll";
  EXPECT_NE(LoadLibraryA(name.c_str()), nullptr);
}

TEST(Modules, MissingLibrariesAndEntryPointsGiveNull) {
  EXPECT_EQ(LoadLibraryA((ProbeFolder() + "/absent.dll").c_str()), nullptr);
  EXPECT_EQ(LoadLibraryA("ixo-no-such-library.dll"), nullptr);
  EXPECT_EQ(LoadLibraryA(""), nullptr);
  EXPECT_EQ(LoadLibraryA(nullptr), nullptr);
  HMODULE probe = LoadLibraryA((ProbeFolder() + "/ixoprobe.dll").c_str());
  ASSERT_NE(probe, nullptr);
  EXPECT_EQ(GetProcAddress(probe, "NoSuchEntry"), nullptr);
  EXPECT_EQ(GetProcAddress(probe, MAKEINTRESOURCEA(1)), nullptr);  // shared objects have no ordinals
  EXPECT_EQ(GetProcAddress(nullptr, "ProbeValue"), nullptr);
}

// A bare name is found by the loader's search path, which for the test
// programs includes the build folder with the real codec library.
TEST(Modules, BareNameGoesThroughTheLoaderSearchPath) {
  std::string real = std::string(getenv("IXO_BUILD_DIR") ? getenv("IXO_BUILD_DIR") : ".") +
                     "/libzadave32.so";
  if (!layertest::Exists(real)) GTEST_SKIP() << "no " << real;
  HMODULE jpeg = LoadLibraryA("zadave32.dll");
  ASSERT_NE(jpeg, nullptr);
  char resolved[PATH_MAX];
  ASSERT_NE(realpath(real.c_str(), resolved), nullptr);
  char loaded[PATH_MAX];
  ASSERT_NE(realpath(FileName(jpeg).c_str(), loaded), nullptr);
  EXPECT_STREQ(loaded, resolved);
  EXPECT_NE(GetProcAddress(jpeg, "KovJPEGExpandOpen"), nullptr);
}

TEST(Modules, FileNameOfTheProgramAndCutToTheBuffer) {
  char self[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  self[n] = '\0';
  EXPECT_EQ(FileName(nullptr), self);
  char small[8];
  EXPECT_EQ(GetModuleFileNameA(nullptr, small, sizeof small), 8u);  // the Windows result when cut
  EXPECT_EQ(std::string(small), std::string(self).substr(0, 7));
  EXPECT_EQ(GetModuleFileNameA(nullptr, small, 0), 0u);
}

// Loaded as a shared object, the module makes its start-up call, which binds
// the codec libraries found beside it (the loader's search path of the module
// includes its own folder). A child process starts with nothing loaded.
TEST(ModulesDeathTest, SharedModuleStartsUpWhenLoaded) {
  std::string build = getenv("IXO_BUILD_DIR") ? getenv("IXO_BUILD_DIR") : ".";
  std::string module = build + "/libridoru32.so";
  if (!layertest::Exists(module) || !layertest::Exists(build + "/libzadave32.so"))
    GTEST_SKIP() << "the shared module or the JPEG library is not built";
  EXPECT_EXIT(
      {
        bool ok = dlopen("libzadave32.so", RTLD_NOW | RTLD_NOLOAD) == nullptr;
        void *handle = dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
        ok = ok && handle != nullptr;
        ok = ok && dlopen("libzadave32.so", RTLD_NOW | RTLD_NOLOAD) != nullptr;
        typedef int32_t (*GetErrorFn)();
        GetErrorFn getError =
            handle ? reinterpret_cast<GetErrorFn>(dlsym(handle, "ixoGetError")) : nullptr;
        ok = ok && getError && getError() == 0;
        // The layer's functions a host needs are exported under their Windows names.
        ok = ok && dlsym(handle, "GlobalAlloc") && dlsym(handle, "CreatePalette");
        // ... and nothing of the layer that a host does not need.
        ok = ok && !dlsym(handle, "LoadStringA") && !dlsym(handle, "DllMain");
        exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// The shared module's dynamic symbol table, read by nm: the plug-in's table
// by name (ordinal 14 without its Windows decoration) and the layer functions
// a host needs, nothing more.
TEST(Modules, SharedModuleExportsExactlyTheTableAndTheHostsLayer) {
  std::string build = getenv("IXO_BUILD_DIR") ? getenv("IXO_BUILD_DIR") : ".";
  std::string module = build + "/libridoru32.so";
  if (!layertest::Exists(module)) GTEST_SKIP() << "no " << module;
  std::set<std::string> want = {
      "ixoReadPalette",        "ixoReadHeader",          "ixoReadImg",
      "ixoSavePalette",        "ixoSaveHeader",          "ixoSaveImg",
      "ixoSaveData",           "ixoIsCorrectHeader",     "ixoNeedSaveOption",
      "ixoNeedReadOption",     "ixoSetSaveOption",       "ixoSetReadOption",
      "ixoSetDedizoIniPath",   "ixoSaveDIBImgExt",       "xDlgProc",
      "ixoReadDIBImg",         "ixoSaveDIBImg",          "ixoSetWaitingCallback",
      "ixoReadCurDIBImgLine",  "ixoSkipDIBImgLine",      "ixoIsCompress",
      "ixoSetSubformat",       "ixoGetSubformat",        "ixoGetCap",
      "ixoDecodeImg",          "ixoEncodeImg",           "ixoGetErrorCode",
      "ixoReadAlpha",          "ixoSaveHeaderWithAlpha", "ixoSaveImageWithAlpha",
      "ixoReadImageWithAlpha", "ixoReadHeaderExt",       "ixoReadDIBImgExt",
      "ixoGetError",           "ixoGetImgCount",         "ixoReadHeaderM",
      "ixoSaveHeaderM",        "GlobalAlloc",            "GlobalLock",
      "GlobalUnlock",          "GlobalFree",             "GlobalSize",
      "CreatePalette",         "GetPaletteEntries",      "DeleteObject"};
  FILE *pipe = popen(("nm -D --defined-only '" + module + "'").c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::set<std::string> got;
  char line[1024];
  while (fgets(line, sizeof line, pipe)) {
    char address[64], type[8], name[900];
    if (sscanf(line, "%63s %7s %899s", address, type, name) == 3) got.insert(name);
  }
  pclose(pipe);
  EXPECT_EQ(got, want);
}

}  // namespace
