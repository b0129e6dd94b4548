// Multi-page writing: a new page's directory goes at the end of the file and
// the last existing directory is linked to it; a file without pages is
// started as a single-page save would. The pixels follow through the usual
// image exports. Nothing is kept in memory between pages: the next call
// finds the previous page through the file itself.
#include "writer/writer.h"

#include "options/settings.h"

namespace {

// Positions the file for the new directory and returns its position, after
// linking the last page to it; 0 on failure (file untouched but for the
// link).
// 1 when the file starts with a BigTIFF header, in either byte order.
int32_t IsBigTiff(FileHandle file) {
  uint8_t header[4];
  if (SeekFile(file, 0, FILE_BEGIN) != 0 || ReadBytes(file, header, 4) != 4) return 0;
  return (header[0] == 'I' && header[1] == 'I' && header[2] == 43 && header[3] == 0) ||
         (header[0] == 'M' && header[1] == 'M' && header[2] == 0 && header[3] == 43);
}

int32_t PlaceNewDirectory(FileHandle file) {
  // A BigTIFF's pages are linked with 8-byte positions, which a classic
  // directory cannot join; started afresh it would be lost.
  if (IsBigTiff(file)) {
    SetFailure(kErrorFileType, kLastErrorFormat);
    return 0;
  }
  // No pages (an empty file, or one that is not a TIFF) is not a failure
  // here: the file is started afresh, and the count's reason for finding
  // none must not outlive a save that succeeds.
  int32_t lastErrorBefore = LastError;
  int32_t pages = ixoGetImgCount(file);
  ErrorCode = 0;
  LastError = lastErrorBefore;
  if (pages <= 0) {
    const uint8_t header[8] = {'I', 'I', 42, 0, kFirstDirectory, 0, 0, 0};
    if (SeekFile(file, 0, FILE_BEGIN) != 0 || !WriteOrFail(file, header, 8)) return 0;
    return kFirstDirectory;
  }
  // The new directory and its link are written little-endian; a big-endian
  // file would be left with a link it cannot follow.
  if (MotorolaOrder) {
    LastError = kLastErrorFormat;
    return 0;
  }
  int32_t last = FindPageDirectory(file, pages - 1);
  if (last <= 0) return 0;
  int32_t end = SeekFile(file, 0, FILE_END);
  if (end <= 0) return 0;
  uint8_t count[2];
  if (SeekFile(file, last, FILE_BEGIN) != last || ReadBytes(file, count, 2) != 2) return 0;
  int32_t link;
  if (!CheckedAdd32((int64_t)last + 2, (int64_t)(count[0] | (count[1] << 8)) * 12, &link))
    return 0;
  if (SeekFile(file, link, FILE_BEGIN) != link || !WriteLong(file, (uint32_t)end)) return 0;
  if (SeekFile(file, end, FILE_BEGIN) != end) return 0;
  return end;
}

int32_t WritePageDirectory(FileHandle file) {
  if (file == kInvalidFile) {
    SetFailure(kErrorUnpredictable, kLastErrorWrite);
    return 0;
  }
  ErrorCode = 0;
  DirectoryShape shape = CountDirectoryEntries(0);
  int32_t directory = PlaceNewDirectory(file);
  if (directory <= 0) return 0;
  if (!WriteDirectoryBody(file, directory, shape)) return 0;
  // The page must be on disk before the host goes on: the next page finds
  // this one through the file.
  if (!FinishWrites()) return 0;
  FlushFileBuffers((HANDLE)(intptr_t)file);
  return 1;
}

}  // namespace

extern "C" IXO_EXPORT int32_t WINAPI ixoSaveHeaderM(int32_t file, ImageInfo *info,
                                                    int32_t ignored1, int32_t ignored2) {
  (void)ignored1;
  (void)ignored2;
  IoScope io;
  if (!CheckSaveImage(info)) return 0;
  FillSaveDirectory(info);
  LoadSaveSettings();
  LoadExtendedWrite();
  // A page cannot be stored as uncompressed YCbCr.
  if (!ApplyCompressType(info, kCompressTypeJpeg)) return 0;
  PlanExtendedSave();
  if (!WritePageDirectory(file)) {
    ErrorCode = kErrorWrite;
    return 0;
  }
  return 1;
}
