/*
 * Gathers facts about the machine into a JSON object and merges into the shared header those it
 * lacks. collect_device_info fixes one end time for the whole step, notes which members the header
 * already has, picks the command source and passes both to collect_device_fields. There each
 * missing management value gets its own thread and its own JSON part, and the parts are joined
 * before the values from Windows functions are added. QueryText carries the common path for text
 * values: command first, PowerShell only on empty output, then extraction. The command source can
 * be replaced through a function kept behind a mutex.
 */
#include "telemetry/device/DeviceInfo.h"

#include <winsock2.h>
#include <windows.h>
// After windows.h and winsock2.h, which they need.
#include <iphlpapi.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <thread>
#include <vector>

#include "telemetry/base/Clock.h"
#include "telemetry/device/CommandRunner.h"
#include "telemetry/state/HeaderRecord.h"

namespace telemetry {

namespace {

// Splits at LF, and the trimming also takes off the CR characters that Windows programs put before
// it. Blank lines are kept as empty strings, so callers must expect them: "a\n" gives "a" and "",
// and empty output gives one empty line.
std::vector<std::string> TrimmedLines(const std::string& output) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start <= output.size()) {
    const size_t end = output.find('\n', start);
    lines.push_back(trim_output(std::string_view(output).substr(start, end == std::string::npos ? std::string::npos
                                                                                                 : end - start)));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return lines;
}

// The first matching line wins, so with several disks only the first one listed is reported. A
// prefix with nothing after it yields an empty string, which differs from no match at all.
std::optional<std::string> AfterPrefix(const std::string& output, std::string_view prefix) {
  for (const std::string& line : TrimmedLines(output)) {
    if (line.compare(0, prefix.size(), prefix) == 0) return line.substr(prefix.size());
  }
  return std::nullopt;
}

std::string WithoutDots(std::string text) {
  std::erase(text, '.');
  return text;
}

// An unsigned decimal number, else 0.
uint64_t NumberOrZero(std::string_view text) {
  if (text.empty()) return 0;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return 0;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    // Tests before multiplying, so the value cannot wrap. With 1844674407370955161 so far, a next
    // digit of 5 just fits UINT64_MAX, while 6 makes the limit one smaller and the result 0.
    if (value > (UINT64_MAX - digit) / 10) return 0;
    value = value * 10 + digit;
  }
  return value;
}

// Takes both output forms: "Capacity=8589934592" from the command and the bare number from
// PowerShell. Two such lines add up to 17179869184; blank or unreadable lines add 0.
uint64_t CapacitySum(const std::string& output) {
  uint64_t sum = 0;
  for (const std::string& line : TrimmedLines(output)) {
    constexpr std::string_view kCapacity = "Capacity=";
    sum += NumberOrZero(line.compare(0, kCapacity.size(), kCapacity) == 0 ? std::string_view(line).substr(kCapacity.size())
                                                                          : std::string_view(line));
  }
  return sum;
}

// A text member from a query: <extract> on the command's output, the PowerShell expression when
// the output is empty. <keepEmpty>: an empty value is kept (the ids); otherwise it is left out.
void QueryText(nlohmann::json& fields, const char* member, std::string_view commandLine, std::string_view expression,
               const DeviceCommands& commands, bool keepEmpty,
               const std::function<std::optional<std::string>(const std::string&)>& extract) {
  const Result<std::string> output = commands.command(commandLine);
  // A failed command, such as one that ran out of time, leaves the member out without trying
  // PowerShell. Only a command that succeeded with empty output leads to the fallback.
  if (!output) return;
  if (!output.value().empty()) {
    std::optional<std::string> value = extract(output.value());
    if (value) {
      fields[member] = *value;
    } else if (keepEmpty) {
      fields[member] = "";
    }
    return;
  }
  const Result<std::string> fallback = commands.powershell(expression);
  if (!fallback) return;
  const std::string value = trim_output(fallback.value());
  if (keepEmpty || !value.empty()) fields[member] = value;
}

// Guards the maker below. Both objects are allocated once and never destroyed, so a thread still
// running at process exit can use them.
std::mutex& device_commands_mutex() {
  static std::mutex& mutex = *new std::mutex();
  return mutex;
}

std::function<DeviceCommands(std::chrono::steady_clock::time_point)>& device_commands_maker() {
  static auto& maker = *new std::function<DeviceCommands(std::chrono::steady_clock::time_point)>();
  return maker;
}

}  // namespace

DeviceCommands system_device_commands(std::chrono::steady_clock::time_point step_end) {
  // Worked out anew at each call, since a fallback starts later than the command before it. With a
  // 3000 ms step, a query begun at 1000 ms could run to 3500 ms by its own limit and is cut to
  // 3000 ms.
  const auto deadline = [step_end] { return std::min(step_end, command_deadline()); };
  return {[deadline](std::string_view line) { return run_system_command(line, deadline()); },
          [deadline](std::string_view expression) { return run_powershell(expression, deadline()); }};
}

std::string first_adapter_address() {
  ULONG size = 0;
  // The first call has no buffer and only learns the size needed. If the list outgrows that size
  // before the second call, that call fails and the result is empty.
  GetAdaptersAddresses(AF_UNSPEC, 0, nullptr, nullptr, &size);
  if (size == 0) return {};
  std::vector<unsigned char> buffer(size);
  auto* adapters = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data());
  if (GetAdaptersAddresses(AF_UNSPEC, 0, nullptr, adapters, &size) != NO_ERROR) return {};
  for (const IP_ADAPTER_ADDRESSES* adapter = adapters; adapter; adapter = adapter->Next) {
    // Adapters without a six-byte hardware address, such as loopback, are passed over, as are
    // all-zero addresses. Of a longer address only the first six bytes are used.
    if (adapter->PhysicalAddressLength < 6) continue;
    const BYTE* bytes = adapter->PhysicalAddress;
    if (!(bytes[0] | bytes[1] | bytes[2] | bytes[3] | bytes[4] | bytes[5])) continue;
    // Six pairs of hex digits and five colons make 17 characters, plus the terminating zero.
    char text[18];
    snprintf(text, sizeof(text), "%02X:%02X:%02X:%02X:%02X:%02X", bytes[0], bytes[1], bytes[2], bytes[3], bytes[4],
             bytes[5]);
    return text;
  }
  return {};
}

long long time_zone_offset_seconds() {
  SYSTEMTIME now = {};
  GetLocalTime(&now);
  TIME_ZONE_INFORMATION year = {};
  if (!GetTimeZoneInformationForYear(now.wYear, nullptr, &year)) return 0;
  // The current moment decides between standard and daylight time.
  TIME_ZONE_INFORMATION current = {};
  const DWORD which = GetTimeZoneInformation(&current);
  // Windows counts bias in minutes to add to local time to reach UTC, hence the change of sign
  // below. Eight hours east is -480 and gives 28800; one hour east with a daylight bias of -60
  // sums to -120 and gives 7200. Zones without daylight time take the standard bias.
  const LONG bias = year.Bias + (which == TIME_ZONE_ID_DAYLIGHT ? year.DaylightBias : year.StandardBias);
  return -static_cast<long long>(bias) * 60;
}

nlohmann::json collect_device_fields(const std::set<std::string>& present, const DeviceCommands& commands) {
  nlohmann::json fields = nlohmann::json::object();
  const auto wanted = [&](const char* member) { return present.count(member) == 0; };
  // The returned function keeps only a view of the prefix, so the prefix must outlive it; the
  // string literals passed here do.
  const auto after = [](std::string_view prefix) {
    return [prefix](const std::string& output) { return AfterPrefix(output, prefix); };
  };
  // Each query writes only its own part; the parts are merged once all of them have ended.
  std::vector<std::function<void(nlohmann::json&)>> queries;
  if (wanted("pc_uuid"))
    queries.push_back([&](nlohmann::json& part) {
      QueryText(part, "pc_uuid", "wmic csproduct get UUID /value",
                "(Get-WmiObject -Class Win32_ComputerSystemProduct).UUID", commands, true, after("UUID="));
    });
  if (wanted("pc_serial"))
    queries.push_back([&](nlohmann::json& part) {
      QueryText(part, "pc_serial", "wmic diskdrive get SerialNumber /value",
                "(Get-WmiObject -Class Win32_DiskDrive).SerialNumber", commands, true, [](const std::string& output) {
                  std::optional<std::string> serial = AfterPrefix(output, "SerialNumber=");
                  // Dots are dropped from the serial: "AB12.CD." becomes "AB12CD".
                  return serial ? std::optional(WithoutDots(*serial)) : std::nullopt;
                });
    });
  if (wanted("device_model"))
    queries.push_back([&](nlohmann::json& part) {
      QueryText(part, "device_model", "wmic csproduct get Name /value",
                "$csproduct = Get-WmiObject -Class Win32_ComputerSystemProduct;$csproduct.Name", commands, false,
                after("Name="));
    });
  if (wanted("device_brand"))
    queries.push_back([&](nlohmann::json& part) {
      QueryText(part, "device_brand", "wmic baseboard get manufacturer",
                "(Get-WmiObject -Class Win32_BaseBoard).Manufacturer", commands, false,
                [](const std::string& output) -> std::optional<std::string> {
                  // Without /value the command prints a table, so the column heading and blank
                  // lines are skipped and the first other line is the maker.
                  for (const std::string& line : TrimmedLines(output)) {
                    if (!line.empty() && line != "Manufacturer") return line;
                  }
                  return std::nullopt;
                });
    });
  if (wanted("os_version"))
    queries.push_back([&](nlohmann::json& part) {
      QueryText(part, "os_version", "wmic os get Version /value",
                "$os = Get-WmiObject -Class Win32_OperatingSystem;$os.Version", commands, false, after("Version="));
    });
  if (wanted("mem_total"))
    queries.push_back([&](nlohmann::json& part) {
      uint64_t total = 0;
      const Result<std::string> output = commands.command("wmic Path Win32_PhysicalMemory Get Capacity /value");
      if (output && !output.value().empty()) {
        total = CapacitySum(output.value());
      } else if (output) {
        const Result<std::string> fallback =
            commands.powershell("(Get-WmiObject -Class Win32_PhysicalMemory).Capacity");
        if (fallback) total = CapacitySum(fallback.value());
      }
      // Unlike the text members, this one is written even when the queries fail, with 0 as the
      // total.
      part["mem_total"] = total;
    });
  // Sized before any thread starts, because each thread holds a reference to its element and a
  // growing vector would move them. Separate elements also spare the threads a lock.
  std::vector<nlohmann::json> parts(queries.size(), nlohmann::json::object());
  {
    // Each command has its own limit, so every thread ends within the step's bound.
    std::vector<std::thread> running;
    for (size_t i = 0; i < queries.size(); ++i) running.emplace_back(queries[i], std::ref(parts[i]));
    // The queries refer to this call's arguments and locals, so all threads must be joined before
    // it goes on.
    for (std::thread& query : running) query.join();
  }
  for (const nlohmann::json& part : parts) fields.update(part);
  if (wanted("platform")) fields["platform"] = "windows";
  if (wanted("sdk_lib")) fields["sdk_lib"] = "Windows";
  if (wanted("mc")) {
    const std::string address = first_adapter_address();
    if (!address.empty()) fields["mc"] = address;
  }
  if (wanted("tz_offset")) fields["tz_offset"] = std::to_string(time_zone_offset_seconds());
  const uint64_t ticks = GetTickCount64();
  const uint64_t uptime = ticks / 1000;
  if (wanted("uptime")) fields["uptime"] = uptime;
  // With 3600500 ticks the uptime is 3600, and at a clock of 1700000000 the boot time is
  // "1699996400". In the first second after boot the member is left out.
  if (wanted("boot_time") && ticks >= 1000) fields["boot_time"] = std::to_string(now_s().seconds - uptime);
  return fields;
}

// Affects only later steps: one already past its lookup holds its own commands.
void use_device_commands(std::function<DeviceCommands(std::chrono::steady_clock::time_point step_end)> make) {
  std::lock_guard<std::mutex> lock(device_commands_mutex());
  device_commands_maker() = std::move(make);
}

void collect_device_info() {
  // Taken first, so that time spent waiting for the locks below counts against the step.
  const auto step_end = std::chrono::steady_clock::now() + kDeviceStepLimit;
  std::set<std::string> present;
  {
    // Only the names are copied under the header's lock, which is released before the queries, as
    // those can take seconds.
    auto header = statics::HEADER.lock_or_die();
    for (const auto& member : *header) present.insert(member.first);
  }
  DeviceCommands commands;
  {
    std::lock_guard<std::mutex> lock(device_commands_mutex());
    // The maker runs with the mutex held, so it must not call use_device_commands, which locks the
    // same mutex.
    commands = device_commands_maker() ? device_commands_maker()(step_end) : system_device_commands(step_end);
  }
  const nlohmann::json fields = collect_device_fields(present, commands);
  for (auto it = fields.begin(); it != fields.end(); ++it) header_set_if_absent(it.key(), it.value());
}

}  // namespace telemetry
