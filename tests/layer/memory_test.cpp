// Movable global memory, the process heap and GDI palettes as a host sees
// them through the layer.
#include <gtest/gtest.h>

#include <windows.h>

#include <stdint.h>
#include <string.h>

#include <vector>

namespace {

TEST(GlobalMemory, ZeroFillSizeAndLockCount) {
  HGLOBAL block = GlobalAlloc(GHND, 100000);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(GlobalSize(block), 100000u);
  unsigned char *bytes = static_cast<unsigned char *>(GlobalLock(block));
  ASSERT_NE(bytes, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(bytes) % 8, 0u);
  std::vector<unsigned char> zeros(100000, 0);
  EXPECT_EQ(memcmp(bytes, zeros.data(), zeros.size()), 0);
  // The pattern is looked for again after the block has been fully unlocked, to show that the
  // contents survive.
  memset(bytes, 0xA5, 100000);
  // Locks nest: the block stays locked until the last unlock.
  EXPECT_EQ(GlobalLock(block), bytes);
  // Two locks are held here. The first unlock leaves one and returns true; the second leaves none
  // and returns false, which is not a failure.
  EXPECT_TRUE(GlobalUnlock(block));
  EXPECT_FALSE(GlobalUnlock(block));
  EXPECT_FALSE(GlobalUnlock(block));  // not locked any more
  EXPECT_EQ(static_cast<unsigned char *>(GlobalLock(block))[99999], 0xA5);
  GlobalUnlock(block);
  EXPECT_EQ(GlobalFree(block), nullptr);
}

TEST(GlobalMemory, RefusesWhatAThirtyTwoBitHostCannotAddressAndForeignHandles) {
  // The cast comes before the addition, since INT32_MAX + 1 would overflow an int.
  EXPECT_EQ(GlobalAlloc(GMEM_MOVEABLE, (SIZE_T)INT32_MAX + 1), nullptr);
  int notABlock[8] = {0};
  EXPECT_EQ(GlobalLock(notABlock), nullptr);
  EXPECT_EQ(GlobalSize(notABlock), 0u);
  EXPECT_EQ(GlobalFree(notABlock), notABlock);  // the handle back: not freed
  EXPECT_EQ(GlobalLock(nullptr), nullptr);
  // A size of zero still yields a real handle, which must be freed.
  HGLOBAL empty = GlobalAlloc(GMEM_MOVEABLE, 0);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(GlobalSize(empty), 0u);
  GlobalFree(empty);
}

TEST(ProcessHeap, ZeroFillOnRequest) {
  HANDLE heap = GetProcessHeap();
  ASSERT_NE(heap, nullptr);
  unsigned char *row = static_cast<unsigned char *>(HeapAlloc(heap, HEAP_ZERO_MEMORY, 4096));
  ASSERT_NE(row, nullptr);
  for (int i = 0; i < 4096; ++i) ASSERT_EQ(row[i], 0);
  EXPECT_TRUE(HeapFree(heap, 0, row));
  EXPECT_EQ(HeapAlloc(heap, 0, (SIZE_T)INT32_MAX + 1), nullptr);
}

// LOGPALETTE already contains one entry, so the buffer has room for count + 1. The caller deletes
// the palette.
HPALETTE MakePalette(int count) {
  std::vector<unsigned char> bytes(sizeof(LOGPALETTE) + (size_t)count * sizeof(PALETTEENTRY));
  LOGPALETTE *log = reinterpret_cast<LOGPALETTE *>(bytes.data());
  log->palVersion = 0x300;
  log->palNumEntries = (WORD)count;
  for (int i = 0; i < count; ++i)
    log->palPalEntry[i] = PALETTEENTRY{(BYTE)i, (BYTE)(255 - i), (BYTE)(i * 3), 0};
  // The record's buffer is released on return, so later reads depend on the palette having its own
  // entries.
  return CreatePalette(log);
}

TEST(Palettes, EntriesCountAndPartialReads) {
  HPALETTE palette = MakePalette(256);
  ASSERT_NE(palette, nullptr);
  // With no buffer the call returns the number of entries.
  EXPECT_EQ(GetPaletteEntries(palette, 0, 0, nullptr), 256u);
  PALETTEENTRY entries[300];
  EXPECT_EQ(GetPaletteEntries(palette, 0, 256, entries), 256u);
  // Entry 17 was built as 17, 255 - 17 = 238 and 17 * 3 = 51; from entry 86 on, the blue value
  // wraps at 256.
  EXPECT_EQ(entries[17].peRed, 17);
  EXPECT_EQ(entries[17].peGreen, 238);
  EXPECT_EQ(entries[17].peBlue, 51);
  // Entries 250 to 255 are left, so 6 are copied, to the start of the array.
  EXPECT_EQ(GetPaletteEntries(palette, 250, 300, entries), 6u);  // only what is there
  EXPECT_EQ(entries[0].peRed, 250);
  EXPECT_EQ(GetPaletteEntries(palette, 256, 1, entries), 0u);
  EXPECT_TRUE(DeleteObject(palette));
}

TEST(Palettes, BadRecordsAndHandlesAreRefused) {
  // Each record has one thing wrong: here the version, below the count of zero.
  LOGPALETTE wrongVersion = {0x200, 1, {{1, 2, 3, 0}}};
  EXPECT_EQ(CreatePalette(&wrongVersion), nullptr);
  LOGPALETTE none = {0x300, 0, {{0, 0, 0, 0}}};
  EXPECT_EQ(CreatePalette(&none), nullptr);
  EXPECT_EQ(CreatePalette(nullptr), nullptr);
  EXPECT_EQ(GetPaletteEntries(nullptr, 0, 0, nullptr), 0u);
  EXPECT_FALSE(DeleteObject(nullptr));
}

}  // namespace
