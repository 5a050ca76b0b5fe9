/*
 * Reads the system clock once per call and leaves the arithmetic to the header's constexpr
 * conversions.
 */
#include "telemetry/base/Clock.h"

namespace telemetry {

uint64_t ticks_since_1970() { return static_cast<uint64_t>(Utils::GetPreciseUnixTicks()); }

uint64_t now_ms() { return ms_from_ticks(ticks_since_1970()); }
UnixSeconds now_s() { return seconds_from_ticks(ticks_since_1970()); }

}  // namespace telemetry
