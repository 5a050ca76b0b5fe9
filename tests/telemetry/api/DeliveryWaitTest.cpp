// The end of a run that waits for delivery: the whole client against the loopback event-log
// service, with events tracked before it has registered. The wait returns once the service has
// every event (so the process may end then) or, with the service down, a store held or one too
// large to send in time, once its bound passed. Each test runs in a process of its own, so each
// starts the client once.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "foundation/text/StringUtils.h"
#include "telemetry/api/ClientApi.h"
#include "telemetry/base/Clock.h"
#include "telemetry/events/EventCollector.h"
#include "telemetry/state/HeaderRecord.h"
#include "telemetry/store/LocalStorage.h"
#include "tests/support/ScratchFolder.h"
#include "tests/telemetry/ScenarioHosts.h"
#include "tests/telemetry/StoreFiles.h"
#include "tests/telemetry/StoredRows.h"

namespace {

using nlohmann::json;
using telemetry_test::EventLogScenario;

constexpr int kEvents = 5;

// Starts the client on a storage folder of the test's own and tracks kEvents events at once,
// before registration could have answered.
void StartAndTrack(EventLogScenario& scenario, const std::wstring& storage) {
  telemetry_test::RouteHostsTo(scenario);
  // Members the header holds are not queried: no management command runs.
  for (const char* member : {"pc_uuid", "pc_serial", "device_model", "device_brand", "os_version"})
    telemetry::header_set(member, json(std::string("test-") + member));
  telemetry::header_set("mem_total", json(uint64_t{1024}));
  telemetry_set_storage_dir(Utils::WideToUtf8(storage).c_str());
  telemetry_init("1190538", "test");
  for (int i = 0; i < kEvents; ++i)
    telemetry_track_event("install_info", json{{"install_stage", "stage-" + std::to_string(i)}}.dump().c_str());
}

// The same, then the wait for their delivery.
int TrackAndWait(EventLogScenario& scenario, const std::wstring& storage, uint32_t limitMs) {
  StartAndTrack(scenario, storage);
  return telemetry_wait_for_delivery(limitMs);
}

const json kRegistered = {{"device_id", 7}, {"install_id", 9}, {"message", "success"}};

// Copies of each tracked event the service received, by its stage (or its planted row's number).
std::map<std::string, int> Received(const EventLogScenario& scenario) {
  std::map<std::string, int> copies;
  for (const auto& request : scenario.Requests()) {
    if (request.path != "/service/2/app_log/" || !request.body.is_object()) continue;
    for (const json& event : request.body.value("event_v3", json::array())) {
      const json params = event.value("params", json::object());
      if (!params.is_object()) continue;
      if (params.contains("install_stage")) ++copies[params["install_stage"]];
      if (params.contains("planted")) ++copies["planted-" + std::to_string(params["planted"].get<int>())];
    }
  }
  return copies;
}

TEST(DeliveryWait, ReturnsOnceTheServiceHasEveryEventOfTheRun) {
  ScratchFolder storage(L"telemetry-delivery");
  EventLogScenario scenario("delivery");
  // Registration answers late: the sender starts well after the events were tracked.
  scenario.Answer(200, {{"answer", kRegistered},
                        {"stall_ms", 1500},
                        {"stall_path", "/service/2/device_register/"}});
  EXPECT_EQ(TrackAndWait(scenario, storage.path(), 20000), 1);
  // What the service had when the wait returned, that is before the process could end.
  const auto copies = Received(scenario);
  EXPECT_EQ(copies.size(), static_cast<size_t>(kEvents));
  for (const auto& [stage, count] : copies) EXPECT_EQ(count, 1) << stage;
  EXPECT_TRUE(telemetry_test::StoredRows(telemetry::event_store_handle()).empty());
}

TEST(DeliveryWait, WithTheServiceDownItReturnsAtItsBoundAndTheEventsStayStored) {
  ScratchFolder storage(L"telemetry-delivery-down");
  EventLogScenario scenario("delivery-down");
  scenario.Answer(503, {{"body", "down"}});
  EXPECT_EQ(TrackAndWait(scenario, storage.path(), 1500), 0);
  EXPECT_TRUE(Received(scenario).empty());
  EXPECT_EQ(telemetry_test::StoredRows(telemetry::event_store_handle()).size(), static_cast<size_t>(kEvents));
}

// A store that another thread holds past the bound (as the sender holds it for a rewrite of a
// large store, or while another process keeps its file): the wait returns at its bound all the
// same, and once the store is free the events still arrive, once each.
TEST(DeliveryWait, ReturnsAtItsBoundWhileAStoreIsHeldAndTheEventsArriveLater) {
  ScratchFolder storage(L"telemetry-delivery-held");
  EventLogScenario scenario("delivery-held");
  scenario.Answer(200, {{"answer", kRegistered}});
  StartAndTrack(scenario, storage.path());
  ASSERT_TRUE(telemetry_test::WaitUntil(
      [] { return telemetry_test::StoredRows(telemetry::event_store_handle()).size() == static_cast<size_t>(kEvents); }));
  std::atomic<bool> returned{false}, gave_up{false}, holding{false};
  std::thread holder([&] {
    auto held = telemetry::event_store_handle()->lock_or_die();
    holding = true;
    gave_up = !telemetry_test::WaitUntil([&] { return returned.load(); });
  });
  ASSERT_TRUE(telemetry_test::WaitUntil([&] { return holding.load(); }));
  telemetry_wait_for_delivery(1500);
  returned = true;
  holder.join();
  EXPECT_FALSE(gave_up) << "the wait returned only once the store was let go";

  ASSERT_TRUE(telemetry_test::WaitUntil([&] { return Received(scenario).size() == static_cast<size_t>(kEvents); }));
  for (const auto& [stage, count] : Received(scenario)) EXPECT_EQ(count, 1) << stage;
}

// A machine that stayed offline long: 5,000 stored rows (nearly 4 MB, several packs) besides the
// run's events. The wait ends at its bound or before, however much is stored; what the service
// did not take by then is sent by the rest of the run, every row once. (Each pack the service
// takes rewrites the whole store: the time to send it all grows with the square of its size, and
// 20,000 rows took most of two minutes on a busy machine.)
TEST(DeliveryWait, WithALargeStoreItEndsAtItsBoundAndEveryRowArrivesOnce) {
  constexpr int kPlanted = 5000;
  ScratchFolder storage(L"telemetry-delivery-large");
  telemetry_test::write_file(storage / L"vintrel.db2",
                             telemetry_test::planted_event_store(kPlanted, telemetry::now_s().seconds - kPlanted));
  EventLogScenario scenario("delivery-large");
  scenario.Answer(200, {{"answer", kRegistered}});
  StartAndTrack(scenario, storage.path());
  const auto start = std::chrono::steady_clock::now();
  const int delivered = telemetry_wait_for_delivery(2000);
  const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const size_t taken = Received(scenario).size();
  std::printf("[ delivery ] a store of %d rows: the wait returned %d after %.2f s, the service had %zu rows\n",
              kPlanted, delivered, waited, taken);
  EXPECT_EQ(delivered == 1, taken == static_cast<size_t>(kPlanted + kEvents));

  // Every event of the run stored, then the store's keys, not the service's growing log, looked
  // at while the rest goes out.
  ASSERT_TRUE(telemetry::settle_collector(std::chrono::seconds(20)));
  ASSERT_TRUE(telemetry_test::WaitUntil([] { return (*telemetry::event_store_handle()->lock_or_die())->keys().empty(); }));
  const auto all = Received(scenario);
  EXPECT_EQ(all.size(), static_cast<size_t>(kPlanted + kEvents));
  for (const auto& [id, count] : all) EXPECT_EQ(count, 1) << id;
}

}  // namespace
