// The device description from the management command line and its PowerShell fallback, with the
// commands answered by the test, and once on the machine itself (Wine has wmic).
#include <gtest/gtest.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "telemetry/device/DeviceInfo.h"
#include "telemetry/state/HeaderRecord.h"

namespace {

using nlohmann::json;
using telemetry::ClientError;
using telemetry::Result;

// Answers by command text; a missing one is a failed run. Every run is recorded (the queries
// come from several threads at once).
struct FakeCommands {
  // The test fills both tables and the flag before any command runs; during a run only the two
  // lists below change.
  std::map<std::string, std::string> wmic;
  std::map<std::string, std::string> powershell;
  bool fail = false;
  std::mutex mutex;
  std::vector<std::string> runs;
  std::vector<std::string> powershellRuns;

  // The commands returned here keep a pointer to this object, so it has to outlive the collection
  // that uses them. The tests hold it as a local next to the call.
  telemetry::DeviceCommands Get() {
    // One lambda serves both command sets: the table passed in decides which answers are looked
    // up.
    const auto answer = [this](std::map<std::string, std::string>* table) {
      return [this, table](std::string_view command) -> Result<std::string> {
        std::lock_guard<std::mutex> lock(mutex);
        runs.emplace_back(command);
        // The address is compared, not the contents, because two empty tables would count as
        // equal.
        if (table == &powershell) powershellRuns.emplace_back(command);
        const auto found = table->find(std::string(command));
        // An error and an empty answer are different outcomes: an entry with empty text is a
        // successful run that printed nothing. The run has been recorded by this point, so failed
        // commands show up in the lists as well.
        if (fail || found == table->end()) return ClientError::str("no such command");
        return found->second;
      };
    };
    return {answer(&wmic), answer(&powershell)};
  }
};

// Six commands that succeed and print nothing, which is what sends a query on to PowerShell. The
// keys have to match the command text exactly, capitals included, or the lookup turns the run into
// a failure.
const std::map<std::string, std::string> kEmptyWmic = {
    {"wmic csproduct get UUID /value", ""},    {"wmic diskdrive get SerialNumber /value", ""},
    {"wmic csproduct get Name /value", ""},    {"wmic baseboard get manufacturer", ""},
    {"wmic os get Version /value", ""},        {"wmic Path Win32_PhysicalMemory Get Capacity /value", ""}};

TEST(DeviceInfo, MembersFromTheManagementCommands) {
  FakeCommands fake;
  // The answers contain the blank lines, CRLF ends and trailing spaces the parsing must cope with.
  // Five are "Name=value" lists; the manufacturer query has no /value, so its value stands on the
  // line under a column header.
  fake.wmic = {{"wmic csproduct get UUID /value", "\r\n\r\nUUID=4C4C4544-0042\r\n\r\n"},
               {"wmic diskdrive get SerialNumber /value", "SerialNumber=S3Z.1.A\r\n\r\nSerialNumber=SECOND\r\n"},
               {"wmic csproduct get Name /value", "Name=Desk 9000\r\n"},
               {"wmic baseboard get manufacturer", "Manufacturer  \r\nKestro Boards  \r\n\r\n"},
               {"wmic os get Version /value", "Version=10.0.19045\r\n"},
               {"wmic Path Win32_PhysicalMemory Get Capacity /value",
                "\r\nCapacity=8589934592\r\n\r\nCapacity=8589934592\r\n"}};
  // The empty first argument says that no member is held yet, so each one is queried.
  const json fields = telemetry::collect_device_fields({}, fake.Get());
  EXPECT_EQ(fields["pc_uuid"], "4C4C4544-0042");
  EXPECT_EQ(fields["pc_serial"], "S3Z1A") << "the first drive, without dots";
  EXPECT_EQ(fields["device_model"], "Desk 9000");
  EXPECT_EQ(fields["device_brand"], "Kestro Boards");
  EXPECT_EQ(fields["os_version"], "10.0.19045");
  // Two modules of 8589934592 bytes are added up: 2 × 8589934592 = 17179869184, which no longer
  // fits in 32 bits.
  EXPECT_EQ(fields["mem_total"], 17179869184ULL);
  EXPECT_EQ(fields["platform"], "windows");
  EXPECT_EQ(fields["sdk_lib"], "Windows");
  // These three depend on the machine and the moment, so just their JSON types are checked.
  EXPECT_TRUE(fields["tz_offset"].is_string());
  EXPECT_TRUE(fields["uptime"].is_number_unsigned());
  EXPECT_TRUE(fields["boot_time"].is_string());
  EXPECT_TRUE(fake.powershellRuns.empty()) << "every management command answered";
}

TEST(DeviceInfo, EmptyOutputsFallBackToPowerShellAndFailuresLeaveMembersOut) {
  FakeCommands fake;
  fake.wmic = kEmptyWmic;
  // The model query has no entry here and therefore fails, while the manufacturer query succeeds
  // with empty text. Both routes must end with the member left out.
  fake.powershell = {{"(Get-WmiObject -Class Win32_ComputerSystemProduct).UUID", " U-1 "},
                     {"(Get-WmiObject -Class Win32_DiskDrive).SerialNumber", "S.2"},
                     {"(Get-WmiObject -Class Win32_BaseBoard).Manufacturer", ""},
                     {"$os = Get-WmiObject -Class Win32_OperatingSystem;$os.Version", "10.0.1"},
                     {"(Get-WmiObject -Class Win32_PhysicalMemory).Capacity", "1024\r\n2048\r\nx\r\n"}};
  json fields = telemetry::collect_device_fields({}, fake.Get());
  // The spaces around " U-1 " are trimmed.
  EXPECT_EQ(fields["pc_uuid"], "U-1");
  EXPECT_EQ(fields["pc_serial"], "S.2") << "dots stay in PowerShell's answer";
  EXPECT_FALSE(fields.contains("device_model")) << "its PowerShell query failed";
  EXPECT_FALSE(fields.contains("device_brand")) << "an empty answer leaves it out";
  EXPECT_EQ(fields["os_version"], "10.0.1");
  // One capacity per line: 1024 + 2048 = 3072. The line "x" is no number and adds nothing, without
  // spoiling the sum.
  EXPECT_EQ(fields["mem_total"], 3072u);
  // Six although the table has five entries, because the failing model query is recorded too.
  EXPECT_EQ(fake.powershellRuns.size(), 6u) << "one fallback per empty management answer";

  FakeCommands failing;
  failing.fail = true;
  fields = telemetry::collect_device_fields({}, failing.Get());
  for (const char* member : {"pc_uuid", "pc_serial", "device_model", "device_brand", "os_version"})
    EXPECT_FALSE(fields.contains(member)) << member;
  // Memory is a sum, so with no answer it is present as 0, unlike the text members above.
  EXPECT_EQ(fields["mem_total"], 0u);
  EXPECT_EQ(fields["platform"], "windows");
}

TEST(DeviceInfo, TheQueriesRunAtTheSameTime) {
  // Each management command answers only once all six are running: one after the other, the
  // first would wait for the others until its patience ends.
  std::mutex mutex;
  // Waiting on it releases the mutex, which lets the other commands enter and be counted while the
  // earlier ones are blocked.
  std::condition_variable changed;
  int running = 0;
  bool all_met = true;
  telemetry::DeviceCommands commands;
  commands.command = [&](std::string_view) -> Result<std::string> {
    std::unique_lock<std::mutex> lock(mutex);
    ++running;
    changed.notify_all();
    // The sixth arrival finds the condition already true and its notification wakes the other
    // five. The limit of 20 seconds turns a sequential run into a failed check instead of a test
    // that never ends.
    if (!changed.wait_for(lock, std::chrono::seconds(20), [&] { return running >= 6; })) all_met = false;
    // The same text answers all six queries, but it has a value just for the version query.
    return std::string("Version=1\r\n");
  };
  // Succeeds with nothing, so the fallbacks of the other queries add no text members.
  commands.powershell = [](std::string_view) -> Result<std::string> { return std::string(); };
  // The counters are read without the mutex after this call, which relies on the queries having
  // ended by the time it returns.
  const json fields = telemetry::collect_device_fields({}, commands);
  EXPECT_TRUE(all_met) << "only " << running << " queries ran at once";
  EXPECT_EQ(fields["os_version"], "1");
}

TEST(DeviceInfo, MembersTheHeaderHoldsAreNotQueried) {
  FakeCommands fake;
  // Both commands succeed with text that holds no value for their member, which differs from the
  // empty answers tested above. No PowerShell answer is set, so a fallback could not supply one
  // either.
  fake.wmic = {{"wmic baseboard get manufacturer", "Manufacturer\r\n\r\n"},
               {"wmic csproduct get Name /value", "Other=1\r\n"}};
  const json fields = telemetry::collect_device_fields({"pc_uuid", "pc_serial", "os_version", "mem_total", "mc"},
                                                       fake.Get());
  // The list holds runs of both kinds, and the search is for a part of the text, so a PowerShell
  // query for the same property would be caught too.
  for (const std::string& run : fake.runs) {
    EXPECT_EQ(run.find("UUID"), std::string::npos) << run;
    EXPECT_EQ(run.find("SerialNumber"), std::string::npos) << run;
  }
  EXPECT_FALSE(fields.contains("pc_uuid"));
  // A member that is already held is absent from the result, not set to 0 as it is when its query
  // fails.
  EXPECT_FALSE(fields.contains("mem_total"));
  EXPECT_FALSE(fields.contains("device_brand")) << "only the header line";
  EXPECT_FALSE(fields.contains("device_model")) << "no Name= line";
}

TEST(DeviceInfo, TheHeaderKeepsWhatItHoldsAndGetsTheRest) {
  // Set before the collection, so that a later value for the same member would show as an
  // overwrite.
  telemetry::header_set("pc_uuid", "kept-uuid");
  telemetry::collect_device_info();
  EXPECT_EQ(telemetry::header_get("pc_uuid"), json("kept-uuid"));
  EXPECT_EQ(telemetry::header_get("platform"), json("windows"));
  EXPECT_TRUE(telemetry::header_contains("mem_total"));
}

TEST(DeviceInfo, TheMachineDescribesItself) {
  // The limit is turned into a point in time here, so it counts from this line and not from the
  // start of each command.
  const json fields = telemetry::collect_device_fields(
      {}, telemetry::system_device_commands(std::chrono::steady_clock::now() + telemetry::kDeviceStepLimit));
  EXPECT_EQ(fields["platform"], "windows");
  EXPECT_TRUE(fields["mem_total"].is_number_unsigned());
  const std::string mc = telemetry::first_adapter_address();
  // A machine without an adapter gives an empty text, which is accepted. Otherwise six two-digit
  // bytes and five separators make 17 characters.
  if (!mc.empty()) {
    EXPECT_EQ(mc.size(), 17u) << mc;
  }
  const long long offset = telemetry::time_zone_offset_seconds();
  // The offset is in seconds: 14 hours are 50400, and no civil time zone lies further from UTC.
  EXPECT_GE(offset, -14 * 3600);
  EXPECT_LE(offset, 14 * 3600);
}

}  // namespace
