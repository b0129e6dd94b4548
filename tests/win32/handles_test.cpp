// The plug-in on real Win32 handles: files from CreateFile, pixel stores in
// movable global memory, a settings file through the system's profile calls.
#include "harness.h"

#include <string.h>

#include <string>
#include <vector>

namespace {

typedef int32_t(WINAPI *GetErrorFn)();
typedef int32_t(WINAPI *ReadHeaderFn)(int32_t, ImageInfo *, int32_t);
typedef int32_t(WINAPI *StoreFn)(int32_t, PixelStore *);
typedef int32_t(WINAPI *SaveHeaderFn)(int32_t, ImageInfo *, int32_t, int32_t);
typedef char *(WINAPI *SetIniPathFn)(const char *);
typedef int32_t(WINAPI *ImgCountFn)(int32_t);

// A 2 x 2 8-bit grey image, one uncompressed strip, little-endian.
std::vector<unsigned char> GreyTiff() {
  std::vector<unsigned char> f = {'I', 'I', 42, 0, 16, 0, 0, 0, 10, 20, 30, 40, 0, 0, 0, 0};
  auto put16 = [&](unsigned v) { f.push_back((unsigned char)v); f.push_back((unsigned char)(v >> 8)); };
  auto put32 = [&](unsigned v) { put16(v & 0xFFFF); put16(v >> 16); };
  auto entry = [&](unsigned tag, unsigned type, unsigned value) {
    put16(tag);
    put16(type);
    put32(1);
    if (type == 3) {
      put16(value);
      put16(0);
    } else {
      put32(value);
    }
  };
  put16(9);
  entry(256, 3, 2);
  entry(257, 3, 2);
  entry(258, 3, 8);
  entry(259, 3, 1);
  entry(262, 3, 1);
  entry(273, 4, 8);
  entry(277, 3, 1);
  entry(278, 3, 2);
  entry(279, 4, 4);
  put32(0);
  return f;
}

}  // namespace

IXO_TEST(ReadsAFileFromCreateFileIntoGlobalMemory) {
  auto readHeader = ixotest::Export<ReadHeaderFn>("ixoReadHeader");
  auto readImg = ixotest::Export<StoreFn>("ixoReadImg");
  REQUIRE(readHeader && readImg);
  HANDLE h = ixotest::NewFile(ixotest::ScratchFolder() + "grey.tif", GreyTiff());
  REQUIRE(h != INVALID_HANDLE_VALUE);
  ImageInfo info;
  memset(&info, 0, sizeof info);
  CHECK_EQ(readHeader(ixotest::FileArg(h), &info, 0), 1);
  CHECK_EQ((int)info.type, 5);
  CHECK_EQ(info.width, 2);
  CHECK_EQ(info.height, 2);
  CHECK_EQ((int)info.bitCount, 8);
  CHECK_EQ(info.lineBytes, 4);
  HGLOBAL block = GlobalAlloc(GHND, 8);
  REQUIRE(block != nullptr);
  PixelStore store = {8, kStoreMemoryHandle, (uintptr_t)block};
  CHECK_EQ(readImg(ixotest::FileArg(h), &store), 1);
  const unsigned char *bits = static_cast<const unsigned char *>(GlobalLock(block));
  // Bottom-up: the file's first row is the DIB's last.
  const unsigned char want[8] = {30, 40, 0, 0, 10, 20, 0, 0};
  CHECK(bits && memcmp(bits, want, 2) == 0 && memcmp(bits + 4, want + 4, 2) == 0);
  GlobalUnlock(block);
  // The store is unlocked again when the read returns.
  CHECK_EQ((long long)(GlobalFlags(block) & GMEM_LOCKCOUNT), 0LL);
  GlobalFree(block);
  CloseHandle(h);
}

// A read says why it failed (the invalid handle, LastError 2); a save on
// the invalid handle leaves the values alone.
IXO_TEST(InvalidHandleIsRefusedWithAReason) {
  auto readImg = ixotest::Export<StoreFn>("ixoReadImg");
  auto saveImg = ixotest::Export<StoreFn>("ixoSaveImg");
  auto getError = ixotest::Export<GetErrorFn>("ixoGetError");
  auto getErrorCode = ixotest::Export<GetErrorFn>("ixoGetErrorCode");
  REQUIRE(readImg && saveImg && getError && getErrorCode);
  PixelStore store = {0, kStoreAddress, 0};
  CHECK_EQ(readImg(-1, &store), 0);
  CHECK_EQ(getError(), 2);
  CHECK_EQ(getErrorCode(), 0);
  CHECK_EQ(saveImg(-1, &store), 0);
  CHECK_EQ(getError(), 2);
  CHECK_EQ(getErrorCode(), 0);
}

// A round trip on Win32 handles: the header writer and the image writer put
// an uncompressed file on a CreateFile handle; the reader gets the pixels back.
IXO_TEST(SavesOnACreateFileHandleAndReadsItBack) {
  auto setIni = ixotest::Export<SetIniPathFn>("ixoSetDedizoIniPath");
  auto saveHeader = ixotest::Export<SaveHeaderFn>("ixoSaveHeader");
  auto saveImg = ixotest::Export<StoreFn>("ixoSaveImg");
  auto readHeader = ixotest::Export<ReadHeaderFn>("ixoReadHeader");
  auto readImg = ixotest::Export<StoreFn>("ixoReadImg");
  auto imgCount = ixotest::Export<ImgCountFn>("ixoGetImgCount");
  REQUIRE(setIni && saveHeader && saveImg && readHeader && readImg && imgCount);
  std::string folder = ixotest::ScratchFolder();
  std::string ini = folder + "DEDIZO.INI";
  WritePrivateProfileStringA("TIFF", "CompressType", "0", ini.c_str());
  setIni(ini.c_str());

  HANDLE h = ixotest::NewFile(folder + "saved.tif", {});
  REQUIRE(h != INVALID_HANDLE_VALUE);
  ImageInfo info;
  memset(&info, 0, sizeof info);
  info.type = kImageGrey8;
  info.width = 2;
  info.height = 2;
  info.lineBytes = 4;
  info.bitCount = 8;
  info.xResolution = 300;
  info.yResolution = 300;
  const unsigned char dib[8] = {30, 40, 0, 0, 10, 20, 0, 0};
  HGLOBAL block = GlobalAlloc(GHND, sizeof dib);
  REQUIRE(block != nullptr);
  memcpy(GlobalLock(block), dib, sizeof dib);
  GlobalUnlock(block);
  PixelStore store = {(int32_t)sizeof dib, kStoreMemoryHandle, (uintptr_t)block};
  CHECK_EQ(saveHeader(ixotest::FileArg(h), &info, 0, 0), 1);
  CHECK_EQ(saveImg(ixotest::FileArg(h), &store), 1);
  std::vector<unsigned char> file = ixotest::ReadAll(h);
  CHECK(file.size() > 8 && memcmp(file.data(), "II*\0", 4) == 0);

  SetFilePointer(h, 0, nullptr, FILE_BEGIN);
  CHECK_EQ(imgCount(ixotest::FileArg(h)), 1);
  SetFilePointer(h, 0, nullptr, FILE_BEGIN);
  ImageInfo back;
  memset(&back, 0, sizeof back);
  CHECK_EQ(readHeader(ixotest::FileArg(h), &back, 0), 1);
  CHECK_EQ(back.width, 2);
  CHECK_EQ(back.height, 2);
  CHECK_EQ((int)back.bitCount, 8);
  HGLOBAL again = GlobalAlloc(GHND, sizeof dib);
  PixelStore readStore = {(int32_t)sizeof dib, kStoreMemoryHandle, (uintptr_t)again};
  CHECK_EQ(readImg(ixotest::FileArg(h), &readStore), 1);
  const unsigned char *bits = static_cast<const unsigned char *>(GlobalLock(again));
  CHECK(bits && memcmp(bits, dib, 2) == 0 && memcmp(bits + 4, dib + 4, 2) == 0);
  GlobalUnlock(again);
  GlobalFree(again);
  GlobalFree(block);
  CloseHandle(h);
}

namespace {

struct ProgressCall {
  int32_t first, last, current;
};
std::vector<ProgressCall> progressCalls;

// The host's progress callback, called with the Windows calling convention.
int32_t WINAPI RecordProgress(int32_t first, int32_t last, int32_t current) {
  progressCalls.push_back({first, last, current});
  return 0;
}

typedef IxoWaitingCallback(WINAPI *SetCallbackFn)(IxoWaitingCallback);
typedef int32_t(WINAPI *DibStoreFn)(int32_t, PixelStore *, int32_t);

}  // namespace

// A file store: the reader writes the DIB rows into a second Win32 file at
// the given offset, and reports progress for it whatever its size.
IXO_TEST(ReadsIntoAFileStoreWithProgress) {
  auto readHeader = ixotest::Export<ReadHeaderFn>("ixoReadHeader");
  auto readDib = ixotest::Export<DibStoreFn>("ixoReadDIBImg");
  auto setCallback = ixotest::Export<SetCallbackFn>("ixoSetWaitingCallback");
  REQUIRE(readHeader && readDib && setCallback);
  std::string folder = ixotest::ScratchFolder();
  HANDLE tiff = ixotest::NewFile(folder + "grey.tif", GreyTiff());
  HANDLE dib = ixotest::NewFile(folder + "rows.bin", std::vector<unsigned char>(40, 0xEE));
  REQUIRE(tiff != INVALID_HANDLE_VALUE && dib != INVALID_HANDLE_VALUE);
  ImageInfo info;
  memset(&info, 0, sizeof info);
  REQUIRE(readHeader(ixotest::FileArg(tiff), &info, 0) == 1);
  progressCalls.clear();
  CHECK(setCallback(RecordProgress) == RecordProgress);
  PixelStore store = {8, kStoreFile, (uintptr_t)ixotest::FileArg(dib)};
  CHECK_EQ(readDib(ixotest::FileArg(tiff), &store, 12), 1);
  std::vector<unsigned char> rows = ixotest::ReadAll(dib);
  REQUIRE(rows.size() >= 20);
  CHECK_EQ((int)rows[11], 0xEE);  // nothing before the offset
  CHECK_EQ((int)rows[12], 30);
  CHECK_EQ((int)rows[13], 40);
  CHECK_EQ((int)rows[16], 10);
  CHECK_EQ((int)rows[17], 20);
  REQUIRE(progressCalls.size() >= 2);
  CHECK_EQ(progressCalls.front().current, 0);
  CHECK_EQ(progressCalls.front().last, 1);
  CHECK_EQ(progressCalls.back().current, 1);
  // The end of the operation uninstalled the callback: a second read calls
  // nothing.
  size_t calls = progressCalls.size();
  SetFilePointer(tiff, 0, nullptr, FILE_BEGIN);
  REQUIRE(readHeader(ixotest::FileArg(tiff), &info, 0) == 1);
  CHECK_EQ(readDib(ixotest::FileArg(tiff), &store, 12), 1);
  CHECK_EQ((long long)progressCalls.size(), (long long)calls);
  CloseHandle(dib);
  CloseHandle(tiff);
}

// A save the chosen compression refuses shows the module's message, with its
// caption, in the user's language, and writes nothing.
IXO_TEST(RefusedCompressionShowsItsMessage) {
  auto saveHeader = ixotest::Export<SaveHeaderFn>("ixoSaveHeader");
  auto setIni = ixotest::Export<SetIniPathFn>("ixoSetDedizoIniPath");
  REQUIRE(saveHeader && setIni);
  std::string folder = ixotest::ScratchFolder();
  std::string ini = folder + "DEDIZO.INI";
  char section[64], key[64];
  LoadStringA(ixotest::Plugin(), 4003, section, sizeof section);
  LoadStringA(ixotest::Plugin(), 4005, key, sizeof key);
  WritePrivateProfileStringA(section, key, "2", ini.c_str());  // LZW
  setIni(ini.c_str());
  HANDLE h = ixotest::NewFile(folder + "refused.tif");
  REQUIRE(h != INVALID_HANDLE_VALUE);
  ImageInfo info;
  memset(&info, 0, sizeof info);
  info.type = kImageBilevel;
  info.width = 8;
  info.height = 8;
  info.lineBytes = 4;
  info.bitCount = 1;
  ixotest::TakeMessageBoxes();
  CHECK_EQ(saveHeader(ixotest::FileArg(h), &info, 0, 0), 0);
  CHECK_EQ((long long)GetFileSize(h, nullptr), 0LL);
  std::vector<ixotest::ShownMessage> shown = ixotest::TakeMessageBoxes();
  REQUIRE(shown.size() == 1);
  wchar_t caption[128], text[256];
  LoadStringW(ixotest::Plugin(), 100, caption, 128);
  LoadStringW(ixotest::Plugin(), 205, text, 256);
  CHECK_EQ(shown[0].caption, std::wstring(caption));
  CHECK_EQ(shown[0].text, std::wstring(text));
  CloseHandle(h);
}
