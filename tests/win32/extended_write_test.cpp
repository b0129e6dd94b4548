// Extended writing in the Windows build, on Win32 handles and threads: a grey
// picture saved with ExtendedWrite=1 as Deflate with the predictor, in strips
// compressed on worker threads, carries the strip arrays and the predictor,
// and reads back through the extended reader to the picture it was made from.
#include "harness.h"

#include <string.h>

#include <string>
#include <vector>

namespace {

typedef char *(WINAPI *SetIniPathFn)(const char *);
typedef int32_t(WINAPI *SaveHeaderFn)(int32_t, ImageInfo *, int32_t, int32_t);
typedef int32_t(WINAPI *DibStoreFn)(int32_t, PixelStore *, int32_t);
typedef int32_t(WINAPI *ReadHeaderFn)(int32_t, ImageInfo *, int32_t);

// 300 bytes a row: 218 rows a strip, four strips.
const int kWidth = 300;
const int kHeight = 700;
const int kStride = (kWidth + 3) / 4 * 4;

std::vector<unsigned char> Picture() {
  std::vector<unsigned char> dib((size_t)kStride * kHeight, 0);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x)
      dib[(size_t)y * kStride + x] = (unsigned char)(x / 3 + y / 5 + (x * y) % 7);
  return dib;
}

uint32_t Le(const std::vector<unsigned char> &b, size_t at, int bytes) {
  uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | (at + i < b.size() ? b[at + i] : 0);
  return v;
}

// Count and value field of the entry with tag in the directory at 8; count
// 0 when there is none.
void FindEntry(const std::vector<unsigned char> &file, uint16_t tag, uint32_t *count,
               uint32_t *value) {
  *count = *value = 0;
  uint32_t entries = Le(file, 8, 2);
  for (uint32_t i = 0; i < entries; ++i) {
    size_t at = 10 + 12 * (size_t)i;
    if (Le(file, at, 2) != tag) continue;
    *count = Le(file, at + 4, 4);
    *value = Le(file, at + 8, 4);
  }
}

}  // namespace

IXO_TEST(ExtendedWriteDeflateStripsOnWorkers) {
  auto setIni = ixotest::Export<SetIniPathFn>("ixoSetDedizoIniPath");
  auto saveHeader = ixotest::Export<SaveHeaderFn>("ixoSaveHeader");
  auto saveDib = ixotest::Export<DibStoreFn>("ixoSaveDIBImg");
  auto readHeader = ixotest::Export<ReadHeaderFn>("ixoReadHeader");
  auto readDib = ixotest::Export<DibStoreFn>("ixoReadDIBImg");
  REQUIRE(setIni && saveHeader && saveDib && readHeader && readDib);
  std::string ini = ixotest::ScratchFolder() + "DEDIZO.INI";
  WritePrivateProfileStringA("TIFF", "CompressType", "7", ini.c_str());
  WritePrivateProfileStringA("TIFF", "ExtendedWrite", "1", ini.c_str());
  WritePrivateProfileStringA("TIFF", "ExtendedRead", "1", ini.c_str());
  setIni(ini.c_str());

  std::vector<unsigned char> picture = Picture();
  HANDLE file = ixotest::NewFile(ixotest::ScratchFolder() + "grey-zip-pred.tif");
  REQUIRE(file != INVALID_HANDLE_VALUE);
  ImageInfo info;
  memset(&info, 0, sizeof info);
  info.type = kImageGrey8;
  info.width = kWidth;
  info.height = kHeight;
  info.bitCount = 8;
  info.lineBytes = kStride;
  info.xResolution = info.yResolution = 300;
  HGLOBAL source = GlobalAlloc(GHND, picture.size());
  memcpy(GlobalLock(source), picture.data(), picture.size());
  GlobalUnlock(source);
  PixelStore store = {(int32_t)picture.size(), kStoreMemoryHandle, (uintptr_t)source};
  CHECK_EQ(saveHeader(ixotest::FileArg(file), &info, 0, 0), 1);
  CHECK_EQ(saveDib(ixotest::FileArg(file), &store, 0), 1);
  GlobalFree(source);

  std::vector<unsigned char> bytes = ixotest::ReadAll(file);
  uint32_t count, value;
  FindEntry(bytes, 259, &count, &value);
  CHECK_EQ(value & 0xFFFF, 8u);
  FindEntry(bytes, 317, &count, &value);
  CHECK_EQ(count, 1u);
  CHECK_EQ(value & 0xFFFF, 2u);
  FindEntry(bytes, 278, &count, &value);
  CHECK_EQ(value & 0xFFFF, 218u);
  FindEntry(bytes, 273, &count, &value);
  CHECK_EQ(count, 4u);

  SetFilePointer(file, 0, nullptr, FILE_BEGIN);
  ImageInfo read;
  memset(&read, 0, sizeof read);
  REQUIRE(readHeader(ixotest::FileArg(file), &read, 0) == 1);
  CHECK_EQ(read.width, kWidth);
  CHECK_EQ(read.height, kHeight);
  HGLOBAL block = GlobalAlloc(GHND, picture.size());
  PixelStore target = {(int32_t)picture.size(), kStoreMemoryHandle, (uintptr_t)block};
  CHECK_EQ(readDib(ixotest::FileArg(file), &target, 0), 1);
  const unsigned char *bits = static_cast<const unsigned char *>(GlobalLock(block));
  CHECK(std::vector<unsigned char>(bits, bits + picture.size()) == picture);
  GlobalUnlock(block);
  GlobalFree(block);
  CloseHandle(file);
}
