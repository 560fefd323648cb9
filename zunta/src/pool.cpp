// The worker pool: one oneTBB arena per process, sized from the environment when the first
// tokenizing asks for it, and kept until the process ends.
#include "pool.hpp"

#include <tbb/global_control.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "text.hpp"

namespace zunta {

namespace {

std::optional<std::uint64_t> read_count(const char* value) {
  if (value == nullptr || *value == '\0') return std::nullopt;
  return parse_u64(value);
}

struct Pool {
  std::size_t size;
  tbb::global_control* parallelism;  // only when the size is above TBB's own limit
  tbb::task_arena* arena;
};

Pool start_pool() {
  std::size_t size = pool_size_from(std::getenv("ZUNTA_NUM_THREADS"), std::getenv("ZUNTA_CPUS"),
                                    online_processor_count());
  tbb::global_control* parallelism = nullptr;
  // TBB caps its workers at the hardware's concurrency unless told otherwise; a pool asked to
  // be larger than that must still get its threads.
  if (size > tbb::global_control::active_value(tbb::global_control::max_allowed_parallelism)) {
    parallelism = new tbb::global_control(tbb::global_control::max_allowed_parallelism, size);
  }
  auto* arena = new tbb::task_arena(static_cast<int>(size));
  arena->initialize();
  return {size, parallelism, arena};
}

// Built once by the first thread that needs it (the others wait), then only read. The pool
// lives as long as the process, so it is never destroyed: no exit-time teardown can race with
// a worker.
const Pool& pool() {
  static const Pool the_pool = start_pool();
  return the_pool;
}

}  // namespace

std::size_t pool_size_from(const char* num_threads, const char* cpus,
                           std::size_t online_processors) {
  std::size_t size = std::max<std::size_t>(online_processors, 1);
  if (std::optional<std::uint64_t> count = read_count(num_threads)) {
    if (*count > 0)
      size = static_cast<std::size_t>(std::min<std::uint64_t>(*count, kMaxPoolThreads));
  } else if (std::optional<std::uint64_t> older = read_count(cpus); older && *older > 0) {
    size = static_cast<std::size_t>(std::min<std::uint64_t>(*older, kMaxPoolThreads));
  }
  return std::min(size, kMaxPoolThreads);
}

std::size_t online_processor_count() {
  long online = ::sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<std::size_t>(online) : 1;
}

tbb::task_arena& worker_arena() {
  return *pool().arena;
}

std::size_t worker_count() {
  return pool().size;
}

}  // namespace zunta
