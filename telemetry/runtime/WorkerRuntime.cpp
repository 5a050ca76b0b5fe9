#include "telemetry/runtime/WorkerRuntime.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <queue>

#include "telemetry/base/PoisonLock.h"

namespace telemetry {
namespace detail {

struct Timer {
  std::chrono::steady_clock::time_point deadline;
  uint64_t sequence;  // equal deadlines fire in the order they were set
  Task task;
};
struct LaterFirst {
  bool operator()(const Timer& a, const Timer& b) const {
    return a.deadline != b.deadline ? a.deadline > b.deadline : a.sequence > b.sequence;
  }
};

struct RuntimeState {
  std::mutex mutex;
  std::condition_variable work;      // workers: a task is ready or a timer may be due
  std::condition_variable blocking;  // blocking pool: a task is queued
  bool stopping = false;
  std::deque<Task> ready;
  std::priority_queue<Timer, std::vector<Timer>, LaterFirst> timers;
  uint64_t next_sequence = 0;

  unsigned max_blocking = 0;
  unsigned blocking_alive = 0;
  unsigned blocking_idle = 0;
  std::deque<Task> blocking_queue;
  std::vector<NamedThread> blocking_threads;
};

}  // namespace detail
namespace {

using detail::RuntimeState;
using Lock = std::unique_lock<std::mutex>;

// The runtime's own names for its threads.
const wchar_t kWorkerName[] = L"telemetry-worker";
const wchar_t kBlockingName[] = L"telemetry-blocking";

// The runtime whose worker or blocking thread this is; null on every other thread.
thread_local RuntimeState* t_runtime = nullptr;

// A task that throws has poisoned what it held; the thread goes on with the next task.
void run_task(Task& task) {
  try {
    task();
  } catch (...) {
  }
  task = nullptr;  // its captures go before the next task starts
}

void worker_loop(const std::shared_ptr<RuntimeState>& state) {
  t_runtime = state.get();
  Lock lock(state->mutex);
  while (!state->stopping) {
    const auto now = std::chrono::steady_clock::now();
    size_t moved = 0;
    while (!state->timers.empty() && state->timers.top().deadline <= now) {
      // The queue's top is const; its task is moved out just before the pop drops it.
      state->ready.push_back(std::move(const_cast<detail::Timer&>(state->timers.top()).task));
      state->timers.pop();
      ++moved;
    }
    for (size_t i = 1; i < moved; ++i) state->work.notify_one();
    if (!state->ready.empty()) {
      Task task = std::move(state->ready.front());
      state->ready.pop_front();
      lock.unlock();
      run_task(task);
      lock.lock();
      continue;
    }
    if (state->timers.empty()) state->work.wait(lock);
    else state->work.wait_until(lock, state->timers.top().deadline);
  }
}

void blocking_loop(const std::shared_ptr<RuntimeState>& state) {
  t_runtime = state.get();
  Lock lock(state->mutex);
  while (!state->stopping) {
    if (!state->blocking_queue.empty()) {
      Task task = std::move(state->blocking_queue.front());
      state->blocking_queue.pop_front();
      lock.unlock();
      run_task(task);
      lock.lock();
      continue;
    }
    ++state->blocking_idle;
    state->blocking.wait(lock, [&] { return state->stopping || !state->blocking_queue.empty(); });
    --state->blocking_idle;
  }
  --state->blocking_alive;
}

}  // namespace

bool current_runtime_stopping() {
  if (!t_runtime) return false;
  Lock lock(t_runtime->mutex);
  return t_runtime->stopping;
}

bool RuntimeHandle::spawn(Task task) const {
  if (!state_) return false;
  Lock lock(state_->mutex);
  if (state_->stopping) return false;
  state_->ready.push_back(std::move(task));
  state_->work.notify_one();
  return true;
}

bool RuntimeHandle::spawn_after(std::chrono::milliseconds delay, Task task) const {
  if (!state_) return false;
  Lock lock(state_->mutex);
  if (state_->stopping) return false;
  state_->timers.push({std::chrono::steady_clock::now() + delay, state_->next_sequence++, std::move(task)});
  // A waiting worker may sleep towards a later deadline than this one.
  state_->work.notify_one();
  return true;
}

bool RuntimeHandle::spawn_blocking(Task task) const {
  if (!state_) return false;
  Lock lock(state_->mutex);
  if (state_->stopping) return false;
  state_->blocking_queue.push_back(std::move(task));
  // Idle threads leave the count when they take a task, so more queued tasks than idle threads
  // means that this one would wait for a busy thread.
  if (state_->blocking_queue.size() > state_->blocking_idle &&
      state_->blocking_alive < state_->max_blocking) {
    auto thread = NamedThread::start(kBlockingName, kThreadStackBytes,
                                     [state = state_] { blocking_loop(state); });
    if (!thread) fail_invariant();
    ++state_->blocking_alive;
    state_->blocking_threads.push_back(std::move(thread.value()));
  }
  state_->blocking.notify_one();
  return true;
}

unsigned RuntimeHandle::blocking_threads() const {
  if (!state_) return 0;
  Lock lock(state_->mutex);
  return state_->blocking_alive;
}

unsigned RuntimeHandle::queued_blocking() const {
  if (!state_) return 0;
  Lock lock(state_->mutex);
  return static_cast<unsigned>(state_->blocking_queue.size());
}

bool RuntimeHandle::stopping() const {
  if (!state_) return true;
  Lock lock(state_->mutex);
  return state_->stopping;
}

Result<std::unique_ptr<WorkerRuntime>> WorkerRuntime::build(RuntimeOptions options) {
  if (options.workers == 0 || options.max_blocking == 0)
    return ClientError::str("a runtime needs at least one worker and one blocking thread");
  std::unique_ptr<WorkerRuntime> runtime(new WorkerRuntime());
  runtime->state_ = std::make_shared<RuntimeState>();
  runtime->state_->max_blocking = options.max_blocking;
  runtime->built_by_ = current_thread_name();
  for (unsigned i = 0; i < options.workers; ++i) {
    auto thread = NamedThread::start(kWorkerName, kThreadStackBytes,
                                     [state = runtime->state_] { worker_loop(state); });
    if (!thread) return thread.error();  // the runtime's destructor stops those already made
    runtime->worker_ids_.push_back(thread.value().id());
    runtime->workers_.push_back(std::move(thread.value()));
  }
  return runtime;
}

WorkerRuntime::~WorkerRuntime() { stop(true); }

void WorkerRuntime::shutdown() { stop(true); }
void WorkerRuntime::shutdown_background() { stop(false); }

std::vector<DWORD> WorkerRuntime::worker_thread_ids() const { return worker_ids_; }

void WorkerRuntime::stop(bool wait) {
  if (!state_) return;
  std::deque<Task> ready, blocking;
  std::vector<NamedThread> blocking_threads;
  std::vector<detail::Timer> timers;
  {
    Lock lock(state_->mutex);
    state_->stopping = true;
    ready.swap(state_->ready);
    blocking.swap(state_->blocking_queue);
    while (!state_->timers.empty()) {
      timers.push_back(std::move(const_cast<detail::Timer&>(state_->timers.top())));
      state_->timers.pop();
    }
    blocking_threads.swap(state_->blocking_threads);
    state_->work.notify_all();
    state_->blocking.notify_all();
  }
  // The dropped tasks' captures are freed here, outside the lock.
  ready.clear();
  blocking.clear();
  timers.clear();
  const DWORD self = GetCurrentThreadId();
  auto finish = [&](NamedThread& thread) {
    if (wait && thread.id() != self) thread.join();
    else thread.detach();
  };
  for (NamedThread& thread : workers_) finish(thread);
  for (NamedThread& thread : blocking_threads) finish(thread);
  workers_.clear();
}

}  // namespace telemetry
