// Two installer processes on one storage folder (a window install and an Active Setup run at the
// same time), each adding rows and sending packs to the loopback event-log service while the
// other does: every row reaches the service once. The test program runs itself as the second
// process.
#include <gtest/gtest.h>
#include <windows.h>

#include <map>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "foundation/text/StringUtils.h"
#include "telemetry/api/ClientApi.h"
#include "telemetry/events/EventSender.h"
#include "telemetry/runtime/Statics.h"
#include "telemetry/state/HeaderRecord.h"
#include "telemetry/store/LocalStorage.h"
#include "telemetry/upload/Endpoints.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ScratchFolder.h"
#include "tests/support/WaitFor.h"
#include "tests/telemetry/EventLogService.h"
#include "tests/telemetry/StoredRows.h"

namespace {

using nlohmann::json;
using telemetry::PackResult;
using telemetry::RequestFrom;
using telemetry_test::EventLogScenario;

constexpr int kRows = 200;
constexpr wchar_t kChildVariable[] = L"ORVIK_SHARED_STORE_CHILD";

// One process's part: the stores of <folder>, a device id and the scenario's log host.
class SendingProcess {
 public:
  SendingProcess(const std::string& who, const std::wstring& folder, const std::string& scenario)
      : who_(who), window_(who == "child" ? 2'000'000'000'000ULL : 1'800'000'000'000ULL) {
    telemetry_set_storage_dir(Utils::WideToUtf8(folder).c_str());
    telemetry::header_set("device_id", json(uint64_t{7001}));
    telemetry::EndpointHosts hosts;
    hosts.log_host = EventLogScenario::Origin() + "/s/" + scenario;
    *telemetry::statics::CUSTOM_DOMAIN.lock_or_die() = hosts;
    telemetry::statics::SENDER_STARTED.store(true);
  }
  // Rows added one by one, a pack after every tenth.
  void AddAndSend() {
    for (int i = 0; i < kRows; ++i) {
      telemetry::event_insert_row(json{{"event", "e"}, {"who", who_}, {"i", i}}.dump());
      if (i % 10 == 9) Pack();
    }
    telemetry::write_all_stores();
  }
  // Packs until the store, as the file holds it now, has no rows left; false when some stay.
  bool Drain() {
    for (int attempt = 0; attempt < 200; ++attempt) {
      Pack();
      // What the other process sent and removed is gone from the file as well.
      EXPECT_FALSE(telemetry::refresh_store(telemetry::event_store_handle()).has_value());
      if (telemetry_test::StoredRows(telemetry::event_store_handle()).empty()) return true;
    }
    return false;
  }

 private:
  // Each pack in a frequency window of its own: the guard never refuses one here.
  PackResult Pack() {
    window_ += 10'000'000;
    return telemetry::pack_and_send(RequestFrom::Flush, window_);
  }
  std::string who_;
  uint64_t window_;
};

TEST(SharedStoreTest, TwoProcessesAddingAndSendingAtOnceSendEveryRowOnce) {
  wchar_t value[1024] = {};
  if (GetEnvironmentVariableW(kChildVariable, value, 1024)) {
    // The second process: "<folder>|<scenario>".
    const std::wstring text = value;
    const std::wstring folder = text.substr(0, text.find(L'|'));
    SendingProcess child("child", folder, Utils::WideToUtf8(text.substr(text.find(L'|') + 1)));
    https_test::WriteText(folder + L"\\child-started", "");
    child.AddAndSend();
    child.Drain();  // what another pack held up stays in the file for the parent
    return;
  }
  ScratchFolder folder(L"telemetry-shared");
  EventLogScenario service("shared-store");
  service.Answer(200, {{"answer", {{"message", "success"}}}});
  SendingProcess parent("parent", folder.path(), service.Name());

  SetEnvironmentVariableW(kChildVariable, (folder.path() + L"|" + Utils::Utf8ToWide(service.Name())).c_str());
  testing_support::Child child;
  const bool started = testing_support::StartProgram(
      testing_support::BinDir() + L"telemetry_shared_store_tests.exe",
      L"--gtest_filter=SharedStoreTest.TwoProcessesAddingAndSendingAtOnceSendEveryRowOnce", &child);
  SetEnvironmentVariableW(kChildVariable, nullptr);
  ASSERT_TRUE(started);
  ASSERT_TRUE(testing_support::WaitFor([&] { return GetFileAttributesW((folder / L"child-started").c_str()) != INVALID_FILE_ATTRIBUTES; }));
  parent.AddAndSend();
  EXPECT_EQ(child.WaitForExit(), 0u);
  EXPECT_TRUE(parent.Drain()) << "rows left in the shared store";

  std::map<std::pair<std::string, int>, int> copies;
  for (const auto& request : service.Requests()) {
    if (!request.body.is_object()) continue;
    for (const json& event : request.body.value("event_v3", json::array()))
      ++copies[{event["who"].get<std::string>(), event["i"].get<int>()}];
  }
  for (const char* who : {"parent", "child"}) {
    for (int i = 0; i < kRows; ++i) {
      const auto found = copies.find({who, i});
      EXPECT_TRUE(found != copies.end() && found->second == 1)
          << who << " row " << i << " came " << (found == copies.end() ? 0 : found->second) << " times";
    }
  }
}

}  // namespace
