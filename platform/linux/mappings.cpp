// Read-only file mappings over mmap: a mapping object holds the descriptor
// and the file's size when it was made; each view is one mmap, whose length
// the layer keeps so that UnmapViewOfFile, which is given only the address,
// can release it.
#include <windows.h>

#include <stdint.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <mutex>

#include "platform/linux/layer.h"

namespace {

const uint32_t kMappingMagic = 0x50414D58;  // "XMAP"

struct MappingRecord {
  uint32_t magic;
  int fd;
  uint64_t size;
};

MappingRecord *Mapping(HANDLE object) {
  MappingRecord *record = static_cast<MappingRecord *>(object);
  if (!record || record == INVALID_HANDLE_VALUE || record->magic != kMappingMagic) return nullptr;
  return record;
}

// Views by address, with their lengths.
std::mutex viewsLock;
std::map<const void *, size_t> &Views() {
  static std::map<const void *, size_t> views;
  return views;
}

}  // namespace

namespace layer {

bool CloseFileMapping(void *object) {
  MappingRecord *record = Mapping(object);
  if (!record) return false;
  record->magic = 0;
  free(record);
  return true;
}

}  // namespace layer

extern "C" {

HANDLE CreateFileMappingA(HANDLE file, LPVOID, DWORD protect, DWORD maximumHigh, DWORD maximumLow,
                          LPCSTR name) {
  // Only what the module asks for: a nameless read-only mapping of the file
  // as it is.
  int fd = (int)(intptr_t)file;
  if (fd < 0 || protect != PAGE_READONLY || maximumHigh || maximumLow || name) return nullptr;
  struct stat st;
  // Windows refuses to map an empty file, and so does mmap.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) return nullptr;
  MappingRecord *record = static_cast<MappingRecord *>(calloc(1, sizeof(MappingRecord)));
  if (!record) return nullptr;
  record->magic = kMappingMagic;
  record->fd = fd;
  record->size = (uint64_t)st.st_size;
  return record;
}

LPVOID MapViewOfFile(HANDLE mapping, DWORD access, DWORD offsetHigh, DWORD offsetLow,
                     SIZE_T bytes) {
  MappingRecord *record = Mapping(mapping);
  if (!record || access != FILE_MAP_READ) return nullptr;
  uint64_t offset = ((uint64_t)offsetHigh << 32) | offsetLow;
  uint64_t page = (uint64_t)sysconf(_SC_PAGESIZE);
  if (offset % page != 0 || offset >= record->size) return nullptr;
  // 0 bytes: the view reaches the end of the file; no view goes past it.
  if (bytes == 0) bytes = (SIZE_T)(record->size - offset);
  if ((uint64_t)bytes > record->size - offset) return nullptr;
  void *view = mmap(nullptr, bytes, PROT_READ, MAP_SHARED, record->fd, (off_t)offset);
  if (view == MAP_FAILED) return nullptr;
  std::lock_guard<std::mutex> hold(viewsLock);
  Views()[view] = bytes;
  return view;
}

BOOL UnmapViewOfFile(LPCVOID base) {
  size_t bytes;
  {
    std::lock_guard<std::mutex> hold(viewsLock);
    auto found = Views().find(base);
    if (found == Views().end()) return FALSE;
    bytes = found->second;
    Views().erase(found);
  }
  return munmap(const_cast<void *>(base), bytes) == 0 ? TRUE : FALSE;
}

}  // extern "C"
