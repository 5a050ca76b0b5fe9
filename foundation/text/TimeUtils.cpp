/*
 * Reads the system clock as FILETIME, shifts it to the Unix epoch and formats such times as local
 * text.
 */
#include "foundation/text/TimeUtils.h"

#include <windows.h>

#include "foundation/text/FormatUtils.h"

namespace Utils {

namespace {
constexpr int64_t kFileTimePerMs = 10000;

// Joins the two halves through the union, as a FILETIME is not guaranteed the alignment of a
// 64-bit integer. Times before 1970 come out negative.
int64_t UnixTicks(const FILETIME& time) {
  ULARGE_INTEGER ticks;
  ticks.LowPart = time.dwLowDateTime;
  ticks.HighPart = time.dwHighDateTime;
  return static_cast<int64_t>(ticks.QuadPart) - kUnixEpochAsFileTime;
}
}  // namespace

int64_t GetUnixTimeMs() {
  FILETIME now = {};
  GetSystemTimeAsFileTime(&now);
  return UnixTicks(now) / kFileTimePerMs;
}

int64_t GetPreciseUnixTicks() {
  FILETIME now = {};
  GetSystemTimePreciseAsFileTime(&now);
  return UnixTicks(now);
}

std::wstring FormatLocalTime(int64_t unixMs) {
  ULARGE_INTEGER ticks;
  // The reverse of UnixTicks, after scaling to 100 ns steps: 0 ms gives kUnixEpochAsFileTime
  // itself, and 1 ms adds 10000.
  ticks.QuadPart = static_cast<ULONGLONG>(unixMs * kFileTimePerMs + kUnixEpochAsFileTime);
  FILETIME utc;
  utc.dwLowDateTime = ticks.LowPart;
  utc.dwHighDateTime = ticks.HighPart;
  SYSTEMTIME utcParts = {};
  SYSTEMTIME local = {};
  if (!FileTimeToSystemTime(&utc, &utcParts) ||
      !SystemTimeToTzSpecificLocalTime(nullptr, &utcParts, &local))
    local = utcParts;  // still a readable stamp, in UTC
  return Format(L"%04d-%02d-%02d %02d:%02d:%02d.%03d", local.wYear, local.wMonth, local.wDay,
                local.wHour, local.wMinute, local.wSecond, local.wMilliseconds);
}

std::wstring GetNowTimeString() { return FormatLocalTime(GetUnixTimeMs()); }

}  // namespace Utils
