// Access to the host's PixelStore: a movable memory handle (kind 1), a file
// (kind 2) or a plain address (any other kind).
#include "interface/module.h"

uint8_t *LockPixelStore(const PixelStore *store) {
  if (!store) return nullptr;
  uint8_t *address = nullptr;
  if (store->kind == kStoreMemoryHandle) {
    address = static_cast<uint8_t *>(GlobalLock(reinterpret_cast<HGLOBAL>(store->location)));
  } else if (store->kind != kStoreFile) {
    address = reinterpret_cast<uint8_t *>(store->location);
  }
  if (!address) LastError = kLastErrorMemory;
  return address;
}

int32_t UnlockPixelStore(const PixelStore *store) {
  if (!store) return 0;
  if (store->kind == kStoreMemoryHandle) GlobalUnlock(reinterpret_cast<HGLOBAL>(store->location));
  return 1;
}

int32_t PixelStoreSize(const PixelStore *store) { return store ? store->size : 0; }
