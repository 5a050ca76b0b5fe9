// Wall-clock time of the telemetry client: seconds and milliseconds since 1970 from the precise
// system time. Stateless; any thread.
#pragma once
#include <cstdint>

#include "foundation/text/TimeUtils.h"

namespace telemetry {

// 100-nanosecond ticks between 1601-01-01 and 1970-01-01 (UTC).
inline constexpr uint64_t kTicksTo1970 = static_cast<uint64_t>(Utils::kUnixEpochAsFileTime);
inline constexpr uint64_t kTicksPerSecond = 10000000ULL;

struct UnixSeconds {
  uint64_t seconds = 0;
  uint32_t nanos = 0;  // the part below one second
};

// Ticks since 1970 of the system clock (a clock before 1970 is outside the client's range).
uint64_t ticks_since_1970();

// The conversions, apart from the clock so that they can be checked on fixed values.
constexpr uint64_t ms_from_ticks(uint64_t ticks) {
  return (ticks / kTicksPerSecond) * 1000 + (ticks % kTicksPerSecond) / 10000;
}
constexpr UnixSeconds seconds_from_ticks(uint64_t ticks) {
  return {ticks / kTicksPerSecond, static_cast<uint32_t>((ticks % kTicksPerSecond) * 100)};
}
constexpr uint64_t micros_from_ticks(uint64_t ticks) {
  return (ticks / kTicksPerSecond) * 1000000 + (ticks % kTicksPerSecond) / 10;
}

uint64_t now_ms();
UnixSeconds now_s();

}  // namespace telemetry
