// The client's task runtime: a fixed pool of worker threads that run short tasks in the order
// they become ready, timers that make a task ready at its deadline, and a bounded pool of
// threads for blocking tasks. The runtime object owns the threads; handles reach its queues
// from any thread and stay safe to use (as no-ops) after it stopped.
#pragma once
#include <windows.h>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include "telemetry/base/ClientError.h"
#include "telemetry/runtime/NamedThread.h"

namespace telemetry {

using Task = std::function<void()>;

struct RuntimeOptions {
  unsigned workers = 8;
  unsigned max_blocking = 512;
};

namespace detail {
struct RuntimeState;
}

class RuntimeHandle {
 public:
  RuntimeHandle() = default;
  // Each returns false, and drops the task, once the runtime is stopping.
  bool spawn(Task task) const;
  bool spawn_after(std::chrono::milliseconds delay, Task task) const;
  // On a thread of the blocking pool; queued while all of its threads are busy and the pool is
  // at its bound. A pool that cannot make a thread ends the process.
  bool spawn_blocking(Task task) const;

  // Counts as of the call, for callers that watch the pool.
  unsigned blocking_threads() const;
  unsigned queued_blocking() const;
  bool stopping() const;
  explicit operator bool() const { return state_ != nullptr; }

 private:
  friend class WorkerRuntime;
  explicit RuntimeHandle(std::shared_ptr<detail::RuntimeState> state) : state_(std::move(state)) {}
  std::shared_ptr<detail::RuntimeState> state_;
};

// True on a thread of a runtime that was told to stop: a task that waits for something on
// such a thread gives up instead of waiting for good. False on any other thread.
bool current_runtime_stopping();

class WorkerRuntime {
 public:
  static Result<std::unique_ptr<WorkerRuntime>> build(RuntimeOptions options = {});
  // Stops and waits for the threads (see shutdown).
  ~WorkerRuntime();
  WorkerRuntime(const WorkerRuntime&) = delete;
  WorkerRuntime& operator=(const WorkerRuntime&) = delete;

  RuntimeHandle handle() const { return RuntimeHandle(state_); }
  // Tasks that have not started are dropped; running ones finish; then every thread of the
  // runtime has ended. From one of the runtime's own threads, that thread is left to end alone.
  void shutdown();
  // The same stop, without waiting for the threads: for a shutdown that must not hang on a
  // blocking task that runs for long.
  void shutdown_background();

  unsigned worker_count() const { return static_cast<unsigned>(workers_.size()); }
  std::vector<DWORD> worker_thread_ids() const;
  // The name of the thread that built the runtime.
  const std::wstring& built_by() const { return built_by_; }

 private:
  WorkerRuntime() = default;
  void stop(bool wait);

  std::shared_ptr<detail::RuntimeState> state_;
  std::vector<NamedThread> workers_;
  std::vector<DWORD> worker_ids_;
  std::wstring built_by_;
};

}  // namespace telemetry
