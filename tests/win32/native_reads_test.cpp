// Old-style JPEG, SGILog (LogL, LogLuv, 24-bit LogLuv) and ThunderScan files
// read by the DLL with ExtendedRead=1, against the Linux build's reading of
// the same files. run.sh writes them into IXO_NATIVE_READS: old-style JPEG
// by tests/extended/make_ojpeg_fixtures.py (and one file of many strips by
// its table_strips), SGILog through libtiff's encoder and ThunderScan codes
// by tests/win32/native/write_log_thunder_files.cpp, and beside each file
// NAME.tif the Linux build's ixohost writes NAME.bmp when it reads it. Every DIB byte and palette entry must be the same; a
// damaged file fails here as it does there (no NAME.bmp). Files of several
// strips or tiles are decoded on the worker threads, old-style JPEG by the
// DLL's JPEG library on each of them; without the key each file is refused.
#include "harness.h"

#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

namespace {

typedef char *(WINAPI *SetIniPathFn)(const char *);
typedef int32_t(WINAPI *ReadHeaderFn)(int32_t, ImageInfo *, int32_t);
typedef int32_t(WINAPI *DibStoreFn)(int32_t, PixelStore *, int32_t);
typedef int32_t(WINAPI *NoArgsFn)();

struct ReadCase {
  const char *file;
  int16_t bitCount;
  bool damaged;  // the pixel read fails with ixoGetError 4 in both builds
};

const ReadCase kCases[] = {
    // One strip that is the whole interchange stream, big-endian.
    {"oj-whole-11-be.tif", 24, false},
    // The stream's markers, coded strips that start with restart markers.
    {"oj-jif-strips-rst-first.tif", 24, false},
    // Table tags, 2 x 1 sampling, a restart interval in every strip.
    {"oj-tables-interval-strips.tif", 24, false},
    {"oj-tables-grey.tif", 8, false},
    {"oj-tiles-22.tif", 24, false},
    // 63 strips of 1500 x 16: the worker threads take some of them.
    {"oj-tables-many-strips.tif", 24, false},
    // libjpeg's error exit inside the DLL, and a strip cut short.
    {"oj-bad-dc-table.tif", 24, true},
    {"oj-bad-cut-strip.tif", 24, true},
    {"logl-strips.tif", 8, false},
    {"logluv-tiles-be.tif", 24, false},
    {"logluv24-strips.tif", 24, false},
    {"thunder-strips.tif", 4, false},
    {"thunder-white-tiles.tif", 4, false},
};

struct Picture {
  int32_t width = 0, height = 0;
  int16_t bitCount = 0;
  std::vector<unsigned char> bits;     // bottom-up DIB rows
  std::vector<unsigned char> colours;  // B, G, R, 0 for each palette entry
};

uint32_t Get32(const std::vector<unsigned char> &d, size_t at) {
  return d[at] | d[at + 1] << 8 | d[at + 2] << 16 | (uint32_t)d[at + 3] << 24;
}

std::vector<unsigned char> FileBytes(const std::string &path, bool *found) {
  HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                         nullptr);
  *found = h != INVALID_HANDLE_VALUE;
  if (!*found) return {};
  std::vector<unsigned char> bytes = ixotest::ReadAll(h);
  CloseHandle(h);
  return bytes;
}

// The bottom-up BMP ixohost writes: the DIB's rows and the palette as the
// plug-in gave them.
bool ParseBmp(const std::vector<unsigned char> &d, Picture *p) {
  if (d.size() < 54 || d[0] != 'B' || d[1] != 'M') return false;
  size_t bitsAt = Get32(d, 10), colours = Get32(d, 46);
  p->width = (int32_t)Get32(d, 18);
  p->height = (int32_t)Get32(d, 22);
  p->bitCount = (int16_t)(d[28] | d[29] << 8);
  if (p->width <= 0 || p->height <= 0 || bitsAt < 54 + 4 * colours || bitsAt > d.size())
    return false;
  size_t bytes = (size_t)((p->bitCount * p->width + 31) / 32 * 4) * p->height;
  if (d.size() - bitsAt < bytes) return false;
  p->colours.assign(d.begin() + 54, d.begin() + 54 + (long)(4 * colours));
  p->bits.assign(d.begin() + (long)bitsAt, d.begin() + (long)(bitsAt + bytes));
  return true;
}

void UseExtendedRead(bool on) {
  std::string ini = ixotest::ScratchFolder() + "DEDIZO.INI";
  WritePrivateProfileStringA("TIFF", "ExtendedRead", on ? "1" : nullptr, ini.c_str());
  WritePrivateProfileStringA("TIFF", "CompressType", "0", ini.c_str());
  ixotest::Export<SetIniPathFn>("ixoSetDedizoIniPath")(ini.c_str());
}

// The header with its palette, then the pixels into a memory handle; the
// pixel export's result.
int32_t ReadWithDll(HANDLE h, Picture *p) {
  auto readHeader = ixotest::Export<ReadHeaderFn>("ixoReadHeader");
  auto readDib = ixotest::Export<DibStoreFn>("ixoReadDIBImg");
  ImageInfo info;
  memset(&info, 0, sizeof info);
  SetFilePointer(h, 0, nullptr, FILE_BEGIN);
  if (readHeader(ixotest::FileArg(h), &info, 1) != 1) return -1;
  p->width = info.width;
  p->height = info.height;
  p->bitCount = info.bitCount;
  p->colours.clear();
  if (info.palette) {
    std::vector<PALETTEENTRY> entries(GetPaletteEntries(info.palette, 0, 0, nullptr));
    if (!entries.empty()) GetPaletteEntries(info.palette, 0, (UINT)entries.size(), entries.data());
    for (const PALETTEENTRY &e : entries)
      p->colours.insert(p->colours.end(), {e.peBlue, e.peGreen, e.peRed, 0});
    DeleteObject(info.palette);
  }
  SIZE_T bytes = (SIZE_T)info.lineBytes * info.height;
  HGLOBAL block = GlobalAlloc(GHND, bytes);
  PixelStore store = {(int32_t)bytes, kStoreMemoryHandle, (uintptr_t)block};
  int32_t result = readDib(ixotest::FileArg(h), &store, 0);
  const unsigned char *bits = static_cast<const unsigned char *>(GlobalLock(block));
  p->bits.assign(bits, bits + bytes);
  GlobalUnlock(block);
  GlobalFree(block);
  return result;
}

}  // namespace

IXO_TEST(ExtendedReadLikeTheLinuxBuild) {
  const char *folder = getenv("IXO_NATIVE_READS");
  REQUIRE(folder != nullptr);
  auto getError = ixotest::Export<NoArgsFn>("ixoGetError");
  auto getErrorCode = ixotest::Export<NoArgsFn>("ixoGetErrorCode");
  REQUIRE(getError && getErrorCode);
  DWORD_PTR processes = 0, system = 0;
  GetProcessAffinityMask(GetCurrentProcess(), &processes, &system);
  if ((processes & (processes - 1)) == 0) printf("  (one processor: no worker threads)\n");

  for (const ReadCase &c : kCases) {
    std::string path = std::string(folder) + "\\" + c.file;
    std::string bmpPath = path.substr(0, path.size() - 4) + ".bmp";
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           0, nullptr);
    CHECK(h != INVALID_HANDLE_VALUE);
    if (h == INVALID_HANDLE_VALUE) {
      printf("  (%s missing)\n", c.file);
      continue;
    }
    bool haveBmp = false;
    std::vector<unsigned char> bmp = FileBytes(bmpPath, &haveBmp);
    Picture native, dll;
    UseExtendedRead(true);
    int32_t result = ReadWithDll(h, &dll);
    int32_t error = getError(), code = getErrorCode();
    if (c.damaged) {
      CHECK_EQ(result, 0);
      CHECK_EQ(error, 4);
      CHECK_EQ(code, 0);
      CHECK(!haveBmp);
    } else {
      CHECK_EQ(result, 1);
      CHECK(haveBmp && ParseBmp(bmp, &native));
      CHECK_EQ(dll.bitCount, c.bitCount);
      CHECK_EQ(dll.bitCount, native.bitCount);
      CHECK_EQ(dll.width, native.width);
      CHECK_EQ(dll.height, native.height);
      CHECK(dll.bits == native.bits);
      CHECK(dll.colours == native.colours);
    }
    if (result != (c.damaged ? 0 : 1))
      printf("  (%s: result %d, ixoGetError %d)\n", c.file, (int)result, (int)error);
    else if (!c.damaged && (dll.bits != native.bits || dll.colours != native.colours))
      printf("  (%s: not the Linux build's picture)\n", c.file);
    // Without the key the header read refuses each of them.
    UseExtendedRead(false);
    CHECK_EQ(ReadWithDll(h, &dll), -1);
    CHECK_EQ(getError(), 4);
    CloseHandle(h);
  }
}
