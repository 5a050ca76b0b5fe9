// Activation: the 900-second spacing and the pending request before the start thread is ready,
// one alert check against the loopback event-log service, and the chain of retries with its
// pauses, which a recording scheduler keeps instead of waiting.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "telemetry/runtime/Statics.h"
#include "telemetry/service/Activation.h"
#include "telemetry/store/LocalStorage.h"
#include "tests/telemetry/ScenarioHosts.h"

namespace {

using nlohmann::json;
using telemetry_test::EventLogScenario;

// The cases share the process-wide activation statics and run in order, so each row starts from
// what the rows before it left. The time is passed in as seconds, which keeps the test free of the
// real clock.
TEST(ActivationTest, RequestsAreSpacedAndWaitForTheStartThread) {
  // No runtime in this process: a due activation is started and finds no worker.
  telemetry::statics::ACTIVATION_READY.store(false);
  telemetry::statics::ACTIVATION_PENDING.store(false);
  // Zero stands for no activation yet: the first ready request lies far more than 900 s after it
  // and is due at once.
  telemetry::statics::LAST_ACTIVATION_S.store(0);
  struct Case {
    const char* what;
    bool ready;
    uint64_t now;
    bool started;
    uint64_t last_after;
  };
  const uint64_t t = 1700000000;
  // A started activation stores its own time and a refused one leaves the stored time alone. So t
  // + 899 is refused against t, t + 960 is accepted and becomes the new base, and the last row
  // asks at t, 960 s before that base. A plain unsigned difference would wrap to a huge value
  // there and look due.
  const Case cases[] = {
      {"before the start thread is ready", false, t, false, 0},
      {"the first one once ready", true, t, true, t},
      {"10 minutes later", true, t + 600, false, t},
      {"just before 900 s", true, t + 899, false, t},
      {"16 minutes after the first", true, t + 960, true, t + 960},
      {"a clock that went back", true, t, false, t + 960},
  };
  for (const Case& c : cases) {
    telemetry::statics::ACTIVATION_READY.store(c.ready);
    EXPECT_EQ(telemetry::activate_if_due_at(c.now), c.started) << c.what;
    EXPECT_EQ(telemetry::statics::LAST_ACTIVATION_S.load(), c.last_after) << c.what;
  }
  EXPECT_TRUE(telemetry::statics::ACTIVATION_PENDING.load()) << "the early request stays noted";

  // A shutdown clears the ready flag and the retries; the spacing and the note survive it.
  telemetry::statics::ACTIVATION_RETRIES.store(5);
  telemetry::reset_activation_state();
  EXPECT_FALSE(telemetry::statics::ACTIVATION_READY.load());
  EXPECT_EQ(telemetry::statics::ACTIVATION_RETRIES.load(), 0u);
  EXPECT_TRUE(telemetry::statics::ACTIVATION_PENDING.load());
  telemetry::statics::ACTIVATION_READY.store(true);
  // The last activation was at t + 960, so this request comes only 100 s later. Had the reset also
  // cleared that time, it would have been started.
  EXPECT_FALSE(telemetry::activate_if_due_at(t + 960 + 100)) << "a new start within 900 s of the last activation";
}

TEST(ActivationTest, TheAlertCheckIsAnEmptyPostJudgedByItsMessage) {
  ASSERT_FALSE(telemetry::open_stores().has_value());
  struct Case {
    int status;
    json config;
    bool ok;
  };
  // Only status 200 together with the message "success" passes. Further members do not matter,
  // while a missing message, a body that is not JSON or a 503 with the right message each count as
  // a failure.
  const Case cases[] = {
      {200, {{"answer", {{"message", "success"}, {"other", 1}}}}, true},
      {200, {{"answer", {{"message", "fail"}}}}, false},
      {200, {{"answer", {{"other", 1}}}}, false},
      {200, {{"body", "no json"}}, false},
      {503, {{"answer", {{"message", "success"}}}}, false},
  };
  for (const Case& c : cases) {
    // Each case gets a scenario of its own, so the single request counted below belongs to this
    // attempt.
    EventLogScenario scenario("active");
    scenario.Answer(c.status, c.config);
    telemetry_test::RouteHostsTo(scenario);
    const auto failure = telemetry::activation_attempt();
    const std::string label = c.config.dump() + " " + std::to_string(c.status);
    EXPECT_EQ(!failure.has_value(), c.ok) << label << (failure ? " " + failure->text() : "");
    const auto requests = scenario.Requests();
    ASSERT_EQ(requests.size(), 1u) << label;
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].path, telemetry::kAlertCheckPath);
    EXPECT_EQ(requests[0].envelope, "none") << label;
    EXPECT_EQ(requests[0].Header("Content-Type"), "text/html; charset=utf-8");
    EXPECT_EQ(requests[0].Header("Content-Length"), "0");
  }

  // With every host left at its default the attempt fails before sending, and the failure names
  // the missing host.
  telemetry_test::RouteHostsTo(telemetry::EndpointHosts{});
  const auto failure = telemetry::activation_attempt();
  ASSERT_TRUE(failure.has_value());
  EXPECT_EQ(failure->message, "active host is empty");
}

TEST(ActivationTest, FailuresRetryWithTheirPausesAndASuccessEndsTheChain) {
  ASSERT_FALSE(telemetry::open_stores().has_value());
  telemetry::statics::ACTIVATION_RETRIES.store(0);
  EventLogScenario scenario("active-down");
  scenario.Answer(500, {{"body", "down"}});
  telemetry_test::RouteHostsTo(scenario);
  telemetry_test::RecordingRetries retries;
  // Each call makes one failing attempt and hands one retry to the scheduler. None of them is run
  // here, so ten calls leave ten retries due.
  for (int attempt = 0; attempt < 10; ++attempt) telemetry::activate(retries.Scheduler());
  // Three pauses of 1 s, three of 2 minutes, then 3 minutes for every further failure in this run.
  const std::vector<uint32_t> expected = {1000,   1000,   1000,   120000, 120000,
                                          120000, 180000, 180000, 180000, 180000};
  EXPECT_EQ(retries.Pauses(), expected);
  EXPECT_EQ(retries.Due(), 10u);

  scenario.Answer(200, {{"answer", {{"message", "success"}}}});
  telemetry::activate(retries.Scheduler());
  EXPECT_EQ(retries.Pauses().size(), expected.size()) << "no retry after a success";
  // Ten failures took ten pauses, yet the count stands at 8: it stops rising once the longest
  // pause is reached, so it is no tally of failures.
  EXPECT_EQ(telemetry::statics::ACTIVATION_RETRIES.load(), 8u) << "a success keeps the count";
  // A due retry starts a new activation task; with no runtime here it only drops its failure.
  EXPECT_TRUE(retries.RunNext());
  // Ten failures and one success make eleven requests; the retry just run added none.
  EXPECT_EQ(scenario.Requests().size(), 11u);
}

}  // namespace
