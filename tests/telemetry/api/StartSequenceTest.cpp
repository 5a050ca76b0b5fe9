// The start thread's whole sequence against the loopback event-log service: the device
// information goes into the header, registration stores the ids, a noted activation runs once
// the thread is ready, and the log settings are fetched after the device id arrived. Every test
// runs in a process of its own, so each starts the client once.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "foundation/text/StringUtils.h"
#include "telemetry/api/StartSequence.h"
#include "telemetry/device/CommandRunner.h"
#include "telemetry/device/DeviceInfo.h"
#include "telemetry/runtime/Statics.h"
#include "telemetry/runtime/WorkerSlot.h"
#include "telemetry/service/Activation.h"
#include "telemetry/settings/LogSettings.h"
#include "telemetry/state/DeviceIds.h"
#include "telemetry/state/HeaderRecord.h"
#include "telemetry/store/LocalStorage.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ScratchFolder.h"
#include "tests/telemetry/ScenarioHosts.h"

namespace {

using nlohmann::json;
using telemetry_test::EventLogScenario;

std::vector<std::string> PathsOf(const std::vector<telemetry_test::EventLogRequest>& requests) {
  std::vector<std::string> paths;
  for (const auto& request : requests) paths.push_back(request.path);
  return paths;
}

// Runs one start with the service answering every path at once; returns the paths it saw once
// <expected> requests arrived (the test's own timeout bounds the wait).
std::vector<telemetry_test::EventLogRequest> RunStart(EventLogScenario& scenario, size_t expected) {
  EXPECT_FALSE(telemetry::open_stores().has_value());
  // Members the header holds are not queried, so no management command runs here.
  for (const char* member : {"pc_uuid", "pc_serial", "device_model", "device_brand", "os_version"})
    telemetry::header_set(member, json(std::string("test-") + member));
  telemetry::header_set("mem_total", json(uint64_t{1024}));
  scenario.Answer(200, {{"answer",
                         {{"device_id", 7},
                          {"install_id", 9},
                          {"message", "success"},
                          {"config", {{"max_pack_size", 1000}}}}}});
  telemetry_test::RouteHostsTo(scenario);

  telemetry::statics::INITED.store(true);
  telemetry::spawn_start_thread();
  std::vector<telemetry_test::EventLogRequest> requests;
  while ((requests = scenario.Requests()).size() < expected || !telemetry::cache_get_text(telemetry::kLogSettingsKey))
    Sleep(10);
  return requests;
}

TEST(StartSequenceTest, RegistersFetchesSettingsAndRunsTheNotedActivation) {
  // A foreground launch before the start thread was ready: only noted.
  telemetry::activate_if_due();
  ASSERT_TRUE(telemetry::statics::ACTIVATION_PENDING.load());
  EventLogScenario scenario("start");
  const auto requests = RunStart(scenario, 3);

  auto paths = PathsOf(requests);
  const auto registered = std::find(paths.begin(), paths.end(), telemetry::kDeviceRegisterPath);
  const auto fetched = std::find(paths.begin(), paths.end(), telemetry::kLogSettingsPath);
  ASSERT_NE(registered, paths.end());
  ASSERT_NE(fetched, paths.end());
  EXPECT_LT(registered, fetched) << "the settings wait for the device id";
  EXPECT_EQ(std::count(paths.begin(), paths.end(), telemetry::kAlertCheckPath), 1) << "exactly one activation";
  EXPECT_EQ(paths.size(), 3u);

  // The registration carried the device information the thread merged in first.
  const json& header = requests[registered - paths.begin()].body["header"];
  EXPECT_EQ(header["pc_uuid"], "test-pc_uuid");
  EXPECT_EQ(header["platform"], "windows");
  EXPECT_TRUE(header.contains("tz_offset"));
  EXPECT_FALSE(header.contains("device_id"));

  EXPECT_EQ(telemetry::current_device_id(), 7u);
  EXPECT_EQ(telemetry::header_get(telemetry::kInstallIdMember), json(9));
  EXPECT_EQ(telemetry::statics::MAX_PACK_SIZE.load(), 1000u);
  EXPECT_TRUE(telemetry::statics::REGISTRATION_STARTED.load());
  EXPECT_TRUE(telemetry::statics::ACTIVATION_READY.load());
  EXPECT_NE(telemetry::statics::LAST_ACTIVATION_S.load(), 0u);
  EXPECT_FALSE(telemetry::statics::EVENT_TEST_STARTED.load()) << "the mirror is switched off";
}

TEST(StartSequenceTest, WithoutANotedActivationNoAlertCheckIsMade) {
  EventLogScenario scenario("start-quiet");
  const auto requests = RunStart(scenario, 2);
  // Nothing asked for an activation, so the start thread only marks itself ready.
  EXPECT_EQ(PathsOf(requests),
            (std::vector<std::string>{telemetry::kDeviceRegisterPath, telemetry::kLogSettingsPath}));
  EXPECT_TRUE(telemetry::statics::ACTIVATION_READY.load());
  EXPECT_EQ(telemetry::statics::LAST_ACTIVATION_S.load(), 0u);
}

TEST(StartSequenceTest, AHungDeviceQueryIsEndedAndRegistrationStillHappens) {
  // The model query hangs in a child of its own; the others fail at once.
  ScratchFolder folder(L"telemetry-hung-step");
  const std::wstring ids = folder / L"ids.txt";
  const std::string hanging = Utils::WideToUtf8(testing_support::BinDir() + L"orvik_planted_program.exe") +
                              " hang-tree " + Utils::WideToUtf8(ids);
  telemetry::use_device_commands([hanging](std::chrono::steady_clock::time_point step_end) {
    const auto command = [hanging, step_end](std::string_view line) -> telemetry::Result<std::string> {
      if (line == "wmic csproduct get Name /value") return telemetry::run_windows_command(hanging, step_end);
      return telemetry::ClientError::str("no such program here");
    };
    return telemetry::DeviceCommands{command, command};
  });
  EXPECT_FALSE(telemetry::open_stores().has_value());
  EventLogScenario scenario("start-hung");
  scenario.Answer(200, {{"answer", {{"device_id", 7}, {"install_id", 9}, {"message", "success"}}}});
  telemetry_test::RouteHostsTo(scenario);
  telemetry::statics::INITED.store(true);
  telemetry::spawn_start_thread();
  std::vector<telemetry_test::EventLogRequest> requests;
  while ((requests = scenario.Requests()).empty()) Sleep(10);
  EXPECT_EQ(requests.front().path, telemetry::kDeviceRegisterPath);
  const json& header = requests.front().body["header"];
  EXPECT_FALSE(header.contains("device_model")) << "the hung query's member is left out";
  EXPECT_EQ(header["platform"], "windows");
  // The query's process and the child it started were ended with it.
  std::ifstream in{std::filesystem::path(ids)};
  std::vector<DWORD> started;
  for (DWORD id = 0; in >> id;) started.push_back(id);
  ASSERT_EQ(started.size(), 2u);
  for (const DWORD id : started) {
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, id);
    if (!process) continue;  // already gone
    EXPECT_EQ(WaitForSingleObject(process, 10000), static_cast<DWORD>(WAIT_OBJECT_0)) << "process " << id;
    CloseHandle(process);
  }
}

}  // namespace
