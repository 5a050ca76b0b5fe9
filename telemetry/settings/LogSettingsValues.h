// The values that the service's log settings steer, at their defaults until settings arrive:
// the sender's batch interval, the largest pack and the names of the events that go out at
// once. Any thread: the numbers are atomics, the name list is under its own lock.
#pragma once
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "telemetry/base/PoisonLock.h"

namespace telemetry {

inline constexpr uint64_t kDefaultBatchIntervalMs = 200;
inline constexpr uint64_t kDefaultMaxPackSize = 1048576;
// Every settings answer appends its names; the list takes no more than this many.
inline constexpr size_t kMaxRealTimeEvents = 1000;

namespace statics {
extern std::atomic<uint64_t> BATCH_INTERVAL_MS;
extern std::atomic<uint64_t> MAX_PACK_SIZE;
extern PoisonMutex<std::vector<std::string>>& REAL_TIME_EVENTS;
}  // namespace statics

uint64_t batch_interval_ms();
void set_batch_interval_ms(uint64_t interval);
uint64_t max_pack_size();
void set_max_pack_size(uint64_t size);
// Appends (a name already listed is listed again, as the settings give it) while the list
// holds fewer than kMaxRealTimeEvents names.
void add_real_time_event(std::string name);
// True when the list holds <name> byte for byte; a poisoned list is a broken invariant.
bool is_real_time_event(const std::string& name);
// The client's shutdown empties the list; the two numbers keep their values.
void clear_real_time_events();

}  // namespace telemetry
