#include "telemetry/events/EventSender.h"

#include <windows.h>

#include <chrono>
#include <map>
#include <utility>
#include <vector>

#include "telemetry/base/ClientError.h"
#include "telemetry/events/EventRecord.h"
#include "telemetry/events/FrequencyGuard.h"
#include "telemetry/events/SessionEvents.h"
#include "telemetry/runtime/Statics.h"
#include "telemetry/runtime/StopRelay.h"
#include "telemetry/runtime/WakeSignal.h"
#include "telemetry/settings/EventFilter.h"
#include "telemetry/settings/LogSettingsValues.h"
#include "telemetry/state/DeviceIds.h"
#include "telemetry/state/HeaderRecord.h"
#include "telemetry/store/LocalStorage.h"
#include "telemetry/store/StoreFileLock.h"
#include "telemetry/upload/Endpoints.h"
#include "telemetry/upload/RequestTransport.h"

namespace telemetry {

namespace statics {
PoisonRwLock<std::optional<Sender<TriggerItem>>>& REPORT_TRIGGER = *new PoisonRwLock<std::optional<Sender<TriggerItem>>>();
PoisonMutex<NoData>& SEND_LOCK = *new PoisonMutex<NoData>();
}  // namespace statics

namespace {

// The rows one pack takes, by store, and what their values became in the body.
struct Pack {
  std::vector<std::string> event_keys;
  std::vector<std::string> custom_keys;
  std::vector<std::string> session_keys;
  nlohmann::json event_v3 = nlohmann::json::array();
  std::map<std::string, nlohmann::json> custom_lists;
  nlohmann::json launch = nlohmann::json::array();
  nlohmann::json terminate = nlohmann::json::array();
  bool more = false;

  bool empty() const {
    return event_v3.empty() && custom_lists.empty() && launch.empty() && terminate.empty();
  }
};

std::optional<nlohmann::json> parse_stored(const std::string& value) {
  const std::optional<std::string> text = decode_text(value);
  if (!text) return std::nullopt;
  nlohmann::json parsed = nlohmann::json::parse(*text, nullptr, false);
  if (parsed.is_discarded()) return std::nullopt;
  return parsed;
}

// Runs <read> on an open store under its lock; nothing when it is not open or its lock failed.
template <class Read>
void read_store(const StoreRef& store, Read read) {
  if (!store) return;
  auto inner = store->lock();
  if (!inner || !**inner) return;
  read(***inner);
}

// What another installer process sent and removed from a store's file is not taken again, and
// what it added is taken too.
void refresh(const StoreRef& store) {
  if (!store) return;
  if (auto error = refresh_store(store)) drop_failure("refresh before pack failed: " + error->text());
}

void take_events(Pack& pack, uint64_t limit) {
  refresh(event_store_handle());
  read_store(event_store_handle(), [&](const TelemetryStore& store) {
    uint64_t size = 0;
    for (const std::string& key : store.keys()) {
      const std::string* value = store.find(key);
      if (!value) continue;
      size += key.size() + value->size();
      pack.event_keys.push_back(key);
      if (auto event = parse_stored(*value)) pack.event_v3.push_back(std::move(*event));
      // The row that crosses the limit still goes: a single oversized row is sent alone.
      if (pack.event_keys.size() >= kPackEventRows || size > limit) break;
    }
    if (size >= limit || pack.event_keys.size() >= kPackEventRows) pack.more = true;
  });
}

void take_custom_events(Pack& pack) {
  refresh(custom_store_handle());
  read_store(custom_store_handle(), [&](const TelemetryStore& store) {
    for (const std::string& key : store.keys()) {
      if (pack.custom_keys.size() >= kPackCustomRows) break;
      const std::string* value = store.find(key);
      if (!value) continue;
      pack.custom_keys.push_back(key);
      const std::optional<nlohmann::json> row = parse_stored(*value);
      if (!row || !row->is_object()) continue;
      const auto custom_key = row->find(kCustomKeyMember);
      const auto data = row->find(kCustomDataMember);
      if (custom_key == row->end() || !custom_key->is_string() || data == row->end()) continue;
      const std::string& name = custom_key->get_ref<const std::string&>();
      if (name.empty()) continue;
      auto [list, added] = pack.custom_lists.try_emplace(name, nlohmann::json::array());
      list->second.push_back(*data);
    }
    if (pack.custom_keys.size() >= kPackCustomRows) pack.more = true;
  });
}

void take_session_records(Pack& pack) {
  refresh(session_store_handle());
  read_store(session_store_handle(), [&](const TelemetryStore& store) {
    std::vector<std::string> keys = store.keys();
    if (keys.size() > kPackSessionRowsLooked) keys.resize(kPackSessionRowsLooked);
    for (const auto& [prefix, list] : {std::pair<const char*, nlohmann::json*>{"L@", &pack.launch},
                                       std::pair<const char*, nlohmann::json*>{"T@", &pack.terminate}}) {
      for (const std::string& key : keys) {
        if (key.rfind(prefix, 0) != 0) continue;
        pack.session_keys.push_back(key);
        if (auto record = parse_stored(*store.find(key))) list->push_back(std::move(*record));
      }
    }
  });
}

nlohmann::json base_body(RequestFrom code) {
  nlohmann::json body = nlohmann::json::object();
  body["header"] = header_object();
  body["options"] = {{"request_from", static_cast<uint64_t>(code)}};
  body["local_time"] = now_s().seconds;
  body["magic_tag"] = kMagicTag;
  return body;
}

// Deletes one store's rows of the pack with one write of its file; a failure keeps them all, to
// be sent again with their same ids (delivery is at least once).
void delete_rows(const StoreRef& store, const std::vector<std::string>& keys, const char* failure) {
  if (!store || keys.empty()) return;
  if (auto error = remove_keys(store, keys)) drop_failure(failure + error->text());
}

// Wakes the waits for delivery after each pack that was answered or failed.
WakeSignal& delivery_progress() {
  static WakeSignal& signal = *new WakeSignal();
  return signal;
}

struct ProgressNote {
  ~ProgressNote() { delivery_progress().notify_waiters(); }
};

// The rows a pack would take now: event and custom rows, launch and terminate records.
std::vector<std::pair<StoreRef, std::string>> rows_waiting() {
  std::vector<std::pair<StoreRef, std::string>> rows;
  for (const StoreRef& store : {event_store_handle(), custom_store_handle(), session_store_handle()}) {
    const bool session = store == session_store_handle();
    read_store(store, [&](const TelemetryStore& open) {
      for (const std::string& key : open.keys()) {
        if (!session || key.rfind("L@", 0) == 0 || key.rfind("T@", 0) == 0) rows.emplace_back(store, key);
      }
    });
  }
  return rows;
}

// Leaves the rows that are still stored, with one hold of each store's lock: a hold per row
// would meet the sender's rewrite of a large store once per row.
void keep_still_stored(std::vector<std::pair<StoreRef, std::string>>& rows) {
  for (const StoreRef& store : {event_store_handle(), custom_store_handle(), session_store_handle()}) {
    bool looked = false;
    read_store(store, [&](const TelemetryStore& open) {
      looked = true;
      std::erase_if(rows, [&](const auto& row) { return row.first == store && !open.find(row.second); });
    });
    // A store that is closed holds nothing any more.
    if (!looked) std::erase_if(rows, [&](const auto& row) { return row.first == store; });
  }
}

void sync_user(const nlohmann::json& answer) {
  if (!kUserSyncSwitch || statics::USER_ID.load() != 0 || !answer.is_object()) return;
  const auto login = answer.find("user_is_login");
  if (login == answer.end() || !is_unsigned_number(*login) || login->get<uint64_t>() != 0) return;
  statics::USER_IS_LOGIN.store(false);
  if (const auto uid = answer.find("uid"); uid != answer.end() && is_unsigned_number(*uid))
    statics::UID.store(uid->get<uint64_t>());
  if (const auto type = answer.find("user_type"); type != answer.end() && is_unsigned_number(*type))
    statics::USER_TYPE.store(static_cast<uint8_t>(type->get<uint64_t>() & 0xFF));
  if (const auto auth = answer.find("user_is_auth"); auth != answer.end() && is_unsigned_number(*auth))
    statics::USER_IS_AUTH.store(auth->get<uint64_t>() == 1);
}

bool sender_may_send() { return kSenderSwitch && statics::SENDER_STARTED.load() && has_device_id(); }

void clean_up_old_rows() {
  if (!statics::DB_INITED.load()) {
    drop_failure("trigger db clean up before db init!");
    return;
  }
  const uint64_t now = now_s().seconds;
  const uint64_t cutoff = now > kStoredRowLifetimeSeconds ? now - kStoredRowLifetimeSeconds : 0;
  for (const StoreRef& store : {event_store_handle(), custom_store_handle()}) {
    if (!store) continue;
    if (auto error = delete_rows_before(store, cutoff)) drop_failure(error->text());
  }
}

void answer_trigger(uint8_t code) {
  if (code == 0 || !kSenderSwitch) return;
  if (!wait_for_device_id()) return;
  const RequestFrom from = static_cast<RequestFrom>(code);
  PackResult result = pack_and_send(from);
  for (int follow_up = 0; result == PackResult::MoreWaiting && follow_up < kFollowUpPacks; ++follow_up) {
    Sleep(100);
    result = pack_and_send(from);
  }
}

}  // namespace

std::string request_from_name(RequestFrom code) {
  switch (code) {
    case RequestFrom::FrontLaunch: return "FrontLaunch";
    case RequestFrom::Timer: return "Timer";
    case RequestFrom::Flush: return "Flush";
    case RequestFrom::Realtime: return "Realtime";
    case RequestFrom::BgLaunch: return "BgLaunch";
  }
  return std::to_string(static_cast<unsigned>(code));
}

void trigger_report(RequestFrom code) {
  if (kSenderSwitch && statics::SENDER_STARTED.load()) send_report_trigger(code);
}

void send_report_trigger(RequestFrom code) {
  auto trigger = statics::REPORT_TRIGGER.read();
  if (!trigger) {
    drop_failure("get report trigger lock failed: " + ClientError::lock("REPORT_TRIGGER").text());
    return;
  }
  if (!**trigger) return;
  Sender<TriggerItem> to_sender = ***trigger;
  if (!to_sender.send(static_cast<uint8_t>(code)))
    drop_failure("trigger report with request from = " + request_from_name(code) +
                 " failed: sending on a closed channel");
}

PackResult pack_and_send(RequestFrom code, uint64_t now) {
  if (!sender_may_send()) return PackResult::NothingSent;
  auto one_in_flight = statics::SEND_LOCK.lock_or_die();
  // Another installer process on the same stores sends its packs one at a time with ours, so
  // that neither sends rows the other has in flight; when it keeps the lock, a later tick tries.
  Result<std::optional<StoreFileLock>> other_processes = lock_stores_for_sending(kSendLockLimit);
  if (!other_processes) {
    drop_failure("pack send skipped: " + other_processes.error().text());
    return PackResult::NothingSent;
  }
  if (!freq_gate_check(now)) return PackResult::NothingSent;

  Pack pack;
  take_events(pack, max_pack_size());
  take_custom_events(pack);
  take_session_records(pack);
  if (pack.empty()) return PackResult::NothingSent;

  nlohmann::json body = nlohmann::json::object();
  if (!pack.event_v3.empty()) body["event_v3"] = std::move(pack.event_v3);
  for (auto& [name, list] : pack.custom_lists) body[name] = std::move(list);
  if (!pack.launch.empty()) body["launch"] = std::move(pack.launch);
  if (!pack.terminate.empty()) body["terminate"] = std::move(pack.terminate);
  // The fixed members go in last, so that no custom key can stand in for them.
  nlohmann::json fixed = base_body(code);
  for (auto& [name, value] : fixed.items()) body[name] = std::move(value);
  add_time_sync(body);
  add_extra_fields(body);

  const ProgressNote progress;
  Result<nlohmann::json, NetworkError> answer = post_app_log(false, query_params(), body);
  if (!answer) {
    drop_failure("pack send failed. " + answer.error().text());
    if (answer.error().kind == NetworkError::Kind::Server) freq_on_server_failure();
    return PackResult::Failed;
  }
  freq_on_success();
  delete_rows(session_store_handle(), pack.session_keys, "delete sessions failed: ");
  delete_rows(event_store_handle(), pack.event_keys, "delete events failed: ");
  delete_rows(custom_store_handle(), pack.custom_keys, "delete custom events failed: ");
  add_block_rule_from_upload_answer(answer.value());
  sync_user(answer.value());
  store_server_time(answer.value());
  return pack.more ? PackResult::MoreWaiting : PackResult::Sent;
}

void run_sender() {
  clean_up_old_rows();
  if (!wait_for_device_id()) return;
  bool started = false;
  if (!statics::SENDER_STARTED.compare_exchange_strong(started, true)) return;

  auto channel = make_channel<TriggerItem>();
  Receiver<TriggerItem>& triggers = channel.second;
  if (auto published = statics::REPORT_TRIGGER.write()) **published = channel.first;
  // Read once: a new interval takes effect at the sender's next start.
  const std::chrono::milliseconds period(std::max<uint64_t>(batch_interval_ms(), 1));

  StopRelay stop(statics::STOP_SIGNAL, [stop_end = channel.first]() mutable { stop_end.send(std::nullopt); });
  auto next_tick = std::chrono::steady_clock::now();  // the first tick comes at once
  for (;;) {
    std::optional<TriggerItem> item = triggers.recv_until(next_tick);
    if (!item) {
      send_report_trigger(RequestFrom::Timer);
      // Ticks missed while packs were being sent are not made up for.
      next_tick = std::max(next_tick + period, std::chrono::steady_clock::now());
      continue;
    }
    if (!*item) break;
    answer_trigger(**item);
  }
  if (auto published = statics::REPORT_TRIGGER.write()) (*published)->reset();
}

void upload_realtime_event(const nlohmann::json& event) {
  const std::string text = compact_json(event);
  bool sent = false;
  if (sender_may_send()) {
    auto one_in_flight = statics::SEND_LOCK.lock_or_die();
    nlohmann::json body = base_body(RequestFrom::Realtime);
    body["event_v3"] = nlohmann::json::array({event});
    add_time_sync(body);
    add_extra_fields(body);
    Result<nlohmann::json, NetworkError> answer = post_app_log(true, query_params(), body);
    if (answer) {
      store_server_time(answer.value());
      sent = true;
    } else {
      drop_failure("realtime pack send failed. " + answer.error().text());
    }
  }
  if (!sent) event_insert_row(text);
}

bool wait_for_delivery(std::chrono::steady_clock::time_point deadline) {
  std::vector<std::pair<StoreRef, std::string>> waiting = rows_waiting();
  if (waiting.empty()) return true;
  // A sender that has not started yet sends at its first tick, which comes at once.
  trigger_report(RequestFrom::Flush);
  for (;;) {
    keep_still_stored(waiting);
    if (waiting.empty()) return true;
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return false;
    // The signal may come between the look and the wait: looked at again soon in any case.
    delivery_progress().wait_until(std::min(deadline, now + std::chrono::milliseconds(100)));
  }
}

void reset_sender_state() {
  clear_log_request_fields();
  statics::SENDER_STARTED.store(false);
}

}  // namespace telemetry
