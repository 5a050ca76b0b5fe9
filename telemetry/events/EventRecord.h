// The common fields of every stored and uploaded event: the session state and counters they
// come from, how one record is built for an event, and how it is written into the event's JSON
// object. Any thread; the counters are atomics and the session is held only to copy or replace it.
#pragma once
#include <atomic>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "telemetry/base/PoisonLock.h"

namespace telemetry {

struct SessionState {
  std::string session_id;
  uint64_t start_ms = 0;
};

namespace statics {
// Both built at their first use: a new session id with the time then, and the event counter at
// ten thousand times the Unix seconds then, so that ids of later runs do not meet earlier ones.
PoisonMutex<SessionState>& SESSION();
std::atomic<uint64_t>& EVENT_INDEX();
// Counts the events of the current session; a launch restarts it.
extern std::atomic<uint64_t> SESSION_EVENT_INDEX;
// Nothing in the installer signs a user in, so these stay zero and are left out of events.
extern std::atomic<uint64_t> USER_ID;
extern std::atomic<uint64_t> UID;
extern std::atomic<uint8_t> USER_TYPE;
extern std::atomic<bool> USER_IS_LOGIN;
extern std::atomic<bool> USER_IS_AUTH;
}  // namespace statics

struct EventRecord {
  uint64_t local_time_ms = 0;
  std::string datetime;
  std::string session_id;
  std::string user_unique_id;
  std::string user_unique_id_type;
  std::string ab_sdk_version;
  uint64_t event_id = 0;
  uint64_t event_index = 0;
  uint64_t uid = 0;
  uint64_t user_id = 0;
  bool user_is_login = false;
  bool user_is_auth = false;
  uint8_t user_type = 0;

  // Inserts the fields into <event> (an object), replacing members of the same names; the user
  // fields and the optional texts only when set.
  void WriteTo(nlohmann::json& event) const;
};

// The counter's value before adding one.
uint64_t next_event_id();
std::string current_session_id();
// Replaces the session (a launch): a new id, started at <start_ms>.
void begin_session(std::string session_id, uint64_t start_ms);
uint64_t session_start_ms();

// "%Y-%m-%d %H:%M:%S" in the fixed zone UTC+8, whatever the machine's zone; empty for a time
// whose year has more than four digits.
std::string event_datetime(uint64_t time_ms);

// Takes the next per-session index; the user unique id and its type come from the header.
EventRecord build_event_record(uint64_t event_id, uint64_t time_ms);

// The compact JSON text of a value, invalid UTF-8 replaced rather than thrown on.
std::string compact_json(const nlohmann::json& value);

}  // namespace telemetry
