// The process-wide worker pool that classifies the words of a piece of code in parallel.
//
// The pool makes its threads itself, at its start or when a job could use more, and takes a failed
// thread creation as an answer rather than an error: a process under a thread or memory limit runs
// its jobs on the threads it has, down to the calling thread alone, which always takes part in its
// own job.
#pragma once

#include <pthread.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <mutex>
#include <vector>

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

class WorkerPool {
 public:
  // A pool of `size` threads in all, the calling thread of a job counted: it makes at most
  // size - 1 threads of its own. Makes none yet.
  explicit WorkerPool(std::size_t size);
  // Stops and joins the pool's threads; no job may be running.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  std::size_t size() const { return size_; }

  // Makes the pool's threads now, as many as the system allows, rather than at the first jobs
  // that need them.
  void start_all_threads();

  // The threads made so far (at most size() - 1). They live as long as the pool.
  std::size_t started_threads() const;

  // Runs task(i) for every i in [0, count), each exactly once, on the calling thread and on as
  // many of the pool's threads as are free, and returns when all have finished. A task that
  // throws does not stop the others; once all have finished, the exception of the failed task
  // with the smallest index is rethrown here.
  template <class Task>
  void run(std::size_t count, Task& task) {
    run_tasks(
        count, [](void* context, std::size_t i) { (*static_cast<Task*>(context))(i); }, &task);
  }

 private:
  struct Job;
  using TaskFunction = void (*)(void* context, std::size_t index);

  void run_tasks(std::size_t count, TaskFunction function, void* context);
  void start_threads(std::size_t wanted);
  static void* thread_main(void* pool);
  void serve();

  const std::size_t size_;
  mutable std::mutex mutex_;
  std::condition_variable work_posted_;
  std::condition_variable helpers_left_;
  std::vector<pthread_t> threads_;  // reserved for all at the start: adding one cannot fail
  bool stopping_ = false;
  // Threads that have begun to run, which a new thread's maker waits for.
  std::mutex started_mutex_;
  std::condition_variable thread_started_;
  std::size_t started_ = 0;
  Job* job_ = nullptr;  // the one job open to the pool's threads, if any
  // After a failed thread creation, so many jobs go by before the pool tries again.
  std::uint64_t jobs_until_retry_ = 0;
  std::uint64_t retry_interval_ = 1;
};

// The pool of the process, created with the environment's size the first time it is asked for
// and kept, unchanged, until the process ends: it is never destroyed, so no exit-time teardown
// can race with its threads.
WorkerPool& worker_pool();

// The pool's number of threads (the calling thread counted); creates the pool when it does not
// exist yet.
std::size_t worker_count();

}  // namespace zunta
