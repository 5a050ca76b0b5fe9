// The members that every log request body shares: the server time the service last reported,
// kept with the local seconds it arrived at, and the extra fields copied into each body. Any
// thread; both live under their own rw locks.
#pragma once
#include <cstdint>
#include <optional>

#include <nlohmann/json.hpp>

#include "telemetry/base/PoisonLock.h"

namespace telemetry {

struct ServerTime {
  uint64_t server_time = 0;
  uint64_t local_seconds = 0;
};

namespace statics {
extern PoisonRwLock<std::optional<ServerTime>>& SERVER_TIME;
// Nothing in the installer adds members.
extern PoisonRwLock<nlohmann::json>& EXTRA_FIELDS;
}  // namespace statics

// A non-zero unsigned "server_time" of <response>, with the local seconds now.
void store_server_time(const nlohmann::json& response);
// "time_sync" = {"server_time", "local_time"} once a server time was stored.
void add_time_sync(nlohmann::json& body);
// Each member of EXTRA_FIELDS, replacing a body member of the same name.
void add_extra_fields(nlohmann::json& body);
// The client's shutdown: no extra fields and no server time; a poisoned lock skips its part.
void clear_log_request_fields();

}  // namespace telemetry
