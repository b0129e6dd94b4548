// The codec libraries as the Windows loader finds them (beside the host or in
// the family folder under the Windows directory), a fresh module's error
// state, and round trips through both libraries on Win32 handles, which
// exercise the 32-bit records that cross into them.
#include "harness.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

typedef int32_t(WINAPI *NoArgsFn)();
typedef int32_t(WINAPI *ReadHeaderFn)(int32_t, ImageInfo *, int32_t);
typedef int32_t(WINAPI *StoreFn)(int32_t, PixelStore *);
typedef int32_t(WINAPI *SaveHeaderFn)(int32_t, ImageInfo *, int32_t, int32_t);
typedef char *(WINAPI *SetIniPathFn)(const char *);

std::string Lower(std::string s) {
  for (char &c : s) c = (char)tolower((unsigned char)c);
  return s;
}

std::string ModuleFolder(HMODULE module) {
  char path[MAX_PATH];
  DWORD n = GetModuleFileNameA(module, path, MAX_PATH);
  std::string p(path, n);
  size_t slash = p.find_last_of("\\/");
  return Lower(slash == std::string::npos ? p : p.substr(0, slash + 1));
}

std::string SettingName(UINT id) {
  char name[64];
  int n = LoadStringA(ixotest::Plugin(), id, name, sizeof name);
  return std::string(name, n > 0 ? (size_t)n : 0);
}

// A settings file with the given compression and JPEG quality, made the
// module's settings file.
void UseSettings(const std::string &folder, const char *compressType, const char *quality) {
  std::string ini = folder + "DEDIZO.INI";
  WritePrivateProfileStringA(SettingName(4003).c_str(), SettingName(4005).c_str(), compressType,
                             ini.c_str());
  WritePrivateProfileStringA(SettingName(1002).c_str(), SettingName(1003).c_str(), quality,
                             ini.c_str());
  ixotest::Export<SetIniPathFn>("ixoSetDedizoIniPath")(ini.c_str());
}

// Saves a DIB through the header and image writers and reads it back; false
// when a step fails.
bool RoundTrip(const ImageInfo &in, const std::vector<unsigned char> &dib, ImageInfo *out,
               std::vector<unsigned char> *back, const std::string &path) {
  auto saveHeader = ixotest::Export<SaveHeaderFn>("ixoSaveHeader");
  auto saveImg = ixotest::Export<StoreFn>("ixoSaveImg");
  auto readHeader = ixotest::Export<ReadHeaderFn>("ixoReadHeader");
  auto readImg = ixotest::Export<StoreFn>("ixoReadImg");
  if (!saveHeader || !saveImg || !readHeader || !readImg) return false;
  HANDLE h = ixotest::NewFile(path);
  if (h == INVALID_HANDLE_VALUE) return false;
  ImageInfo info = in;
  HGLOBAL block = GlobalAlloc(GHND, dib.size());
  memcpy(GlobalLock(block), dib.data(), dib.size());
  GlobalUnlock(block);
  PixelStore store = {(int32_t)dib.size(), kStoreMemoryHandle, (uintptr_t)block};
  int32_t file = ixotest::FileArg(h);
  bool ok = saveHeader(file, &info, 0, 0) == 1 && saveImg(file, &store) == 1;
  GlobalFree(block);
  if (ok) {
    SetFilePointer(h, 0, nullptr, FILE_BEGIN);
    memset(out, 0, sizeof *out);
    ok = readHeader(file, out, 1) != 0;
  }
  if (ok) {
    HGLOBAL again = GlobalAlloc(GHND, dib.size());
    PixelStore readStore = {(int32_t)dib.size(), kStoreMemoryHandle, (uintptr_t)again};
    ok = readImg(file, &readStore) == 1;
    back->assign(dib.size(), 0);
    memcpy(back->data(), GlobalLock(again), dib.size());
    GlobalUnlock(again);
    GlobalFree(again);
  }
  CloseHandle(h);
  return ok;
}

// Brightness of a 1-bit pixel as shown through the palette (no palette:
// 0 is black).
int Shade(const std::vector<unsigned char> &dib, int lineBytes, int x, int y, HPALETTE palette) {
  int bit = (dib[(size_t)(y * lineBytes + x / 8)] >> (7 - x % 8)) & 1;
  if (!palette) return bit ? 255 : 0;
  PALETTEENTRY e[2];
  if (GetPaletteEntries(palette, 0, 2, e) != 2) return -1;
  return e[bit].peRed;
}

}  // namespace

// Where the start-up call found the two libraries. run.sh says where they
// should be through IXO_EXPECT_CODECS: "beside" the host (the default),
// only in the "fallback" folder, or "none".
IXO_TEST(CodecLibrariesFoundWhereTheLoaderLooks) {
  const char *expect = getenv("IXO_EXPECT_CODECS");
  std::string where = expect ? expect : "beside";
  HMODULE jpeg = GetModuleHandleA("zadave32.dll");
  HMODULE ccitt = GetModuleHandleA("zoru3432.dll");
  if (where == "none") {
    CHECK(jpeg == nullptr);
    CHECK(ccitt == nullptr);  // no attempt at the CCITT library without the JPEG one
    return;
  }
  std::string folder = Lower(ixotest::HostFolder());
  if (where == "fallback") {
    char windows[MAX_PATH];
    GetWindowsDirectoryA(windows, MAX_PATH);
    folder = Lower(std::string(windows) + "\\qelmora\\ixo\\");
  }
  REQUIRE(jpeg != nullptr);
  REQUIRE(ccitt != nullptr);
  CHECK_EQ(ModuleFolder(jpeg), folder);
  CHECK_EQ(ModuleFolder(ccitt), folder);
}

// A second copy of the module is a module of its own, with its own state.
IXO_TEST(FreshModuleHasNoErrorRecorded) {
  std::string copy = ixotest::ScratchFolder() + "ridoru32copy.dll";
  char original[MAX_PATH];
  GetModuleFileNameA(ixotest::Plugin(), original, MAX_PATH);
  REQUIRE(CopyFileA(original, copy.c_str(), FALSE));
  HMODULE fresh = LoadLibraryA(copy.c_str());
  REQUIRE(fresh != nullptr);
  auto getError = reinterpret_cast<NoArgsFn>(GetProcAddress(fresh, "ixoGetError"));
  auto getErrorCode = reinterpret_cast<NoArgsFn>(GetProcAddress(fresh, "ixoGetErrorCode"));
  REQUIRE(getError && getErrorCode);
  CHECK_EQ(getError(), 0);
  CHECK_EQ(getErrorCode(), 0);
  FreeLibrary(fresh);
  DeleteFileA(copy.c_str());
}

IXO_TEST(FaxRoundTripsThroughTheCcittLibrary) {
  if (!GetModuleHandleA("zoru3432.dll")) SKIP("the CCITT library is not loaded");
  const int width = 75, height = 21, lineBytes = (width + 31) / 32 * 4;
  std::vector<unsigned char> dib((size_t)(lineBytes * height), 0);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      if ((x / 3 + y / 2 + (x * y) % 7) % 3 == 0) dib[(size_t)(y * lineBytes + x / 8)] |= 0x80 >> (x % 8);
  ImageInfo in;
  memset(&in, 0, sizeof in);
  in.type = kImageBilevel;
  in.width = width;
  in.height = height;
  in.lineBytes = lineBytes;
  in.bitCount = 1;
  in.xResolution = 200;
  in.yResolution = 200;
  std::string folder = ixotest::ScratchFolder();
  for (const char *compressType : {"3", "4"}) {
    UseSettings(folder, compressType, "50");
    ImageInfo out;
    std::vector<unsigned char> back;
    bool ok = RoundTrip(in, dib, &out, &back, folder + "fax" + compressType + ".tif");
    if (!ok) {
      ixotest::Fail(__FILE__, __LINE__, std::string("round trip failed for CompressType ") +
                                            compressType);
      continue;
    }
    CHECK_EQ(out.width, width);
    CHECK_EQ(out.height, height);
    CHECK_EQ((int)out.bitCount, 1);
    int differing = 0;
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x)
        if (Shade(back, lineBytes, x, y, out.palette) != Shade(dib, lineBytes, x, y, nullptr))
          ++differing;
    CHECK_EQ(differing, 0);
    if (out.palette) DeleteObject(out.palette);
  }
}

IXO_TEST(GreyRoundTripsThroughTheJpegLibrary) {
  if (!GetModuleHandleA("zadave32.dll")) SKIP("the JPEG library is not loaded");
  const int width = 40, height = 24, lineBytes = 40;
  std::vector<unsigned char> dib((size_t)(lineBytes * height));
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) dib[(size_t)(y * lineBytes + x)] = (unsigned char)(x * 5 + y * 3);
  ImageInfo in;
  memset(&in, 0, sizeof in);
  in.type = kImageGrey8;
  in.width = width;
  in.height = height;
  in.lineBytes = lineBytes;
  in.bitCount = 8;
  in.xResolution = 96;
  in.yResolution = 96;
  std::string folder = ixotest::ScratchFolder();
  UseSettings(folder, "5", "90");
  ImageInfo out;
  std::vector<unsigned char> back;
  REQUIRE(RoundTrip(in, dib, &out, &back, folder + "grey.tif"));
  CHECK_EQ(out.width, width);
  CHECK_EQ((int)out.bitCount, 8);
  int worst = 0;
  for (size_t i = 0; i < dib.size(); ++i) worst = std::max(worst, abs((int)dib[i] - (int)back[i]));
  CHECK(worst <= 12);
  if (out.palette) DeleteObject(out.palette);
}
