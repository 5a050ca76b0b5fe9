#include "telemetry/base/Clock.h"

#include <windows.h>

namespace telemetry {

uint64_t ticks_since_1970() {
  FILETIME now = {};
  GetSystemTimePreciseAsFileTime(&now);
  const uint64_t ticks = (static_cast<uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
  return ticks - kTicksTo1970;
}

uint64_t now_ms() { return ms_from_ticks(ticks_since_1970()); }
UnixSeconds now_s() { return seconds_from_ticks(ticks_since_1970()); }

}  // namespace telemetry
