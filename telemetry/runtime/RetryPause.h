// The growing pauses of the tasks that retry until the service answers (registration and
// activation): the next pause from a table and a shared retry count, and the timer that starts
// the next attempt on the runtime that ran the failed one. Any thread; the count is atomic.
#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <span>

#include "telemetry/runtime/WorkerRuntime.h"

namespace telemetry {

// Starts a task after a pause; false when it will never run (the runtime is stopping).
using RetryScheduler = std::function<bool(std::chrono::milliseconds, Task)>;

// The pause for the current count; the count then moves on by one until it indexes past the
// table, so every later pause is the table's last one.
std::chrono::milliseconds take_retry_pause(std::atomic<uint32_t>& count, std::span<const uint32_t> pauses_ms);

// A timer of the runtime behind <handle>. A chain of attempts keeps the runtime it began on, so
// a client that was shut down and started anew does not inherit the old chain: the old
// runtime drops its pending timers.
RetryScheduler runtime_retry_scheduler(RuntimeHandle handle);

}  // namespace telemetry
