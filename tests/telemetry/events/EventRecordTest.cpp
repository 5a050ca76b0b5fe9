// The common fields of events and the four kinds of event the collector makes: fields written
// only when set, the fixed UTC+8 datetime, event ids and per-session indexes, parameters that
// do not parse, oversized parameters, block rules, launches that start sessions and terminates
// that count. Each test runs in a process of its own, so the counters start fresh in each; the
// stores are memory-only.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "telemetry/base/Clock.h"
#include "telemetry/events/EventRecord.h"
#include "telemetry/events/FrequencyGuard.h"
#include "telemetry/events/SessionEvents.h"
#include "telemetry/runtime/Statics.h"
#include "telemetry/settings/EventFilter.h"
#include "telemetry/settings/LogSettingsValues.h"
#include "telemetry/state/HeaderRecord.h"
#include "telemetry/store/LocalStorage.h"
#include "tests/telemetry/EventTap.h"

namespace {

using nlohmann::json;
using telemetry::EventRecord;
using telemetry_test::EventTap;

TEST(EventRecordTest, FieldsAreWrittenOnlyWhenSet) {
  // The user fields stay at their defaults, which WriteTo has to treat as not set.
  EventRecord plain;
  plain.local_time_ms = 1700000000123;
  plain.datetime = "2023-11-15 06:13:20";
  plain.session_id = "S";
  plain.event_id = 42;
  plain.event_index = 3;
  // A copy, so both records share the common fields and differ just in the user fields.
  EventRecord user = plain;
  user.user_id = 7;
  user.uid = 8;
  user.user_type = 2;
  user.user_is_login = true;
  user.user_is_auth = true;
  user.user_unique_id = "u-1";
  user.user_unique_id_type = "phone";
  user.ab_sdk_version = "ab";
  struct Case {
    const char* name;
    EventRecord record;
    json expected;
  };
  const json common = {{"event_id", 42}, {"session_id", "S"}, {"local_time_ms", 1700000000123ULL},
                       {"datetime", "2023-11-15 06:13:20"}, {"lumo_event_index", 3}};
  json all = common;
  // The two flags are expected as 1, and the type of the user id goes under a name with a leading
  // "$", unlike its neighbours.
  all.update({{"user_id", 7}, {"uid", 8}, {"user_type", 2}, {"user_is_login", 1}, {"user_is_auth", 1},
              {"user_unique_id", "u-1"}, {"$user_unique_id_type", "phone"}, {"ab_sdk_version", "ab"}});
  const Case cases[] = {{"no user", plain, common}, {"every field", user, all}};
  for (const Case& c : cases) {
    // The event starts with members of its own: "event" has to survive, while the text under
    // "event_id" has to give way to 42.
    json event = {{"event", "keep"}, {"event_id", "replaced"}};
    c.record.WriteTo(event);
    json expected = c.expected;
    expected["event"] = "keep";
    // Comparing the whole object also catches a member written for a field that was not set.
    EXPECT_EQ(event, expected) << c.name;
  }
  json flags = json::object();
  user.WriteTo(flags);
  EXPECT_TRUE(flags["user_is_login"].is_number()) << "numbers, not JSON booleans";
  EXPECT_TRUE(flags["user_is_auth"].is_number());
}

TEST(EventRecordTest, TheDatetimeIsInUtcPlusEight) {
  struct Case {
    uint64_t ms;
    const char* text;
  };
  // Milliseconds are cut off, so 999 is still second 0, which is 08:00 at UTC+8. Day 19782 is
  // 2024-02-29, and 16:00 UTC plus 8 hours is midnight of March 1. The last date with a four-digit
  // year is reached 28800000 ms early because of the offset; one second later the result is empty,
  // and the largest input must not wrap round to a valid date.
  const Case cases[] = {
      {0, "1970-01-01 08:00:00"},
      {999, "1970-01-01 08:00:00"},
      {(19723ULL * 86400 + 23 * 3600 + 30 * 60) * 1000, "2024-01-02 07:30:00"},  // 2024-01-01 23:30 UTC
      {(19782ULL * 86400 + 16 * 3600) * 1000 + 1, "2024-03-01 00:00:00"},         // after a leap day
      {253402300799000ULL - 28800000, "9999-12-31 23:59:59"},
      {253402300799000ULL - 28800000 + 1000, ""},
      {UINT64_MAX, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(telemetry::event_datetime(c.ms), c.text) << c.ms;
}

TEST(EventRecordTest, RecordsCountIdsAndIndexesAndTakeTheTrimmedUserId) {
  ASSERT_FALSE(telemetry::open_stores());
  // Event ids start from the clock: second 1700000000 gives 17000000000000. The clock is read
  // before and after the first id, so the bounds hold even if a second passes in between.
  const uint64_t before = telemetry::now_s().seconds * 10000;
  const uint64_t first = telemetry::next_event_id();
  EXPECT_GE(first, before);
  EXPECT_LE(first, telemetry::now_s().seconds * 10000);
  // After the first, ids count up by one and do not read the clock again.
  EXPECT_EQ(telemetry::next_event_id(), first + 1);

  // The id has spaces and a tab around it, and the type is nothing but spaces, which counts as no
  // type at all.
  telemetry::header_set("user_unique_id", "  u-9 \t");
  telemetry::header_set("user_unique_id_type", "   ");
  const EventRecord a = telemetry::build_event_record(5, 1000);
  // Changed between the two records: each is built from the header as it stands at that moment.
  telemetry::header_set("user_unique_id_type", 12);
  const EventRecord b = telemetry::build_event_record(6, 2000);
  // Building a record takes the next index of the session, starting at 0. The event id, by
  // contrast, is the one passed in.
  EXPECT_EQ(a.event_index, 0u);
  EXPECT_EQ(b.event_index, 1u);
  EXPECT_EQ(a.session_id, telemetry::current_session_id());
  // The length of a UUID in text form: 32 digits and 4 hyphens.
  EXPECT_EQ(a.session_id.size(), 36u);
  EXPECT_EQ(a.user_unique_id, "u-9");
  EXPECT_EQ(a.user_unique_id_type, "") << "blank";
  EXPECT_EQ(b.user_unique_id_type, "") << "not a string";
  EXPECT_EQ(a.event_id, 5u);
  EXPECT_EQ(a.local_time_ms, 1000u);
  EXPECT_EQ(a.datetime, "1970-01-01 08:00:01");
}

TEST(SessionEventsTest, V3EventsCarryTheirParametersUnlessBlocked) {
  ASSERT_FALSE(telemetry::open_stores());
  EventTap tap;
  // Two rules that differ in their flag: the name listed with false still passes, and the one
  // listed with true is dropped.
  telemetry::add_block_rule({"listed_only"}, false);
  telemetry::add_block_rule({"blocked"}, true);
  // Low enough for a parameter of 100 characters to exceed it.
  telemetry::set_max_pack_size(64);
  const std::string longText(100, 'x');
  struct Case {
    const char* name;
    // Text is parsed when the event is handled; a JSON value is taken as it is. A JSON value that
    // happens to be a string is therefore not parsed.
    std::variant<std::string, json> params;
    bool dropped;
    std::optional<json> expected;  // "params"; none: no member
  };
  // The case name is also the event name, which is how the block rules find their cases. In the
  // oversized object the member "long" is taken out and its name listed under
  // kRemovedParamsMember, while "n" stays. A plain string has no members to take out and passes
  // whole.
  const Case cases[] = {
      {"object", std::string(R"({"a":1,"b":"two"})"), false, json{{"a", 1}, {"b", "two"}}},
      {"not json", std::string("{a:1"), false, std::nullopt},
      {"empty text", std::string(""), false, std::nullopt},
      {"parsed value", json::array({1, 2}), false, json::array({1, 2})},
      {"listed_only", std::string("{}"), false, json::object()},
      {"blocked", std::string("{}"), true, std::nullopt},
      {"oversized", json{{"long", longText}, {"n", 5}},
       false, json{{"n", 5}, {telemetry::kRemovedParamsMember, {"long"}}}},
      {"oversized text", json(longText), false, json(longText)},
  };
  for (const Case& c : cases) {
    telemetry::handle_origin_v3({c.name, c.params, 1700000000000});
    if (c.dropped) {
      // A dropped event sends no message, so there is nothing to read for the checks below.
      EXPECT_FALSE(tap.Next()) << c.name;
      continue;
    }
    const json event = tap.NextEvent(telemetry::kV3Category);
    EXPECT_EQ(event.value("event", ""), c.name);
    EXPECT_EQ(event.value("local_time_ms", 0ULL), 1700000000000ULL) << c.name;
    // Text that does not parse leaves "params" out, while "{}" gives an empty object; the two must
    // not be confused.
    if (c.expected) EXPECT_EQ(event.value("params", json()), *c.expected) << c.name;
    else EXPECT_FALSE(event.contains("params")) << c.name;
  }
}

TEST(SessionEventsTest, ImpressionsCarryTheirDataOrAnEmptyObject) {
  ASSERT_FALSE(telemetry::open_stores());
  EventTap tap;
  // "[1" is broken JSON. Unlike the parameters of a V3 event, it becomes an empty object and the
  // member stays.
  const std::pair<std::string, json> cases[] = {{R"({"item":3})", {{"item", 3}}}, {"[1", json::object()}};
  for (const auto& [data, expected] : cases) {
    telemetry::handle_impression({5000, data});
    const json event = tap.NextEvent(telemetry::kCustomCategory);
    // An impression travels as a custom event: the key names its kind and the data sits beside it,
    // together with the common fields.
    EXPECT_EQ(event[telemetry::kCustomKeyMember], "item_impression");
    EXPECT_EQ(event[telemetry::kCustomDataMember], expected) << data;
    EXPECT_TRUE(event.contains("lumo_event_index"));
  }
}

TEST(SessionEventsTest, LaunchesStartSessionsAndTerminatesCount) {
  ASSERT_FALSE(telemetry::open_stores());
  EventTap tap;
  // Taken before the first launch, so that the launches can be shown to leave this session.
  const std::string first_session = telemetry::current_session_id();
  telemetry::handle_origin_v3({"before", std::string("{}"), 1});
  // The session that exists before a launch counts from 0.
  EXPECT_EQ(tap.NextEvent(telemetry::kV3Category)["lumo_event_index"], 0);

  struct Launch {
    bool background;
    bool resumed;
  };
  // A foreground launch resumes only after an earlier foreground launch; a background one never.
  const Launch launches[] = {{true, false}, {false, false}, {true, false}, {false, true}};
  std::set<std::string> sessions = {first_session};
  for (const Launch& l : launches) {
    telemetry::handle_launch(2000, l.background);
    const json launch = tap.NextEvent(telemetry::kLaunchCategory);
    // Each launch restarts the count and carries 1, and the event after it 2. Without the restart
    // the second launch would carry 3.
    EXPECT_EQ(launch["lumo_event_index"], 1);
    EXPECT_EQ(launch["is_background"], l.background);
    EXPECT_EQ(launch["$resume_from_background"], l.resumed) << l.background;
    EXPECT_EQ(launch["session_id"], telemetry::current_session_id());
    sessions.insert(launch["session_id"].get<std::string>());
    telemetry::handle_origin_v3({"after", std::string("{}"), 3});
    EXPECT_EQ(tap.NextEvent(telemetry::kV3Category)["lumo_event_index"], 2);
  }
  // Four launches and the session before them make five different ids; a reused id would make the
  // set smaller.
  EXPECT_EQ(sessions.size(), 5u) << "each launch starts a session";
  EXPECT_TRUE(telemetry::statics::FOREGROUND_SEEN.load());

  const uint64_t start = telemetry::session_start_ms();
  // Durations are whole seconds, rounded down: 61999 ms give 61 and 500 ms give 0. A time before
  // the session's start gives 0 too, where a plain unsigned subtraction would wrap round to a huge
  // number.
  const std::pair<uint64_t, uint64_t> terminates[] = {{start + 61999, 61}, {start + 500, 0}, {start - 1, 0}};
  uint64_t launch_from = 0;
  for (const auto& [at, duration] : terminates) {
    telemetry::handle_terminate(at);
    const json terminate = tap.NextEvent(telemetry::kTerminateCategory);
    EXPECT_EQ(terminate["duration"], duration) << at - start;
    EXPECT_EQ(terminate["launch_from"], launch_from) << "the first of a process 0, later ones 6";
    launch_from = 6;
  }
}

}  // namespace
