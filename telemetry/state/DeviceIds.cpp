#include "telemetry/state/DeviceIds.h"

#include <atomic>

#include "telemetry/runtime/Statics.h"
#include "telemetry/runtime/WorkerRuntime.h"
#include "telemetry/state/HeaderRecord.h"
#include "telemetry/store/LocalStorage.h"

namespace telemetry {

namespace statics {
PoisonRwLock<std::vector<IdListener>>& DID_LISTENERS = *new PoisonRwLock<std::vector<IdListener>>();
PoisonRwLock<std::vector<IdListener>>& IID_LISTENERS = *new PoisonRwLock<std::vector<IdListener>>();
PoisonMutex<std::shared_ptr<WakeSignal>>& WAIT_DID = *new PoisonMutex<std::shared_ptr<WakeSignal>>(std::make_shared<WakeSignal>());
// Not reset by shutdown: a second start in one process waits for registration again.
std::atomic<bool> CACHED_IDS_LOADED{false};
}  // namespace statics

namespace {

void call_listeners(PoisonRwLock<std::vector<IdListener>>& listeners, uint64_t id) {
  auto list = listeners.read();
  if (!list) {
    drop_failure("get did listeners failed");
    return;
  }
  for (const IdListener& listener : **list) listener(id);
}

void wake_device_id_waiters() {
  std::shared_ptr<WakeSignal> signal;
  {
    auto cell = statics::WAIT_DID.lock();
    if (!cell) {
      drop_failure("get wait did lock failed");
      return;
    }
    signal = **cell;
  }
  signal->notify_waiters();
}

// The exact decimal text replaces a number that differs from it, when it parses.
uint64_t preferred_id(uint64_t number, const std::optional<std::string>& text) {
  if (!text || text->empty() || std::to_string(number) == *text) return number;
  const std::optional<uint64_t> parsed = parse_id_text(*text);
  if (!parsed) {
    drop_failure("parse id text failed: " + *text);
    return number;
  }
  return *parsed;
}

void apply_id(const char* name, uint64_t id) {
  if (id != 0) header_set(name, json_from(id));
  else header_remove(name);
}

}  // namespace

Status load_cached_ids() {
  if (!statics::DB_INITED.load()) return ClientError::str("db not init!!!");
  bool expected = false;
  if (!statics::CACHED_IDS_LOADED.compare_exchange_strong(expected, true)) return std::nullopt;
  const uint64_t device_id = cache_get_u64(kDeviceIdMember);
  const uint64_t install_id = cache_get_u64(kInstallIdMember);
  // An install id means nothing without its device id.
  if (device_id == 0) return std::nullopt;
  if (install_id != 0) header_set(kInstallIdMember, json_from(install_id));
  header_set(kDeviceIdMember, json_from(device_id));
  return std::nullopt;
}

uint64_t current_device_id() {
  if (auto error = load_cached_ids()) drop_failure(error->text());
  const std::optional<nlohmann::json> value = header_get(kDeviceIdMember);
  return value && is_unsigned_number(*value) ? value->get<uint64_t>() : 0;
}

bool has_device_id() { return current_device_id() != 0; }

bool wait_for_device_id() {
  if (has_device_id()) return true;
  const std::shared_ptr<WakeSignal> signal = *statics::WAIT_DID.lock_or_die();
  // The check runs again under the signal's lock, so an id stored between the first check and
  // the wait is not missed.
  // A stopping runtime ends the wait too: the shutdown wakes this signal after it stopped the
  // runtime, so no task of it is left waiting for an id that will not come.
  signal->wait_unless([] { return has_device_id() || current_runtime_stopping(); });
  return has_device_id();
}

void wake_device_id_waiters_for_stop() { wake_device_id_waiters(); }

void apply_device_id_info(const DeviceIdInfo& record) {
  const uint64_t device_id = preferred_id(record.device_id, record.device_id_str);
  const uint64_t install_id = preferred_id(record.install_id, record.install_id_str);
  apply_id(kInstallIdMember, install_id);
  apply_id(kDeviceIdMember, device_id);
}

void add_did_listener(IdListener listener) {
  auto list = statics::DID_LISTENERS.write();
  if (!list) {
    drop_failure("get did listeners failed");
    return;
  }
  (*list)->push_back(std::move(listener));
}

namespace detail {

void after_id_member_set(const std::string& name, const nlohmann::json& value) {
  // Any other kind of value (a text a caller set) lives in the header only.
  if (!is_unsigned_number(value)) return;
  const uint64_t id = value.get<uint64_t>();
  cache_insert_u64(name, id);
  if (id == 0) return;
  if (name == kDeviceIdMember) {
    wake_device_id_waiters();
    call_listeners(statics::DID_LISTENERS, id);
  } else {
    call_listeners(statics::IID_LISTENERS, id);
  }
}

void after_id_member_removed(const std::string& name) {
  if (auto error = cache_remove_key(name)) drop_failure(error->text());
}

}  // namespace detail

}  // namespace telemetry
