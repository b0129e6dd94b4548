// Workers are threads started for one job and joined at its end: the module
// keeps no thread between calls, so a host that unloads it finds none.
#include "interface/workers.h"

#include <windows.h>

#include <atomic>

namespace {

struct Job {
  void (*task)(void *context, int32_t index, int32_t worker);
  void (*finish)(void *context, int32_t worker);
  void *context;
  int32_t tasks;
  std::atomic<int32_t> next;
};

struct WorkerStart {
  Job *job;
  int32_t worker;
};

void TakeTasks(Job &job, int32_t worker) {
  for (;;) {
    int32_t index = job.next.fetch_add(1, std::memory_order_relaxed);
    if (index >= job.tasks) break;
    job.task(job.context, index, worker);
  }
  if (job.finish) job.finish(job.context, worker);
}

DWORD WINAPI WorkerMain(LPVOID parameter) {
  WorkerStart *start = static_cast<WorkerStart *>(parameter);
  TakeTasks(*start->job, start->worker);
  return 0;
}

int32_t CountWorkers() {
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  int32_t count = (int32_t)info.dwNumberOfProcessors;
  if (count < 1) count = 1;
  return count < kMaxWorkers ? count : kMaxWorkers;
}

int32_t WorkerLimit = 0;

}  // namespace

int32_t WorkerCount() {
  static const int32_t count = CountWorkers();
  return WorkerLimit > 0 && WorkerLimit < count ? WorkerLimit : count;
}

void LimitWorkers(int32_t limit) { WorkerLimit = limit < 0 ? 0 : limit; }

void RunOnWorkers(int32_t tasks, void (*task)(void *context, int32_t index, int32_t worker),
                  void *context, void (*finish)(void *context, int32_t worker)) {
  Job job;
  job.task = task;
  job.finish = finish;
  job.context = context;
  job.tasks = tasks;
  job.next.store(0, std::memory_order_relaxed);
  int32_t helpers = WorkerCount() - 1;
  if (helpers > tasks - 1) helpers = tasks - 1;
  WorkerStart starts[kMaxWorkers];
  HANDLE threads[kMaxWorkers];
  int32_t started = 0;
  for (int32_t i = 0; i < helpers; ++i) {
    starts[started].job = &job;
    starts[started].worker = started + 1;
    threads[started] = CreateThread(nullptr, 0, WorkerMain, &starts[started], 0, nullptr);
    if (!threads[started]) break;
    ++started;
  }
  TakeTasks(job, 0);
  for (int32_t i = 0; i < started; ++i) {
    WaitForSingleObject(threads[i], INFINITE);
    CloseHandle(threads[i]);
  }
}
