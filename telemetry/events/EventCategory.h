// The categories of a finished event: the collector stores and uploads by them, and the
// event-test mirror keeps its copies under them. Plain constants; any thread.
#pragma once
#include <cstdint>

namespace telemetry {

inline constexpr uint64_t kV3Category = 0;
inline constexpr uint64_t kCustomCategory = 1;
inline constexpr uint64_t kLaunchCategory = 2;
inline constexpr uint64_t kTerminateCategory = 3;

}  // namespace telemetry
