// Multi-page reading: the directory chain from the header's first directory
// through each directory's next link, the count of pages, the directory of
// page n and its header for the host. Pages are numbered from 0; the header
// is always at position 0.
//
// A link back to a directory already visited would make the walk endless, so
// the walk ends there: the directory holding that link is the last page.
#include <string.h>

#include <new>
#include <unordered_set>

#include "reader/directory.h"
#include "reader/layouts/picture.h"

namespace {

const int32_t kEntryBytes = 12;

const int32_t kBigEntryBytes = 20;

uint64_t BigValue(const uint8_t *bytes) {
  uint32_t halves[2];
  memcpy(halves, bytes, 8);
  if (!MotorolaOrder) return (uint64_t)halves[1] << 32 | halves[0];
  SwapLongs(halves, 2);
  return (uint64_t)halves[0] << 32 | halves[1];
}

// The same for a BigTIFF directory: an 8-byte count, 20-byte entries and an
// 8-byte link. A link beyond what 32-bit positions reach ends the chain.
int32_t ReadNextBigLink(FileHandle file, uint32_t *link) {
  uint8_t field[8];
  if (ReadBytes(file, field, 8) != 8) return 0;
  uint64_t count = BigValue(field);
  if (count > 0xFFFF) return 0;
  if (SeekFile(file, (int32_t)count * kBigEntryBytes, FILE_CURRENT) < 0) return 0;
  if (ReadBytes(file, field, 8) != 8) return 0;
  uint64_t next = BigValue(field);
  *link = next > (uint64_t)INT32_MAX ? 0 : (uint32_t)next;
  return 1;
}

// Reads the entry count at the current position, steps over the entries and
// reads the next link; 0 when the directory is cut short.
int32_t ReadNextLink(FileHandle file, uint32_t *link) {
  if (BigTiffFile) return ReadNextBigLink(file, link);
  uint16_t count;
  if (ReadBytes(file, &count, 2) != 2) return 0;
  if (MotorolaOrder) SwapShorts(&count, 1);
  if (SeekFile(file, (int32_t)count * kEntryBytes, FILE_CURRENT) < 0) return 0;
  if (ReadBytes(file, link, 4) != 4) return 0;
  if (MotorolaOrder) SwapLongs(link, 1);
  return 1;
}

int32_t SeekDirectory(FileHandle file, uint32_t position) {
  return position <= (uint32_t)INT32_MAX &&
         SeekFile(file, (int32_t)position, FILE_BEGIN) == (int32_t)position;
}

// Follows the chain from first, counting each directory whose link was read,
// until limit directories are counted or the chain ends: a 0 link, a link the
// file cannot be positioned at, a short read, or a directory seen before.
// *lastLink is the link of the last counted directory when it leads to a new
// directory the file is positioned at, else 0.
int32_t WalkChain(FileHandle file, uint32_t first, int32_t limit, uint32_t *lastLink) {
  *lastLink = 0;
  int32_t pages = 0;
  // A first directory at 0 would be the header read as a directory.
  if (first == 0) return 0;
  try {
    std::unordered_set<uint32_t> seen;
    seen.insert(first);
    if (!SeekDirectory(file, first)) return 0;
    while (pages < limit) {
      uint32_t link;
      if (!ReadNextLink(file, &link)) break;
      ++pages;
      if (link == 0 || !seen.insert(link).second || !SeekDirectory(file, link)) break;
      if (pages == limit) *lastLink = link;
    }
  } catch (const std::bad_alloc &) {
    // Without room to remember the directories the walk ends where it is.
    *lastLink = 0;
  }
  return pages;
}

}  // namespace

int32_t CountPages(FileHandle file) {
  uint32_t first;
  if (!ReadTiffHeader(file, 0, &first)) return 0;
  uint32_t last;
  return WalkChain(file, first, INT32_MAX, &last);
}

int32_t FindPageDirectory(FileHandle file, int32_t page) {
  uint32_t first;
  if (!ReadTiffHeader(file, 0, &first)) return 0;
  if (page < 0) return 0;
  if (page == 0) return first <= (uint32_t)INT32_MAX ? (int32_t)first : 0;
  uint32_t link;
  if (WalkChain(file, first, page, &link) != page) return 0;
  return (int32_t)link;
}

extern "C" {

IXO_EXPORT int32_t WINAPI ixoGetImgCount(int32_t file) {
  IoScope io;
  ReadExportScope scope(file);
  return scope.Done(CountPages(file));
}

IXO_EXPORT int32_t WINAPI ixoReadHeaderM(int32_t file, ImageInfo *info, int32_t wantPalette,
                                         int32_t page) {
  IoScope io;
  ReadExportScope scope(file);
  int32_t pages = CountPages(file);
  if (page < 0 || page >= pages) {
    // A page the file does not have is a request the file cannot serve.
    if (pages > 0) SetFailure(kErrorRead, kLastErrorFormat);
    return scope.Done(0);
  }
  if (!ReadPageDir(file, wantPalette, FindPageDirectory(file, page))) return scope.Done(0);
  if (!ExtendedRead && RefuseLzw()) {
    SetFailure(kErrorSubformat, kLastErrorFormat);
    return scope.Done(0);
  }
  return scope.Done(ExportHeader(info, wantPalette, 1));
}

}  // extern "C"
