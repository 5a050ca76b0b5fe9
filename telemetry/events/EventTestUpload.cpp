/*
 * Copies of events gather in a map under one lock, and a looper takes the whole map on each tick,
 * turns it into one request body and posts it. Taking is a swap, so the lock is free again before
 * any network work starts, and events kept meanwhile go to the next tick. The looper runs while a
 * shared started flag is set and the stop signal is silent; clearing the state at shutdown empties
 * the map and drops that flag.
 */
#include "telemetry/events/EventTestUpload.h"

#include <chrono>

#include "telemetry/base/ClientError.h"
#include "telemetry/base/Clock.h"
#include "telemetry/runtime/Statics.h"
#include "telemetry/runtime/WorkerSlot.h"
#include "telemetry/state/DeviceIds.h"
#include "telemetry/state/HeaderRecord.h"
#include "telemetry/upload/Endpoints.h"
#include "telemetry/upload/LogRequestFields.h"
#include "telemetry/upload/RequestTransport.h"

namespace telemetry {

namespace statics {
// Allocated once and never freed, so a thread still running at process exit never meets a
// destroyed map.
PoisonMutex<EventTestCopies>& EVENT_TEST_STATE = *new PoisonMutex<EventTestCopies>();
}  // namespace statics

namespace {

using nlohmann::json;

constexpr std::chrono::seconds kTickPeriod{1};

// The mirror goes out as it is: no envelope and no compression, so a person can read it.
NetworkResult post_plain_json(const std::string& url, const json& body) {
  // This guard and the two below live until the function returns, so headers, proxy and client
  // stay locked through the send, and other users of them wait for the request to end.
  auto custom_headers = statics::CUSTOM_HEADERS.lock();
  if (!custom_headers) return NetworkError::other("get custom header failed");
  RequestHeaders headers = **custom_headers;
  headers["Content-Type"] = "application/json;charset=utf-8";
  auto proxy = statics::PROXY.lock();
  if (!proxy) return NetworkError::other("get proxy lock failed");
  const std::string text = body.dump(-1, ' ', false, json::error_handler_t::replace);
  const Bytes bytes(text.begin(), text.end());
  auto client = statics::HTTP_CLIENT.lock();
  if (!client) return NetworkError::other(ClientError::lock("HTTP_CLIENT").text());
  std::unique_ptr<HttpClient>& current = **client;
  if (!current) current = make_builtin_http_client();
  return current->send(**proxy, url, bytes, headers);
}

}  // namespace

void keep_event_test_copy(uint64_t category, const json& event) {
  statics::EVENT_TEST_STATE.lock_or_die()->operator[](category).push_back(event);
}

json event_test_body(const EventTestCopies& copies, uint64_t local_time) {
  json body = json::object();
  body["header"] = header_object();
  const std::pair<uint64_t, const char*> lists[] = {
      {kLaunchCategory, "launch"}, {kTerminateCategory, "terminate"}, {kV3Category, "event_v3"}};
  for (const auto& [category, name] : lists) {
    const auto found = copies.find(category);
    if (found != copies.end() && !found->second.empty()) body[name] = found->second;
  }
  // Two custom events with the key "pay" and the data 1 and 2 become "pay": [1, 2]. An event
  // without a non-empty text key, or without data, is skipped.
  if (const auto custom = copies.find(kCustomCategory); custom != copies.end()) {
    for (const json& event : custom->second) {
      if (!event.is_object()) continue;
      const auto key = event.find("$$__custom_key");
      const auto data = event.find("$$__custom_data");
      if (key == event.end() || !key->is_string() || key->get_ref<const std::string&>().empty() || data == event.end())
        continue;
      json& list = body[key->get<std::string>()];
      if (!list.is_array()) list = json::array();
      list.push_back(*data);
    }
  }
  // Written after the custom lists, so a custom key named local_time or magic_tag cannot displace
  // these values.
  body["local_time"] = local_time;
  body["magic_tag"] = kMagicTag;
  add_time_sync(body);
  add_extra_fields(body);
  return body;
}

EventTestTick upload_event_test_copies() {
  EventTestCopies copies;
  {
    auto state = statics::EVENT_TEST_STATE.lock_or_die();
    if (state->empty()) return EventTestTick::NothingKept;
    copies.swap(*state);
  }
  const json body = event_test_body(copies, now_s().seconds);
  const EndpointHosts hosts = endpoint_hosts();
  if (!hosts.et_host) {
    drop_failure("et host is empty");
    return EventTestTick::Failed;
  }
  // Plain JSON: the query carries no envelope marker.
  const NetworkResult sent = post_plain_json(build_url(*hosts.et_host, kEventTestPath, query_params()), body);
  if (!sent) {
    drop_failure(sent.error().text());
    return EventTestTick::Failed;
  }
  const Result<json, NetworkError> answer = parse_answer(sent.value());
  if (!answer) {
    drop_failure(answer.error().text());
    return EventTestTick::Failed;
  }
  if (auto refused = check_response(answer.value())) {
    drop_failure(refused->text());
    return EventTestTick::Failed;
  }
  return EventTestTick::Sent;
}

// The started flag is only read here, so it must be set before the device id arrives; otherwise
// the loop ends without a single tick.
void run_event_test_looper() {
  if (!wait_for_device_id()) return;
  auto next_tick = std::chrono::steady_clock::now();
  // A shutdown wakes the wait; its cleared flag also ends a loop that was uploading then.
  while (statics::EVENT_TEST_STARTED.load()) {
    if (statics::STOP_SIGNAL.wait_until(next_tick)) return;
    upload_event_test_copies();
    // Counts from the planned time, not from the present: if the tick at 0 s takes 2.5 s, those
    // planned for 1 s and 2 s follow without a pause, and the next waits for 3 s.
    next_tick += kTickPeriod;
  }
}

void start_event_test_looper() {
  if (const auto handle = worker_handle_or_drop("start et looper failed: ")) handle->spawn_blocking(run_event_test_looper);
}

void clear_event_test_state() {
  auto state = statics::EVENT_TEST_STATE.lock();
  // A poisoned lock is only reported here, so the flag below is still cleared and the looper can
  // end.
  if (!state) {
    drop_failure(ClientError::lock("CACHE").text());
  } else {
    (*state)->clear();
  }
  statics::EVENT_TEST_STARTED.store(false);
}

}  // namespace telemetry
