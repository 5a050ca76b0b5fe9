// The device id and install id that registration obtains: kept as header members and in the
// cache store, applied from a registration answer, waited for by the tasks that need a device
// id, and told to the listeners of a new id. Any thread; listeners run on the thread that set
// the id, while the listener list's read lock is held.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "telemetry/base/ClientError.h"
#include "telemetry/base/PoisonLock.h"
#include "telemetry/runtime/WakeSignal.h"

namespace telemetry {

inline constexpr char kDeviceIdMember[] = "device_id";
inline constexpr char kInstallIdMember[] = "install_id";

using IdListener = std::function<void(uint64_t)>;

namespace statics {
extern PoisonRwLock<std::vector<IdListener>>& DID_LISTENERS;
extern PoisonRwLock<std::vector<IdListener>>& IID_LISTENERS;
extern PoisonMutex<std::shared_ptr<WakeSignal>>& WAIT_DID;
}  // namespace statics

// The ids of a registration answer; registration decodes the rest of its record itself.
struct DeviceIdInfo {
  uint64_t device_id = 0;
  uint64_t install_id = 0;
  // Exact decimal texts that win over numbers which lost precision on the way.
  std::optional<std::string> device_id_str;
  std::optional<std::string> install_id_str;
};

// Copies the cached ids into the header, once per process; "db not init!!!" before the stores
// are open.
Status load_cached_ids();
// The header's "device_id" as an unsigned number (after load_cached_ids); 0 when none.
uint64_t current_device_id();
bool has_device_id();
// Blocks the calling thread (a blocking task of the runtime) until a device id exists, the next
// wake-up of WAIT_DID, or its runtime is stopping; returns has_device_id then.
bool wait_for_device_id();
// The shutdown's wake-up of every waiter, after the runtime was told to stop.
void wake_device_id_waiters_for_stop();
void apply_device_id_info(const DeviceIdInfo& record);
// Appends to DID_LISTENERS; a poisoned list drops the listener.
void add_did_listener(IdListener listener);

namespace detail {
// The header's side effects for its two id members, run after HEADER was unlocked.
void after_id_member_set(const std::string& name, const nlohmann::json& value);
void after_id_member_removed(const std::string& name);
}  // namespace detail

}  // namespace telemetry
