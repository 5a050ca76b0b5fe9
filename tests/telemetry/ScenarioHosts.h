// Test support: every host of the client's host table pointed at one scenario of the loopback
// event-log service ("<origin>/s/<name>"), for code that builds its own URLs and query. Also
// the recording retry scheduler. One test thread owns them.
#pragma once
#include <chrono>
#include <deque>
#include <string>
#include <vector>

#include "telemetry/runtime/RetryPause.h"
#include "telemetry/upload/Endpoints.h"
#include "tests/telemetry/EventLogService.h"

namespace telemetry_test {

inline void RouteHostsTo(const EventLogScenario& scenario) {
  const std::string origin = EventLogScenario::Origin() + "/s/" + scenario.Name();
  telemetry::EndpointHosts hosts;
  hosts.register_host = hosts.active_host = hosts.log_host = hosts.rtlog_host = hosts.settings_host =
      hosts.et_host = origin;
  *telemetry::statics::CUSTOM_DOMAIN.lock_or_die() = hosts;
}

inline void RouteHostsTo(const telemetry::EndpointHosts& hosts) {
  *telemetry::statics::CUSTOM_DOMAIN.lock_or_die() = hosts;
}

// Keeps the pauses asked for and the tasks due after them; the test runs them when it likes, so
// no attempt waits for real time.
class RecordingRetries {
 public:
  telemetry::RetryScheduler Scheduler() {
    return [this](std::chrono::milliseconds pause, telemetry::Task task) {
      pauses_.push_back(static_cast<uint32_t>(pause.count()));
      due_.push_back(std::move(task));
      return true;
    };
  }
  // The next due task, run on this thread; false when none is due.
  bool RunNext() {
    if (due_.empty()) return false;
    telemetry::Task task = std::move(due_.front());
    due_.pop_front();
    task();
    return true;
  }
  const std::vector<uint32_t>& Pauses() const { return pauses_; }
  size_t Due() const { return due_.size(); }

 private:
  std::vector<uint32_t> pauses_;
  std::deque<telemetry::Task> due_;
};

}  // namespace telemetry_test
