/*
 * Builds the fields that events have in common and writes them into an event's JSON.
 * build_event_record takes a snapshot from the session, the user atomics and the header, and
 * WriteTo later copies it out, leaving out user values that are unset. The session id and start
 * time share one lock and are replaced together by begin_session, while counters and user values
 * are separate atomics.
 */
#include "telemetry/events/EventRecord.h"

#include <cstdio>

#include "telemetry/base/Clock.h"
#include "telemetry/base/Uuid.h"
#include "telemetry/state/HeaderRecord.h"

namespace telemetry {

namespace statics {

// Built on first use with a fresh id and the current time, so a session exists even before
// begin_session is called.
PoisonMutex<SessionState>& SESSION() {
  static PoisonMutex<SessionState>& session = *new PoisonMutex<SessionState>(SessionState{new_uuid(), now_ms()});
  return session;
}

std::atomic<uint64_t>& EVENT_INDEX() {
  // Starting from the clock keeps ids rising across restarts: second 1700000000 starts at
  // 17000000000000. This holds while a run averages under 10000 ids a second and the clock is not
  // set back.
  static std::atomic<uint64_t> index{now_s().seconds * 10000};
  return index;
}

std::atomic<uint64_t> SESSION_EVENT_INDEX{0};
// In these user values 0 or false means not set, and WriteTo then omits the member.
std::atomic<uint64_t> USER_ID{0};
std::atomic<uint64_t> UID{0};
std::atomic<uint8_t> USER_TYPE{0};
std::atomic<bool> USER_IS_LOGIN{false};
std::atomic<bool> USER_IS_AUTH{false};

}  // namespace statics

namespace {

constexpr int64_t kUtc8OffsetSeconds = 28800;
constexpr uint64_t kSecondsPerDay = 86400;

struct CivilDate {
  int64_t year;
  unsigned month;
  unsigned day;
};

// Days since 1970-01-01 to the proleptic Gregorian date (H. Hinnant's civil_from_days).
CivilDate civil_from_days(int64_t days) {
  // Counts from 1 March of year 0, which puts the leap day at the end of a year. Day 0 becomes
  // 719468: era 4, year 369 of the era, day 306, month index 10, hence 1 January, and the year
  // moves up by one to 1970.
  days += 719468;
  // The subtraction makes negative days round down, so that the day within the era is never
  // negative.
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const uint64_t doe = static_cast<uint64_t>(days - era * 146097);
  const uint64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const uint64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const uint64_t mp = (5 * doy + 2) / 153;
  const unsigned day = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
  const unsigned month = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  const int64_t year = static_cast<int64_t>(yoe) + era * 400 + (month <= 2 ? 1 : 0);
  return {year, month, day};
}

}  // namespace

// Members already in the event under these names are overwritten. The event must be a JSON object
// or null.
void EventRecord::WriteTo(nlohmann::json& event) const {
  event["event_id"] = event_id;
  event["session_id"] = session_id;
  event["local_time_ms"] = local_time_ms;
  event["datetime"] = datetime;
  event["lumo_event_index"] = event_index;
  if (user_id != 0) event["user_id"] = user_id;
  if (uid != 0) event["uid"] = uid;
  if (user_type != 0) event["user_type"] = static_cast<uint64_t>(user_type);
  // The service reads these two as numbers, not as JSON booleans.
  if (user_is_login) event["user_is_login"] = 1;
  if (user_is_auth) event["user_is_auth"] = 1;
  if (!user_unique_id.empty()) event["user_unique_id"] = user_unique_id;
  if (!user_unique_id_type.empty()) event["$user_unique_id_type"] = user_unique_id_type;
  if (!ab_sdk_version.empty()) event["ab_sdk_version"] = ab_sdk_version;
}

uint64_t next_event_id() { return statics::EVENT_INDEX().fetch_add(1); }

std::string current_session_id() { return statics::SESSION().lock_or_die()->session_id; }

void begin_session(std::string session_id, uint64_t start_ms) {
  auto session = statics::SESSION().lock_or_die();
  session->session_id = std::move(session_id);
  session->start_ms = start_ms;
}

// Locks separately from current_session_id, so a pair of calls can straddle a begin_session and
// mix two sessions.
uint64_t session_start_ms() { return statics::SESSION().lock_or_die()->start_ms; }

// Always UTC+8, whatever the machine's zone: 0 gives "1970-01-01 08:00:00" and 57600000 gives
// "1970-01-02 00:00:00". Years beyond four digits give an empty string.
std::string event_datetime(uint64_t time_ms) {
  const uint64_t seconds = time_ms / 1000 + kUtc8OffsetSeconds;
  const CivilDate date = civil_from_days(static_cast<int64_t>(seconds / kSecondsPerDay));
  if (date.year > 9999) return {};
  const uint64_t in_day = seconds % kSecondsPerDay;
  char text[32];
  std::snprintf(text, sizeof text, "%04lld-%02u-%02u %02u:%02u:%02u", static_cast<long long>(date.year), date.month,
                date.day, static_cast<unsigned>(in_day / 3600), static_cast<unsigned>(in_day / 60 % 60),
                static_cast<unsigned>(in_day % 60));
  return text;
}

EventRecord build_event_record(uint64_t event_id, uint64_t time_ms) {
  EventRecord record;
  record.session_id = current_session_id();
  // Each call uses up a number, even if its record is never sent.
  record.event_index = statics::SESSION_EVENT_INDEX.fetch_add(1);
  record.user_id = statics::USER_ID.load();
  record.uid = statics::UID.load();
  record.user_type = statics::USER_TYPE.load();
  record.user_is_login = statics::USER_IS_LOGIN.load();
  record.user_is_auth = statics::USER_IS_AUTH.load();
  record.user_unique_id = text_from_value(header_get("user_unique_id")).value_or("");
  record.user_unique_id_type = text_from_value(header_get("user_unique_id_type")).value_or("");
  record.datetime = event_datetime(time_ms);
  record.local_time_ms = time_ms;
  record.event_id = event_id;
  return record;
}

std::string compact_json(const nlohmann::json& value) {
  // Invalid UTF-8 is replaced by U+FFFD; the default handler would throw.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace telemetry
