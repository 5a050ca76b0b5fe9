// The sender that moves stored events to the event-log service: the long-lived sender task with
// its timer and trigger channel, the packs (one log request of a bounded number of stored rows,
// deleted once the service accepted them), the real-time upload of one event, and the steps that
// every log request shares. Any thread may trigger; SEND_LOCK keeps one log request in flight.
#pragma once
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "telemetry/base/Clock.h"
#include "telemetry/base/PoisonLock.h"
#include "telemetry/runtime/Channel.h"
#include "telemetry/upload/LogRequestFields.h"

namespace telemetry {

// What asked for an upload; sent as "options"."request_from".
enum class RequestFrom : uint8_t { FrontLaunch = 1, Timer = 2, Flush = 4, Realtime = 8, BgLaunch = 9 };
std::string request_from_name(RequestFrom code);

// What one pack came to.
enum class PackResult : uint8_t { NothingSent = 0, Failed = 1, Sent = 2, MoreWaiting = 3 };

// The user fields follow the service's answers only when this is on; it is not.
inline constexpr bool kUserSyncSwitch = false;
inline constexpr size_t kPackEventRows = 1000;
inline constexpr size_t kPackCustomRows = 100;
inline constexpr size_t kPackSessionRowsLooked = 10;
inline constexpr uint64_t kStoredRowLifetimeSeconds = 1296000;  // 15 days
inline constexpr int kFollowUpPacks = 10;
// How long a pack waits for another installer process's pack on the same stores.
inline constexpr std::chrono::milliseconds kSendLockLimit{500};


// An item of the trigger channel: a request code, or none when the sender is told to stop.
using TriggerItem = std::optional<uint8_t>;

namespace statics {
extern PoisonRwLock<std::optional<Sender<TriggerItem>>>& REPORT_TRIGGER;
extern PoisonMutex<NoData>& SEND_LOCK;
}  // namespace statics

// Nothing until the sender task published its trigger channel.
void trigger_report(RequestFrom code);
void send_report_trigger(RequestFrom code);

// One pack for <code>; <now> (ms since 1970) is the frequency guard's clock.
PackResult pack_and_send(RequestFrom code, uint64_t now = now_ms());

// The sender task (a blocking task of the worker runtime): cleans old rows, waits for the device
// id, then answers its timer and triggers with packs until STOP_SIGNAL.
void run_sender();

// The real-time upload of one v3 event (a task on the worker threads); the event waits in the
// event store when the upload is not made or fails.
void upload_realtime_event(const nlohmann::json& event);

// Waits until every row the stores hold now has been accepted by the service and removed, or
// the deadline passed; true when all were. Asks the sender for an upload first. Any thread but
// the sender's.
bool wait_for_delivery(std::chrono::steady_clock::time_point deadline);

// The client's shutdown: SERVER_TIME and EXTRA_FIELDS emptied, SENDER_STARTED cleared.
void reset_sender_state();

}  // namespace telemetry
