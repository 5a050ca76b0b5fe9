// The end of a run that waits for delivery: the whole client against the loopback event-log
// service, with events tracked before it has registered. The wait returns once the service has
// every event (so the process may end then) or, with the service down, once its bound passed.
// Each test runs in a process of its own, so each starts the client once.
#include <gtest/gtest.h>
#include <windows.h>

#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "foundation/text/StringUtils.h"
#include "telemetry/api/ClientApi.h"
#include "telemetry/state/HeaderRecord.h"
#include "telemetry/store/LocalStorage.h"
#include "tests/support/ScratchFolder.h"
#include "tests/telemetry/ScenarioHosts.h"
#include "tests/telemetry/StoredRows.h"

namespace {

using nlohmann::json;
using telemetry_test::EventLogScenario;

constexpr int kEvents = 5;

// Starts the client on a storage folder of the test's own and tracks kEvents events at once,
// before registration could have answered; then waits for their delivery.
int TrackAndWait(EventLogScenario& scenario, const std::wstring& storage, uint32_t limitMs) {
  telemetry_test::RouteHostsTo(scenario);
  // Members the header holds are not queried: no management command runs.
  for (const char* member : {"pc_uuid", "pc_serial", "device_model", "device_brand", "os_version"})
    telemetry::header_set(member, json(std::string("test-") + member));
  telemetry::header_set("mem_total", json(uint64_t{1024}));
  telemetry_set_storage_dir(Utils::WideToUtf8(storage).c_str());
  telemetry_init("1190538", "test");
  for (int i = 0; i < kEvents; ++i)
    telemetry_track_event("install_info", json{{"install_stage", "stage-" + std::to_string(i)}}.dump().c_str());
  return telemetry_wait_for_delivery(limitMs);
}

// Copies of each tracked event the service received.
std::map<std::string, int> Received(const EventLogScenario& scenario) {
  std::map<std::string, int> copies;
  for (const auto& request : scenario.Requests()) {
    if (request.path != "/service/2/app_log/" || !request.body.is_object()) continue;
    for (const json& event : request.body.value("event_v3", json::array())) {
      const json params = event.value("params", json::object());
      if (params.is_object() && params.contains("install_stage")) ++copies[params["install_stage"]];
    }
  }
  return copies;
}

TEST(DeliveryWait, ReturnsOnceTheServiceHasEveryEventOfTheRun) {
  ScratchFolder storage(L"telemetry-delivery");
  EventLogScenario scenario("delivery");
  // Registration answers late: the sender starts well after the events were tracked.
  scenario.Answer(200, {{"answer", {{"device_id", 7}, {"install_id", 9}, {"message", "success"}}},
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

}  // namespace
