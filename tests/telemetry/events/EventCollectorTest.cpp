// The event collector on memory-only stores: messages kept before it runs and handled in order
// once it starts, a second collector that ends at once, the stop that withdraws its sender, and
// where each category of event is stored. Each test runs in a process of its own.
#include <gtest/gtest.h>

#include <thread>

#include "telemetry/events/EventCollector.h"
#include "telemetry/events/SessionEvents.h"
#include "telemetry/runtime/Statics.h"
#include "telemetry/settings/LogSettingsValues.h"
#include "telemetry/store/LocalStorage.h"
#include "tests/telemetry/EventTap.h"
#include "tests/telemetry/StoredRows.h"

namespace {

using nlohmann::json;
using telemetry_test::StoredRows;
using telemetry_test::WaitUntil;

// The lock lasts for this one expression, so the count is a snapshot that may be outdated while a
// collector runs.
size_t CachedCount() { return telemetry::statics::CACHE.lock_or_die()->size(); }
// A collector publishes its sender while it runs, so the tests take this as the sign that one has
// come up.
bool SenderPublished() { return telemetry::statics::EVENT_SENDER.read().value()->has_value(); }

// Parameters and time are the same for each event; the name alone tells them apart.
telemetry::OriginV3 Event(const std::string& name) { return {name, std::string(R"({"n":1})"), 1700000000000}; }

TEST(EventCollectorTest, CachedMessagesAreHandledInOrderAndAStopWithdrawsTheSender) {
  // A value that tests true is an error here, so ASSERT_FALSE means the stores opened.
  ASSERT_FALSE(telemetry::open_stores());
  // No sender is published yet, so these go to the cache instead of a channel.
  for (const char* name : {"e0", "e1", "e2"}) telemetry::send_origin_message_to_channel(Event(name));
  EXPECT_EQ(CachedCount(), 3u);
  EXPECT_TRUE(StoredRows(telemetry::event_store_handle()).empty()) << "nothing is handled before the collector runs";

  // run_collector blocks until it is stopped and therefore needs a thread of its own.
  std::thread collector(telemetry::run_collector);
  ASSERT_TRUE(WaitUntil([] { return StoredRows(telemetry::event_store_handle()).size() == 3; }));
  EXPECT_EQ(CachedCount(), 0u);
  // Arrival order is read from the index given on handling, not from the order of the rows: "e2"
  // has the digit 2 and must carry index 2.
  for (const auto& [key, event] : StoredRows(telemetry::event_store_handle())) {
    const std::string name = event["event"];
    EXPECT_EQ(event["lumo_event_index"], name[1] - '0') << name << ": handled in arrival order";
    // The parameters were sent as text and are stored as a parsed object.
    EXPECT_EQ(event["params"], json({{"n", 1}}));
  }
  // The sender is up now, so this event takes the channel and not the cache.
  telemetry::send_origin_message_to_channel(Event("e3"));
  ASSERT_TRUE(WaitUntil([] { return StoredRows(telemetry::event_store_handle()).size() == 4; }));

  // The stop comes after e3 is stored, so no event is still on its way and the final count of 4 is
  // definite.
  telemetry::statics::STOP_SIGNAL.notify_waiters();
  collector.join();
  // Checked after the join, when the collector has finished withdrawing its sender.
  EXPECT_FALSE(SenderPublished());
  telemetry::send_origin_message_to_channel(Event("late"));
  EXPECT_EQ(CachedCount(), 1u) << "after the stop, events wait in the cache";
  EXPECT_EQ(StoredRows(telemetry::event_store_handle()).size(), 4u);
}

TEST(EventCollectorTest, ASecondCollectorEndsAtOnceAndLeavesTheFirst) {
  ASSERT_FALSE(telemetry::open_stores());
  std::thread first(telemetry::run_collector);
  // Without this wait the call below could become the first collector itself and block the test's
  // own thread.
  ASSERT_TRUE(WaitUntil(SenderPublished));
  telemetry::run_collector();  // returns at once
  // The second collector must not withdraw the first one's sender as it leaves; the event sent
  // next shows that the channel still works.
  EXPECT_TRUE(SenderPublished());
  telemetry::send_origin_message_to_channel(Event("still"));
  ASSERT_TRUE(WaitUntil([] { return StoredRows(telemetry::event_store_handle()).size() == 1; }));
  telemetry::statics::STOP_SIGNAL.notify_waiters();
  first.join();
  EXPECT_FALSE(SenderPublished());
}

TEST(EventCollectorTest, ATerminateIsStoredAndFollowedByABackgroundSession) {
  ASSERT_FALSE(telemetry::open_stores());
  std::thread collector(telemetry::run_collector);
  ASSERT_TRUE(WaitUntil(SenderPublished));
  telemetry::send_origin_message_to_channel(telemetry::OriginTerminate{1700000000000});
  // One message leads to two rows: the terminate, and the launch the collector sends itself in
  // response.
  ASSERT_TRUE(WaitUntil([] { return StoredRows(telemetry::session_store_handle()).size() == 2; }));
  telemetry::statics::STOP_SIGNAL.notify_waiters();
  collector.join();

  const auto rows = StoredRows(telemetry::session_store_handle());
  json terminate, launch;
  for (const auto& [key, record] : rows) {
    // rfind with position 0 tests for a prefix. The keys are "T@" or "L@" followed by the session
    // id, so substr(2) below gives the id back.
    if (key.rfind("T@", 0) == 0) terminate = record;
    if (key.rfind("L@", 0) == 0) launch = record;
    EXPECT_EQ(key.substr(2), record.value("session_id", "")) << key;
  }
  // A row that was not found leaves its variable null, which fails here with the stored rows
  // printed.
  ASSERT_TRUE(terminate.is_object() && launch.is_object()) << json(rows).dump();
  EXPECT_EQ(terminate["launch_from"], 0);
  EXPECT_EQ(launch["is_background"], true);
  // The index restarts with the new session, so it does not continue the terminate's count.
  EXPECT_EQ(launch["lumo_event_index"], 1);
  EXPECT_NE(launch["session_id"], terminate["session_id"]) << "the launch starts a new session";
}

TEST(EventCollectorTest, EventsAreStoredByCategory) {
  ASSERT_FALSE(telemetry::open_stores());
  // No collector runs in this test; the tap receives the messages that storing an event sends out.
  telemetry_test::EventTap tap;
  telemetry::add_real_time_event("at_once");
  // The counts are what one event adds. launch_follows says whether storing it also sends a launch
  // message.
  struct Case {
    const char* name;
    uint64_t category;
    json event;
    size_t events, custom, sessions;  // rows added to each store
    const char* session_key;          // the session row's key
    bool launch_follows;
  };
  // A launch or terminate needs a session id that is text, since its key is built from it. With a
  // missing or numeric id nothing is stored, and the terminate sends no launch either. V3 events
  // have no such condition: a missing or non-text name is stored all the same.
  const Case cases[] = {
      {"v3", 0, {{"event", "plain"}, {"session_id", "a"}}, 1, 0, 0, nullptr, false},
      {"v3 without a name", 0, {{"session_id", "a"}}, 1, 0, 0, nullptr, false},
      {"v3 whose name is no string", 0, {{"event", 5}}, 1, 0, 0, nullptr, false},
      {"real-time without a runtime", 0, {{"event", "at_once"}}, 0, 0, 0, nullptr, false},
      {"custom", 1, {{"$$__custom_key", "k"}}, 0, 1, 0, nullptr, false},
      {"launch", 2, {{"session_id", "s1"}, {"is_background", true}}, 0, 0, 1, "L@s1", false},
      {"launch without a session", 2, {{"is_background", false}}, 0, 0, 0, nullptr, false},
      {"terminate", 3, {{"session_id", "s2"}}, 0, 0, 1, "T@s2", true},
      {"terminate with a numeric session", 3, {{"session_id", 4}}, 0, 0, 0, nullptr, false},
      {"unknown", 7, {{"session_id", "s3"}, {"event", "x"}}, 0, 0, 0, nullptr, false},
  };
  for (const Case& c : cases) {
    // Rows pile up from case to case, so each case is measured against the counts just before it.
    const size_t events = StoredRows(telemetry::event_store_handle()).size();
    const size_t custom = StoredRows(telemetry::custom_store_handle()).size();
    const auto sessions_before = StoredRows(telemetry::session_store_handle());
    telemetry::save_or_report_event(c.category, c.event);
    EXPECT_EQ(StoredRows(telemetry::event_store_handle()).size(), events + c.events) << c.name;
    EXPECT_EQ(StoredRows(telemetry::custom_store_handle()).size(), custom + c.custom) << c.name;
    const auto sessions = StoredRows(telemetry::session_store_handle());
    EXPECT_EQ(sessions.size(), sessions_before.size() + c.sessions) << c.name;
    if (c.session_key) {
      EXPECT_EQ(sessions.at(c.session_key), c.event) << c.name;
    }
    // Read for the silent cases too, so that an unexpected message is blamed on the case that sent
    // it.
    const auto message = tap.Next();
    EXPECT_EQ(message.has_value(), c.launch_follows) << c.name;
    if (message) {
      // get_if gives null when the message is of another kind, which the next line reports by its
      // text.
      auto* launch = std::get_if<telemetry::OriginLaunch>(&*message);
      ASSERT_NE(launch, nullptr) << telemetry::display_text(*message);
      EXPECT_TRUE(launch->is_background);
    }
  }
  // The texts show the category or the name, not the event's data.
  EXPECT_EQ(telemetry::display_text(telemetry::EventMessage{3, json()}), "Event(category=3)");
  EXPECT_EQ(telemetry::display_text(Event("name")), "OriginV3(name)");
  EXPECT_EQ(telemetry::display_text(telemetry::OriginTerminate{}), "OriginTerminate");
}

}  // namespace
