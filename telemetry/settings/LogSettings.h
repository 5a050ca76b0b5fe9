// The service's log settings: which events go out at once, the sender's batch interval, block
// rules and the largest pack; applied from the cache store at start, fetched once per start
// after registration and stored for the next process. Any thread; each setting is an atomic or
// a list under its own lock, so readers see the old or the new value, never a mix.
#pragma once
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "telemetry/base/PoisonLock.h"
#include "telemetry/settings/LogSettingsValues.h"

namespace telemetry {

inline constexpr char kLogSettingsKey[] = "log_settings_config";
inline constexpr uint64_t kLargestMaxPackSize = 0x3FFFFF;


// The members of a "config" object, each skipped when missing or of another type.
void apply_log_settings(const nlohmann::json& config);
// The request body: "header", "local_time" and "magic_tag".
nlohmann::json log_settings_body(uint64_t local_time);
// Task of the client's init: the config kept from an earlier process.
void load_stored_log_settings();
// Task of the start thread: waits for the device id, fetches, applies and stores the config.
// Nothing is retried; a failed fetch leaves the stored or default settings in force.
void fetch_log_settings();
// The start thread's step: fetch_log_settings on the runtime's blocking pool, since it waits.
void start_log_settings_fetch();

}  // namespace telemetry
