// The worker pool: threads of its own, made with pthread_create, sized from the environment when
// the first tokenizing asks for it, and kept until the process ends.
#include "pool.hpp"

#include <cxxabi.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>

#include "text.hpp"

namespace zunta {

namespace {

// A pool thread only classifies words, which needs little stack; a small fixed stack lets many
// threads fit under an address-space limit. Instrumented builds have far larger frames.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr std::size_t kThreadStackBytes = std::size_t{4} << 20;
#else
constexpr std::size_t kThreadStackBytes = std::size_t{1} << 20;
#endif

// The longest wait, in jobs, between two attempts to make threads after attempts failed.
constexpr std::uint64_t kMaxRetryInterval = 1024;

// Under an address-space limit the pool makes a thread only while at least this much of the
// space, or a quarter of the limit if that is more, stays free besides its stack: the work
// itself needs memory, and so does every new thread before its first task, where the dynamic
// loader ends the process when it finds none.
constexpr std::size_t kKeptAddressSpace = std::size_t{64} << 20;

// Whether one more thread's stack leaves the address space the kept room. True without a limit;
// false when the space in use cannot be read.
bool thread_fits_address_space() {
  rlimit limit{};
  if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return true;
  int fd = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buffer[64];
  ssize_t got = ::read(fd, buffer, sizeof buffer - 1);
  ::close(fd);
  if (got <= 0) return false;
  buffer[got] = '\0';
  // The first field: the pages mapped.
  std::optional<std::uint64_t> pages =
      parse_u64(std::string_view(buffer, std::strcspn(buffer, " ")));
  if (!pages) return false;
  const std::uint64_t used = *pages * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
  const std::uint64_t kept = std::max<std::uint64_t>(kKeptAddressSpace, limit.rlim_cur / 4);
  return used + kThreadStackBytes + kept <= limit.rlim_cur;
}

std::optional<std::uint64_t> read_count(const char* value) {
  if (value == nullptr || *value == '\0') return std::nullopt;
  return parse_u64(value);
}

}  // namespace

// One call of run(): the tasks are claimed one index at a time by whichever thread asks next.
struct WorkerPool::Job {
  std::size_t count;
  TaskFunction function;
  void* context;
  std::atomic<std::size_t> next{0};
  std::size_t helpers = 0;  // pool threads inside the job; guarded by the pool's mutex
  std::mutex failure_mutex;
  std::size_t failed_index = 0;
  std::exception_ptr failure;  // of the failed task with the smallest index

  Job(std::size_t count, TaskFunction function, void* context)
      : count(count), function(function), context(context) {}

  bool has_unclaimed_tasks() const { return next.load(std::memory_order_relaxed) < count; }

  void work() {
    for (std::size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < count;) {
      try {
        function(context, i);
      } catch (...) {
        // Keeping the exception copies nothing: the pointer shares the thrown object.
        std::lock_guard lock(failure_mutex);
        if (!failure || i < failed_index) {
          failure = std::current_exception();
          failed_index = i;
        }
      }
    }
  }
};

WorkerPool::WorkerPool(std::size_t size) : size_(std::max<std::size_t>(size, 1)) {
  threads_.reserve(size_ - 1);
}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  work_posted_.notify_all();
  for (pthread_t thread : threads_) pthread_join(thread, nullptr);
}

void WorkerPool::start_all_threads() {
  std::lock_guard lock(mutex_);
  start_threads(size_ - 1);
}

std::size_t WorkerPool::started_threads() const {
  std::lock_guard lock(mutex_);
  return threads_.size();
}

void WorkerPool::run_tasks(std::size_t count, TaskFunction function, void* context) {
  Job job(count, function, context);
  std::size_t helpers_wanted = 0;
  // A job of one task runs on its caller's thread alone, so it need not be posted.
  if (count > 1) {
    std::lock_guard lock(mutex_);
    // Another caller's job holds the pool: this one runs on its own thread alone.
    if (job_ == nullptr) {
      start_threads(count - 1);
      helpers_wanted = std::min(count - 1, threads_.size());
      if (helpers_wanted > 0) job_ = &job;
    }
  }
  for (std::size_t i = 0; i < helpers_wanted; ++i) work_posted_.notify_one();
  job.work();
  if (helpers_wanted > 0) {
    // No thread may enter the job once it is closed, and the job lives on this stack: wait
    // until every thread that entered it has left.
    std::unique_lock lock(mutex_);
    job_ = nullptr;
    helpers_left_.wait(lock, [&job] { return job.helpers == 0; });
  }
  if (job.failure) std::rethrow_exception(job.failure);
}

// Makes threads until there are `wanted` (at most size_ - 1) or the system refuses one. Called
// with the mutex held.
void WorkerPool::start_threads(std::size_t wanted) {
  wanted = std::min(wanted, size_ - 1);
  if (threads_.size() >= wanted) return;
  if (jobs_until_retry_ > 0) {
    --jobs_until_retry_;
    return;
  }
  // A new thread starts with its maker's signal mask. With every signal blocked in the pool's
  // threads, the process's signals reach the threads of the host, which expect them (an
  // interrupted write, a handler that runs on the main thread).
  sigset_t all_signals;
  sigset_t kept_mask;
  sigfillset(&all_signals);
  pthread_sigmask(SIG_SETMASK, &all_signals, &kept_mask);
  bool refused = true;
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) == 0) {
    refused = pthread_attr_setstacksize(&attributes, kThreadStackBytes) != 0;
    while (!refused && threads_.size() < wanted) {
      pthread_t thread;
      refused = !thread_fits_address_space() ||
                pthread_create(&thread, &attributes, &WorkerPool::thread_main, this) != 0;
      if (refused) break;
      threads_.push_back(thread);
      // Its first memory is taken before the next thread is weighed against the limit.
      std::unique_lock started_lock(started_mutex_);
      thread_started_.wait(started_lock, [this] { return started_ == threads_.size(); });
    }
    pthread_attr_destroy(&attributes);
  }
  pthread_sigmask(SIG_SETMASK, &kept_mask, nullptr);
  if (refused) {
    jobs_until_retry_ = retry_interval_;
    retry_interval_ = std::min(retry_interval_ * 2, kMaxRetryInterval);
  } else {
    retry_interval_ = 1;
  }
}

void* WorkerPool::thread_main(void* pool) {
  // The exception state is thread-local storage of the C++ runtime, which the dynamic loader
  // allocates at its first use in a thread and aborts the process when it cannot. Touch it now,
  // while nothing else of the thread needs memory, not first when a task fails.
  // (The function is declared without side effects: only a use of its result keeps the call.)
  abi::__cxa_eh_globals* volatile exception_state = abi::__cxa_get_globals();
  (void)exception_state;
  auto& self = *static_cast<WorkerPool*>(pool);
  {
    std::lock_guard lock(self.started_mutex_);
    ++self.started_;
  }
  self.thread_started_.notify_one();
  self.serve();
  return nullptr;
}

void WorkerPool::serve() {
  std::unique_lock lock(mutex_);
  for (;;) {
    work_posted_.wait(
        lock, [this] { return stopping_ || (job_ != nullptr && job_->has_unclaimed_tasks()); });
    if (stopping_) return;
    Job& job = *job_;
    ++job.helpers;
    lock.unlock();
    job.work();
    lock.lock();
    // Callers of earlier jobs may still wait here too: wake them all to look.
    if (--job.helpers == 0) helpers_left_.notify_all();
  }
}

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

namespace {

WorkerPool* start_worker_pool() {
  auto* pool = new WorkerPool(pool_size_from(std::getenv("ZUNTA_NUM_THREADS"),
                                             std::getenv("ZUNTA_CPUS"), online_processor_count()));
  // All threads now, at the first tokenizing, which is rarely the one that uses up memory: a
  // new thread needs a little memory of its own before its first task.
  pool->start_all_threads();
  return pool;
}

}  // namespace

// Built once by the first thread that needs it (the others wait), then kept.
WorkerPool& worker_pool() {
  static WorkerPool* const the_pool = start_worker_pool();
  return *the_pool;
}

std::size_t worker_count() {
  return worker_pool().size();
}

}  // namespace zunta
