// The process-wide worker pool that runs the per-file read-and-extract stage.
//
// One pool per process, created on first use (thread-safe) with one thread
// per logical processor and kept until the process ends. A call hands the
// pool n independent items; idle workers take the next item index from a
// shared counter, so a slow file never holds up the others, and the call
// returns only once every item is done and every worker has let go of the
// call's state: no worker is ever busy between calls. Results are written by
// index, so their order never depends on scheduling.
//
// Calls from several threads are served one after another. A task must not
// throw; should one throw anyway, the pool swallows the exception so that
// nothing escapes a worker thread (the item's result is left as the caller
// initialised it).
//
// fork(): a child process inherits none of the worker threads. Fork handlers
// make the child abandon the parent's pool and build a fresh one on its next
// use, so indexing works in a child forked after its parent indexed.
#pragma once

#include <cstddef>
#include <functional>

namespace vexlin {

// Runs task(i) for every i in [0, n) on the pool and waits for all of them.
// If no worker thread could be created, the items run on the caller. A task
// must not call parallel_for itself (calls are served one at a time).
// While it waits, the caller polls interrupt_requested() (core/base/
// interrupt.h); once that answers yes no further item is started, the items
// already running are waited for, and the answer is false: some items never
// ran. True when every item ran.
bool parallel_for(size_t n, const std::function<void(size_t)>& task);

// Number of worker threads of the current pool (creating it if needed).
size_t worker_count();

// For tests and tools: replaces the pool by one with `workers` threads (0
// means one per logical processor). Waits for a running call to finish.
void set_worker_count(size_t workers);

}  // namespace vexlin
