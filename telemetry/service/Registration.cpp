/*
 * Obtains the device id by posting the header record until an answer holds a nonzero number.
 * start_registration spawns register_device, which makes one attempt and, on failure, hands itself
 * to the retry scheduler. Each answer passes a strict parser before its ids reach
 * apply_device_id_info, which puts them into the header. A failed attempt travels as text up to
 * register_device, which drops it and takes the next pause from a counter shared by the whole
 * process.
 */
#include "telemetry/service/Registration.h"

#include <set>

#include "telemetry/runtime/Statics.h"
#include "telemetry/runtime/WorkerSlot.h"
#include "telemetry/state/HeaderRecord.h"
#include "telemetry/upload/Endpoints.h"
#include "telemetry/upload/RequestTransport.h"

namespace telemetry {

namespace statics {
std::atomic<uint32_t> REGISTRATION_RETRIES{0};
}  // namespace statics

namespace {

using nlohmann::json;

// A member of the wrong type spoils the whole answer, as a missing one does not.
std::optional<std::string> read_unsigned(const json& answer, const char* name, uint64_t& out) {
  const auto found = answer.find(name);
  if (found == answer.end()) return std::nullopt;
  // The JSON reader stores 7 as unsigned, -7 as signed and 7.0 as a float, so only the first
  // passes. A null fails too, unlike in read_text.
  if (!found->is_number_unsigned()) return std::string("invalid type of \"") + name + "\": expected an unsigned integer";
  out = found->get<uint64_t>();
  return std::nullopt;
}

std::optional<std::string> read_text(const json& answer, const char* name, std::optional<std::string>& out) {
  const auto found = answer.find(name);
  // An explicit null counts as missing and leaves the optional empty.
  if (found == answer.end() || found->is_null()) return std::nullopt;
  if (!found->is_string()) return std::string("invalid type of \"") + name + "\": expected a string";
  out = found->get<std::string>();
  return std::nullopt;
}

std::optional<std::string> read_flag(const json& answer, const char* name, bool& out) {
  const auto found = answer.find(name);
  if (found == answer.end()) return std::nullopt;
  if (!found->is_boolean()) return std::string("invalid type of \"") + name + "\": expected a boolean";
  out = found->get<bool>();
  return std::nullopt;
}

// A missing text becomes a JSON null, so the dumped record still shows the member.
json optional_text(const std::optional<std::string>& text) { return text ? json(*text) : json(); }

// What the dropped failure text says about an answer without a device id.
std::string describe(const RegistrationAnswer& answer) {
  const json record = {{"device_id", answer.ids.device_id},
                       {"device_id_str", optional_text(answer.ids.device_id_str)},
                       {"install_id", answer.ids.install_id},
                       {"install_id_str", optional_text(answer.ids.install_id_str)},
                       {"new_user", answer.new_user},
                       {"vorse_egdi", optional_text(answer.vorse_egdi)},
                       {"device_token", optional_text(answer.device_token)}};
  // The replace handler writes U+FFFD for invalid UTF-8, where the default handler would throw
  // while the failure text is being built.
  return record.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace

Result<RegistrationAnswer, std::string> parse_registration_answer(std::string_view text) {
  // The JSON reader keeps the last of two equal names; the answer may not hold any twice.
  std::set<std::string> seen;
  std::optional<std::string> twice;
  const json::parser_callback_t watch_names = [&](int depth, json::parse_event_t event, json& parsed) {
    // Depth 1 is the outermost object, so a name repeated inside a nested object passes. Only the
    // first repeated name is kept for the failure text.
    if (event == json::parse_event_t::key && depth == 1 && !seen.insert(parsed.get<std::string>()).second && !twice)
      twice = parsed.get<std::string>();
    // True keeps the parsed element; false would remove it from the result.
    return true;
  };
  // With exceptions off, malformed text gives a discarded value, and so do characters left over
  // after the value.
  const json answer = json::parse(text.begin(), text.end(), watch_names, false);
  // The second parse serves only to get a failure text, and relies on parse_answer rejecting what
  // was rejected here.
  if (answer.is_discarded()) return parse_answer(std::string(text)).error().message;
  if (twice) return "duplicate member \"" + *twice + "\"";
  if (!answer.is_object()) return std::string("invalid type: expected a device info object");
  RegistrationAnswer record;
  // The list is built whole, so all seven reads run before the first fault is looked at, and the
  // earliest in list order is reported. A faulty answer never hands out its partly filled record.
  for (const std::optional<std::string>& fault :
       {read_unsigned(answer, kDeviceIdMember, record.ids.device_id), read_text(answer, "device_id_str", record.ids.device_id_str),
        read_unsigned(answer, kInstallIdMember, record.ids.install_id),
        read_text(answer, "install_id_str", record.ids.install_id_str), read_flag(answer, "new_user", record.new_user),
        read_text(answer, "vorse_egdi", record.vorse_egdi), read_text(answer, "device_token", record.device_token)}) {
    if (fault) return *fault;
  }
  return record;
}

json registration_body() { return json{{"header", header_object()}, {"magic_tag", kMagicTag}}; }

Result<uint64_t, std::string> register_attempt(const RegistrationCallback& callback) {
  const json body = registration_body();
  const QueryParams query = query_params();
  const EndpointHosts hosts = endpoint_hosts();
  if (!hosts.register_host) return std::string("register host is empty");
  const NetworkResult sent = post_request(build_url(*hosts.register_host, kDeviceRegisterPath, query), body);
  if (!sent) return "get device info failed: " + sent.error().text();
  Result<RegistrationAnswer, std::string> answer = parse_registration_answer(sent.value());
  if (!answer) return "get device info failed: " + answer.error();
  // Only the number decides: an id that came as text alone is no answer.
  if (answer.value().ids.device_id == 0) return "get invalid device info: " + describe(answer.value());
  // The callback runs before the header has the new id, so it must work from its argument and not
  // from current_device_id. An empty function is allowed and skipped.
  if (callback) callback(answer.value().ids.device_id);
  apply_device_id_info(answer.value().ids);
  // This is the number as received, like the callback's argument. If device_id_str holds a
  // different text that parses, the header gets the id from that text instead.
  return answer.value().ids.device_id;
}

void register_device(RegistrationCallback callback, RetryScheduler retry) {
  const Result<uint64_t, std::string> attempt = register_attempt(callback);
  if (attempt) return;
  drop_failure(attempt.error());
  // The first failure waits 100 ms, the second 15000 ms, the third 20000 ms.
  const std::chrono::milliseconds pause = take_retry_pause(statics::REGISTRATION_RETRIES, kRegistrationPausesMs);
  // The chain ends only with a device id, or when its runtime stops and drops the timer.
  retry(pause, [callback = std::move(callback), retry] { register_device(callback, retry); });
}

void start_registration() {
  const std::optional<RuntimeHandle> runtime = worker_handle_or_drop("do register on worker thread failed: ");
  if (runtime) runtime->spawn([handle = *runtime] { register_device([](uint64_t) {}, runtime_retry_scheduler(handle)); });
}

// Ids already in the header are left alone.
void reset_registration_state() {
  statics::REGISTRATION_STARTED.store(false);
  statics::REGISTRATION_RETRIES.store(0);
}

}  // namespace telemetry
