/*
 * A batch request first passes a gate that counts attempts in a time window, and its outcome then
 * moves the level that picks the window and its quota. Server failures climb one level at a time,
 * while enough successes drop straight back to level 0. The level is kept in memory and in the
 * cache store; window and counts live in memory only. Trimming of large parameters is separate and
 * shares none of this state.
 */
#include "telemetry/events/FrequencyGuard.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "telemetry/base/PoisonLock.h"
#include "telemetry/store/LocalStorage.h"

namespace telemetry {

namespace {

struct LevelCache {
  bool loaded = false;
  uint8_t level = 0;
};

// FREQUENCY_STATE: the guard lock orders the three steps; the inner locks are taken one at a
// time under it (window before attempt count). A poisoned one is a broken invariant.
struct FrequencyState {
  PoisonMutex<char> guard;
  PoisonMutex<LevelCache> level_cache;
  PoisonMutex<uint64_t> window_start;
  PoisonMutex<uint8_t> attempts;
  PoisonMutex<uint8_t> successes;
};

FrequencyState& frequency_state() {
  static FrequencyState& state = *new FrequencyState();
  return state;
}

const FrequencyEntry* entry_for(uint8_t level) {
  const auto& table = frequency_table();
  const auto found = table.find(level);
  return found == table.end() ? nullptr : &found->second;
}

}  // namespace

const std::map<uint8_t, FrequencyEntry>& frequency_table() {
  static const std::map<uint8_t, FrequencyEntry>& table = *new std::map<uint8_t, FrequencyEntry>{
      {0, {1000, 5, 0}},  {1, {2000, 5, 2}},  {2, {4000, 5, 2}},    {3, {8000, 5, 2}},
      {4, {16000, 1, 2}}, {5, {60000, 1, 2}}, {6, {600000, 1, 2}},
  };
  return table;
}

uint8_t get_freq_level() {
  auto cache = frequency_state().level_cache.lock_or_die();
  if (!cache->loaded) {
    // The store is read once; a missing value counts as level 0, and later calls answer from
    // memory.
    cache->level = cache_get_u8(kFreqLevelKey).value_or(0);
    cache->loaded = true;
  }
  return cache->level;
}

void set_freq_level(uint8_t level) {
  cache_insert_u8(kFreqLevelKey, level);
  auto cache = frequency_state().level_cache.lock_or_die();
  cache->loaded = true;
  cache->level = level;
}

bool freq_gate_check(uint64_t now) {
  FrequencyState& state = frequency_state();
  auto guard = state.guard.lock_or_die();
  const FrequencyEntry* entry = entry_for(get_freq_level());
  // A stored level outside the table, such as 9, resets to 0 and lets this attempt through
  // uncounted.
  if (!entry) {
    set_freq_level(0);
    return true;
  }
  auto start = state.window_start.lock_or_die();
  auto attempts = state.attempts.lock_or_die();
  // Level 0 allows 5 attempts per window: a sixth at exactly 1000 ms is refused, at 1001 ms it
  // opens a new window. A clock set back wraps the unsigned difference to a huge value, which also
  // opens one.
  if (now - *start > entry->window_ms) {
    *start = now;
    *attempts = 1;
    return true;
  }
  if (*attempts >= entry->max_attempts) return false;
  ++*attempts;
  return true;
}

void freq_on_success() {
  FrequencyState& state = frequency_state();
  auto guard = state.guard.lock_or_die();
  const uint8_t level = get_freq_level();
  const FrequencyEntry* entry = entry_for(level);
  if (level == 0 || !entry) return;
  bool recovered = false;
  {
    auto successes = state.successes.lock_or_die();
    ++*successes;
    recovered = *successes >= entry->successes_to_recover;
  }
  // The success count is not zeroed here; the failure that next raises the level does that first.
  if (recovered) set_freq_level(0);
}

void freq_on_server_failure() {
  FrequencyState& state = frequency_state();
  auto guard = state.guard.lock_or_die();
  *state.successes.lock_or_die() = 0;
  // From level 3 this gives 4, whose single attempt the failed request already uses up, so the
  // gate stays shut until 16000 ms after the window's start. From 6 it gives 7, which has no
  // entry, so the level stays.
  const uint8_t next = static_cast<uint8_t>(get_freq_level() + 1);
  if (!entry_for(next)) return;
  set_freq_level(next);
  *state.attempts.lock_or_die() = 1;
}

nlohmann::json remove_params_for_large_size(nlohmann::json params, size_t size, size_t limit) {
  if (!params.is_object()) return params;
  std::vector<std::pair<std::string, size_t>> members;
  for (auto it = params.begin(); it != params.end(); ++it)
    members.emplace_back(it.key(), it.value().dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).size());
  std::stable_sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  nlohmann::json removed = nlohmann::json::array();
  size_t remaining = size;
  for (const auto& [name, length] : members) {
    // Removal comes before the check, so a non-empty object loses at least one member. With size
    // 900, limit 500 and values of 450, 300 and 50 bytes, the first leaves 450 and the loop stops.
    params.erase(name);
    removed.push_back(name);
    remaining = remaining > length ? remaining - length : 0;
    if (limit >= remaining) break;
  }
  params[kRemovedParamsMember] = std::move(removed);
  return params;
}

}  // namespace telemetry
