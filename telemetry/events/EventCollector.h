// The event collector, the one consumer of all events: the messages producers hand it, the
// list that keeps them until it runs, its channel with the published sending end, and how it
// stores each finished event or hands it to the real-time upload. Producers may call from any
// thread; the collector task and everything it handles run on one blocking thread.
#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "telemetry/base/PoisonLock.h"
#include "telemetry/events/EventCategory.h"
#include "telemetry/runtime/Channel.h"

namespace telemetry {

// Session-store keys of launch and terminate records: the prefix and the record's session id.
inline constexpr char kLaunchKeyPrefix[] = "L@";
inline constexpr char kTerminateKeyPrefix[] = "T@";

struct EventMessage {
  uint64_t category = 0;
  nlohmann::json event;
};
struct OriginV3 {
  std::string name;
  // The caller's JSON text, or a value already parsed.
  std::variant<std::string, nlohmann::json> params;
  uint64_t time_ms = 0;
};
struct OriginImpression {
  uint64_t time_ms = 0;
  std::string data;
};
struct OriginLaunch {
  uint64_t time_ms = 0;
  bool is_background = false;
};
struct OriginTerminate {
  uint64_t time_ms = 0;
};
// A mark put behind the messages sent so far. The collector passes it round its channel once
// more (behind the events those messages became) and then signals it: everything sent before
// the mark is in the stores by then.
struct SettleState {
  std::mutex mutex;
  std::condition_variable changed;
  bool settled = false;
};
struct SettleMark {
  std::shared_ptr<SettleState> state;
  bool second_round = false;
};
using CollectorMessage =
    std::variant<EventMessage, OriginV3, OriginImpression, OriginLaunch, OriginTerminate, SettleMark>;

// "Event(category=0)", "OriginV3(<name>)", "OriginImpression", "OriginLaunch", "OriginTerminate",
// "SettleMark".
std::string display_text(const CollectorMessage& message);

// An item of the collector's channel: a message, or none when the collector is told to stop.
using CollectorItem = std::optional<CollectorMessage>;

namespace statics {
extern PoisonRwLock<std::optional<Sender<CollectorItem>>>& EVENT_SENDER;
// Messages that came before the collector published its sender, in arrival order.
extern PoisonMutex<std::vector<CollectorMessage>>& CACHE;
}  // namespace statics

// Any thread. A message that finds CACHE held by another thread is lost: producers never wait.
void send_origin_message_to_channel(CollectorMessage message);
// The collector's own handlers only.
void send_event_json_to_channel(uint64_t category, nlohmann::json event);
// The collector only: stores the event, or starts its real-time upload.
void save_or_report_event(uint64_t category, const nlohmann::json& event);

// The collector task (a blocking task of the worker runtime): publishes its sender, handles
// what CACHE kept, then each message until STOP_SIGNAL; then withdraws the sender.
void run_collector();

// Waits until the collector has handled every message sent before the call, for at most
// <limit>; true when it did (or when no collector was started, so that nothing is in flight). The
// collector never waits for the network, so this takes as long as a few store changes.
bool settle_collector(std::chrono::milliseconds limit);

// The client's shutdown: empties CACHE (skipped when poisoned) and the event-test map.
void clear_collector_cache();

}  // namespace telemetry
