// Multi-page saving and reading, the alpha plane and both streaming exports
// on real Win32 handles, with the host's row functions called the cdecl way.
#include "harness.h"

#include <string.h>

#include <string>
#include <vector>

namespace {

// The exports are fetched by name, so these types alone tell the compiler their arguments and
// calling convention. Under WINAPI a 32-bit callee removes its own arguments, so a wrong argument
// count here would unbalance the stack.
typedef char *(WINAPI *SetIniPathFn)(const char *);
typedef int32_t(WINAPI *SaveHeaderFn)(int32_t, ImageInfo *, int32_t, int32_t);
// Serves both saving and reading: the same kind of store is the source in one call and the
// destination in the other.
typedef int32_t(WINAPI *DibStoreFn)(int32_t, PixelStore *, int32_t);
typedef int32_t(WINAPI *ImgCountFn)(int32_t);
typedef int32_t(WINAPI *ReadHeaderMFn)(int32_t, ImageInfo *, int32_t, int32_t);
typedef int32_t(WINAPI *EncodeFn)(int32_t, const BITMAPINFOHEADER *, int32_t, IxoEncodeRowCallback,
                                  intptr_t);
typedef int32_t(WINAPI *DecodeFn)(int32_t, int32_t, int32_t, IxoDecodeRowCallback, intptr_t,
                                  int32_t);
typedef int32_t(WINAPI *SaveAlphaHeaderFn)(int32_t, const BITMAPINFOHEADER *);
typedef int32_t(WINAPI *AlphaStoreFn)(int32_t, PixelStore *, int32_t, PixelStore *, int32_t);
typedef int32_t(WINAPI *ReadHeaderFn)(int32_t, ImageInfo *, int32_t);

// Call this before the header call of a save that depends on the setting. The value stays in the
// scratch folder's file until something rewrites it, so a test should not count on what an earlier
// one left there.
void UseCompression(const char *value) {
  std::string ini = ixotest::ScratchFolder() + "DEDIZO.INI";
  WritePrivateProfileStringA("TIFF", "CompressType", value, ini.c_str());
  ixotest::Export<SetIniPathFn>("ixoSetDedizoIniPath")(ini.c_str());
}

// A bilevel page whose rows differ from page to page.
std::vector<unsigned char> Page(int width, int height, int seed) {
  // Rows are rounded up to whole 32-bit units: 300 pixels give 331 / 32 = 10 units, or 40 bytes.
  int stride = (width + 31) / 32 * 4;
  // Only the first (width + 7) / 8 bytes of a row are overwritten below. At 300 pixels that is 38
  // of 40, so the last two stay 0xFF as padding.
  std::vector<unsigned char> dib((size_t)stride * height, 0xFF);
  // Byte 2 of row 1 is 7 + 2 * 3 = 13 for seed 3 but 15 for seed 4, so a page read back in place
  // of another fails the comparison.
  for (int r = 0; r < height; ++r)
    for (int i = 0; i < (width + 7) / 8; ++i) dib[(size_t)r * stride + i] = (unsigned char)(r * 7 + i * seed);
  return dib;
}

// GHND gives a movable, zeroed block, whose handle must be locked to get an address. It is
// unlocked again before it is returned; the result is null if the allocation fails, and the caller
// frees it.
HGLOBAL Block(const std::vector<unsigned char> &bytes) {
  HGLOBAL block = GlobalAlloc(GHND, bytes.size());
  if (block) {
    memcpy(GlobalLock(block), bytes.data(), bytes.size());
    GlobalUnlock(block);
  }
  return block;
}

}  // namespace

// Three Group 4 pages: the first with ixoSaveHeader, the others appended with
// ixoSaveHeaderM; each page then reads back whole.
IXO_TEST(SavesThreePagesAndReadsEachBack) {
  auto saveHeader = ixotest::Export<SaveHeaderFn>("ixoSaveHeader");
  auto saveHeaderM = ixotest::Export<SaveHeaderFn>("ixoSaveHeaderM");
  auto saveDib = ixotest::Export<DibStoreFn>("ixoSaveDIBImg");
  auto count = ixotest::Export<ImgCountFn>("ixoGetImgCount");
  auto readHeaderM = ixotest::Export<ReadHeaderMFn>("ixoReadHeaderM");
  auto readDib = ixotest::Export<DibStoreFn>("ixoReadDIBImg");
  REQUIRE(saveHeader && saveHeaderM && saveDib && count && readHeaderM && readDib);
  UseCompression("4");
  const int width = 300, height = 40;
  HANDLE h = ixotest::NewFile(ixotest::ScratchFolder() + "pages.tif");
  REQUIRE(h != INVALID_HANDLE_VALUE);
  std::vector<std::vector<unsigned char>> pages;
  for (int page = 0; page < 3; ++page) {
    pages.push_back(Page(width, height, page + 3));
    ImageInfo info;
    memset(&info, 0, sizeof info);
    info.type = kImageBilevel;
    info.width = width;
    info.height = height;
    info.bitCount = 1;
    // Must equal the stride Page used, since the store carries only a total size and not a row
    // length.
    info.lineBytes = (width + 31) / 32 * 4;
    HGLOBAL block = Block(pages.back());
    // The store holds the handle itself, not a locked address, so the block has to stay allocated
    // until saveDib has returned.
    PixelStore store = {(int32_t)pages.back().size(), kStoreMemoryHandle, (uintptr_t)block};
    // Appended pages also start with the file pointer at 0, not where the previous save left it.
    SetFilePointer(h, 0, nullptr, FILE_BEGIN);
    int32_t header = page == 0 ? saveHeader(ixotest::FileArg(h), &info, 0, 0)
                               : saveHeaderM(ixotest::FileArg(h), &info, 0, 0);
    CHECK_EQ(header, 1);
    CHECK_EQ(saveDib(ixotest::FileArg(h), &store, 0), 1);
    GlobalFree(block);
  }
  SetFilePointer(h, 0, nullptr, FILE_BEGIN);
  CHECK_EQ(count(ixotest::FileArg(h)), 3);
  for (int page = 0; page < 3; ++page) {
    ImageInfo info;
    memset(&info, 0, sizeof info);
    // Pages count from 0 here. readDib below takes no page number, so it relies on this call
    // having selected the page.
    CHECK_EQ(readHeaderM(ixotest::FileArg(h), &info, 0, page), 1);
    CHECK_EQ(info.width, width);
    CHECK_EQ(info.height, height);
    HGLOBAL block = GlobalAlloc(GHND, pages[page].size());
    PixelStore store = {(int32_t)pages[page].size(), kStoreMemoryHandle, (uintptr_t)block};
    CHECK_EQ(readDib(ixotest::FileArg(h), &store, 0), 1);
    const unsigned char *bits = static_cast<const unsigned char *>(GlobalLock(block));
    // The row step comes from the header just read and indexes both buffers, so it has to match
    // the 40 bytes the page was built with.
    int stride = info.lineBytes;
    // Compares the 37 whole bytes of each row. The 38th holds the last four pixels together with
    // four bits past the image's edge, so it is left out.
    bool same = true;
    for (int r = 0; r < height; ++r)
      same = same && memcmp(bits + (size_t)r * stride, &pages[page][(size_t)r * stride], width / 8) == 0;
    CHECK(same);
    GlobalUnlock(block);
    GlobalFree(block);
  }
  CloseHandle(h);
}

namespace {

// The state a test shares with its row function, passed through the exports as an integer. TakeRow
// copies into pixels without growing it, so it must already hold height * rowBytes bytes.
struct Rows {
  int width, height, rowBytes;
  std::vector<unsigned char> pixels;  // top row first
  int calls = 0;
};

// The host's row functions: the caller removes the arguments.
int32_t __cdecl GiveRow(intptr_t value, uint8_t *row, int32_t index, int32_t zero) {
  Rows &rows = *reinterpret_cast<Rows *>(value);
  // The index is used as it comes, so it must lie in 0 to height - 1, and the row buffer must have
  // room for rowBytes bytes.
  memcpy(row, &rows.pixels[(size_t)index * rows.rowBytes], rows.rowBytes);
  ++rows.calls;
  return zero;
}

// Here the row comes first and the value second, the reverse of GiveRow. Swapping them would treat
// pixel data as a Rows object.
int32_t __cdecl TakeRow(const uint8_t *row, intptr_t value, int32_t index, int32_t zero) {
  Rows &rows = *reinterpret_cast<Rows *>(value);
  // A row outside the image is not stored but still counted, so it shows up in the test's check on
  // calls instead of writing past the vector.
  if (index >= 0 && index < rows.height)
    memcpy(&rows.pixels[(size_t)index * rows.rowBytes], row, rows.rowBytes);
  ++rows.calls;
  return zero;
}

}  // namespace

// 8-bit grey rows out through ixoEncodeImg (uncompressed, subformat 0) and back
// in through ixoDecodeImg; the encoder closes the host's file.
IXO_TEST(StreamsRowsOutAndBackWithCdeclRowFunctions) {
  auto encode = ixotest::Export<EncodeFn>("ixoEncodeImg");
  auto decode = ixotest::Export<DecodeFn>("ixoDecodeImg");
  REQUIRE(encode && decode);
  Rows out{37, 21, 37, {}};
  // Values run from 0 to 200 in steps of 20. As 37 is not a multiple of 11, row 1 starts at 4 * 20
  // = 80 while row 0 starts at 0, so a shift by one row is noticed.
  for (int i = 0; i < out.width * out.height; ++i) out.pixels.push_back((unsigned char)(i % 11 * 20));
  std::string path = ixotest::ScratchFolder() + "stream.tif";
  HANDLE h = ixotest::NewFile(path);
  REQUIRE(h != INVALID_HANDLE_VALUE);
  BITMAPINFOHEADER header;
  memset(&header, 0, sizeof header);
  header.biSize = sizeof header;
  header.biWidth = out.width;
  header.biHeight = out.height;
  header.biPlanes = 1;
  header.biBitCount = 8;
  CHECK_EQ(encode(ixotest::FileArg(h), &header, 0, GiveRow, (intptr_t)&out), 1);
  CHECK_EQ(out.calls, out.height);

  // Reopened by path because the first handle is gone. Sharing only for reading makes this open
  // fail if a handle with write access were still open.
  HANDLE in = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  REQUIRE(in != INVALID_HANDLE_VALUE);
  // Sized in full beforehand, because TakeRow writes by index; rows are 37 bytes, without DIB
  // padding.
  Rows back{37, 21, 37, std::vector<unsigned char>(37 * 21, 0)};
  CHECK_EQ(decode(ixotest::FileArg(in), 0, 0, TakeRow, (intptr_t)&back, 0), 1);
  CHECK_EQ(back.calls, back.height);
  CHECK(back.pixels == out.pixels);
  // Unlike the encoder, the decoder leaves the handle for the test to close.
  CloseHandle(in);
}

// A 32-bit RGBA image written from a colour DIB and an alpha plane, read back
// through the alpha reader.
IXO_TEST(WritesAndReadsTheAlphaPlane) {
  auto saveHeader = ixotest::Export<SaveAlphaHeaderFn>("ixoSaveHeaderWithAlpha");
  auto save = ixotest::Export<AlphaStoreFn>("ixoSaveImageWithAlpha");
  auto readHeader = ixotest::Export<ReadHeaderFn>("ixoReadHeader");
  auto read = ixotest::Export<AlphaStoreFn>("ixoReadImageWithAlpha");
  REQUIRE(saveHeader && save && readHeader && read);
  UseCompression("0");
  // 13 pixels: whole four-pixel groups and a tail.
  const int width = 13, height = 3, stride = 40, alphaStride = 16;
  // Colour rows take 13 * 3 = 39 bytes, padded to 40; alpha rows take 13, padded to 16.
  std::vector<unsigned char> colour((size_t)stride * height, 0), alpha((size_t)alphaStride * height, 0);
  for (int r = 0; r < height; ++r)
    for (int x = 0; x < width; ++x) {
      for (int c = 0; c < 3; ++c) colour[(size_t)r * stride + 3 * x + c] = (unsigned char)(r * 50 + x * 10 + c);
      // Alpha wraps at a byte: pixel 12 of row 2 is 482, stored as 226. The colours stay below
      // 256, at most 100 + 120 + 2 = 222.
      alpha[(size_t)r * alphaStride + x] = (unsigned char)(x * 40 + r);
    }
  HANDLE h = ixotest::NewFile(ixotest::ScratchFolder() + "rgba.tif");
  REQUIRE(h != INVALID_HANDLE_VALUE);
  BITMAPINFOHEADER header;
  memset(&header, 0, sizeof header);
  header.biSize = sizeof header;
  header.biWidth = width;
  header.biHeight = height;
  header.biPlanes = 1;
  // The header announces 32 bits although the colour store holds 24-bit rows; the other eight come
  // from the alpha store.
  header.biBitCount = 32;
  HGLOBAL colourBlock = Block(colour), alphaBlock = Block(alpha);
  PixelStore store = {(int32_t)colour.size(), kStoreMemoryHandle, (uintptr_t)colourBlock};
  PixelStore alphaStore = {(int32_t)alpha.size(), kStoreMemoryHandle, (uintptr_t)alphaBlock};
  CHECK_EQ(saveHeader(ixotest::FileArg(h), &header), 1);
  CHECK_EQ(save(ixotest::FileArg(h), &store, 0, &alphaStore, 0), 1);

  SetFilePointer(h, 0, nullptr, FILE_BEGIN);
  ImageInfo info;
  memset(&info, 0, sizeof info);
  CHECK_EQ(readHeader(ixotest::FileArg(h), &info, 0), 3);
  HGLOBAL colourBack = GlobalAlloc(GHND, colour.size()), alphaBack = GlobalAlloc(GHND, alpha.size());
  PixelStore backStore = {(int32_t)colour.size(), kStoreMemoryHandle, (uintptr_t)colourBack};
  PixelStore backAlpha = {(int32_t)alpha.size(), kStoreMemoryHandle, (uintptr_t)alphaBack};
  CHECK_EQ(read(ixotest::FileArg(h), &backStore, 0, &backAlpha, 0), 1);
  const unsigned char *c = static_cast<const unsigned char *>(GlobalLock(colourBack));
  const unsigned char *a = static_cast<const unsigned char *>(GlobalLock(alphaBack));
  bool same = true;
  for (int r = 0; r < height; ++r) {
    // Only the 39 colour bytes and 13 alpha bytes of a row are compared, so the padding may come
    // back with other values.
    same = same && memcmp(c + (size_t)r * stride, &colour[(size_t)r * stride], 3 * width) == 0;
    same = same && memcmp(a + (size_t)r * alphaStride, &alpha[(size_t)r * alphaStride], width) == 0;
  }
  CHECK(same);
  GlobalUnlock(colourBack);
  GlobalUnlock(alphaBack);
  GlobalFree(colourBack);
  GlobalFree(alphaBack);
  GlobalFree(colourBlock);
  GlobalFree(alphaBlock);
  CloseHandle(h);
}
