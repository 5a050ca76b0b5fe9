// The event-test mirror, for checking an integration: copies of the collected events, kept by
// category in memory and posted once a second as plain JSON to the test endpoint. Switched off
// in this build (kEventTestSwitch): nothing keeps copies and the start thread never runs the
// looper. Any thread for the copies; the looper runs on a blocking thread of the runtime.
#pragma once
#include <cstdint>
#include <map>
#include <vector>

#include <nlohmann/json.hpp>

#include "telemetry/base/PoisonLock.h"
#include "telemetry/events/EventCategory.h"

namespace telemetry {

using EventTestCopies = std::map<uint64_t, std::vector<nlohmann::json>>;

namespace statics {
// Cleared by the client's shutdown.
extern PoisonMutex<EventTestCopies>& EVENT_TEST_STATE;
}  // namespace statics

// The collector's step before it stores an event (only while the switch is on).
void keep_event_test_copy(uint64_t category, const nlohmann::json& event);
// The body for one upload of <copies>, built at <local_time>.
nlohmann::json event_test_body(const EventTestCopies& copies, uint64_t local_time);

enum class EventTestTick { NothingKept, Sent, Failed };
// One tick: takes and clears the copies, and posts them; copies of a failed upload are lost.
EventTestTick upload_event_test_copies();
// The looper task: waits for the device id, then ticks once a second until STOP_SIGNAL.
void run_event_test_looper();
// The start thread's step, run only while the switch is on.
void start_event_test_looper();
// The client's shutdown.
void clear_event_test_state();

}  // namespace telemetry
