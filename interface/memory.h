// Small owners for the module's memory: a movable global block that is locked
// while in use and freed on every exit, and a process-heap buffer.
#ifndef IXO_MEMORY_H
#define IXO_MEMORY_H

#include <windows.h>
#include <stdint.h>

#include <new>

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

// count objects of type T, made in one process-heap block and destroyed
// (each releasing what it holds) with the owner.
template <typename T>
class HeapArray {
 public:
  HeapArray() = default;
  HeapArray(const HeapArray &) = delete;
  HeapArray &operator=(const HeapArray &) = delete;
  ~HeapArray() {
    for (int32_t i = 0; i < count_; ++i) items_[i].~T();
  }
  // False when the block cannot be had or its size does not fit 32 bits.
  bool Take(int64_t count) {
    if (items_ || count < 0 || count * (int64_t)sizeof(T) > INT32_MAX) return false;
    uint8_t *at = memory_.Take((uint32_t)(count * (int64_t)sizeof(T)));
    if (!at) return false;
    items_ = reinterpret_cast<T *>(at);
    for (; count_ < count; ++count_) new (&items_[count_]) T();
    return true;
  }
  T *address() const { return items_; }

 private:
  HeapBuffer memory_;
  T *items_ = nullptr;
  int32_t count_ = 0;
};

#endif
