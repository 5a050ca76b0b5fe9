// Turns the next wake-up of a signal (the client's STOP_SIGNAL) into a call, so that a task
// that blocks on its own channel can be told to end through that channel. The relay's thread
// is waiting on the signal before the constructor returns, so a wake-up raised after that is
// never missed. The owner (one thread) joins it in the destructor: it must outlive the wake-up.
#pragma once
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "telemetry/runtime/WakeSignal.h"

namespace telemetry {

class StopRelay {
 public:
  StopRelay(WakeSignal& signal, std::function<void()> on_wake) {
    // Shared with the thread, which may still be leaving the lock when the constructor returns.
    auto ready = std::make_shared<Ready>();
    thread_ = std::thread([&signal, ready, on_wake = std::move(on_wake)] {
      // The check runs under the signal's own lock: once it has run, a wake-up reaches us.
      signal.wait_unless([&] {
        std::lock_guard<std::mutex> lock(ready->mutex);
        ready->waiting = true;
        ready->changed.notify_all();
        return false;
      });
      on_wake();
    });
    std::unique_lock<std::mutex> lock(ready->mutex);
    ready->changed.wait(lock, [&] { return ready->waiting; });
  }
  ~StopRelay() {
    if (thread_.joinable()) thread_.join();
  }
  StopRelay(const StopRelay&) = delete;
  StopRelay& operator=(const StopRelay&) = delete;

 private:
  struct Ready {
    std::mutex mutex;
    std::condition_variable changed;
    bool waiting = false;
  };
  std::thread thread_;
};

}  // namespace telemetry
