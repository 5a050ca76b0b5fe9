// Device registration against the loopback event-log service: the answer record's rules, one
// attempt's request and its effect on the header, the store and the listeners, and the chain of
// attempts with its pauses, which a recording scheduler runs without waiting.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "telemetry/runtime/Statics.h"
#include "telemetry/runtime/WorkerSlot.h"
#include "telemetry/service/Registration.h"
#include "telemetry/state/DeviceIds.h"
#include "telemetry/state/HeaderRecord.h"
#include "telemetry/store/LocalStorage.h"
#include "tests/telemetry/ScenarioHosts.h"

namespace {

using nlohmann::json;
using telemetry_test::EventLogScenario;

// Memory-only stores and a header without ids, for each test's own process.
class RegistrationTest : public testing::Test {
 protected:
  // A fatal failure in here keeps the test body from running. The retry count starts at zero so
  // that a chain begins with its first pause.
  void SetUp() override {
    ASSERT_FALSE(telemetry::open_stores().has_value());
    ClearIds();
    telemetry::header_set("aid", json("1234"));
    telemetry::statics::REGISTRATION_RETRIES.store(0);
  }
  // Takes the ids out of the header only and leaves the retry count and the other header members
  // as they are.
  static void ClearIds() {
    telemetry::header_remove(telemetry::kDeviceIdMember);
    telemetry::header_remove(telemetry::kInstallIdMember);
  }
};

TEST_F(RegistrationTest, AnswerRecordsAreReadStrictly) {
  struct Case {
    const char* text;
    bool valid;
    uint64_t device_id, install_id;
  };
  // An absent id reads as 0, and unknown members are skipped even when they hold a nested
  // "device_id". Ids must be unsigned integers of 64 bits: 18446744073709551615 is the largest
  // accepted, and one more is refused instead of being rounded. The optional members are checked
  // too, so a numeric "new_user" or "device_token" spoils an answer whose id is good, while a null
  // "device_id_str" is allowed.
  const Case cases[] = {
      {R"({"device_id":7,"install_id":9})", true, 7, 9},
      {R"({"message":"fail","device_id":7,"other":[1,{"device_id":"x"}]})", true, 7, 0},
      {R"({})", true, 0, 0},
      {R"({"device_id":18446744073709551615})", true, UINT64_MAX, 0},
      {R"({"device_id":7,"device_id_str":null,"new_user":true,"device_token":"t"})", true, 7, 0},
      {R"({"device_id":"7"})", false, 0, 0},
      {R"({"device_id":null})", false, 0, 0},
      {R"({"device_id":-7})", false, 0, 0},
      {R"({"device_id":7.5})", false, 0, 0},
      {R"({"device_id":18446744073709551616})", false, 0, 0},
      {R"({"install_id":true,"device_id":7})", false, 0, 0},
      {R"({"device_id":7,"device_id":8})", false, 0, 0},
      {R"({"device_id":7,"new_user":1})", false, 0, 0},
      {R"({"device_id":7,"device_token":5})", false, 0, 0},
      {R"({"device_id":7} x)", false, 0, 0},
      {R"([7])", false, 0, 0},
      {R"(not json)", false, 0, 0},
      {"", false, 0, 0},
  };
  for (const Case& c : cases) {
    const auto answer = telemetry::parse_registration_answer(c.text);
    ASSERT_EQ(answer.ok(), c.valid) << c.text << (answer ? "" : " " + answer.error());
    // A refused record has an error text and no value, so the id checks are left out for it.
    if (!c.valid) {
      EXPECT_FALSE(answer.error().empty()) << c.text;
      continue;
    }
    EXPECT_EQ(answer.value().ids.device_id, c.device_id) << c.text;
    EXPECT_EQ(answer.value().ids.install_id, c.install_id) << c.text;
  }
  // The error names the repeated member; the parser does not quietly keep the first or the last of
  // the two.
  EXPECT_EQ(telemetry::parse_registration_answer(R"({"device_id":7,"device_id":8})").error(),
            "duplicate member \"device_id\"");
}

TEST_F(RegistrationTest, OneAttemptAsksTheServiceAndAppliesItsAnswer) {
  std::vector<uint64_t> told;
  // Added once, before the loop: a listener added for each case would report the same id several
  // times.
  telemetry::add_did_listener([&told](uint64_t id) { told.push_back(id); });
  struct Case {
    int status;
    json answer;
    bool cached_install_id;  // an install id in the header and the store before the attempt
    std::optional<uint64_t> device_id, install_id;  // after the attempt; none for a failure
    const char* failure_start;
  };
  // The device id alone decides success: a "fail" message with id 8 still registers. An install id
  // that is absent or 0 ends up as no install id, even where 55 was cached before. The two error
  // texts tell the failures apart: "get invalid device info" is for a readable record whose device
  // id is 0, which "device_id_str" does not make up for, and "get device info failed" is for an
  // unreadable record or an error status.
  const Case cases[] = {
      {200, {{"device_id", 7}, {"install_id", 9}}, false, 7, 9, nullptr},
      {200, {{"message", "fail"}, {"device_id", 8}}, false, 8, std::nullopt, nullptr},
      {200, {{"device_id", 10}, {"install_id", 0}}, true, 10, std::nullopt, nullptr},
      {200, {{"device_id", 0}}, false, std::nullopt, std::nullopt, "get invalid device info: "},
      {200, json::object(), false, std::nullopt, std::nullopt, "get invalid device info: "},
      {200, {{"device_id", 0}, {"device_id_str", "7"}}, false, std::nullopt, std::nullopt, "get invalid device info: "},
      {200, {{"device_id", "7"}}, false, std::nullopt, std::nullopt, "get device info failed: "},
      {500, {{"device_id", 7}}, false, std::nullopt, std::nullopt, "get device info failed: Server error 500"},
  };
  for (const Case& c : cases) {
    // The header outlives a case, and the failure rows check that it has no device id, so the ids
    // of the row before must go first.
    ClearIds();
    told.clear();
    if (c.cached_install_id) telemetry::header_set(telemetry::kInstallIdMember, json(uint64_t{55}));
    EventLogScenario scenario("register");
    scenario.Answer(c.status, {{"answer", c.answer}});
    telemetry_test::RouteHostsTo(scenario);
    std::vector<uint64_t> called;
    // Taken before the attempt, because a successful one puts new ids into the header.
    const json expected_body = telemetry::registration_body();
    const auto result = telemetry::register_attempt([&called](uint64_t id) { called.push_back(id); });

    const std::string label = c.answer.dump() + " " + std::to_string(c.status);
    // Fatal on a mismatch, since the lines below read either the value or the error according to
    // the expected outcome.
    ASSERT_EQ(result.ok(), c.device_id.has_value()) << label << (result ? "" : " " + result.error());
    const auto requests = scenario.Requests();
    ASSERT_EQ(requests.size(), 1u) << label << ": one attempt, one request";
    EXPECT_EQ(requests[0].path, telemetry::kDeviceRegisterPath);
    EXPECT_EQ(requests[0].envelope, "opened") << label;
    EXPECT_EQ(requests[0].body, expected_body) << label;
    EXPECT_EQ(requests[0].body["magic_tag"], "kx_app_log");
    if (!c.device_id) {
      // A search from the end limited to position 0 is a test for a prefix. Only the start is
      // compared, as the rest of the text carries details of the answer.
      EXPECT_EQ(result.error().rfind(c.failure_start, 0), 0u) << label << ": " << result.error();
      EXPECT_TRUE(called.empty()) << label;
      EXPECT_TRUE(told.empty()) << label;
      EXPECT_FALSE(telemetry::header_contains(telemetry::kDeviceIdMember)) << label;
      continue;
    }
    EXPECT_EQ(result.value(), *c.device_id) << label;
    // Comparing whole lists also shows that the callback and the listener were each told exactly
    // once.
    EXPECT_EQ(called, std::vector<uint64_t>{*c.device_id}) << label;
    EXPECT_EQ(told, std::vector<uint64_t>{*c.device_id}) << label;
    EXPECT_EQ(telemetry::current_device_id(), *c.device_id) << label;
    EXPECT_EQ(telemetry::cache_get_u64(telemetry::kDeviceIdMember), *c.device_id) << label;
    // No install id means that the header member is absent, not that it is present with the value
    // 0. The store's reader gives 0 in that case.
    EXPECT_EQ(telemetry::header_contains(telemetry::kInstallIdMember), c.install_id.has_value()) << label;
    if (c.install_id) {
      EXPECT_EQ(telemetry::header_get(telemetry::kInstallIdMember), json(*c.install_id)) << label;
    } else {
      EXPECT_EQ(telemetry::cache_get_u64(telemetry::kInstallIdMember), 0u) << label << ": the cached one is gone";
    }
  }
}

TEST_F(RegistrationTest, FailedAttemptsRetryWithGrowingPausesUntilAValidAnswer) {
  EventLogScenario scenario("register-chain");
  scenario.Answer(200, {{"answer", {{"device_id", 0}}}});
  telemetry_test::RouteHostsTo(scenario);
  telemetry_test::RecordingRetries retries;
  int callbacks = 0;
  // The first attempt runs inside this call: its failure has already left a retry for the loop
  // below to run.
  telemetry::register_device([&callbacks](uint64_t) { ++callbacks; }, retries.Scheduler());
  // Twelve failures in all, then the service knows the device.
  for (int attempt = 2; attempt <= 12; ++attempt) ASSERT_TRUE(retries.RunNext());
  // Changed while the retry after the twelfth failure is still due, so the thirteenth attempt is
  // the first to see a valid id.
  scenario.Answer(200, {{"answer", {{"device_id", 7}, {"install_id", 9}}}});
  ASSERT_TRUE(retries.RunNext());

  // One pause for each of the twelve failures: 0.1 s, 15 s, 20 s twice, 1 minute twice, 3 minutes
  // twice, then 9 minutes from the ninth failure on.
  const std::vector<uint32_t> expected = {100,    15000,  20000,  20000,  60000,  60000,
                                          180000, 180000, 540000, 540000, 540000, 540000};
  EXPECT_EQ(retries.Pauses(), expected);
  EXPECT_EQ(retries.Due(), 0u) << "no attempt after the valid answer";
  // The callback is carried through the whole chain, and the failed attempts do not call it.
  EXPECT_EQ(callbacks, 1);
  EXPECT_EQ(telemetry::current_device_id(), 7u);
  EXPECT_EQ(scenario.Requests().size(), 13u);
  // Twelve failures leave the count at 10, so it stops rising while the longest pause repeats.
  EXPECT_EQ(telemetry::statics::REGISTRATION_RETRIES.load(), 10u) << "a success keeps the count";

  // A shutdown's reset starts the next chain from the first pause.
  telemetry::statics::REGISTRATION_STARTED.store(true);
  telemetry::reset_registration_state();
  EXPECT_FALSE(telemetry::statics::REGISTRATION_STARTED.load());
  // With the count still at 10 this would give 540000 ms; 100 ms shows that the reset took it back
  // to zero.
  EXPECT_EQ(telemetry::take_retry_pause(telemetry::statics::REGISTRATION_RETRIES, telemetry::kRegistrationPausesMs),
            std::chrono::milliseconds(100));
}

TEST_F(RegistrationTest, WithoutARegistrationHostNoRequestIsMade) {
  EventLogScenario scenario("register-nohost");
  scenario.Answer(200, {{"answer", {{"device_id", 7}}}});
  telemetry::EndpointHosts hosts;
  // Only the settings host leads to this scenario. An attempt that fell back to another host would
  // show up among its requests.
  hosts.settings_host = EventLogScenario::Origin() + "/s/" + scenario.Name();
  telemetry_test::RouteHostsTo(hosts);
  const auto result = telemetry::register_attempt(nullptr);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "register host is empty");
  EXPECT_TRUE(scenario.Requests().empty());
}

TEST_F(RegistrationTest, StartingWithoutARuntimeRegistersNothing) {
  // Makes sure of the precondition: no worker runtime exists that could run a registration task.
  EXPECT_FALSE(telemetry::get_worker_handle().ok());
  telemetry::start_registration();
  EXPECT_FALSE(telemetry::has_device_id());
}

}  // namespace
