// The sender against the loopback event-log service, which opens each envelope: packs of bounded
// size whose rows go once the service accepted them, failures that keep them, the service's
// block list and time, real-time uploads, and the sender task's timer, triggers and stop. The
// stores are memory-only; each test runs in a process of its own, and each pack is given a
// frequency window of its own, so the guard never refuses one unless a test means it to.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <thread>

#include "telemetry/base/Clock.h"
#include "telemetry/events/EventCollector.h"
#include "telemetry/events/EventSender.h"
#include "telemetry/events/FrequencyGuard.h"
#include "telemetry/runtime/Statics.h"
#include "telemetry/runtime/WorkerSlot.h"
#include "telemetry/settings/EventFilter.h"
#include "telemetry/settings/LogSettingsValues.h"
#include "telemetry/state/HeaderRecord.h"
#include "telemetry/store/LocalStorage.h"
#include "telemetry/upload/Endpoints.h"
#include "tests/telemetry/EventLogService.h"
#include "tests/telemetry/StoredRows.h"

namespace {

using nlohmann::json;
using telemetry::PackResult;
using telemetry::RequestFrom;
using telemetry_test::EventLogScenario;
using telemetry_test::StoredRows;
using telemetry_test::WaitUntil;

// What counts as accepted: status 200 together with this message. A 200 with another message is a
// failure.
const json kSuccess = {{"answer", {{"message", "success"}}}};

// Opens the stores, knows a device id and sends to the test's own scenario through the
// service's "/s/<name>" path prefix; the channel holds what would add a parameter if the query
// were not encoded.
class SenderTest : public ::testing::Test {
 protected:
  explicit SenderTest(const char* tag = "sender") : scenario_(tag) {}
  void SetUp() override {
    ASSERT_FALSE(telemetry::open_stores());
    telemetry::header_set("channel", "orvik&scenario=elsewhere");
    telemetry::header_set("device_id", json(uint64_t{7001}));
    telemetry::EndpointHosts hosts;
    // Both hosts lead to the same scenario, so packs and real-time uploads end up in one list of
    // requests.
    hosts.log_host = EventLogScenario::Origin() + "/s/" + scenario_.Name();
    hosts.rtlog_host = hosts.log_host;
    *telemetry::statics::CUSTOM_DOMAIN.lock_or_die() = hosts;
    // The default for the tests; those about failures replace it before they send.
    scenario_.Answer(200, kSuccess);
  }
  // Runs one pack on the calling thread, so rows and requests can be checked as soon as it
  // returns.
  PackResult Pack(RequestFrom code = RequestFrom::Flush) {
    window_ += 10'000'000;
    return telemetry::pack_and_send(code, window_);
  }
  // Gives the bodies of the requests since the test began, in order, and checks envelope, path and
  // query of each on the way. A test that wants just the latest ones has to skip those it has
  // seen.
  std::vector<json> Bodies() const {
    std::vector<json> bodies;
    for (const auto& request : scenario_.Requests()) {
      EXPECT_EQ(request.envelope, "opened");
      EXPECT_EQ(request.path, "/service/2/app_log/");
      // Finding the whole value in one pair shows that "&" and "=" were encoded. Unencoded, the
      // channel would end at "orvik" and a second parameter would follow.
      const auto channel = std::find_if(request.query.begin(), request.query.end(),
                                        [](const auto& pair) { return pair.first == "channel"; });
      EXPECT_TRUE(channel != request.query.end() && channel->second == "orvik&scenario=elsewhere");
      bodies.push_back(request.body);
    }
    return bodies;
  }
  // Sets the flag the sender task sets when it starts, so packs can be sent without running that
  // task.
  static void Started() { telemetry::statics::SENDER_STARTED.store(true); }

  EventLogScenario scenario_;
  uint64_t window_ = 1'800'000'000'000ULL;
};

size_t Rows(const telemetry::StoreRef& store) { return StoredRows(store).size(); }

struct StoreRefs {
  telemetry::StoreRef custom = telemetry::custom_store_handle();
  telemetry::StoreRef session = telemetry::session_store_handle();
};

TEST_F(SenderTest, PacksTakeAtMostAThousandEventsAndDeleteThemOnceAccepted) {
  // Two separate reasons for sending nothing are checked in turn, first the missing start and then
  // the empty stores. Neither may reach the service.
  EXPECT_EQ(Pack(), PackResult::NothingSent) << "the sender has not started";
  Started();
  EXPECT_EQ(Pack(), PackResult::NothingSent) << "empty stores";
  EXPECT_TRUE(scenario_.Requests().empty());

  // 2500 rows make packs of 1000, 1000 and 500. The result is MoreWaiting as long as rows are left
  // behind, and Sent for the pack that takes the last ones.
  for (int i = 0; i < 2500; ++i) telemetry::event_insert_row(json{{"event", "e"}, {"i", i}}.dump());
  EXPECT_EQ(Pack(), PackResult::MoreWaiting);
  EXPECT_EQ(Pack(), PackResult::MoreWaiting);
  EXPECT_EQ(Pack(), PackResult::Sent);
  EXPECT_EQ(Rows(telemetry::event_store_handle()), 0u);
  EXPECT_EQ(Pack(), PackResult::NothingSent);

  const auto bodies = Bodies();
  ASSERT_EQ(bodies.size(), 3u);
  // The number in each row tells them apart. The packs add up to 2500 events, so 2500 different
  // numbers mean that none was sent twice and none was lost.
  std::set<int> sent;
  const size_t sizes[] = {1000, 1000, 500};
  for (size_t b = 0; b < bodies.size(); ++b) {
    const json& body = bodies[b];
    ASSERT_EQ(body["event_v3"].size(), sizes[b]);
    for (const json& event : body["event_v3"]) sent.insert(event["i"].get<int>());
    EXPECT_EQ(body["options"], json({{"request_from", 4}}));
    EXPECT_EQ(body["magic_tag"], "kx_app_log");
    EXPECT_TRUE(body["local_time"].is_number_unsigned());
    EXPECT_EQ(body["header"]["device_id"], 7001);
    // Parts without content are absent from the body, not present as empty arrays.
    for (const char* absent : {"launch", "terminate", "time_sync"}) EXPECT_FALSE(body.contains(absent)) << absent;
  }
  EXPECT_EQ(sent.size(), 2500u) << "every row once";
}

TEST_F(SenderTest, AnOversizedEventEndsItsPack) {
  Started();
  // The big row is 412 bytes long and passes the limit by itself; the small one has 13.
  telemetry::set_max_pack_size(300);
  const std::string big = json{{"event", std::string(400, 'b')}}.dump();
  const std::string small = json{{"event", "s"}}.dump();
  struct Case {
    const char* name;
    // The keys are given by hand because they decide the order in which rows are taken.
    std::vector<std::pair<std::string, std::string>> rows;  // in the store's key order
    std::vector<size_t> packs;                              // event rows per pack
  };
  // In the first case "a" brings the pack to 13 bytes and "b" to 425, which passes 300, so the
  // pack ends with "b" still in it and "c" goes in the next. In the second case the first row
  // passes the limit at once and travels alone.
  const Case cases[] = {
      {"crossing row is the last", {{"1|a", small}, {"1|b", big}, {"1|c", small}}, {2, 1}},
      {"first row alone", {{"1|a", big}, {"1|b", small}}, {1, 1}},
  };
  for (const Case& c : cases) {
    // The bodies cover the whole test, so the requests of the previous case are counted here and
    // cut off below.
    const size_t before = scenario_.Requests().size();
    for (const auto& [key, text] : c.rows) ASSERT_FALSE(telemetry::insert_text(telemetry::event_store_handle(), key, text));
    EXPECT_EQ(Pack(), PackResult::MoreWaiting) << c.name;
    EXPECT_EQ(Pack(), PackResult::Sent) << c.name;
    const auto all = Bodies();
    const std::vector<json> bodies(all.begin() + static_cast<long>(before), all.end());
    ASSERT_EQ(bodies.size(), c.packs.size()) << c.name;
    for (size_t i = 0; i < bodies.size(); ++i) EXPECT_EQ(bodies[i]["event_v3"].size(), c.packs[i]) << c.name << " " << i;
    // The row that passes the limit is sent as the last of its pack. If it were held back instead,
    // it would stay at the head of the store and block the rows behind it.
    EXPECT_EQ(bodies[0]["event_v3"].back()["event"].get<std::string>().size(), 400u) << c.name;
  }
}

TEST_F(SenderTest, CustomAndSessionRowsGoInTheirOwnMembers) {
  Started();
  const StoreRefs stores;
  // The first two rows share a key and are gathered into one array under "k". The third has an
  // empty key and the fourth is not JSON, so neither adds anything to the body.
  const std::pair<std::string, std::string> custom[] = {
      {"1|a", R"({"$$__custom_key":"k","$$__custom_data":1})"},
      {"1|b", R"({"$$__custom_key":"k","$$__custom_data":2})"},
      {"1|c", R"({"$$__custom_key":"","$$__custom_data":3})"},
      {"1|d", "not json"},
  };
  for (const auto& [key, text] : custom) ASSERT_FALSE(telemetry::insert_text(stores.custom, key, text));
  // The first letter of the key decides the member: "L@" goes to "launch" and "T@" to "terminate".
  // "X@" belongs to neither.
  const std::pair<std::string, std::string> sessions[] = {
      {"L@s1", R"({"session_id":"s1","is_background":true})"},
      {"T@s1", R"({"session_id":"s1","duration":3})"},
      {"X@s1", R"({"other":1})"},
  };
  for (const auto& [key, text] : sessions) ASSERT_FALSE(telemetry::insert_text(stores.session, key, text));

  EXPECT_EQ(Pack(RequestFrom::BgLaunch), PackResult::Sent);
  const auto bodies = Bodies();
  ASSERT_EQ(bodies.size(), 1u);
  const json& body = bodies[0];
  // Sorted first, so the check does not depend on the order in which the values were gathered.
  std::vector<int> k = body["k"].get<std::vector<int>>();
  std::sort(k.begin(), k.end());
  EXPECT_EQ(k, (std::vector<int>{1, 2}));
  EXPECT_FALSE(body.contains("")) << "an empty custom key names nothing";
  EXPECT_FALSE(body.contains("event_v3"));
  // The stored text appears in the body unchanged, wrapped in an array of one.
  EXPECT_EQ(body["launch"], json::parse("[" + sessions[0].second + "]"));
  EXPECT_EQ(body["terminate"], json::parse("[" + sessions[1].second + "]"));
  EXPECT_EQ(body["options"]["request_from"], 9);
  // Unusable custom rows are deleted with the pack; kept, they would be read again by each later
  // pack.
  EXPECT_EQ(Rows(stores.custom), 0u) << "rows that were no custom event go too";
  // A session row of unknown kind is treated the other way: it was not sent, so it stays.
  EXPECT_EQ(StoredRows(stores.session).count("X@s1"), 1u);
  EXPECT_EQ(Rows(stores.session), 1u);
}

TEST_F(SenderTest, FailedRequestsKeepTheirRowsAndOnlyServerErrorsRaiseTheLevel) {
  Started();
  // No rows are added after this, so each attempt has the same three to send.
  for (int i = 0; i < 3; ++i) telemetry::event_insert_row(json{{"event", "kept"}, {"i", i}}.dump());
  struct Case {
    int status;
    json config;
    PackResult result;
    uint8_t level;  // afterwards
  };
  // The 503 brings the level to 1 and the 500 brings it to 2. The 404 and the refused 200 fail as
  // well but leave it where it is, and one success does not lower it again.
  const Case cases[] = {
      {503, {{"body", "busy"}}, PackResult::Failed, 1},
      {404, {{"body", "none"}}, PackResult::Failed, 1},
      {200, {{"answer", {{"message", "fail"}}}}, PackResult::Failed, 1},
      {500, {{"body", "down"}}, PackResult::Failed, 2},
      {200, kSuccess, PackResult::Sent, 2},
      {200, kSuccess, PackResult::NothingSent, 2},
  };
  for (const Case& c : cases) {
    scenario_.Answer(c.status, c.config);
    EXPECT_EQ(Pack(), c.result) << c.status << " " << c.config.dump();
    EXPECT_EQ(telemetry::get_freq_level(), c.level) << c.status;
    // The three rows stay through the four failures and are gone from the first success on.
    EXPECT_EQ(Rows(telemetry::event_store_handle()), c.result == PackResult::Sent ? 0u : (c.result == PackResult::NothingSent ? 0u : 3u));
  }
  const auto bodies = Bodies();
  // Six cases but five requests: the last one finds the store empty and does not contact the
  // service.
  ASSERT_EQ(bodies.size(), 5u);
  for (const json& body : bodies) EXPECT_EQ(body["event_v3"].size(), 3u) << "a failed pack is taken again whole";
}

TEST_F(SenderTest, AnswersFeedTheBlockListAndTheServerTime) {
  Started();
  *telemetry::statics::EXTRA_FIELDS.write().value() = {{"extra", 1}, {"magic_tag", "replaced"}};
  // A body is built before its answer arrives, so a server time shows up in the pack after the one
  // that brought it.
  struct Case {
    json answer;
    bool time_sync_sent;  // the body of this pack carries it
  };
  // The second answer brings 1700000000, so the third pack is the first to carry it. The -5 in the
  // third answer does not replace it, and the fourth pack still has the old value. In the block
  // list just "stop_me" becomes a rule; the empty text and the number are passed over without
  // failing the pack.
  const Case cases[] = {
      {{{"message", "success"}, {"blocklist", {{"v3", {"stop_me", "", 3}}}}, {"server_time", 0}}, false},
      {{{"message", "success"}, {"server_time", 1700000000}}, false},
      {{{"message", "success"}, {"server_time", -5}}, true},
      {{{"message", "success"}}, true},
  };
  for (const Case& c : cases) {
    scenario_.Answer(200, {{"answer", c.answer}});
    // Each pack needs a row, since with empty stores no request would go out.
    telemetry::event_insert_row(R"({"event":"e"})");
    EXPECT_EQ(Pack(), PackResult::Sent);
  }
  EXPECT_TRUE(telemetry::is_blocked("stop_me"));
  EXPECT_FALSE(telemetry::is_blocked(""));
  const auto bodies = Bodies();
  ASSERT_EQ(bodies.size(), std::size(cases));
  const uint64_t now = telemetry::now_s().seconds;
  for (size_t i = 0; i < bodies.size(); ++i) {
    EXPECT_EQ(bodies[i]["extra"], 1);
    EXPECT_EQ(bodies[i]["magic_tag"], "replaced") << "extra fields come last";
    EXPECT_EQ(bodies[i].contains("time_sync"), cases[i].time_sync_sent) << i;
    if (!cases[i].time_sync_sent) continue;
    EXPECT_EQ(bodies[i]["time_sync"]["server_time"], 1700000000) << "a zero or negative time changes nothing";
    // The local time is in seconds and was taken during this test, so it lies within the last
    // minute.
    EXPECT_LE(bodies[i]["time_sync"]["local_time"].get<uint64_t>(), now);
    EXPECT_GE(bodies[i]["time_sync"]["local_time"].get<uint64_t>(), now - 60);
  }
}

TEST_F(SenderTest, RealTimeEventsGoAtOnceOrWaitInTheStore) {
  const json event = {{"event", "now"}, {"event_id", 9}};
  // request says whether the service sees the event, stored whether it ends up in the event store.
  // With a server error it is both, so the event is not lost.
  struct Case {
    const char* name;
    bool started;
    int status;
    bool request;
    bool stored;
  };
  const Case cases[] = {
      {"not started", false, 200, false, true},
      {"accepted", true, 200, true, false},
      {"server error", true, 503, true, true},
  };
  size_t requests = 0;
  for (const Case& c : cases) {
    // Set for each case, in both directions, because the flag is shared by the whole process.
    telemetry::statics::SENDER_STARTED.store(c.started);
    scenario_.Answer(c.status, c.status == 200 ? kSuccess : json{{"body", "busy"}});
    telemetry::upload_realtime_event(event);
    const auto rows = StoredRows(telemetry::event_store_handle());
    EXPECT_EQ(rows.size(), c.stored ? 1u : 0u) << c.name;
    if (!rows.empty()) {
      EXPECT_EQ(rows.begin()->second, event) << c.name;
      // Removing the row lets the next case start from an empty store.
      ASSERT_FALSE(telemetry::remove_key(telemetry::event_store_handle(), rows.begin()->first));
    }
    const auto bodies = Bodies();
    EXPECT_EQ(bodies.size(), requests + (c.request ? 1 : 0)) << c.name;
    requests = bodies.size();
    if (!c.request) continue;
    // The event goes alone in its request, unchanged, and with a request code of its own.
    EXPECT_EQ(bodies.back()["event_v3"], json::array({event}));
    EXPECT_EQ(bodies.back()["options"]["request_from"], 8);
    EXPECT_EQ(telemetry::get_freq_level(), 0) << "real-time uploads leave the guard alone";
  }
}

TEST_F(SenderTest, TheCollectorHandsRealTimeEventsToTheRuntime) {
  Started();
  // A real-time event needs this runtime to be uploaded from the collector's side, and the upload
  // does not run on the calling thread. That is why the request is waited for below.
  ASSERT_FALSE(telemetry::launch_worker_runtime());
  telemetry::add_real_time_event("urgent");
  telemetry::save_or_report_event(telemetry::kV3Category, {{"event", "urgent"}});
  ASSERT_TRUE(WaitUntil([&] { return scenario_.Requests().size() == 1; }));
  EXPECT_EQ(Bodies()[0]["event_v3"], json::array({{{"event", "urgent"}}}));
  EXPECT_EQ(Rows(telemetry::event_store_handle()), 0u);
}

TEST_F(SenderTest, TheSenderTaskCleansUpSendsOnItsTimerAndTriggersAndStops) {
  telemetry::trigger_report(RequestFrom::Flush);  // before the sender: forgotten
  const uint64_t now = telemetry::now_s().seconds;
  // The age of a row is read from the seconds before the "|" in its key; the events themselves
  // hold no time. 1000 is a moment in 1970 and far too old, while now - 100 is less than two
  // minutes ago.
  ASSERT_FALSE(telemetry::insert_text(telemetry::event_store_handle(), "1000|old", R"({"event":"old"})"));
  ASSERT_FALSE(telemetry::insert_text(telemetry::event_store_handle(), std::to_string(now - 100) + "|new", R"({"event":"new"})"));
  // Only the first tick, which comes at once, falls inside the test.
  telemetry::set_batch_interval_ms(3'600'000);
  // The task runs until it is stopped, so it gets its own thread. Its clean-up comes before the
  // first pack, otherwise the old row would be in that pack.
  std::thread sender(telemetry::run_sender);
  ASSERT_TRUE(WaitUntil([&] { return scenario_.Requests().size() == 1; }));
  // A request has been seen by now, so the task must have set its flag and published the trigger
  // that trigger_report uses.
  EXPECT_TRUE(telemetry::statics::SENDER_STARTED.load());
  EXPECT_TRUE(telemetry::statics::REPORT_TRIGGER.read().value()->has_value());
  telemetry::run_sender();  // a second sender ends at once

  telemetry::event_insert_row(R"({"event":"flushed"})");
  // With the next tick an hour away, a second request can come just from this trigger.
  telemetry::trigger_report(RequestFrom::Flush);
  ASSERT_TRUE(WaitUntil([&] { return scenario_.Requests().size() == 2; }));
  // Sent after the second request has arrived, so the stop cannot overtake the triggered pack.
  telemetry::statics::STOP_SIGNAL.notify_waiters();
  sender.join();
  EXPECT_FALSE(telemetry::statics::REPORT_TRIGGER.read().value()->has_value());
  telemetry::trigger_report(RequestFrom::Flush);  // the trigger channel is gone: nothing

  const auto bodies = Bodies();
  ASSERT_EQ(bodies.size(), 2u);
  // The code tells what caused a pack: 2 for the timer and 4 for the flush.
  EXPECT_EQ(bodies[0]["options"]["request_from"], 2);
  EXPECT_EQ(bodies[0]["event_v3"], json::parse(R"([{"event":"new"}])")) << "rows older than 15 days were removed";
  EXPECT_EQ(bodies[1]["options"]["request_from"], 4);
  EXPECT_EQ(bodies[1]["event_v3"], json::parse(R"([{"event":"flushed"}])"));
  // Checked after the join, when the sender has finished with the answer to its last pack and
  // deleted the rows.
  EXPECT_EQ(Rows(telemetry::event_store_handle()), 0u);
}

}  // namespace
