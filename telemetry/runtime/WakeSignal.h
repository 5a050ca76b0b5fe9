// A shared wake-up signal: notify_waiters wakes everyone waiting now; notify_one wakes one
// waiter, or the next one to wait when nobody waits yet. Any thread.
#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace telemetry {

class WakeSignal {
 public:
  void notify_waiters() {
    std::lock_guard<std::mutex> lock(mutex_);
    ++generation_;
    changed_.notify_all();
  }
  void notify_one() {
    std::lock_guard<std::mutex> lock(mutex_);
    permit_ = true;
    changed_.notify_one();
  }
  void wait() { wait_until(std::chrono::steady_clock::time_point::max()); }
  // Waits for the next wake-up unless `done` already holds. `done` is checked under the
  // signal's own lock, so a waker that makes it true before it notifies is never missed.
  template <class Done>
  void wait_unless(Done done) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (done()) return;
    const uint64_t seen = generation_;
    changed_.wait(lock, [&] { return permit_ || generation_ != seen; });
    if (generation_ == seen) permit_ = false;
  }
  // True when woken, false when the deadline passed first.
  bool wait_until(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock<std::mutex> lock(mutex_);
    const uint64_t seen = generation_;
    const auto woken = [&] { return permit_ || generation_ != seen; };
    if (deadline == std::chrono::steady_clock::time_point::max()) changed_.wait(lock, woken);
    else if (!changed_.wait_until(lock, deadline, woken)) return false;
    if (generation_ == seen) permit_ = false;  // a permit was taken, not a broadcast
    return true;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  uint64_t generation_ = 0;
  bool permit_ = false;
};

}  // namespace telemetry
