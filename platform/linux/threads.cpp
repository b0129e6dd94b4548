// Threads over POSIX threads: a handle names a record that holds the thread
// until it is joined; WaitForSingleObject joins it (once, with INFINITE) and
// CloseHandle frees the record, detaching a thread nobody waited for.
#include <windows.h>

#include "platform/linux/layer.h"

#include <pthread.h>
#include <sched.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

namespace {

const uint32_t kThreadMagic = 0x44485458;  // "XTHD"

struct ThreadRecord {
  uint32_t magic;
  pthread_t thread;
  bool joined;
  LPTHREAD_START_ROUTINE start;
  LPVOID parameter;
};

ThreadRecord *Record(HANDLE object) {
  ThreadRecord *record = static_cast<ThreadRecord *>(object);
  if (!record || record == INVALID_HANDLE_VALUE || record->magic != kThreadMagic) return nullptr;
  return record;
}

void *RunThread(void *argument) {
  ThreadRecord *record = static_cast<ThreadRecord *>(argument);
  record->start(record->parameter);
  return nullptr;
}

}  // namespace

extern "C" {

HANDLE CreateThread(LPVOID, SIZE_T stackBytes, LPTHREAD_START_ROUTINE start, LPVOID parameter,
                    DWORD flags, LPDWORD threadId) {
  // Suspended creation is not offered: no caller of the module needs it.
  if (!start || flags != 0) return nullptr;
  ThreadRecord *record = static_cast<ThreadRecord *>(calloc(1, sizeof(ThreadRecord)));
  if (!record) return nullptr;
  record->magic = kThreadMagic;
  record->start = start;
  record->parameter = parameter;
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) {
    free(record);
    return nullptr;
  }
  if (stackBytes) pthread_attr_setstacksize(&attributes, stackBytes);
  int failed = pthread_create(&record->thread, &attributes, RunThread, record);
  pthread_attr_destroy(&attributes);
  if (failed) {
    free(record);
    return nullptr;
  }
  if (threadId) *threadId = 0;
  return record;
}

DWORD WaitForSingleObject(HANDLE object, DWORD milliseconds) {
  ThreadRecord *record = Record(object);
  if (!record || milliseconds != INFINITE) return WAIT_FAILED;
  if (!record->joined) {
    if (pthread_join(record->thread, nullptr) != 0) return WAIT_FAILED;
    record->joined = true;
  }
  return WAIT_OBJECT_0;
}

BOOL CloseHandle(HANDLE object) {
  ThreadRecord *record = Record(object);
  if (!record) return layer::CloseFileMapping(object) ? TRUE : FALSE;
  if (!record->joined) pthread_detach(record->thread);
  record->magic = 0;
  // A detached thread still reads its record: it is left to the process.
  if (record->joined) free(record);
  return TRUE;
}

void GetSystemInfo(LPSYSTEM_INFO info) {
  if (!info) return;
  memset(info, 0, sizeof *info);
  // The processors this process may run on, as Windows counts them for it.
  cpu_set_t allowed;
  int count = 0;
  if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) count = CPU_COUNT(&allowed);
  if (count <= 0) count = (int)sysconf(_SC_NPROCESSORS_ONLN);
  info->dwNumberOfProcessors = count > 0 ? (DWORD)count : 1;
  info->dwPageSize = (DWORD)sysconf(_SC_PAGESIZE);
  // Views of a file mapping start at a page.
  info->dwAllocationGranularity = info->dwPageSize;
}

}  // extern "C"
