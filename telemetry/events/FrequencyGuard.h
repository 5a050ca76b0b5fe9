// Two limits that keep the client from flooding the event-log service: the frequency guard,
// which throttles batch log requests by a backoff level that server failures raise and
// successes bring back (the level survives restarts in the cache store), and the trimming of an
// event's largest parameters when they exceed the pack size. Any thread.
#pragma once
#include <cstdint>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "telemetry/base/Clock.h"

namespace telemetry {

struct FrequencyEntry {
  uint64_t window_ms;
  uint8_t max_attempts;
  uint8_t successes_to_recover;
};

// The levels 0 to 6; a failure at level 6 stays there.
const std::map<uint8_t, FrequencyEntry>& frequency_table();

inline constexpr char kFreqLevelKey[] = "freq_level";
inline constexpr char kRemovedParamsMember[] = "_vintrelsdk_removed_params_for_large_size";

uint8_t get_freq_level();
void set_freq_level(uint8_t level);

// Before a batch pack reads the stores: true when this attempt may go on.
bool freq_gate_check(uint64_t now = now_ms());
// After a request that succeeded.
void freq_on_success();
// After a request that failed with a server error.
void freq_on_server_failure();

// <params> without its largest members until the estimate fits <limit>, the removed names in
// the marker member. Anything but an object comes back unchanged.
nlohmann::json remove_params_for_large_size(nlohmann::json params, size_t size, size_t limit);

}  // namespace telemetry
