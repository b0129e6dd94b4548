// Small owners for the module's memory: a movable global block that is locked
// while in use and freed on every exit, and a process-heap buffer.
#ifndef IXO_MEMORY_H
#define IXO_MEMORY_H

#include <windows.h>
#include <stdint.h>

class GlobalBlock {
 public:
  GlobalBlock() = default;
  GlobalBlock(const GlobalBlock &) = delete;
  GlobalBlock &operator=(const GlobalBlock &) = delete;
  ~GlobalBlock() { Release(); }

  // Allocates a movable block of bytes (zero-filled when asked) and locks it.
  // Returns the locked address, or null when either step fails (nothing held).
  uint8_t *Take(uint32_t bytes, bool zeroFill = false) {
    Release();
    handle_ = GlobalAlloc(GMEM_MOVEABLE | (zeroFill ? GMEM_ZEROINIT : 0), bytes ? bytes : 1);
    if (!handle_) return nullptr;
    address_ = static_cast<uint8_t *>(GlobalLock(handle_));
    if (!address_) Release();
    return address_;
  }
  void Release() {
    if (handle_) {
      if (address_) GlobalUnlock(handle_);
      GlobalFree(handle_);
    }
    handle_ = nullptr;
    address_ = nullptr;
  }
  uint8_t *address() const { return address_; }
  HGLOBAL handle() const { return handle_; }
  // Exchanges the blocks of two owners.
  void Swap(GlobalBlock &other) {
    HGLOBAL handle = handle_;
    uint8_t *address = address_;
    handle_ = other.handle_;
    address_ = other.address_;
    other.handle_ = handle;
    other.address_ = address;
  }

 private:
  HGLOBAL handle_ = nullptr;
  uint8_t *address_ = nullptr;
};

class HeapBuffer {
 public:
  HeapBuffer() = default;
  HeapBuffer(const HeapBuffer &) = delete;
  HeapBuffer &operator=(const HeapBuffer &) = delete;
  ~HeapBuffer() { Release(); }
  uint8_t *Take(uint32_t bytes, bool zeroFill = false) {
    Release();
    address_ = static_cast<uint8_t *>(
        HeapAlloc(GetProcessHeap(), zeroFill ? HEAP_ZERO_MEMORY : 0, bytes ? bytes : 1));
    return address_;
  }
  void Release() {
    if (address_) HeapFree(GetProcessHeap(), 0, address_);
    address_ = nullptr;
  }
  uint8_t *address() const { return address_; }

 private:
  uint8_t *address_ = nullptr;
};

#endif
