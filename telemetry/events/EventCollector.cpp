#include "telemetry/events/EventCollector.h"

#include <utility>

#include "telemetry/base/ClientError.h"
#include "telemetry/base/Uuid.h"
#include "telemetry/events/EventRecord.h"
#include "telemetry/events/EventSender.h"
#include "telemetry/events/EventTestUpload.h"
#include "telemetry/events/SessionEvents.h"
#include "telemetry/runtime/Statics.h"
#include "telemetry/runtime/StopRelay.h"
#include "telemetry/runtime/WorkerSlot.h"
#include "telemetry/settings/LogSettingsValues.h"
#include "telemetry/store/LocalStorage.h"

namespace telemetry {

namespace statics {
PoisonRwLock<std::optional<Sender<CollectorItem>>>& EVENT_SENDER = *new PoisonRwLock<std::optional<Sender<CollectorItem>>>();
PoisonMutex<std::vector<CollectorMessage>>& CACHE = *new PoisonMutex<std::vector<CollectorMessage>>();
}  // namespace statics

namespace {

template <class... Fs>
struct Overloaded : Fs... {
  using Fs::operator()...;
};
template <class... Fs>
Overloaded(Fs...) -> Overloaded<Fs...>;

void handle_message(CollectorMessage message) {
  std::visit(Overloaded{
                 [](EventMessage& m) { save_or_report_event(m.category, m.event); },
                 [](OriginV3& m) { handle_origin_v3(std::move(m)); },
                 [](OriginImpression& m) { handle_impression(m); },
                 [](OriginLaunch& m) { handle_launch(m.time_ms, m.is_background); },
                 [](OriginTerminate& m) { handle_terminate(m.time_ms); },
                 [](SettleMark& m) {
                   if (!m.second_round) {
                     // Behind the events that the messages before the mark became.
                     send_origin_message_to_channel(SettleMark{m.state, true});
                     return;
                   }
                   std::lock_guard<std::mutex> lock(m.state->mutex);
                   m.state->settled = true;
                   m.state->changed.notify_all();
                 },
             },
             message);
}

// The custom store has no named row operation of its own.
void custom_insert_row(const std::string& text) {
  const StoreRef store = custom_store_handle();
  if (!store) return;
  const std::string key = row_key();
  if (auto error = insert_text(store, key, text))
    drop_failure("insert string with uuid and timestamp [" + key + "] failed! " + error->text());
}

// Stores a launch or terminate record under its prefix and session id; false without an id.
bool store_session_record(const char* prefix, const nlohmann::json& event, const std::string& text) {
  const auto id = event.find("session_id");
  if (id == event.end() || !id->is_string()) return false;
  session_insert_text(prefix + id->get<std::string>(), text);
  if (auto error = session_dump()) drop_failure(error->text());
  return true;
}

}  // namespace

std::string display_text(const CollectorMessage& message) {
  return std::visit(Overloaded{
                        [](const EventMessage& m) { return "Event(category=" + std::to_string(m.category) + ")"; },
                        [](const OriginV3& m) { return "OriginV3(" + m.name + ")"; },
                        [](const OriginImpression&) { return std::string("OriginImpression"); },
                        [](const OriginLaunch&) { return std::string("OriginLaunch"); },
                        [](const OriginTerminate&) { return std::string("OriginTerminate"); },
                        [](const SettleMark&) { return std::string("SettleMark"); },
                    },
                    message);
}

void send_origin_message_to_channel(CollectorMessage message) {
  auto sender = statics::EVENT_SENDER.read();
  if (!sender) {
    drop_failure("[send_origin_message_to_channel] channel sender lock is poisoned: " +
                 ClientError::lock("EVENT_SENDER").text());
    return;
  }
  if (**sender) {
    // The channel's sending end is shared; copying it keeps the send outside no lock of ours.
    Sender<CollectorItem> to_collector = ***sender;
    if (!to_collector.send(CollectorItem(std::move(message))))
      drop_failure("collector: Send origin message to channel failed: sending on a closed channel");
    return;
  }
  // Still under the read lock: the collector publishes under the write lock and only then
  // empties CACHE, so a message put here is never left behind.
  auto cache = statics::CACHE.lock();
  if (!cache) {
    drop_failure("[send_origin_message_to_channel] get cache lock failed: " + display_text(message));
    return;
  }
  (*cache)->push_back(std::move(message));
}

void send_event_json_to_channel(uint64_t category, nlohmann::json event) {
  auto sender = statics::EVENT_SENDER.read();
  if (!sender) {
    drop_failure("[send_event_json_to_channel] channel sender lock is poisoned: " +
                 ClientError::lock("EVENT_SENDER").text());
    return;
  }
  if (!**sender) {
    drop_failure("[send_event_json_to_channel] channel sender is not ready!!!");
    return;
  }
  Sender<CollectorItem> to_collector = ***sender;
  if (!to_collector.send(CollectorItem(EventMessage{category, std::move(event)})))
    drop_failure("[send_event_json_to_channel] collector: Send event to message failed: sending on a closed channel");
}

void save_or_report_event(uint64_t category, const nlohmann::json& event) {
  const std::string text = compact_json(event);
  if (kEventTestSwitch) keep_event_test_copy(category, event);
  switch (category) {
    case kV3Category: {
      const auto name = event.is_object() ? event.find("event") : event.end();
      if (name != event.end()) {
        const std::string event_name = name->is_string() ? name->get<std::string>() : std::string();
        if (is_real_time_event(event_name)) {
          Result<RuntimeHandle> handle = get_worker_handle();
          if (!handle) {
            drop_failure("send realtime event on task worker thread failed: " + handle.error().text());
            return;
          }
          // A runtime that is stopping takes no task: the event waits in the store instead.
          if (!handle.value().spawn([event] { upload_realtime_event(event); })) event_insert_row(text);
          return;
        }
      }
      event_insert_row(text);
      return;
    }
    case kCustomCategory:
      custom_insert_row(text);
      return;
    case kLaunchCategory: {
      if (!store_session_record(kLaunchKeyPrefix, event, text)) return;
      const auto background = event.find("is_background");
      if (background != event.end())
        trigger_report(*background == true ? RequestFrom::BgLaunch : RequestFrom::FrontLaunch);
      return;
    }
    case kTerminateCategory:
      if (store_session_record(kTerminateKeyPrefix, event, text)) send_launch(true);
      return;
    default:
      drop_failure("unknown event when save_or_report_event: " + text + " !!!");
  }
}

void run_collector() {
  auto channel = make_channel<CollectorItem>();
  Sender<CollectorItem>& to_collector = channel.first;
  Receiver<CollectorItem>& from_producers = channel.second;
  {
    auto published = statics::EVENT_SENDER.write();
    if (!published) {
      drop_failure("cannot get event message sender lock!");
    } else if (**published) {
      drop_failure("collector message queue is already set before!!!");
      return;
    } else {
      **published = to_collector;
    }
  }
  {
    // Listening before the cached messages are handled: a stop raised meanwhile ends the loop
    // after the messages that came before it.
    StopRelay stop(statics::STOP_SIGNAL, [stop_end = to_collector]() mutable { stop_end.send(std::nullopt); });
    std::vector<CollectorMessage> cached;
    if (auto cache = statics::CACHE.lock()) cached.swap(**cache);
    for (CollectorMessage& message : cached) handle_message(std::move(message));
    while (std::optional<CollectorItem> item = from_producers.recv()) {
      if (!*item) break;
      handle_message(std::move(**item));
    }
  }
  // Waits for producers that hold the read lock for a moment, so that the sender is always
  // withdrawn and later messages go to CACHE rather than into a channel nobody reads.
  if (auto published = statics::EVENT_SENDER.write()) (*published)->reset();
}

bool settle_collector(std::chrono::milliseconds limit) {
  if (!statics::COLLECTOR_STARTED.load()) return true;
  auto state = std::make_shared<SettleState>();
  // Through the channel, or behind the cached messages when the collector is still starting.
  send_origin_message_to_channel(SettleMark{state, false});
  std::unique_lock<std::mutex> lock(state->mutex);
  return state->changed.wait_for(lock, limit, [&] { return state->settled; });
}

void clear_collector_cache() {
  if (auto cache = statics::CACHE.lock()) (*cache)->clear();
  else drop_failure(ClientError::lock("CACHE").text());
}

}  // namespace telemetry
