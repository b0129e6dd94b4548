// File services over POSIX descriptors: the host's 32-bit handle value is the
// descriptor itself, and -1 is the invalid handle.
#include <windows.h>

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdint.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Carries two families of Windows file calls, the old _l calls and the Win32 ones, over to POSIX.
// Both check the handle and the buffer first, then share the same two transfer loops and the same
// mapping of seek origins, so a change to those helpers affects both. OpenFile yields a plain
// descriptor that serves either family once cast to a handle, and _lclose gives it back.
int Descriptor(HANDLE file) { return (int)(intptr_t)file; }

// Full reads and writes: a descriptor may return less than asked (pipes,
// signals) while the Windows calls only do so at the end of the file.
ssize_t ReadFully(int fd, void *buffer, size_t count) {
  size_t done = 0;
  while (done < count) {
    ssize_t n = read(fd, static_cast<char *>(buffer) + done, count - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      // An error after some bytes have arrived is reported as a short count, so those bytes are
      // not lost; -1 means that nothing was read.
      return done ? (ssize_t)done : -1;
    }
    if (n == 0) break;
    done += (size_t)n;
  }
  return (ssize_t)done;
}

// Unlike the read loop, this one reports a hard error as -1 even when part of the data has already
// gone out.
ssize_t WriteFully(int fd, const void *buffer, size_t count) {
  size_t done = 0;
  while (done < count) {
    ssize_t n = write(fd, static_cast<const char *>(buffer) + done, count - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    done += (size_t)n;
  }
  return (ssize_t)done;
}

int Whence(DWORD method) {
  switch (method) {
    case FILE_CURRENT: return SEEK_CUR;
    case FILE_END: return SEEK_END;
    default: return SEEK_SET;
  }
}

}  // namespace

extern "C" {

UINT _lread(HFILE file, LPVOID buffer, UINT count) {
  if (file < 0 || (!buffer && count)) return (UINT)HFILE_ERROR;
  ssize_t n = ReadFully(file, buffer, count);
  return n < 0 ? (UINT)HFILE_ERROR : (UINT)n;
}

UINT _lwrite(HFILE file, LPCSTR buffer, UINT count) {
  if (file < 0 || (!buffer && count)) return (UINT)HFILE_ERROR;
  ssize_t n = WriteFully(file, buffer, count);
  return n < 0 ? (UINT)HFILE_ERROR : (UINT)n;
}

LONG _llseek(HFILE file, LONG offset, int origin) {
  if (file < 0) return HFILE_ERROR;
  off_t position = lseek(file, offset, Whence((DWORD)origin));
  if (position < 0 || position > LONG_MAX) return HFILE_ERROR;
  return (LONG)position;
}

HFILE _lclose(HFILE file) {
  if (file < 0) return HFILE_ERROR;
  return close(file) == 0 ? 0 : HFILE_ERROR;
}

HFILE OpenFile(LPCSTR name, OFSTRUCT *info, UINT style) {
  if (!name) return HFILE_ERROR;
  int flags = O_RDONLY;
  if (style & OF_READWRITE) flags = O_RDWR;
  else if (style & OF_WRITE) flags = O_WRONLY;
  // Creation overrides the access bits: the file is opened for both reading and writing, and
  // existing contents are discarded.
  if (style & OF_CREATE) flags = O_RDWR | O_CREAT | O_TRUNC;
  int fd = open(name, flags | O_CLOEXEC, 0644);
  if (info) {
    memset(info, 0, sizeof(*info));
    info->cBytes = (BYTE)sizeof(*info);
    info->fFixedDisk = 1;
    info->nErrCode = fd < 0 ? (WORD)errno : 0;
    // The memset above leaves the last byte zero, so a longer name is cut to 127 characters and
    // still terminated.
    strncpy(info->szPathName, name, OFS_MAXPATHNAME - 1);
  }
  if (fd < 0) return HFILE_ERROR;
  // A directory opens under POSIX but is no file to read.
  struct stat st;
  if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    close(fd);
    return HFILE_ERROR;
  }
  return fd;
}

BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD count, LPDWORD written, LPOVERLAPPED) {
  if (written) *written = 0;
  int fd = Descriptor(file);
  if (fd < 0 || (!buffer && count)) return FALSE;
  ssize_t n = WriteFully(fd, buffer, count);
  if (n < 0) return FALSE;
  if (written) *written = (DWORD)n;
  return TRUE;
}

BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD count, LPDWORD read, LPOVERLAPPED) {
  if (read) *read = 0;
  int fd = Descriptor(file);
  if (fd < 0 || (!buffer && count)) return FALSE;
  ssize_t n = ReadFully(fd, buffer, count);
  if (n < 0) return FALSE;
  if (read) *read = (DWORD)n;
  return TRUE;
}

DWORD SetFilePointer(HANDLE file, LONG distance, PLONG distanceHigh, DWORD method) {
  int fd = Descriptor(file);
  if (fd < 0) return INVALID_SET_FILE_POINTER;
  int64_t move = distance;
  // With a high half, the low half is unsigned: high 1 and low 0x10 give 0x100000010. Without the
  // uint32_t cast a negative low half would sign-extend over the high one.
  if (distanceHigh) move = (int64_t)(((uint64_t)(uint32_t)*distanceHigh << 32) | (uint32_t)distance);
  off_t position = lseek(fd, (off_t)move, Whence(method));
  if (position < 0) return INVALID_SET_FILE_POINTER;
  // Without a high half, 0xFFFFFFFF cannot be told from the failure value and larger positions
  // would lose bits, so both are reported as failure.
  if (distanceHigh) *distanceHigh = (LONG)((uint64_t)position >> 32);
  else if (position > (off_t)0xFFFFFFFEu) return INVALID_SET_FILE_POINTER;
  return (DWORD)position;
}

BOOL FlushFileBuffers(HANDLE file) {
  int fd = Descriptor(file);
  if (fd < 0) return FALSE;
  // Pipes and other descriptors that cannot be synced give EINVAL; that counts as flushed, as does
  // a read-only file system.
  return fsync(fd) == 0 || errno == EINVAL || errno == EROFS ? TRUE : FALSE;
}

}  // extern "C"
