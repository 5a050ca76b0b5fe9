// The event-test mirror, switched off in the product but built: the body made from the kept
// copies by category, and one tick against the loopback event-log service, which takes the
// plain JSON; copies go with the tick whether the upload succeeds or not.
#include <gtest/gtest.h>

#include <string>

#include "telemetry/events/EventTestUpload.h"
#include "telemetry/runtime/Statics.h"
#include "telemetry/state/HeaderRecord.h"
#include "telemetry/store/LocalStorage.h"
#include "telemetry/upload/LogRequestFields.h"
#include "tests/telemetry/ScenarioHosts.h"

namespace {

using nlohmann::json;
using telemetry_test::EventLogScenario;

static_assert(!telemetry::kEventTestSwitch, "the mirror stays off in the product");

TEST(EventTestUploadTest, TheBodyListsTheCopiesByCategory) {
  telemetry::header_set("aid", json("1234"));
  struct Case {
    const char* what;
    telemetry::EventTestCopies copies;
    json members;  // the body without "header" and "local_time"
  };
  const json v3 = {{"event", "click"}};
  const Case cases[] = {
      {"nothing", {}, {{"magic_tag", "kx_app_log"}}},
      {"three v3 events", {{0, {v3, v3, v3}}}, {{"event_v3", {v3, v3, v3}}, {"magic_tag", "kx_app_log"}}},
      {"launch and terminate",
       {{2, {json{{"l", 1}}}}, {3, {json{{"t", 1}}}}, {0, {}}},
       {{"launch", {{{"l", 1}}}}, {"terminate", {{{"t", 1}}}}, {"magic_tag", "kx_app_log"}}},
      {"custom events by key",
       {{1,
         {json{{"$$__custom_key", "k"}, {"$$__custom_data", 1}}, json{{"$$__custom_key", "k"}, {"$$__custom_data", 2}},
          json{{"$$__custom_key", "j"}, {"$$__custom_data", {{"a", 1}}}}, json{{"$$__custom_key", ""}, {"$$__custom_data", 3}},
          json{{"$$__custom_key", 5}, {"$$__custom_data", 4}}, json{{"$$__custom_key", "m"}}, json("flat")}}},
       {{"k", {1, 2}}, {"j", {{{"a", 1}}}}, {"magic_tag", "kx_app_log"}}},
      {"an unknown category", {{9, {v3}}}, {{"magic_tag", "kx_app_log"}}},
  };
  for (const Case& c : cases) {
    json body = telemetry::event_test_body(c.copies, 1700000000);
    EXPECT_EQ(body["header"], telemetry::header_object()) << c.what;
    EXPECT_EQ(body["local_time"], 1700000000) << c.what;
    body.erase("header");
    body.erase("local_time");
    EXPECT_EQ(body, c.members) << c.what;
  }

  // The log request's shared members come last.
  *telemetry::statics::SERVER_TIME.write().value() = telemetry::ServerTime{99, 98};
  *telemetry::statics::EXTRA_FIELDS.write().value() = {{"extra", true}, {"magic_tag", "other"}};
  const json body = telemetry::event_test_body({}, 1);
  EXPECT_EQ(body["time_sync"], (json{{"server_time", 99}, {"local_time", 98}}));
  EXPECT_EQ(body["extra"], true);
  EXPECT_EQ(body["magic_tag"], "other");

  // A shutdown takes both away again.
  telemetry::clear_log_request_fields();
  EXPECT_EQ(telemetry::event_test_body({}, 1), (json{{"header", telemetry::header_object()}, {"local_time", 1}, {"magic_tag", "kx_app_log"}}));
}

TEST(EventTestUploadTest, OneTickPostsTheKeptCopiesAsPlainJson) {
  ASSERT_FALSE(telemetry::open_stores().has_value());
  EventLogScenario scenario("event-test");
  telemetry_test::RouteHostsTo(scenario);
  telemetry::header_set("aid", json("1234"));  // a query, so that the URL has its marker
  const json event = {{"event", "click"}, {"n", 1}};
  struct Case {
    const char* what;
    int kept;
    int status;
    json answer;
    telemetry::EventTestTick tick;
  };
  const Case cases[] = {
      {"no copies, no request", 0, 200, {{"message", "success"}}, telemetry::EventTestTick::NothingKept},
      {"three copies in one body", 3, 200, {{"message", "success"}}, telemetry::EventTestTick::Sent},
      {"a refusing service", 1, 200, {{"message", "fail"}}, telemetry::EventTestTick::Failed},
      {"a failing service", 2, 500, {{"message", "success"}}, telemetry::EventTestTick::Failed},
  };
  size_t requests_before = 0;
  for (const Case& c : cases) {
    scenario.Answer(c.status, {{"answer", c.answer}});
    for (int i = 0; i < c.kept; ++i) telemetry::keep_event_test_copy(telemetry::kV3Category, event);
    EXPECT_EQ(telemetry::upload_event_test_copies(), c.tick) << c.what;
    EXPECT_TRUE(telemetry::statics::EVENT_TEST_STATE.lock_or_die()->empty()) << c.what << ": the copies are gone";
    const auto requests = scenario.Requests();
    ASSERT_EQ(requests.size(), requests_before + (c.kept ? 1 : 0)) << c.what;
    requests_before = requests.size();
    if (!c.kept) continue;
    const auto& sent = requests.back();
    EXPECT_EQ(sent.path, telemetry::kEventTestPath);
    EXPECT_EQ(sent.envelope, "plain") << c.what;
    EXPECT_EQ(sent.Header("Content-Type"), "application/json;charset=utf-8");
    EXPECT_EQ(sent.body["event_v3"], json(std::vector<json>(c.kept, event))) << c.what;
    // The body goes plain, but the URL step adds the marker as for every request.
    EXPECT_EQ(sent.query, (std::vector<std::pair<std::string, std::string>>{{"aid", "1234"}, {"qv_data", "a"}}))
        << c.what;
  }

  // A shutdown clears the copies and the looper's flag.
  telemetry::keep_event_test_copy(telemetry::kLaunchCategory, event);
  telemetry::statics::EVENT_TEST_STARTED.store(true);
  telemetry::clear_event_test_state();
  EXPECT_TRUE(telemetry::statics::EVENT_TEST_STATE.lock_or_die()->empty());
  EXPECT_FALSE(telemetry::statics::EVENT_TEST_STARTED.load());
}

}  // namespace
