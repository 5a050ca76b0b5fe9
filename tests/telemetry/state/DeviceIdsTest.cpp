// The device ids: cached ids loaded once from a real store file, registration answers applied
// with their exact texts, listeners told of new ids in order, and tasks that wait for a device
// id on real threads. Every test runs in a process of its own.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "foundation/text/StringUtils.h"
#include "telemetry/runtime/Statics.h"
#include "telemetry/runtime/WorkerRuntime.h"
#include "telemetry/state/DeviceIds.h"
#include "telemetry/state/HeaderRecord.h"
#include "telemetry/store/LocalStorage.h"
#include "tests/support/RemoveTree.h"
#include "tests/telemetry/StoreFiles.h"
#include "tests/telemetry/TestSync.h"

namespace {

using nlohmann::json;

// A folder of this test's own for the store files, removed at the end.
class StoreFolder {
 public:
  StoreFolder() {
    wchar_t temp[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, temp);
    folder_ = std::filesystem::path(temp) / ("orvik-telemetry-ids-" + std::to_string(GetCurrentProcessId()) + "-" +
                                             std::to_string(GetTickCount64()));
    std::filesystem::create_directories(folder_);
    *telemetry::statics::CACHE_PATH.write().value() = Utils::WideToUtf8((folder_ / telemetry::kCacheFileName).wstring());
  }
  ~StoreFolder() {
    testing_support::RemoveTree(folder_);
  }
  std::filesystem::path file() const { return folder_ / telemetry::kCacheFileName; }

 private:
  std::filesystem::path folder_;
};

TEST(DeviceIdsTest, CachedIdsAreLoadedOnceAndToldToTheListeners) {
  StoreFolder folder;
  // What an earlier run left in the cache file.
  telemetry_test::write_file(folder.file().wstring(),
                             telemetry_test::store_file({{"device_id", telemetry::encode_u64(1001)},
                                                         {"install_id", telemetry::encode_u64(2002)}}));
  EXPECT_EQ(telemetry::load_cached_ids().value().text(), "error msg: db not init!!!");
  ASSERT_FALSE(telemetry::open_stores().has_value());
  std::vector<uint64_t> told;
  telemetry::add_did_listener([&](uint64_t id) { told.push_back(id); });

  EXPECT_FALSE(telemetry::load_cached_ids().has_value());
  EXPECT_EQ(telemetry::header_get("device_id"), json(1001));
  EXPECT_EQ(telemetry::header_get("install_id"), json(2002));
  EXPECT_EQ(told, std::vector<uint64_t>{1001});
  EXPECT_TRUE(telemetry::has_device_id());

  // Once per process: neither a changed store nor an emptied header brings them in again.
  telemetry::cache_insert_u64("device_id", 3003);
  telemetry::header_clear();
  EXPECT_FALSE(telemetry::load_cached_ids().has_value());
  EXPECT_EQ(telemetry::current_device_id(), 0u);
  EXPECT_EQ(told, std::vector<uint64_t>{1001});
}

TEST(DeviceIdsTest, ACachedInstallIdWithoutADeviceIdSetsNothing) {
  StoreFolder folder;
  telemetry_test::write_file(folder.file().wstring(),
                             telemetry_test::store_file({{"install_id", telemetry::encode_u64(2002)}}));
  ASSERT_FALSE(telemetry::open_stores().has_value());
  EXPECT_FALSE(telemetry::load_cached_ids().has_value());
  EXPECT_TRUE(telemetry::header_snapshot().empty());
  EXPECT_FALSE(telemetry::has_device_id());
}

TEST(DeviceIdsTest, RegistrationAnswersPreferTheirExactTextsAndZeroRemovesTheId) {
  ASSERT_FALSE(telemetry::open_stores().has_value());
  struct Case {
    const char* name;
    telemetry::DeviceIdInfo record;
    std::optional<json> device_id;  // in the header afterwards
    std::optional<json> install_id;
  };
  const Case cases[] = {
      {"numbers", {11, 22, std::nullopt, std::nullopt}, json(11), json(22)},
      {"a number that lost precision", {7205759403792794000ull, 5, std::string("7205759403792793199"), std::nullopt},
       json(7205759403792793199ull), json(5)},
      {"texts equal to the numbers", {12, 34, std::string("12"), std::string("34")}, json(12), json(34)},
      {"an unparsable text keeps the number", {13, 35, std::string("13x"), std::string("")}, json(13), json(35)},
      {"a plus sign parses", {1, 2, std::string("+14"), std::string("+36")}, json(14), json(36)},
      {"install id zero is removed", {15, 0, std::nullopt, std::nullopt}, json(15), std::nullopt},
      {"a zero text removes the device id", {16, 37, std::string("0"), std::nullopt}, std::nullopt, json(37)},
  };
  for (const Case& c : cases) {
    telemetry::header_set("device_id", json(99));
    telemetry::header_set("install_id", json(98));
    telemetry::apply_device_id_info(c.record);
    EXPECT_EQ(telemetry::header_get("device_id"), c.device_id) << c.name;
    EXPECT_EQ(telemetry::header_get("install_id"), c.install_id) << c.name;
    EXPECT_EQ(telemetry::cache_get_u64("device_id"), telemetry::id_from_value(c.device_id)) << c.name;
    EXPECT_EQ(telemetry::cache_get_u64("install_id"), telemetry::id_from_value(c.install_id)) << c.name;
  }
}

TEST(DeviceIdsTest, ListenersHearNewIdsInTheirOrderAndOnlyThoseAfterTheyWereAdded) {
  ASSERT_FALSE(telemetry::open_stores().has_value());
  ASSERT_FALSE(telemetry::load_cached_ids().has_value());  // as the client's start does
  std::vector<std::string> told;
  telemetry::add_did_listener([&](uint64_t id) { told.push_back("first " + std::to_string(id)); });
  telemetry::add_did_listener([&](uint64_t id) { told.push_back("second " + std::to_string(id)); });
  telemetry::header_set("device_id", json(5));
  telemetry::header_set("device_id", json(5));
  telemetry::add_did_listener([&](uint64_t id) { told.push_back("late " + std::to_string(id)); });
  telemetry::apply_device_id_info({5, 0, std::nullopt, std::nullopt});
  telemetry::header_set("device_id", json(6));
  EXPECT_EQ(told, (std::vector<std::string>{"first 5", "second 5", "first 6", "second 6", "late 6"}));

  // A text set by a caller is no device id.
  telemetry::header_set("device_id", "7");
  EXPECT_FALSE(telemetry::has_device_id());
  EXPECT_EQ(told.size(), 5u);
}

TEST(DeviceIdsTest, WaitersWakeWhenTheDeviceIdIsStored) {
  ASSERT_FALSE(telemetry::open_stores().has_value());
  constexpr int kWaiters = 4;
  telemetry_test::CountDown started(kWaiters);
  std::vector<int> results(kWaiters, -1);
  std::vector<std::thread> waiters;
  for (int i = 0; i < kWaiters; ++i) {
    waiters.emplace_back([&, i] {
      started.count_down();
      results[i] = telemetry::wait_for_device_id() ? 1 : 0;
    });
  }
  started.wait();
  // Ids that wake nobody: a text, and zero.
  telemetry::header_set("device_id", "3");
  telemetry::header_set("device_id", json(0));
  telemetry::header_set("device_id", json(77));
  for (auto& waiter : waiters) waiter.join();
  EXPECT_EQ(results, std::vector<int>(kWaiters, 1));
  EXPECT_TRUE(telemetry::wait_for_device_id()) << "an existing id returns at once";
}

// The tasks of a runtime that waits for a device id give up once the runtime was told to stop
// and the shutdown woke the waiters, whether they were waiting then or start waiting later.
TEST(DeviceIdsTest, WaitersOnAStoppedRuntimeGiveUp) {
  ASSERT_FALSE(telemetry::open_stores().has_value());
  auto runtime = telemetry::WorkerRuntime::build({1, 4});
  ASSERT_TRUE(runtime.ok());
  telemetry::RuntimeHandle handle = runtime.value()->handle();
  telemetry_test::CountDown waiting(2), done(2);
  telemetry_test::Gate late;
  int early_result = -1, late_result = -1;
  ASSERT_TRUE(handle.spawn_blocking([&] {
    waiting.count_down();
    early_result = telemetry::wait_for_device_id() ? 1 : 0;
    done.count_down();
  }));
  ASSERT_TRUE(handle.spawn_blocking([&] {
    waiting.count_down();
    late.acquire();
    late_result = telemetry::wait_for_device_id() ? 1 : 0;
    done.count_down();
  }));
  waiting.wait();
  runtime.value()->shutdown_background();
  telemetry::wake_device_id_waiters_for_stop();
  late.release(1);
  done.wait();
  EXPECT_EQ(early_result, 0);
  EXPECT_EQ(late_result, 0);
  EXPECT_FALSE(telemetry::has_device_id());
  // A thread of no runtime still waits for the id itself.
  int plain_result = -1;
  std::thread plain([&] { plain_result = telemetry::wait_for_device_id() ? 1 : 0; });
  telemetry::header_set("device_id", json(5));
  plain.join();
  EXPECT_EQ(plain_result, 1);
}

}  // namespace
