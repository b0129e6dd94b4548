// A malloc counter for one program: the C allocator's entry points are
// defined here, in the executable, so they stand in for the C library's
// in the plug-in loaded by name as well (the dynamic linker finds the
// executable's first), and count the bytes held while a HeapWatch lives.
// Include it in one source file of a program only.
#ifndef IXO_BENCH_HEAP_COUNTER_H
#define IXO_BENCH_HEAP_COUNTER_H

#include <malloc.h>
#include <stddef.h>
#include <stdint.h>

#include <atomic>

extern "C" {
void *__libc_malloc(size_t);
void *__libc_calloc(size_t, size_t);
void *__libc_realloc(void *, size_t);
void *__libc_memalign(size_t, size_t);
void __libc_free(void *);
}

namespace heap_counter {

inline std::atomic<int64_t> &Held() {
  static std::atomic<int64_t> held{0};
  return held;
}
inline std::atomic<int64_t> &Peak() {
  static std::atomic<int64_t> peak{0};
  return peak;
}

inline void *Added(void *block) {
  if (block) {
    int64_t now = Held().fetch_add((int64_t)malloc_usable_size(block)) +
                  (int64_t)malloc_usable_size(block);
    int64_t peak = Peak().load(std::memory_order_relaxed);
    while (now > peak && !Peak().compare_exchange_weak(peak, now)) {
    }
  }
  return block;
}

inline void Removed(void *block) {
  if (block) Held().fetch_sub((int64_t)malloc_usable_size(block));
}

}  // namespace heap_counter

extern "C" {
void *malloc(size_t size) { return heap_counter::Added(__libc_malloc(size)); }
void *calloc(size_t count, size_t size) { return heap_counter::Added(__libc_calloc(count, size)); }
void free(void *block) {
  heap_counter::Removed(block);
  __libc_free(block);
}
void *realloc(void *block, size_t size) {
  heap_counter::Removed(block);
  void *moved = __libc_realloc(block, size);
  // A failed realloc keeps the old block.
  if (!moved && size) return heap_counter::Added(block);
  return heap_counter::Added(moved);
}
void *memalign(size_t alignment, size_t size) {
  return heap_counter::Added(__libc_memalign(alignment, size));
}
void *aligned_alloc(size_t alignment, size_t size) {
  return heap_counter::Added(__libc_memalign(alignment, size));
}
int posix_memalign(void **out, size_t alignment, size_t size) {
  void *block = __libc_memalign(alignment, size);
  if (!block) return 12;  // ENOMEM
  *out = heap_counter::Added(block);
  return 0;
}
}

// The most bytes held at once beyond what was held when it began.
class HeapWatch {
 public:
  HeapWatch() : start_(heap_counter::Held().load()) { heap_counter::Peak().store(start_); }
  int64_t PeakBytes() const { return heap_counter::Peak().load() - start_; }

 private:
  int64_t start_;
};

#endif
