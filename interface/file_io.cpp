// The file primitives over the host's handles. Every byte the module reads or
// writes passes through here, so this is the one place that decides how bytes
// reach the system: reads come from a read-ahead block, writes are gathered,
// and a seek inside the block costs no system call. The decoders ask for a
// few bytes at a time (a PackBits run header, a directory entry), which would
// otherwise mean a system call each.
//
// Only one file is cached at a time. The host may use the file between two
// exports, or close it and open another under the same handle value, so every
// export ends with FlushIo (IoScope), which writes out what was gathered,
// puts the system's position where the module's logical position is, and
// forgets the cached bytes.
#include "interface/module.h"

#include <string.h>

int32_t WriteFailed;

namespace {

const int32_t kReadBlockMin = 4096;
const int32_t kReadBlockMax = 256 * 1024;
// Saves write in pieces of the block: the system's cost per call falls with
// the piece (per call, and in the pages it allocates for the file), and an
// uncompressed 4096 x 4096 photo in pieces of 1 MB takes about a tenth less
// time than in pieces of 256 KB, within a few percent of one write of all.
const int32_t kWriteBlock = 1024 * 1024;
// A request this large goes from the system straight into the caller's
// buffer: one copy instead of two, and few enough calls not to matter.
// Smaller ones (a row of a 4096-pixel photo is 12 KB) come through the block:
// a system call per row costs more than the second copy.
const int32_t kDirectRead = 65536;

uint8_t readBlock[kReadBlockMax];
uint8_t writeBlock[kWriteBlock];

// Read-ahead state: readStart is the file position of readBlock[0]; the
// system's position for readFile is readStart + readLength; the module's
// logical position is readStart + readCursor.
FileHandle readFile = kInvalidFile;
int32_t readStart;
int32_t readLength;
int32_t readCursor;
// Bytes of the block before this one were handed out by TakeBytes and may
// have been changed: a seek back to them reads the file again.
int32_t readTaken;
// Sequential reads double the block up to its maximum; a line-by-line host
// that reads one row per export then pays for small blocks only.
int32_t readAhead = kReadBlockMin;

// Write gathering: the bytes in writeBlock belong at writeStart onwards; the
// system's position is writeStart (nothing of the block is written yet).
FileHandle writeFile = kInvalidFile;
int32_t writeStart;
int32_t writeLength;

// The last size FileSize found, until the file is written or the export ends.
FileHandle sizeFile = kInvalidFile;
int32_t knownSize;

// The system position of one file as the module last set or saw it in this
// export, so that a seek to where the file already is (the next strip of a
// file read strip after strip) costs no system call. Every system call on a
// file goes through the four functions below, which keep it; FlushIo forgets
// it, since the host may move the file between exports.
FileHandle positionFile = kInvalidFile;
int32_t systemPosition;

void KnowPosition(FileHandle file, int32_t position) {
  positionFile = position >= 0 ? file : kInvalidFile;
  systemPosition = position;
}

// The known position moved on by count bytes read or written (-1: unknown).
void AdvancePosition(FileHandle file, int32_t count) {
  if (positionFile != file) return;
  if (count < 0 || systemPosition > INT32_MAX - count) positionFile = kInvalidFile;
  else systemPosition += count;
}

HANDLE SystemHandle(FileHandle file) { return (HANDLE)(intptr_t)file; }

int32_t SystemSeek(FileHandle file, int32_t distance, int32_t origin) {
  if (positionFile == file) {
    if (origin == FILE_BEGIN && distance == systemPosition) return systemPosition;
    if (origin == FILE_CURRENT && distance == 0) return systemPosition;
  }
  DWORD position = SetFilePointer(SystemHandle(file), distance, nullptr, (DWORD)origin);
  if (position == INVALID_SET_FILE_POINTER || position > (DWORD)INT32_MAX) {
    if (positionFile == file) positionFile = kInvalidFile;
    return -1;
  }
  KnowPosition(file, (int32_t)position);
  return (int32_t)position;
}

// Bytes read, or -1 on error.
int32_t SystemRead(FileHandle file, void *buffer, int32_t count) {
  UINT got = _lread((HFILE)file, buffer, (UINT)count);
  int32_t result = got == (UINT)HFILE_ERROR ? -1 : (int32_t)got;
  AdvancePosition(file, result);
  return result;
}

int32_t SystemWrite(FileHandle file, const void *buffer, int32_t count) {
  DWORD written = 0;
  if (!WriteFile(SystemHandle(file), buffer, (DWORD)count, &written, nullptr)) {
    AdvancePosition(file, -1);
    return -1;
  }
  AdvancePosition(file, (int32_t)written);
  return (int32_t)written;
}

// Writes out the gathered bytes; the system position then is just after them.
void FlushWrites() {
  if (writeFile == kInvalidFile) return;
  FileHandle file = writeFile;
  int32_t length = writeLength;
  writeFile = kInvalidFile;
  writeLength = 0;
  if (length > 0 && SystemWrite(file, writeBlock, length) != length) {
    SetLastErrorValue(kLastErrorWrite);
    WriteFailed = 1;
  }
}

// Forgets the read-ahead block, first moving the system position back to the
// logical one.
void DropReadAhead() {
  if (readFile == kInvalidFile) return;
  if (readCursor != readLength) SystemSeek(readFile, readStart + readCursor, FILE_BEGIN);
  readFile = kInvalidFile;
  readLength = 0;
  readCursor = 0;
  readAhead = kReadBlockMin;
}

// The bytes to ask the system for at position: want, no more than the block
// holds, nor more than the file has when its size is known (a read that
// would only find the end of the file costs a call for nothing).
int32_t CapAtEnd(FileHandle file, int32_t position, int32_t want) {
  if (want > kReadBlockMax) want = kReadBlockMax;
  if (sizeFile == file && (int64_t)knownSize - position < want) {
    want = knownSize > position ? knownSize - position : 0;
  }
  return want;
}

// A read that came back short stopped at the end of the file: its size is
// then known without asking the system.
void LearnEnd(FileHandle file, int32_t position, int32_t got, int32_t want) {
  if (got >= want || writeFile == file) return;
  sizeFile = file;
  knownSize = position + got;
}

// Fills the block from the current system position of file, asking for no
// fewer than least bytes (nor more than the block holds).
int32_t Refill(FileHandle file, int32_t least = 0) {
  int32_t start = SystemSeek(file, 0, FILE_CURRENT);
  if (start < 0) return -1;
  int32_t want = CapAtEnd(file, start, readAhead > least ? readAhead : least);
  int32_t got = want > 0 ? SystemRead(file, readBlock, want) : 0;
  if (got < 0) return -1;
  LearnEnd(file, start, got, want);
  readFile = file;
  readStart = start;
  readLength = got;
  readCursor = 0;
  readTaken = 0;
  if (readAhead < kReadBlockMax) readAhead *= 2;
  return got;
}

// Moves the bytes of the block not yet read to its start and reads on behind
// them until count of them are there (or the file ends).
int32_t TopUp(FileHandle file, int32_t count) {
  int32_t kept = readLength - readCursor;
  memmove(readBlock, readBlock + readCursor, (size_t)kept);
  readStart += readCursor;
  readLength = kept;
  readCursor = 0;
  readTaken = 0;
  int32_t want = CapAtEnd(file, readStart + kept, (readAhead > count ? readAhead : count) - kept);
  int32_t got = want > 0 ? SystemRead(file, readBlock + kept, want) : 0;
  if (got < 0) return -1;
  LearnEnd(file, readStart + kept, got, want);
  readLength += got;
  if (readAhead < kReadBlockMax) readAhead *= 2;
  return readLength;
}

}  // namespace

int32_t ReadBytes(FileHandle file, void *buffer, int32_t count) {
  if (file == kInvalidFile || count < 0 || (!buffer && count)) return -1;
  if (writeFile == file) FlushWrites();
  if (readFile != kInvalidFile && readFile != file) DropReadAhead();
  uint8_t *out = static_cast<uint8_t *>(buffer);
  int32_t done = 0;
  while (done < count) {
    if (readFile == file && readCursor < readLength) {
      int32_t take = readLength - readCursor;
      if (take > count - done) take = count - done;
      memcpy(out + done, readBlock + readCursor, (size_t)take);
      readCursor += take;
      done += take;
      continue;
    }
    // The block is used up (or there is none): a large remainder goes
    // straight into the caller's buffer.
    int32_t rest = count - done;
    if (readFile == file) {
      readFile = kInvalidFile;
      readLength = readCursor = 0;
    }
    if (rest >= kDirectRead) {
      int32_t got = SystemRead(file, out + done, rest);
      if (got < 0) return done ? done : -1;
      return done + got;
    }
    int32_t got = Refill(file);
    if (got < 0) return done ? done : -1;
    if (got == 0) break;
  }
  return done;
}

int32_t ReadBytesOnce(FileHandle file, void *buffer, int32_t count) {
  if (file == kInvalidFile || count < 0 || (!buffer && count)) return -1;
  // Bytes already buffered for this file come first, as ReadBytes would
  // take them.
  if (writeFile == file || readFile == file) return ReadBytes(file, buffer, count);
  if (readFile != kInvalidFile) DropReadAhead();
  if (count == 0) return 0;
  return SystemRead(file, buffer, count);
}

int32_t PeekBytes(FileHandle file, const uint8_t **bytes) {
  *bytes = nullptr;
  if (file == kInvalidFile) return -1;
  if (writeFile == file) FlushWrites();
  if (readFile != kInvalidFile && readFile != file) DropReadAhead();
  if (readFile != file || readCursor >= readLength) {
    if (readFile == file) {
      readFile = kInvalidFile;
      readLength = readCursor = 0;
    }
    int32_t got = Refill(file);
    if (got <= 0) return got;
  }
  *bytes = readBlock + readCursor;
  return readLength - readCursor;
}

int32_t TakeBytes(FileHandle file, int32_t count, uint8_t **bytes) {
  *bytes = nullptr;
  if (file == kInvalidFile || count < 0 || count > kReadBlockMax) return -1;
  if (writeFile == file) FlushWrites();
  if (readFile != kInvalidFile && readFile != file) DropReadAhead();
  if (readFile != file) {
    if (Refill(file, count) < 0) return -1;
  } else if (readLength - readCursor < count && TopUp(file, count) < 0) {
    return -1;
  }
  int32_t take = readLength - readCursor < count ? readLength - readCursor : count;
  *bytes = readBlock + readCursor;
  readCursor += take;
  readTaken = readCursor;
  return take;
}

void SkipPeeked(int32_t count) {
  if (readFile == kInvalidFile || count <= 0) return;
  readCursor += count < readLength - readCursor ? count : readLength - readCursor;
}

namespace {

// Readies the write-gather block for file at its position: this file's
// read-ahead is dropped (writing one file leaves another's alone: a reader
// filling a DIB file reads the TIFF file and writes the store at once), and
// another file's gathered bytes reach the system first. 0 when the file
// cannot be positioned: nothing can be gathered for it.
int32_t PrepareGather(FileHandle file) {
  if (readFile == file) DropReadAhead();
  if (writeFile != kInvalidFile && writeFile != file) FlushWrites();
  if (sizeFile == file) sizeFile = kInvalidFile;
  if (writeFile != kInvalidFile) return 1;
  int32_t start = SystemSeek(file, 0, FILE_CURRENT);
  if (start < 0) return 0;
  writeFile = file;
  writeStart = start;
  writeLength = 0;
  return 1;
}

// Writes what the block holds and starts it again where those bytes end.
void RestartGather(FileHandle file) {
  int32_t start = writeStart + writeLength;
  FlushWrites();
  writeFile = file;
  writeStart = start;
}

}  // namespace

int32_t WriteBytes(FileHandle file, const void *buffer, int32_t count) {
  if (file == kInvalidFile || count < 0 || (!buffer && count)) {
    SetLastErrorValue(kLastErrorWrite);
    return 0;
  }
  if (!PrepareGather(file)) {
    int32_t written = SystemWrite(file, buffer, count);
    if (written != count) SetLastErrorValue(kLastErrorWrite);
    return written < 0 ? 0 : written;
  }
  if (count > kWriteBlock - writeLength) {
    if (count >= kWriteBlock) {
      FlushWrites();
      int32_t written = SystemWrite(file, buffer, count);
      if (written != count) {
        SetLastErrorValue(kLastErrorWrite);
        WriteFailed = 1;
      }
      return written < 0 ? 0 : written;
    }
    RestartGather(file);
  }
  memcpy(writeBlock + writeLength, buffer, (size_t)count);
  writeLength += count;
  return count;
}

int32_t GatherBytes(FileHandle file, int32_t count, uint8_t **bytes) {
  *bytes = nullptr;
  if (file == kInvalidFile || count < 0 || count > kWriteBlock) return -1;
  // Not seekable: WriteBytes writes straight through.
  if (!PrepareGather(file)) return -1;
  if (count > kWriteBlock - writeLength) RestartGather(file);
  *bytes = writeBlock + writeLength;
  writeLength += count;
  return count;
}

int32_t SeekFile(FileHandle file, int32_t distance, int32_t origin) {
  if (file == kInvalidFile) return -1;
  if (readFile == file && origin != FILE_END) {
    int64_t target = origin == FILE_BEGIN ? (int64_t)distance
                                          : (int64_t)readStart + readCursor + distance;
    if (target >= (int64_t)readStart + readTaken && target <= (int64_t)readStart + readLength) {
      readCursor = (int32_t)(target - readStart);
      return (int32_t)target;
    }
    if (target < 0) return -1;
    // Outside the block: the system seeks from its own position, which is
    // not the logical one, so go by the absolute target.
    readFile = kInvalidFile;
    readLength = readCursor = 0;
    readAhead = kReadBlockMin;
    if (target > INT32_MAX) return -1;
    return SystemSeek(file, (int32_t)target, FILE_BEGIN);
  }
  if (readFile == file) DropReadAhead();
  if (writeFile == file) FlushWrites();
  return SystemSeek(file, distance, origin);
}

int32_t FileSize(FileHandle file) {
  if (file == kInvalidFile) return -1;
  // Readers ask once per strip; within one export the file only grows
  // through WriteBytes, which forgets the answer.
  if (sizeFile == file) return knownSize;
  if (writeFile == file) FlushWrites();
  // The system position is put back where it was, so a read-ahead block of
  // this file stays valid.
  int32_t here = SystemSeek(file, 0, FILE_CURRENT);
  if (here < 0) return -1;
  int32_t size = SystemSeek(file, 0, FILE_END);
  SystemSeek(file, here, FILE_BEGIN);
  if (size >= 0) {
    sizeFile = file;
    knownSize = size;
  }
  return size;
}

const uint8_t *FileView::Map(FileHandle file, int64_t start, int32_t count) {
  Release();
  if (file == kInvalidFile || start < 0 || count <= 0) return nullptr;
  if (writeFile == file) FlushWrites();
  // A view starts at a multiple of the system's allocation granularity.
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  uint64_t grain = info.dwAllocationGranularity ? info.dwAllocationGranularity : 65536;
  uint64_t first = (uint64_t)start / grain * grain;
  uint64_t bytes = (uint64_t)start + (uint64_t)count - first;
  if (bytes > (uint64_t)(SIZE_T)-1) return nullptr;
  mapping_ = CreateFileMappingA(SystemHandle(file), nullptr, PAGE_READONLY, 0, 0, nullptr);
  if (!mapping_) return nullptr;
  view_ = MapViewOfFile(mapping_, FILE_MAP_READ, (DWORD)(first >> 32), (DWORD)first, (SIZE_T)bytes);
  if (!view_) {
    Release();
    return nullptr;
  }
  return static_cast<const uint8_t *>(view_) + ((uint64_t)start - first);
}

void FileView::Release() {
  if (view_) UnmapViewOfFile(view_);
  if (mapping_) CloseHandle(mapping_);
  view_ = nullptr;
  mapping_ = nullptr;
}

int32_t FinishWrites() {
  FlushWrites();
  int32_t ok = WriteFailed ? 0 : 1;
  WriteFailed = 0;
  return ok;
}

void FlushIo() {
  FlushWrites();
  DropReadAhead();
  sizeFile = kInvalidFile;
  positionFile = kInvalidFile;
  // A failure an export did not collect is not carried into the next one;
  // LastError still tells the host.
  WriteFailed = 0;
}

// Last in the file: put among the primitives it moved those a line call
// runs (ReadBytesOnce, FlushIo) and measurably slowed bilevel lines.
int32_t TakeBytesOnce(FileHandle file, int32_t count, uint8_t **bytes) {
  *bytes = nullptr;
  if (file == kInvalidFile || count < 0 || count > kReadBlockMax) return -1;
  if (writeFile == file) FlushWrites();
  // Buffered bytes of this file are the file's own: the system is put back
  // where they start and gives them again in the one read.
  if (readFile != kInvalidFile) DropReadAhead();
  int32_t got = count ? SystemRead(file, readBlock, count) : 0;
  if (got >= 0) *bytes = readBlock;
  return got;
}
