// The process-wide worker pool that classifies the words of a piece of code in parallel.
#pragma once

#include <tbb/task_arena.h>

#include <cstddef>

namespace zunta {

// A pool never gets more threads than this, whatever the environment asks: a mistyped size
// must not make the host start thousands of threads.
inline constexpr std::size_t kMaxPoolThreads = 512;

// The number of worker threads the environment asks for, from the values of ZUNTA_NUM_THREADS
// and ZUNTA_CPUS (null when unset): the first when it reads as an unsigned decimal integer (a
// positive number is the count, 0 means one per online processor); else the second when it is
// a positive decimal integer; else one per online processor. At least 1, at most
// kMaxPoolThreads.
std::size_t pool_size_from(const char* num_threads, const char* cpus,
                           std::size_t online_processors);

// Online processors as the system reports them, at least 1.
std::size_t online_processor_count();

// The arena of the pool, created with the environment's size the first time it is asked for
// and kept, unchanged, until the process ends.
tbb::task_arena& worker_arena();

// The pool's number of threads; starts the pool when it is not running yet.
std::size_t worker_count();

}  // namespace zunta
