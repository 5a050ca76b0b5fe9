// The frequency guard's windows and levels, driven by an explicit clock, with the level kept in
// the (memory-only) cache store; and the trimming of oversized event parameters. Each test runs
// in a process of its own, so the guard's process-wide state starts at zero in each.
#include <gtest/gtest.h>

#include <string>

#include "telemetry/events/FrequencyGuard.h"
#include "telemetry/store/LocalStorage.h"

namespace {

using nlohmann::json;
// In milliseconds. The tests move time by adding to this value, so no test has to sleep.
constexpr uint64_t kT0 = 1'800'000'000'000ULL;

// Every attempt carries the same time, so the result is what one window still has left. The checks
// use up that quota, so a call here affects the checks after it.
int AllowedOf(int attempts, uint64_t at) {
  int allowed = 0;
  for (int i = 0; i < attempts; ++i) allowed += telemetry::freq_gate_check(at) ? 1 : 0;
  return allowed;
}

TEST(FrequencyGuard, LevelZeroAllowsFiveAttemptsPerSecond) {
  ASSERT_FALSE(telemetry::open_stores());
  EXPECT_EQ(telemetry::get_freq_level(), 0);
  EXPECT_EQ(AllowedOf(6, kT0), 5);
  EXPECT_FALSE(telemetry::freq_gate_check(kT0 + 1000)) << "the window lasts 1000 ms";
  EXPECT_TRUE(telemetry::freq_gate_check(kT0 + 1001)) << "a new window opens";
  // The check just above already took one of the new window's five, which leaves four of these
  // five attempts.
  EXPECT_EQ(AllowedOf(5, kT0 + 1001), 4);
}

TEST(FrequencyGuard, ServerFailuresRaiseTheLevelAndTwoSuccessesBringItBack) {
  ASSERT_FALSE(telemetry::open_stores());
  // Six failures climb from level 0 to 6, and the seventh changes nothing.
  for (int i = 0; i < 7; ++i) telemetry::freq_on_server_failure();
  EXPECT_EQ(telemetry::get_freq_level(), 6) << "there is no level 7";
  EXPECT_EQ(telemetry::cache_get_u8(telemetry::kFreqLevelKey), 6) << "kept in the cache store";
  // Level 6 lets one attempt through, then refuses the next one 599999 ms later and allows one
  // again at 600001 ms.
  EXPECT_TRUE(telemetry::freq_gate_check(kT0));
  EXPECT_FALSE(telemetry::freq_gate_check(kT0 + 599999));
  EXPECT_TRUE(telemetry::freq_gate_check(kT0 + 600001));

  // If the success before the failure still counted, the next single success would be the second
  // and would already end level 4. Two in a row then drop the level straight to 0, not one step to
  // 3.
  telemetry::set_freq_level(3);
  telemetry::freq_on_success();
  telemetry::freq_on_server_failure();  // starts the count again, one level up
  EXPECT_EQ(telemetry::get_freq_level(), 4);
  telemetry::freq_on_success();
  EXPECT_EQ(telemetry::get_freq_level(), 4);
  telemetry::freq_on_success();
  EXPECT_EQ(telemetry::get_freq_level(), 0);
  EXPECT_EQ(telemetry::cache_get_u8(telemetry::kFreqLevelKey), 0);
}

TEST(FrequencyGuard, AStoredLevelWithoutEntryIsResetAtTheNextGate) {
  ASSERT_FALSE(telemetry::open_stores());
  // Written straight to the store, past set_freq_level. The gate check must come before the level
  // is read, as it does the reset, and that attempt is still allowed.
  telemetry::cache_insert_u8(telemetry::kFreqLevelKey, 9);
  EXPECT_TRUE(telemetry::freq_gate_check(kT0));
  EXPECT_EQ(telemetry::get_freq_level(), 0);
  EXPECT_EQ(telemetry::cache_get_u8(telemetry::kFreqLevelKey), 0);
}

TEST(LargeParameters, TheLargestMembersGoUntilTheEstimateFits) {
  const std::string longText(500, 'x');
  // A bare string has no members to remove, so it comes back whole even over the limit. The two
  // long members dump to 821 characters: without "a" about 315 remain, which fits 400 but not 100,
  // so only the last case loses "b" too.
  const struct {
    const char* label;
    json params;
    size_t limit;
    json expected;
  } cases[] = {
      {"one long member", json{{"big", longText}, {"n", 7}}, 100,
       json{{"n", 7}, {telemetry::kRemovedParamsMember, {"big"}}}},
      {"a string parameter", json(longText), 100, json(longText)},
      {"two long members, one is enough", json{{"a", longText}, {"b", std::string(300, 'y')}, {"c", 1}}, 400,
       json{{"b", std::string(300, 'y')}, {"c", 1}, {telemetry::kRemovedParamsMember, {"a"}}}},
      {"both long members go", json{{"a", longText}, {"b", std::string(300, 'y')}, {"c", 1}}, 100,
       json{{"c", 1}, {telemetry::kRemovedParamsMember, {"a", "b"}}}},
  };
  for (const auto& c : cases) {
    // The caller measures the serialized size and passes it in.
    const size_t size = c.params.dump().size();
    EXPECT_EQ(telemetry::remove_params_for_large_size(c.params, size, c.limit), c.expected) << c.label;
  }
}

}  // namespace
