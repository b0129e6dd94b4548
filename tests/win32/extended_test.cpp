// Extended reading in the Windows build, on Win32 handles: an LZW file the
// module saved itself, Deflate files (one strip, strips of four rows, tiles,
// strips whose streams go on past their rows: the last three decoded on
// worker threads) and a tiled file built here byte by byte, each read with
// ExtendedRead=1 into a memory DIB and compared with the picture it was made
// from; without the key the same files are refused.
#include "harness.h"

#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

namespace {

typedef char *(WINAPI *SetIniPathFn)(const char *);
typedef int32_t(WINAPI *SaveHeaderFn)(int32_t, ImageInfo *, int32_t, int32_t);
typedef int32_t(WINAPI *DibStoreFn)(int32_t, PixelStore *, int32_t);
typedef int32_t(WINAPI *ReadHeaderFn)(int32_t, ImageInfo *, int32_t);

const int kWidth = 37;
const int kHeight = 23;
const int kStride = (kWidth + 3) / 4 * 4;

unsigned char Grey(int x, int y) { return (unsigned char)(x * 7 + y * 13 + (x * y) % 5); }

// The grey picture as the file's rows, top row first, packed.
std::vector<unsigned char> FileRows() {
  std::vector<unsigned char> rows((size_t)kWidth * kHeight);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) rows[(size_t)y * kWidth + x] = Grey(x, y);
  return rows;
}

// The same picture as a bottom-up DIB with rows padded to 4 bytes.
std::vector<unsigned char> DibRows() {
  std::vector<unsigned char> dib((size_t)kStride * kHeight, 0);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) dib[(size_t)(kHeight - 1 - y) * kStride + x] = Grey(x, y);
  return dib;
}

void Put16(std::vector<unsigned char> &out, uint32_t v) {
  out.push_back((unsigned char)v);
  out.push_back((unsigned char)(v >> 8));
}

void Put32(std::vector<unsigned char> &out, uint32_t v) {
  Put16(out, v & 0xFFFF);
  Put16(out, v >> 16);
}

struct Entry {
  uint16_t tag, type;
  std::vector<uint32_t> values;
};

// A little-endian 8-bit grey file: the chunks' bytes after the header, then
// the directory with the chunk positions and counts under the given tags.
std::vector<unsigned char> GreyFile(const std::vector<std::vector<unsigned char>> &chunks,
                                    uint16_t compression, std::vector<Entry> extra,
                                    uint16_t offsetsTag, uint16_t countsTag) {
  std::vector<unsigned char> file = {'I', 'I', 42, 0, 0, 0, 0, 0};
  std::vector<uint32_t> offsets, counts;
  for (const auto &chunk : chunks) {
    offsets.push_back((uint32_t)file.size());
    counts.push_back((uint32_t)chunk.size());
    file.insert(file.end(), chunk.begin(), chunk.end());
  }
  std::vector<Entry> entries = {{256, 3, {kWidth}}, {257, 3, {kHeight}}, {258, 3, {8}},
                                {259, 3, {compression}}, {262, 3, {1}}, {277, 3, {1}}};
  entries.insert(entries.end(), extra.begin(), extra.end());
  entries.push_back({offsetsTag, 4, offsets});
  entries.push_back({countsTag, 4, counts});
  // Arrays that do not fit an entry go before the directory.
  std::vector<uint32_t> arrayAt(entries.size(), 0);
  for (size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].values.size() * (entries[i].type == 3 ? 2 : 4) <= 4) continue;
    arrayAt[i] = (uint32_t)file.size();
    for (uint32_t v : entries[i].values) Put32(file, v);
  }
  if (file.size() & 1) file.push_back(0);
  uint32_t directory = (uint32_t)file.size();
  file[4] = (unsigned char)directory;
  file[5] = (unsigned char)(directory >> 8);
  Put16(file, (uint32_t)entries.size());
  // Entries in tag order, as the format asks.
  std::vector<size_t> order(entries.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  for (size_t i = 0; i < order.size(); ++i)
    for (size_t j = i + 1; j < order.size(); ++j)
      if (entries[order[j]].tag < entries[order[i]].tag) std::swap(order[i], order[j]);
  for (size_t k : order) {
    const Entry &e = entries[k];
    Put16(file, e.tag);
    Put16(file, e.type);
    Put32(file, (uint32_t)e.values.size());
    if (arrayAt[k]) {
      Put32(file, arrayAt[k]);
    } else if (e.type == 3) {
      Put16(file, e.values[0]);
      Put16(file, e.values.size() > 1 ? e.values[1] : 0);
    } else {
      Put32(file, e.values[0]);
    }
  }
  Put32(file, 0);
  return file;
}

// A zlib stream of stored (uncompressed) deflate blocks.
std::vector<unsigned char> StoredZlib(const std::vector<unsigned char> &data) {
  std::vector<unsigned char> out = {0x78, 0x01};
  size_t at = 0;
  do {
    size_t n = data.size() - at < 65535 ? data.size() - at : 65535;
    out.push_back(at + n == data.size() ? 1 : 0);
    Put16(out, (uint32_t)n);
    Put16(out, (uint32_t)(~n & 0xFFFF));
    out.insert(out.end(), data.begin() + (long)at, data.begin() + (long)(at + n));
    at += n;
  } while (at < data.size());
  uint32_t a = 1, b = 0;
  for (unsigned char c : data) {
    a = (a + c) % 65521;
    b = (b + a) % 65521;
  }
  uint32_t adler = b << 16 | a;
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back((unsigned char)(adler >> shift));
  return out;
}

// 16 x 16 tiles, the edge tiles padded with zeros as writers store them.
std::vector<std::vector<unsigned char>> Tiles() {
  std::vector<std::vector<unsigned char>> tiles;
  for (int ty = 0; ty < kHeight; ty += 16)
    for (int tx = 0; tx < kWidth; tx += 16) {
      std::vector<unsigned char> tile(256, 0);
      for (int y = 0; y < 16 && ty + y < kHeight; ++y)
        for (int x = 0; x < 16 && tx + x < kWidth; ++x) tile[(size_t)y * 16 + x] = Grey(tx + x, ty + y);
      tiles.push_back(tile);
    }
  return tiles;
}

void UseSettings(bool extended, const char *compress) {
  std::string ini = ixotest::ScratchFolder() + "DEDIZO.INI";
  WritePrivateProfileStringA("TIFF", "ExtendedRead", extended ? "1" : nullptr, ini.c_str());
  WritePrivateProfileStringA("TIFF", "CompressType", compress, ini.c_str());
  ixotest::Export<SetIniPathFn>("ixoSetDedizoIniPath")(ini.c_str());
}

// Header and pixels into a memory DIB; the DIB when both succeed.
bool ReadGrey(HANDLE h, std::vector<unsigned char> *dib) {
  auto readHeader = ixotest::Export<ReadHeaderFn>("ixoReadHeader");
  auto readDib = ixotest::Export<DibStoreFn>("ixoReadDIBImg");
  SetFilePointer(h, 0, nullptr, FILE_BEGIN);
  ImageInfo info;
  memset(&info, 0, sizeof info);
  if (readHeader(ixotest::FileArg(h), &info, 0) != 1) return false;
  if (info.width != kWidth || info.height != kHeight || info.bitCount != 8) return false;
  HGLOBAL block = GlobalAlloc(GHND, (SIZE_T)kStride * kHeight);
  PixelStore store = {kStride * kHeight, kStoreMemoryHandle, (uintptr_t)block};
  bool ok = readDib(ixotest::FileArg(h), &store, 0) == 1;
  const unsigned char *bits = static_cast<const unsigned char *>(GlobalLock(block));
  dib->assign(bits, bits + (size_t)kStride * kHeight);
  GlobalUnlock(block);
  GlobalFree(block);
  return ok;
}

}  // namespace

IXO_TEST(ExtendedReadTakesLzwDeflateAndTiles) {
  auto saveHeader = ixotest::Export<SaveHeaderFn>("ixoSaveHeader");
  auto saveDib = ixotest::Export<DibStoreFn>("ixoSaveDIBImg");
  REQUIRE(saveHeader && saveDib);
  std::vector<unsigned char> expected = DibRows();

  // LZW, as the module's own saver writes it.
  UseSettings(true, "2");
  HANDLE lzw = ixotest::NewFile(ixotest::ScratchFolder() + "grey-lzw.tif");
  REQUIRE(lzw != INVALID_HANDLE_VALUE);
  ImageInfo info;
  memset(&info, 0, sizeof info);
  info.type = kImageGrey8;
  info.width = kWidth;
  info.height = kHeight;
  info.bitCount = 8;
  info.lineBytes = kStride;
  HGLOBAL source = GlobalAlloc(GHND, expected.size());
  memcpy(GlobalLock(source), expected.data(), expected.size());
  GlobalUnlock(source);
  PixelStore store = {(int32_t)expected.size(), kStoreMemoryHandle, (uintptr_t)source};
  CHECK_EQ(saveHeader(ixotest::FileArg(lzw), &info, 0, 0), 1);
  CHECK_EQ(saveDib(ixotest::FileArg(lzw), &store, 0), 1);
  GlobalFree(source);

  std::vector<unsigned char> rows = FileRows();
  HANDLE deflate = ixotest::NewFile(ixotest::ScratchFolder() + "grey-zip.tif",
                                    GreyFile({StoredZlib(rows)}, 8, {{278, 3, {kHeight}}}, 273, 279));
  HANDLE tiled = ixotest::NewFile(ixotest::ScratchFolder() + "grey-tiles.tif",
                                  GreyFile(Tiles(), 1, {{322, 3, {16}}, {323, 3, {16}}}, 324, 325));
  // Several compressed chunks are decoded on worker threads: Deflate strips
  // of four rows, and Deflate tiles.
  std::vector<std::vector<unsigned char>> strips, zippedTiles;
  for (int y = 0; y < kHeight; y += 4) {
    size_t end = (size_t)(y + 4 < kHeight ? y + 4 : kHeight) * kWidth;
    strips.push_back(StoredZlib(std::vector<unsigned char>(rows.begin() + (long)y * kWidth,
                                                           rows.begin() + (long)end)));
  }
  for (const std::vector<unsigned char> &tile : Tiles()) zippedTiles.push_back(StoredZlib(tile));
  // Strips whose streams go on past their rows, as with a writer's padding
  // rows: decoded by the inflater linked into the DLL, only as far as needed.
  std::vector<std::vector<unsigned char>> longStrips;
  for (int y = 0; y < kHeight; y += 4) {
    std::vector<unsigned char> more(rows.begin() + (long)y * kWidth, rows.end());
    more.resize(more.size() + 4 * kWidth, 0x5A);
    longStrips.push_back(StoredZlib(more));
  }
  HANDLE deflateLong = ixotest::NewFile(ixotest::ScratchFolder() + "grey-zip-long-strips.tif",
                                        GreyFile(longStrips, 8, {{278, 3, {4}}}, 273, 279));
  HANDLE deflateStrips = ixotest::NewFile(ixotest::ScratchFolder() + "grey-zip-strips.tif",
                                          GreyFile(strips, 8, {{278, 3, {4}}}, 273, 279));
  HANDLE deflateTiles =
      ixotest::NewFile(ixotest::ScratchFolder() + "grey-zip-tiles.tif",
                       GreyFile(zippedTiles, 8, {{322, 3, {16}}, {323, 3, {16}}}, 324, 325));
  REQUIRE(deflate != INVALID_HANDLE_VALUE && tiled != INVALID_HANDLE_VALUE);
  REQUIRE(deflateStrips != INVALID_HANDLE_VALUE && deflateTiles != INVALID_HANDLE_VALUE);
  REQUIRE(deflateLong != INVALID_HANDLE_VALUE);

  struct Case {
    const char *name;
    HANDLE file;
  } cases[] = {{"LZW", lzw},
               {"Deflate", deflate},
               {"tiles", tiled},
               {"Deflate strips on workers", deflateStrips},
               {"Deflate tiles on workers", deflateTiles},
               {"Deflate strips that go on past their rows", deflateLong}};
  for (const Case &c : cases) {
    std::vector<unsigned char> dib;
    UseSettings(true, "0");
    bool read = ReadGrey(c.file, &dib);
    CHECK(read);
    CHECK(read && dib == expected);
    if (!read || dib != expected) printf("  (%s)\n", c.name);
    // Without the key the baseline refuses each of them.
    UseSettings(false, "0");
    CHECK(!ReadGrey(c.file, &dib));
    CloseHandle(c.file);
  }
}

namespace {

// The picture of the tool-written files below in 24-bit colour: R, G, B of
// each pixel from the grey pattern, as a bottom-up DIB of B, G, R.
unsigned char Red(int x, int y) { return Grey(x, y); }
unsigned char Green(int x, int y) { return (unsigned char)(255 - Grey(x, y)); }
unsigned char Blue(int x, int y) { return (unsigned char)(x * 11 ^ y * 3); }

std::vector<unsigned char> ColourDibRows() {
  const int stride = (kWidth * 3 + 3) / 4 * 4;
  std::vector<unsigned char> dib((size_t)stride * kHeight, 0);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      unsigned char *p = &dib[(size_t)(kHeight - 1 - y) * stride + 3 * x];
      p[0] = Blue(x, y);
      p[1] = Green(x, y);
      p[2] = Red(x, y);
    }
  return dib;
}

// Header and pixels of a file of the given depth into a memory DIB.
bool ReadPicture(HANDLE h, int bits, std::vector<unsigned char> *dib) {
  auto readHeader = ixotest::Export<ReadHeaderFn>("ixoReadHeader");
  auto readDib = ixotest::Export<DibStoreFn>("ixoReadDIBImg");
  SetFilePointer(h, 0, nullptr, FILE_BEGIN);
  ImageInfo info;
  memset(&info, 0, sizeof info);
  if (readHeader(ixotest::FileArg(h), &info, 0) != 1) return false;
  if (info.width != kWidth || info.height != kHeight || info.bitCount != bits) return false;
  int32_t bytes = info.lineBytes * kHeight;
  HGLOBAL block = GlobalAlloc(GHND, (SIZE_T)bytes);
  PixelStore store = {bytes, kStoreMemoryHandle, (uintptr_t)block};
  bool ok = readDib(ixotest::FileArg(h), &store, 0) == 1;
  const unsigned char *pixels = static_cast<const unsigned char *>(GlobalLock(block));
  dib->assign(pixels, pixels + bytes);
  GlobalUnlock(block);
  GlobalFree(block);
  return ok;
}

}  // namespace

// Files tiffcp wrote for this run (run.sh, in IXO_CODEC_FILES) of the
// pictures above: ZSTD strips with the predictor (on the workers), LZMA
// tiles and lossless WebP strips, decoded by the libraries linked into the
// DLL.
IXO_TEST(ExtendedReadTakesZstdLzmaAndWebp) {
  const char *folder = getenv("IXO_CODEC_FILES");
  REQUIRE(folder != nullptr);
  struct Case {
    const char *file;
    int bits;
    std::vector<unsigned char> expected;
  } cases[] = {{"grey-zstd2-strips.tif", 8, DibRows()},
               {"grey-lzma-tiles.tif", 8, DibRows()},
               {"rgb-webp-lossless.tif", 24, ColourDibRows()}};
  for (const Case &c : cases) {
    HANDLE h = CreateFileA((std::string(folder) + "\\" + c.file).c_str(), GENERIC_READ,
                           FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    CHECK(h != INVALID_HANDLE_VALUE);
    if (h == INVALID_HANDLE_VALUE) {
      printf("  (%s missing)\n", c.file);
      continue;
    }
    std::vector<unsigned char> dib;
    UseSettings(true, "0");
    bool read = ReadPicture(h, c.bits, &dib);
    CHECK(read);
    CHECK(read && dib == c.expected);
    if (!read || dib != c.expected) printf("  (%s)\n", c.file);
    UseSettings(false, "0");
    CHECK(!ReadPicture(h, c.bits, &dib));
    CloseHandle(h);
  }
}
