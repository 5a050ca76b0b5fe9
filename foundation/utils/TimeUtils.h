// Wall-clock time as Unix milliseconds and its local-time text, the log's time stamp.
// Stateless; any thread.
#pragma once
#include <cstdint>
#include <string>

namespace Utils {
int64_t GetUnixTimeMs();
// "YYYY-MM-DD hh:mm:ss.mmm" in local time.
std::wstring FormatLocalTime(int64_t unixMs);
std::wstring GetNowTimeString();
}  // namespace Utils
