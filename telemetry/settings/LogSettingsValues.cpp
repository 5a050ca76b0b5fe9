/*
 * Holds the values that the log settings steer and gives plain access to them. The two number
 * setters store whatever they are given; the range checks are in apply_log_settings, so other
 * callers must bring usable numbers.
 */
#include "telemetry/settings/LogSettingsValues.h"

#include <algorithm>
#include <utility>

namespace telemetry {

namespace statics {
std::atomic<uint64_t> BATCH_INTERVAL_MS{kDefaultBatchIntervalMs};
std::atomic<uint64_t> MAX_PACK_SIZE{kDefaultMaxPackSize};
// Never deleted, so the list outlives static destruction at process exit.
PoisonMutex<std::vector<std::string>>& REAL_TIME_EVENTS = *new PoisonMutex<std::vector<std::string>>();
}  // namespace statics

uint64_t batch_interval_ms() { return statics::BATCH_INTERVAL_MS.load(); }
void set_batch_interval_ms(uint64_t interval) { statics::BATCH_INTERVAL_MS.store(interval); }
uint64_t max_pack_size() { return statics::MAX_PACK_SIZE.load(); }
void set_max_pack_size(uint64_t size) { statics::MAX_PACK_SIZE.store(size); }

void add_real_time_event(std::string name) {
  auto names = statics::REAL_TIME_EVENTS.lock_or_die();
  // A full list drops the new name silently and keeps the earlier ones.
  if (names->size() < kMaxRealTimeEvents) names->push_back(std::move(name));
}

bool is_real_time_event(const std::string& name) {
  auto names = statics::REAL_TIME_EVENTS.lock_or_die();
  return std::find(names->begin(), names->end(), name) != names->end();
}

void clear_real_time_events() {
  // Shutdown skips a poisoned list rather than ending the process.
  if (auto names = statics::REAL_TIME_EVENTS.lock()) (*names)->clear();
}

}  // namespace telemetry
