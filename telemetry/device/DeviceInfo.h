// What the client tells the service about the machine before it registers: hardware ids, model
// and maker, the operating-system version (from the management command line, with a PowerShell
// query as the fallback), the first network adapter's address, the time zone offset, memory
// and uptime. Runs on the start thread; each command ends before the next starts.
#pragma once
#include <functional>
#include <set>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "telemetry/base/ClientError.h"

namespace telemetry {

// How the collector runs its commands: a command line, and a PowerShell expression (trimmed
// output). The product uses the command runner; tests give their own answers.
struct DeviceCommands {
  std::function<Result<std::string>(std::string_view)> command;
  std::function<Result<std::string>(std::string_view)> powershell;
};
DeviceCommands system_device_commands();

// The device members in their order; a member named in <present> is skipped, its command not run.
nlohmann::json collect_device_fields(const std::set<std::string>& present, const DeviceCommands& commands);

// The start sequence's step: the members the header does not hold yet, queried and merged in.
void collect_device_info();

// The pieces that come from Windows functions: "mc", "tz_offset", "uptime" and "boot_time".
std::string first_adapter_address();               // empty when no adapter has a non-zero address
long long time_zone_offset_seconds();              // positive east of UTC, daylight saving included

}  // namespace telemetry
