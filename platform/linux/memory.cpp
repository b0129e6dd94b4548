// Movable global memory and the process heap. A handle names a block header;
// locking yields the bytes after it. Blocks never move, but the lock count is
// kept so that GlobalFree on a locked block and unbalanced unlocks behave as
// the Windows calls do.
#include <windows.h>

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

namespace {

const uint32_t kBlockMagic = 0x42474c58;  // "XLGB"

struct BlockHeader {
  uint32_t magic;
  uint32_t locks;
  size_t bytes;
  alignas(16) unsigned char data[1];
};

BlockHeader *Header(HGLOBAL block) {
  BlockHeader *header = static_cast<BlockHeader *>(block);
  if (!header || header->magic != kBlockMagic) return nullptr;
  return header;
}

int heapToken;

}  // namespace

extern "C" {

HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes) {
  if (bytes > (SIZE_T)INT32_MAX) return nullptr;  // a 32-bit host cannot address more
  size_t total = offsetof(BlockHeader, data) + (bytes ? bytes : 1);
  BlockHeader *header = static_cast<BlockHeader *>(
      (flags & GMEM_ZEROINIT) ? calloc(1, total) : malloc(total));
  if (!header) return nullptr;
  header->magic = kBlockMagic;
  header->locks = 0;
  header->bytes = bytes;
  return header;
}

LPVOID GlobalLock(HGLOBAL block) {
  BlockHeader *header = Header(block);
  if (!header) return nullptr;
  header->locks++;
  return header->data;
}

BOOL GlobalUnlock(HGLOBAL block) {
  BlockHeader *header = Header(block);
  if (!header || header->locks == 0) return FALSE;
  header->locks--;
  return header->locks != 0;
}

HGLOBAL GlobalFree(HGLOBAL block) {
  BlockHeader *header = Header(block);
  if (!header) return block;  // Windows returns the handle on failure
  header->magic = 0;
  free(header);
  return nullptr;
}

SIZE_T GlobalSize(HGLOBAL block) {
  BlockHeader *header = Header(block);
  return header ? header->bytes : 0;
}

HANDLE GetProcessHeap(void) { return &heapToken; }

LPVOID HeapAlloc(HANDLE, DWORD flags, SIZE_T bytes) {
  if (bytes > (SIZE_T)INT32_MAX) return nullptr;
  size_t size = bytes ? bytes : 1;
  return (flags & HEAP_ZERO_MEMORY) ? calloc(1, size) : malloc(size);
}

BOOL HeapFree(HANDLE, DWORD, LPVOID block) {
  free(block);
  return TRUE;
}

}  // extern "C"
