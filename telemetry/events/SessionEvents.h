// The four kinds of event that the collector makes from producers' messages: the v3 event, the
// custom event, the launch event (which starts a new session) and the terminate event, each
// handed back to the collector with its category. The handlers run on the collector's thread,
// one message at a time; send_launch may be called from any thread.
#pragma once
#include <cstdint>

#include "telemetry/events/EventCollector.h"

namespace telemetry {

inline constexpr char kCustomKeyMember[] = "$$__custom_key";
inline constexpr char kCustomDataMember[] = "$$__custom_data";

void handle_origin_v3(OriginV3 message);
void handle_impression(const OriginImpression& message);
void handle_launch(uint64_t time_ms, bool is_background);
void handle_terminate(uint64_t time_ms);

// An OriginLaunch with the current time, when the collector is switched on.
void send_launch(bool is_background);

}  // namespace telemetry
