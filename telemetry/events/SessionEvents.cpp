/*
 * Turns a message into one JSON record and hands it on under its kind's category. A handler draws
 * an event id, has record_object fill in the common part, then adds its own members. A launch
 * opens the session from whose start a later terminate measures its duration. FOREGROUND_SEEN and
 * TERMINATE_SEEN carry over from one session to the next.
 */
#include "telemetry/events/SessionEvents.h"

#include <utility>

#include "telemetry/base/Clock.h"
#include "telemetry/base/Uuid.h"
#include "telemetry/events/EventRecord.h"
#include "telemetry/events/FrequencyGuard.h"
#include "telemetry/runtime/Statics.h"
#include "telemetry/service/Activation.h"
#include "telemetry/settings/EventFilter.h"
#include "telemetry/settings/LogSettingsValues.h"
#include "telemetry/store/LocalStorage.h"
#include "telemetry/upload/RequestTransport.h"

namespace telemetry {

namespace {

nlohmann::json record_object(uint64_t event_id, uint64_t time_ms) {
  nlohmann::json event = nlohmann::json::object();
  build_event_record(event_id, time_ms).WriteTo(event);
  return event;
}

}  // namespace

void handle_origin_v3(OriginV3 message) {
  const uint64_t event_id = next_event_id();
  std::optional<nlohmann::json> params;
  if (auto* text = std::get_if<std::string>(&message.params)) {
    auto parsed = parse_answer(*text);
    // Text that does not parse costs the event only its params: the failure is reported and the
    // handler goes on without them.
    if (parsed) params = std::move(parsed.value());
    else drop_failure("cannot parse event params to json: " + parsed.error().message);
  } else {
    params = std::move(std::get<nlohmann::json>(message.params));
  }
  if (params) {
    // Measured on the compact text; params exactly at the limit stay whole.
    const size_t size = compact_json(*params).size();
    const uint64_t limit = max_pack_size();
    if (size > limit) params = remove_params_for_large_size(std::move(*params), size, static_cast<size_t>(limit));
  }
  // Checked after the id was drawn, so a blocked event still uses one up.
  if (is_blocked(message.name)) return;
  nlohmann::json event = record_object(event_id, message.time_ms);
  event["event"] = message.name;
  if (params) event["params"] = std::move(*params);
  send_event_json_to_channel(kV3Category, std::move(event));
}

void handle_impression(const OriginImpression& message) {
  nlohmann::json event = record_object(next_event_id(), message.time_ms);
  event[kCustomKeyMember] = "item_impression";
  // With exceptions off, malformed text gives a discarded value, replaced below by an empty object
  // so that the data member is present either way.
  nlohmann::json data = nlohmann::json::parse(message.data, nullptr, false);
  event[kCustomDataMember] = data.is_discarded() ? nlohmann::json::object() : std::move(data);
  send_event_json_to_channel(kCustomCategory, std::move(event));
}

void handle_launch(uint64_t time_ms, bool is_background) {
  // The session starts when the launch is handled, not at the launch's own time.
  begin_session(new_uuid(), now_ms());
  // The launch record itself is the new session's event 1.
  statics::SESSION_EVENT_INDEX.store(1);
  // Read before the store below: the process's first foreground launch gives false, a later one
  // true, a background launch false.
  const bool resume_from_background = !is_background && statics::FOREGROUND_SEEN.load();
  const uint64_t event_id = next_event_id();
  nlohmann::json event = record_object(event_id, time_ms);
  event["is_background"] = is_background;
  event["$resume_from_background"] = resume_from_background;
  send_event_json_to_channel(kLaunchCategory, std::move(event));
  if (!is_background) {
    statics::FOREGROUND_SEEN.store(true);
    activate_if_due();
  }
}

void handle_terminate(uint64_t time_ms) {
  const uint64_t event_id = next_event_id();
  const uint64_t start_ms = session_start_ms();
  // A terminate stamped before its session began lasted no time at all.
  const uint64_t duration = time_ms > start_ms ? (time_ms - start_ms) / 1000 : 0;
  bool first = false;
  // The exchange succeeds once per process: the first terminate gets 0, later ones 6.
  const uint64_t launch_from = statics::TERMINATE_SEEN.compare_exchange_strong(first, true) ? 0 : 6;
  nlohmann::json event = record_object(event_id, time_ms);
  // Whole seconds, rounded down: a start at 10000 and a terminate at 12999 give 2.
  event["duration"] = duration;
  event["launch_from"] = launch_from;
  send_event_json_to_channel(kTerminateCategory, std::move(event));
  // A store that fails to dump is reported and the loop goes on with the next.
  for (StoreRef store : {cache_store_handle(), event_store_handle(), custom_store_handle(), session_store_handle()}) {
    if (!store) continue;
    if (auto error = dump_store(store)) drop_failure(error->text());
  }
}

void send_launch(bool is_background) {
  if (!kCollectorSwitch) return;
  // Stamped here, so the record keeps the time of the call, not of its handling.
  send_origin_message_to_channel(OriginLaunch{now_ms(), is_background});
}

}  // namespace telemetry
