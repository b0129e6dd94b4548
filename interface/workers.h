// Work shared out over the processors: a read runs the same task for many
// chunks at once. Tasks must not touch the module's error values, settings
// or files; they report through what the context gives them.
#ifndef IXO_INTERFACE_WORKERS_H
#define IXO_INTERFACE_WORKERS_H

#include <stdint.h>

// The most workers a job runs on (the caller among them).
const int32_t kMaxWorkers = 8;

// The decoded bytes a read hands its workers at once: enough chunks or
// strips for every worker, few enough that they stay in the caches' reach.
const int64_t kWorkerWindowBytes = 8 << 20;

// How many workers a job may use on this machine: the processors the process
// may run on, at most kMaxWorkers; 1 where threads cannot be had.
int32_t WorkerCount();

// Caps WorkerCount() at limit from now on (1: every job on the calling
// thread); 0 lifts the cap. For tests that compare the two ways of reading.
void LimitWorkers(int32_t limit);

// Runs task(context, index, worker) once for every index in [0, tasks) and
// returns when every run has ended. worker (0 to WorkerCount() - 1) names
// the worker a run is on, so that a task can keep state per worker; worker 0
// is the calling thread. Indices are handed out in order; a thread that
// cannot be started leaves its share to the others, so every task runs.
// finish, when given, runs on every worker's thread after its last task
// (on the calling thread too), for state a library keeps per thread.
void RunOnWorkers(int32_t tasks, void (*task)(void *context, int32_t index, int32_t worker),
                  void *context, void (*finish)(void *context, int32_t worker) = nullptr);

#endif
