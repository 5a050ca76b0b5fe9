// What the client tells the service about the machine before it registers: hardware ids, model
// and maker, the operating-system version (from the management command line, with a PowerShell
// query as the fallback), the first network adapter's address, the time zone offset, memory
// and uptime. Runs on the start thread; the queries run at the same time, each on a thread of its
// own, and the whole step ends within kDeviceStepLimit.
#pragma once
#include <chrono>
#include <functional>
#include <set>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "telemetry/base/ClientError.h"

namespace telemetry {

// The longest the device step runs: registration, which waits for it, starts no later.
inline constexpr std::chrono::milliseconds kDeviceStepLimit{3000};

// How the collector runs its commands: a command line, and a PowerShell expression (trimmed
// output). Called from several threads at once. The product uses the command runner; tests give
// their own answers.
struct DeviceCommands {
  std::function<Result<std::string>(std::string_view)> command;
  std::function<Result<std::string>(std::string_view)> powershell;
};
// The system's programs, each command ended at its own limit or at <step_end>, whichever is first.
DeviceCommands system_device_commands(std::chrono::steady_clock::time_point step_end);

// The device members in their order; a member named in <present> is skipped, its command not run.
// Returns once every query has ended.
nlohmann::json collect_device_fields(const std::set<std::string>& present, const DeviceCommands& commands);

// The start sequence's step: the members the header does not hold yet, queried and merged in.
void collect_device_info();
// The commands that collect_device_info runs from now on: the system's (none given), or a
// test's own.
void use_device_commands(std::function<DeviceCommands(std::chrono::steady_clock::time_point step_end)> make);

// The pieces that come from Windows functions: "mc", "tz_offset", "uptime" and "boot_time".
std::string first_adapter_address();               // empty when no adapter has a non-zero address
long long time_zone_offset_seconds();              // positive east of UTC, daylight saving included

}  // namespace telemetry
