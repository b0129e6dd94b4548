// Multi-page reading: the directory chain from the header's first directory
// through each directory's next link, the count of pages, the directory of
// page n and its header for the host. Pages are numbered from 0; the header
// is always at position 0.
//
// A link back to a directory already visited would make the walk endless, so
// the walk ends there: the directory holding that link is the last page.
#include <new>
#include <unordered_set>

#include "reader/directory.h"

namespace {

const int32_t kEntryBytes = 12;

// Reads the entry count at the current position, steps over the entries and
// reads the next link; 0 when the directory is cut short.
int32_t ReadNextLink(FileHandle file, uint32_t *link) {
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
  return CountPages(file);
}

IXO_EXPORT int32_t WINAPI ixoReadHeaderM(int32_t file, ImageInfo *info, int32_t wantPalette,
                                         int32_t page) {
  IoScope io;
  int32_t pages = CountPages(file);
  if (page < 0 || page >= pages) return 0;
  if (!ReadPageDir(file, wantPalette, FindPageDirectory(file, page))) return 0;
  if (RefuseLzw()) return 0;
  return ExportHeader(info, wantPalette, 1);
}

}  // extern "C"
