// Two installer processes on one storage folder (a window install and an Active Setup run at the
// same time), each adding rows and sending packs to the loopback event-log service while the
// other does: every row reaches the service once, also a row whose write the other process held
// up. The test program runs itself as the second process.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "foundation/base/ScopedHandle.h"
#include "foundation/text/StringUtils.h"
#include "telemetry/api/ClientApi.h"
#include "telemetry/events/EventSender.h"
#include "telemetry/runtime/Statics.h"
#include "telemetry/state/HeaderRecord.h"
#include "telemetry/store/LocalStorage.h"
#include "telemetry/store/StoreFileLock.h"
#include "telemetry/store/TelemetryStore.h"
#include "telemetry/upload/Endpoints.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ScratchFolder.h"
#include "tests/support/WaitFor.h"
#include "tests/telemetry/EventLogService.h"
#include "tests/telemetry/StoreFiles.h"
#include "tests/telemetry/StoredRows.h"

namespace {

using nlohmann::json;
using telemetry::PackResult;
using telemetry::RequestFrom;
using telemetry_test::EventLogScenario;

constexpr int kRows = 200;
constexpr wchar_t kChildVariable[] = L"ORVIK_SHARED_STORE_CHILD";
constexpr wchar_t kHolderVariable[] = L"ORVIK_SHARED_STORE_HOLDER";

// The frequency windows of the two processes' packs never meet.
constexpr uint64_t kFirstProcessWindows = 1'800'000'000'000ULL;
constexpr uint64_t kSecondProcessWindows = 2'000'000'000'000ULL;

// One process's part: the stores of <folder>, a device id and the scenario's log host.
class SendingProcess {
 public:
  SendingProcess(const std::string& who, const std::wstring& folder, const std::string& scenario, uint64_t windows)
      : who_(who), window_(windows) {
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
    telemetry::write_all_stores_until(std::chrono::steady_clock::now() + telemetry::kStoreFileLockLimit);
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

// Copies of each row the service received, by process and number.
std::map<std::pair<std::string, int>, int> ReceivedRows(const EventLogScenario& service) {
  std::map<std::pair<std::string, int>, int> copies;
  for (const auto& request : service.Requests()) {
    if (!request.body.is_object()) continue;
    for (const json& event : request.body.value("event_v3", json::array()))
      ++copies[{event["who"].get<std::string>(), event["i"].get<int>()}];
  }
  return copies;
}

// What a child process is told through its environment, "|"-separated; none in the test itself.
std::vector<std::wstring> ChildTerms(const wchar_t* variable) {
  wchar_t value[1024] = {};
  if (!GetEnvironmentVariableW(variable, value, 1024)) return {};
  std::vector<std::wstring> terms;
  std::wstring text = value;
  for (size_t bar; (bar = text.find(L'|')) != std::wstring::npos; text.erase(0, bar + 1))
    terms.push_back(text.substr(0, bar));
  terms.push_back(text);
  return terms;
}

// Starts this test program as a child process that runs <test>, told <terms> through <variable>.
bool StartChild(const wchar_t* variable, const std::wstring& terms, const wchar_t* test,
                testing_support::Child* child) {
  SetEnvironmentVariableW(variable, terms.c_str());
  const bool started = testing_support::StartProgram(
      testing_support::BinDir() + L"telemetry_shared_store_tests.exe", std::wstring(L"--gtest_filter=") + test, child);
  SetEnvironmentVariableW(variable, nullptr);
  return started;
}

// The two processes tell each other where they are through marker files in the storage folder.
void Mark(const std::wstring& folder, const wchar_t* name) { https_test::WriteText(folder + L"\\" + name, ""); }
bool WaitForMark(const std::wstring& folder, const wchar_t* name) {
  return testing_support::WaitFor(
      [&] { return GetFileAttributesW((folder + L"\\" + name).c_str()) != INVALID_FILE_ATTRIBUTES; });
}

// The keys of the rows that the event store's file holds now.
std::set<std::string> RowsInFile(const std::wstring& folder) {
  const auto decoded = telemetry::TelemetryStore::decode(
      telemetry_test::read_file(folder + L"\\" + Utils::Utf8ToWide(telemetry::kEventFileName)));
  std::set<std::string> keys;
  for (const auto& entry : decoded.map) keys.insert(entry.first);
  return keys;
}

TEST(SharedStoreTest, TwoProcessesAddingAndSendingAtOnceSendEveryRowOnce) {
  const std::vector<std::wstring> terms = ChildTerms(kChildVariable);
  if (!terms.empty()) {
    // The second process: "<folder>|<scenario>".
    const std::wstring& folder = terms[0];
    SendingProcess child("child", folder, Utils::WideToUtf8(terms[1]), kSecondProcessWindows);
    Mark(folder, L"child-started");
    child.AddAndSend();
    child.Drain();  // what another pack held up stays in the file for the parent
    return;
  }
  ScratchFolder folder(L"telemetry-shared");
  EventLogScenario service("shared-store");
  service.Answer(200, {{"answer", {{"message", "success"}}}});
  SendingProcess parent("parent", folder.path(), service.Name(), kFirstProcessWindows);

  testing_support::Child child;
  ASSERT_TRUE(StartChild(kChildVariable, folder.path() + L"|" + Utils::Utf8ToWide(service.Name()),
                                 L"SharedStoreTest.TwoProcessesAddingAndSendingAtOnceSendEveryRowOnce", &child));
  ASSERT_TRUE(WaitForMark(folder.path(), L"child-started"));
  parent.AddAndSend();
  EXPECT_EQ(child.WaitForExit(), 0u);
  EXPECT_TRUE(parent.Drain()) << "rows left in the shared store";

  const auto copies = ReceivedRows(service);
  for (const char* who : {"parent", "child"}) {
    for (int i = 0; i < kRows; ++i) {
      const auto found = copies.find({who, i});
      EXPECT_TRUE(found != copies.end() && found->second == 1)
          << who << " row " << i << " came " << (found == copies.end() ? 0 : found->second) << " times";
    }
  }
}

// A row added while the other process holds the store is kept by its process and written with
// that process's next write; the other process then sends it, once. Both processes are children
// of the test, which opens no store of its own: each case gets two fresh processes.
TEST(SharedStoreTest, ARowWrittenWhileTheOtherProcessHoldsTheStoreIsStoredAndSentOnce) {
  constexpr wchar_t kTest[] = L"SharedStoreTest.ARowWrittenWhileTheOtherProcessHoldsTheStoreIsStoredAndSentOnce";
  const DWORD period = static_cast<DWORD>(telemetry::TelemetryStore::kWritePeriod.count());
  const std::vector<std::wstring> terms = ChildTerms(kHolderVariable);
  if (!terms.empty()) {
    // "<folder>|<scenario>|<hold>|<role>"
    const std::wstring& folder = terms[0];
    const bool holder = terms[3] == L"holder";
    SendingProcess process(Utils::WideToUtf8(terms[3]), folder, Utils::WideToUtf8(terms[1]),
                           holder ? kSecondProcessWindows : kFirstProcessWindows);
    const std::string path = Utils::WideToUtf8(folder) + "/" + telemetry::kEventFileName;
    if (holder) {
      {
        std::optional<telemetry::StoreFileLock> lock;
        UniqueHandle open;
        if (terms[2] == L"lock") {
          auto acquired = telemetry::StoreFileLock::acquire(path, "write", std::chrono::seconds(5));
          ASSERT_TRUE(static_cast<bool>(acquired));
          lock.emplace(std::move(acquired.value()));
        } else {
          open.reset(CreateFileW(Utils::Utf8ToWide(path).c_str(), GENERIC_READ,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr));
          ASSERT_TRUE(open.valid());
        }
        Mark(folder, L"held");
        ASSERT_TRUE(WaitForMark(folder, L"release"));
      }
      Mark(folder, L"released");
      ASSERT_TRUE(WaitForMark(folder, L"written"));
      EXPECT_TRUE(process.Drain()) << "rows left in the shared store";
      Mark(folder, L"sent");
      return;
    }
    // The writer, its stores open before the hold (an opening writes the file back at once).
    Mark(folder, L"writer-open");
    ASSERT_TRUE(WaitForMark(folder, L"held"));
    // The write period is over: the row's own change writes the file, and meets the hold.
    Sleep(period + 50);
    telemetry::event_insert_row(json{{"event", "e"}, {"who", "writer"}, {"i", 0}}.dump());
    const auto kept = telemetry_test::StoredRows(telemetry::event_store_handle());
    ASSERT_EQ(kept.size(), 1u) << "the row is kept in its process";
    const std::string row = kept.begin()->first;
    EXPECT_TRUE(RowsInFile(folder).empty()) << "the hold kept the row out of the file";
    Mark(folder, L"release");
    ASSERT_TRUE(WaitForMark(folder, L"released"));
    // The process's next write, whichever comes first (the store writer's or the next row's),
    // puts the kept row on disk.
    telemetry::event_insert_row(json{{"event", "e"}, {"who", "writer"}, {"i", 1}}.dump());
    EXPECT_TRUE(testing_support::WaitFor([&] { return RowsInFile(folder).size() == 2; }));
    EXPECT_TRUE(RowsInFile(folder).count(row)) << "the kept row reached the file";
    Mark(folder, L"written");
    ASSERT_TRUE(WaitForMark(folder, L"sent"));
    EXPECT_TRUE(process.Drain()) << "the other process sent and removed both rows";
    return;
  }
  // What the holder holds while the writer writes its row: the store's lock of all processes,
  // past the writer's wait; or the store's file, open for reading as any reader opens it, which
  // no write can replace while it is open.
  for (const wchar_t* hold : {L"lock", L"open"}) {
    SCOPED_TRACE(Utils::WideToUtf8(hold));
    ScratchFolder folder(L"telemetry-held-store");
    EventLogScenario service("held-store");
    service.Answer(200, {{"answer", {{"message", "success"}}}});
    const std::wstring told = folder.path() + L"|" + Utils::Utf8ToWide(service.Name()) + L"|" + hold + L"|";
    // A store file of the folder, as an earlier run left it.
    telemetry_test::write_file(folder / Utils::Utf8ToWide(telemetry::kEventFileName), telemetry_test::store_file({}));
    testing_support::Child holder, writer;
    ASSERT_TRUE(StartChild(kHolderVariable, told + L"writer", kTest, &writer));
    ASSERT_TRUE(WaitForMark(folder.path(), L"writer-open"));
    ASSERT_TRUE(StartChild(kHolderVariable, told + L"holder", kTest, &holder));
    EXPECT_EQ(writer.WaitForExit(), 0u);
    EXPECT_EQ(holder.WaitForExit(), 0u);
    EXPECT_TRUE(RowsInFile(folder.path()).empty());
    const auto copies = ReceivedRows(service);
    for (int i = 0; i < 2; ++i) {
      const auto found = copies.find({"writer", i});
      EXPECT_TRUE(found != copies.end() && found->second == 1)
          << "row " << i << " came " << (found == copies.end() ? 0 : found->second) << " times";
    }
  }
}

}  // namespace
