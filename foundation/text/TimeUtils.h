// Wall-clock time as Unix milliseconds and its local-time text, the log's time stamp.
// Stateless; any thread.
#pragma once
#include <cstdint>
#include <string>

namespace Utils {
// FILETIME counts 100 ns steps from 1601-01-01; Unix time starts 11644473600 s later.
inline constexpr int64_t kUnixEpochAsFileTime = 116444736000000000LL;
int64_t GetUnixTimeMs();
// 100 ns steps since 1970 of the precise system clock, for callers that need more than ms.
int64_t GetPreciseUnixTicks();
// "YYYY-MM-DD hh:mm:ss.mmm" in local time.
std::wstring FormatLocalTime(int64_t unixMs);
std::wstring GetNowTimeString();
}  // namespace Utils
