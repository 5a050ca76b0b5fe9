#include "telemetry/runtime/RetryPause.h"

#include <algorithm>

namespace telemetry {

std::chrono::milliseconds take_retry_pause(std::atomic<uint32_t>& count, std::span<const uint32_t> pauses_ms) {
  if (pauses_ms.empty()) return std::chrono::milliseconds(0);
  const uint32_t limit = static_cast<uint32_t>(pauses_ms.size());
  uint32_t current = count.load();
  // Only moves forward, and never past the table, even when two chains fail at once.
  while (current < limit && !count.compare_exchange_weak(current, current + 1)) {
  }
  return std::chrono::milliseconds(pauses_ms[std::min(current, limit - 1)]);
}

RetryScheduler runtime_retry_scheduler(RuntimeHandle handle) {
  return [handle](std::chrono::milliseconds pause, Task task) { return handle.spawn_after(pause, std::move(task)); };
}

}  // namespace telemetry
