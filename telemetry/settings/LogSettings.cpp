/*
 * Brings the service's settings into the process by two routes that meet in apply_log_settings:
 * the text kept in the cache, and a fresh answer, which is then written back to the cache. Members
 * are applied one after another, each under its own lock or atomic, so a bad member does not hold
 * back the others and a reader may meet a partly applied config.
 */
#include "telemetry/settings/LogSettings.h"

#include "telemetry/base/ClientError.h"
#include "telemetry/base/Clock.h"
#include "telemetry/runtime/WorkerSlot.h"
#include "telemetry/settings/EventFilter.h"
#include "telemetry/state/DeviceIds.h"
#include "telemetry/state/HeaderRecord.h"
#include "telemetry/store/LocalStorage.h"
#include "telemetry/upload/Endpoints.h"
#include "telemetry/upload/LogRequestFields.h"
#include "telemetry/upload/RequestTransport.h"

namespace telemetry {

namespace {

using nlohmann::json;

// The pointer leads into the config and is valid only while that object lives unchanged.
const json* member_of(const json& config, const char* name) {
  const auto found = config.find(name);
  return found == config.end() ? nullptr : &*found;
}

}  // namespace

void apply_log_settings(const json& config) {
  if (!config.is_object()) return;
  if (const json* names = member_of(config, "real_time_events"); names && names->is_array()) {
    // Appended as they come: names already present are listed again.
    auto list = statics::REAL_TIME_EVENTS.lock_or_die();
    for (const json& name : *names) {
      if (list->size() >= kMaxRealTimeEvents) break;  // every fetch appends; the list stays bounded
      if (name.is_string()) list->push_back(name.get<std::string>());
    }
  }
  if (const json* seconds = member_of(config, "batch_event_interval"); seconds && seconds->is_number_unsigned()) {
    // Unsigned arithmetic wraps, as the sender's interval does for absurd values.
    const uint64_t interval = seconds->get<uint64_t>() * 1000;
    // The default of 200 ms is also the floor: 0 seconds gives 0 and is ignored, 1 second gives
    // 1000 and is stored.
    if (interval >= kDefaultBatchIntervalMs && interval != statics::BATCH_INTERVAL_MS.load())
      statics::BATCH_INTERVAL_MS.store(interval);
  }
  // Each applied config with an "event_list" adds a rule of its own, so the stored and the fetched
  // one can both be in the list.
  add_block_rule_from_log_settings(config);
  if (const json* size = member_of(config, "max_pack_size"); size && size->is_number_unsigned()) {
    const uint64_t bytes = size->get<uint64_t>();
    // Sizes from 1 to 4194303 bytes are taken; 0 or 4194304 leaves the former value.
    if (bytes >= 1 && bytes <= kLargestMaxPackSize) statics::MAX_PACK_SIZE.store(bytes);
  }
}

json log_settings_body(uint64_t local_time) {
  return json{{"header", header_object()}, {"local_time", local_time}, {"magic_tag", kMagicTag}};
}

void load_stored_log_settings() {
  const std::optional<std::string> stored = cache_get_text(kLogSettingsKey);
  if (!stored) return;
  const json config = json::parse(*stored, nullptr, false);
  if (config.is_discarded()) {
    // parse_answer reads the text again only to supply the failure text.
    drop_failure(parse_answer(*stored).error().text());
    return;
  }
  apply_log_settings(config);
}

void fetch_log_settings() {
  // False means the wait ended without an id, as when the runtime stops; no request is made then.
  // The body is built after the wait, so that its header can carry the id.
  if (!wait_for_device_id()) return;
  const json body = log_settings_body(now_s().seconds);
  const EndpointHosts hosts = endpoint_hosts();
  if (!hosts.settings_host) {
    drop_failure("settings host is empty");
    return;
  }
  const NetworkResult sent = post_request(build_url(*hosts.settings_host, kLogSettingsPath, query_params()), body);
  if (!sent) {
    drop_failure(sent.error().text());
    return;
  }
  const Result<json, NetworkError> answer = parse_answer(sent.value());
  if (!answer) {
    drop_failure(answer.error().text());
    return;
  }
  const json& response = answer.value();
  // The service's "message" plays no part here: the config is the answer.
  if (!response.is_object() || !response.contains("config")) {
    drop_failure("no message in log response");
    return;
  }
  store_server_time(response);
  const json& config = response["config"];
  apply_log_settings(config);
  // The config is stored as received, including members that were skipped, and passes the same
  // checks when a later process loads it.
  cache_insert_text(kLogSettingsKey, config.dump(-1, ' ', false, json::error_handler_t::replace));
}

void start_log_settings_fetch() {
  if (const auto handle = worker_handle_or_drop("start log settings on worker thread failed: "))
    handle->spawn_blocking(fetch_log_settings);
}


}  // namespace telemetry
