// The service's log settings: each member of a "config" applied or skipped, the fetch against
// the loopback event-log service with its request and its stored answer, and settings kept in a
// real cache store file applied by the next start before anything is fetched.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <string>
#include <vector>

#include "foundation/text/StringUtils.h"
#include "telemetry/runtime/Statics.h"
#include "telemetry/settings/EventFilter.h"
#include "telemetry/settings/LogSettings.h"
#include "telemetry/state/DeviceIds.h"
#include "telemetry/state/HeaderRecord.h"
#include "telemetry/store/LocalStorage.h"
#include "telemetry/upload/LogRequestFields.h"
#include "tests/support/RemoveTree.h"
#include "tests/telemetry/ScenarioHosts.h"
#include "tests/telemetry/StoreFiles.h"

namespace {

using nlohmann::json;
using telemetry_test::EventLogScenario;

// Puts the process-wide settings back to their defaults. Applying a config changes only the
// members it holds, and names and rules are appended, so without this an event blocked by one case
// would still be blocked in the next. The stores and the header are left as they are.
void ResetSettings() {
  telemetry::statics::BATCH_INTERVAL_MS.store(telemetry::kDefaultBatchIntervalMs);
  telemetry::statics::MAX_PACK_SIZE.store(telemetry::kDefaultMaxPackSize);
  telemetry::statics::REAL_TIME_EVENTS.lock_or_die()->clear();
  telemetry::statics::BLOCK_RULES.lock_or_die()->clear();
}

// Returns a copy made under the lock, so callers compare it without holding the lock.
std::vector<std::string> RealTimeEvents() { return *telemetry::statics::REAL_TIME_EVENTS.lock_or_die(); }

TEST(LogSettingsTest, EachMemberIsAppliedOnlyWithItsTypeAndRange) {
  struct Case {
    const char* config;
    uint64_t interval, pack;
    std::vector<std::string> real_time;
    std::vector<std::string> blocked, not_blocked;
  };
  // The interval comes in seconds and is kept in milliseconds: 5 gives 5000, while 0, a negative,
  // a fraction or a text leaves the default of 200. A pack size counts from 1 up to 4194303; 0 and
  // 4194304 leave the default of 1048576. Real-time names keep their order and their duplicates,
  // and entries that are no text are skipped. An event list blocks when "is_block" is absent, 1 or
  // true, and does not when it is 0. A config that is no object changes nothing.
  const Case cases[] = {
      {R"({})", 200, 1048576, {}, {}, {}},
      {R"({"batch_event_interval":5})", 5000, 1048576, {}, {}, {}},
      {R"({"batch_event_interval":0})", 200, 1048576, {}, {}, {}},
      {R"({"batch_event_interval":-1})", 200, 1048576, {}, {}, {}},
      {R"({"batch_event_interval":2.5})", 200, 1048576, {}, {}, {}},
      {R"({"batch_event_interval":"5"})", 200, 1048576, {}, {}, {}},
      {R"({"batch_event_interval":18446744073709552})", 18446744073709552ULL * 1000, 1048576, {}, {}, {}},
      {R"({"max_pack_size":4194304})", 200, 1048576, {}, {}, {}},
      {R"({"max_pack_size":4194303})", 200, 4194303, {}, {}, {}},
      {R"({"max_pack_size":1})", 200, 1, {}, {}, {}},
      {R"({"max_pack_size":0})", 200, 1048576, {}, {}, {}},
      {R"({"real_time_events":["a",1,null,"b","a"]})", 200, 1048576, {"a", "b", "a"}, {}, {}},
      {R"({"real_time_events":"a"})", 200, 1048576, {}, {}, {}},
      {R"({"event_list":{"events":["x"]}})", 200, 1048576, {}, {"x"}, {}},
      {R"({"event_list":{"events":["x"],"is_block":0}})", 200, 1048576, {}, {}, {"x"}},
      {R"({"event_list":{"events":["x"],"is_block":true}})", 200, 1048576, {}, {"x"}, {}},
      {R"({"event_list":{"events":["x"],"is_block":1}})", 200, 1048576, {}, {"x"}, {}},
      {R"({"real_time_events":["r"],"batch_event_interval":3,"max_pack_size":10,"event_list":{"events":["y"]}})", 3000,
       10, {"r"}, {"y"}, {}},
      {R"([1,2])", 200, 1048576, {}, {}, {}},
  };
  for (const Case& c : cases) {
    // Several rows use the event name "x" with opposite outcomes, so each row has to start without
    // the rules of the one before.
    ResetSettings();
    telemetry::apply_log_settings(json::parse(c.config));
    EXPECT_EQ(telemetry::statics::BATCH_INTERVAL_MS.load(), c.interval) << c.config;
    EXPECT_EQ(telemetry::statics::MAX_PACK_SIZE.load(), c.pack) << c.config;
    EXPECT_EQ(RealTimeEvents(), c.real_time) << c.config;
    for (const std::string& name : c.blocked) EXPECT_TRUE(telemetry::is_blocked(name)) << c.config << " " << name;
    for (const std::string& name : c.not_blocked) EXPECT_FALSE(telemetry::is_blocked(name)) << c.config << " " << name;
  }

  // Applying again lists the names again and adds one more rule; shutdown empties only the list.
  ResetSettings();
  // With "is_block" 0 the rule blocks nothing, yet it is still stored and counted below.
  const json config = json::parse(R"({"real_time_events":["a"],"event_list":{"events":["x"],"is_block":0}})");
  telemetry::apply_log_settings(config);
  telemetry::apply_log_settings(config);
  // The extra parentheses keep the macro from splitting its arguments at the comma inside the
  // braces.
  EXPECT_EQ(RealTimeEvents(), (std::vector<std::string>{"a", "a"}));
  EXPECT_EQ(telemetry::statics::BLOCK_RULES.lock_or_die()->size(), 2u);
  telemetry::clear_real_time_events();
  EXPECT_TRUE(RealTimeEvents().empty());
  EXPECT_EQ(telemetry::statics::BLOCK_RULES.lock_or_die()->size(), 2u);

  // Every answer appends its names; the list stops growing at its bound.
  ResetSettings();
  json names = json::array();
  for (size_t i = 0; i < 700; ++i) names.push_back("rt_" + std::to_string(i));
  // Three answers offer 2100 names in all.
  for (int answer = 0; answer < 3; ++answer) telemetry::apply_log_settings({{"real_time_events", names}});
  EXPECT_EQ(RealTimeEvents().size(), telemetry::kMaxRealTimeEvents);
  // The bound falls inside an answer: its first 300 names are kept and the rest dropped, so an
  // answer that does not fit whole is not refused as a whole.
  EXPECT_EQ(RealTimeEvents().back(), "rt_299");
}

// A cache store file of this test's own, removed at the end.
class CacheFile {
 public:
  // Process id and tick count in the folder's name keep test processes that run side by side
  // apart. Only the folder is created here; the file itself appears when a test writes it or the
  // store is dumped.
  CacheFile() {
    wchar_t temp[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, temp);
    folder_ = std::filesystem::path(temp) / ("orvik-telemetry-settings-" + std::to_string(GetCurrentProcessId()) + "-" +
                                             std::to_string(GetTickCount64()));
    std::filesystem::create_directories(folder_);
  }
  ~CacheFile() {
    testing_support::RemoveTree(folder_);
  }
  // The wide form is for writing the file directly, the UTF-8 form below for the store's own path
  // setting.
  std::wstring path() const { return (folder_ / telemetry::kCacheFileName).wstring(); }
  std::string utf8() const { return Utils::WideToUtf8(path()); }

 private:
  std::filesystem::path folder_;
};

TEST(LogSettingsTest, FetchedSettingsAreAppliedStoredAndAppliedAgainAtTheNextStart) {
  // What an earlier process stored: applied at init, before any fetch.
  CacheFile cache;
  // The file has to be complete and the cache path set before the stores are opened, since opening
  // is what reads it. The stored config names only the pack size, so the interval stays at its
  // default after loading.
  telemetry_test::write_file(cache.path(), telemetry_test::store_file(
                                                {{telemetry::kLogSettingsKey, telemetry::encode_text(R"({"max_pack_size":77})")},
                                                 {telemetry::kDeviceIdMember, telemetry::encode_u64(42)}}));
  *telemetry::statics::CACHE_PATH.write().value() = cache.utf8();
  ASSERT_FALSE(telemetry::open_stores().has_value());
  ResetSettings();
  telemetry::load_stored_log_settings();
  EXPECT_EQ(telemetry::statics::MAX_PACK_SIZE.load(), 77u);
  ASSERT_TRUE(telemetry::has_device_id()) << "the cached device id lets the fetch go ahead";

  struct Case {
    const char* what;
    int status;
    json answer;
    bool stored;
  };
  const json config = {{"max_pack_size", 500}, {"batch_event_interval", 2}};
  // The settings are not reset between these rows. The first two must leave the stored 77 in
  // force, and the row that replaces it comes last because its effect stays.
  const Case cases[] = {
      {"no config", 200, {{"message", "success"}, {"server_time", 5}}, false},
      {"a refused request", 503, {{"config", config}}, false},
      {"a config, whatever the message", 200, {{"message", "fail"}, {"config", config}, {"server_time", 1700000000}}, true},
  };
  for (const Case& c : cases) {
    EventLogScenario scenario("settings");
    scenario.Answer(c.status, {{"answer", c.answer}});
    telemetry_test::RouteHostsTo(scenario);
    // The fetch reports no result, so its outcome is read from the recorded request, the cache and
    // the settings.
    telemetry::fetch_log_settings();
    const auto requests = scenario.Requests();
    ASSERT_EQ(requests.size(), 1u) << c.what;
    EXPECT_EQ(requests[0].path, telemetry::kLogSettingsPath);
    EXPECT_EQ(requests[0].envelope, "opened") << c.what;
    const json& body = requests[0].body;
    EXPECT_EQ(body["magic_tag"], "kx_app_log") << c.what;
    EXPECT_EQ(body["header"], telemetry::header_object()) << c.what;
    EXPECT_TRUE(body["local_time"].is_number_unsigned()) << c.what;
    // Together with the three checks above this rules out any further member in the body.
    EXPECT_EQ(body.size(), 3u) << c.what;
    // A text is there in every row, because the one from the file stays until a new config
    // replaces it.
    const auto kept = telemetry::cache_get_text(telemetry::kLogSettingsKey);
    ASSERT_TRUE(kept) << c.what;
    // Only the "config" member is kept, without the message and the server time around it.
    const json expected_kept = c.stored ? config : json{{"max_pack_size", 77}};
    EXPECT_EQ(json::parse(*kept), expected_kept) << c.what;
    EXPECT_EQ(telemetry::statics::MAX_PACK_SIZE.load(), c.stored ? 500u : 77u) << c.what;
    // The config's 2 seconds become 2000 ms; before that, 200 is the untouched default.
    EXPECT_EQ(telemetry::statics::BATCH_INTERVAL_MS.load(), c.stored ? 2000u : 200u) << c.what;
    // The read lock is held until the end of this iteration and is released before the next fetch.
    // The first row sends a server time of 5 without a config, and that time is not taken.
    auto server_time = telemetry::statics::SERVER_TIME.read();
    EXPECT_EQ((*server_time)->has_value(), c.stored) << c.what << ": the server time comes with a stored config";
    if (c.stored) {
      EXPECT_EQ((**server_time)->server_time, 1700000000u);
    }
  }

  // On disk for the next process, exactly as the service sent it.
  ASSERT_FALSE(telemetry::dump_store(telemetry::cache_store_handle()).has_value());
  // A separate store read from the same path, as a new process would see it, and not the one
  // already in memory.
  const telemetry::TelemetryStore reread = telemetry::open_store(cache.utf8());
  const std::string* value = reread.find(telemetry::kLogSettingsKey);
  ASSERT_NE(value, nullptr);
  // The texts are compared, not the parsed values. The JSON library sorts member names, so the
  // expected text is {"batch_event_interval":2,"max_pack_size":500}.
  EXPECT_EQ(telemetry::decode_text(*value), config.dump());
}

TEST(LogSettingsTest, BrokenOrMissingStoredSettingsChangeNothing) {
  ASSERT_FALSE(telemetry::open_stores().has_value());
  // The case without a stored text has to come first, since an inserted text stays in the store
  // for the rest of the test. The others are broken JSON and two valid values that are no object.
  const char* stored[] = {nullptr, "{broken", "[]", "7"};
  for (const char* text : stored) {
    ResetSettings();
    if (text) telemetry::cache_insert_text(telemetry::kLogSettingsKey, text);
    telemetry::load_stored_log_settings();
    EXPECT_EQ(telemetry::statics::MAX_PACK_SIZE.load(), telemetry::kDefaultMaxPackSize) << (text ? text : "none");
    EXPECT_EQ(telemetry::statics::BATCH_INTERVAL_MS.load(), telemetry::kDefaultBatchIntervalMs);
    EXPECT_TRUE(telemetry::statics::BLOCK_RULES.lock_or_die()->empty());
  }
  // Without a settings host no request is made.
  telemetry::header_set(telemetry::kDeviceIdMember, json(uint64_t{3}));
  EventLogScenario scenario("settings-nohost");
  scenario.Answer(200, {{"answer", {{"config", {{"max_pack_size", 5}}}}}});
  telemetry::EndpointHosts hosts;
  // The scenario is reachable as the registration host only, so a fetch sent to the wrong host
  // would be recorded.
  hosts.register_host = EventLogScenario::Origin() + "/s/" + scenario.Name();
  telemetry_test::RouteHostsTo(hosts);
  telemetry::fetch_log_settings();
  EXPECT_TRUE(scenario.Requests().empty());
  // The waiting answer carries a pack size of 5, so the default shows that none of it was applied.
  EXPECT_EQ(telemetry::statics::MAX_PACK_SIZE.load(), telemetry::kDefaultMaxPackSize);
}

}  // namespace
