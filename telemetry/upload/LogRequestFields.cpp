/*
 * Keeps two process-wide slots, a server time paired with the local clock and a set of extra
 * members, and copies them into request bodies; the add functions take a slot's read lock, storing
 * and clearing its write lock, and a lock that can't be had leaves that slot or body unchanged.
 */
#include "telemetry/upload/LogRequestFields.h"

#include "telemetry/base/ClientError.h"
#include "telemetry/base/Clock.h"

namespace telemetry {

namespace statics {
PoisonRwLock<std::optional<ServerTime>>& SERVER_TIME = *new PoisonRwLock<std::optional<ServerTime>>();
PoisonRwLock<nlohmann::json>& EXTRA_FIELDS = *new PoisonRwLock<nlohmann::json>(nlohmann::json::object());
}  // namespace statics

void store_server_time(const nlohmann::json& response) {
  if (!response.is_object()) return;
  const auto found = response.find("server_time");
  // A negative, fractional, textual or zero value is ignored, and the time stored before it stays.
  if (found == response.end() || !found->is_number_unsigned() || found->get<uint64_t>() == 0) return;
  auto slot = statics::SERVER_TIME.write();
  if (!slot) return;
  **slot = ServerTime{found->get<uint64_t>(), now_s().seconds};
}

void add_time_sync(nlohmann::json& body) {
  auto slot = statics::SERVER_TIME.read();
  // Two separate cases leave the body alone: the lock failed, or no time is stored yet.
  if (!slot || !**slot) return;
  body["time_sync"] = {{"server_time", (**slot)->server_time}, {"local_time", (**slot)->local_seconds}};
}

void add_extra_fields(nlohmann::json& body) {
  auto extra = statics::EXTRA_FIELDS.read();
  if (!extra || !(*extra)->is_object()) return;
  for (auto it = (*extra)->begin(); it != (*extra)->end(); ++it) body[it.key()] = it.value();
}

void clear_log_request_fields() {
  // Both report under the one name the shutdown uses for them.
  if (auto extra = statics::EXTRA_FIELDS.write()) **extra = nlohmann::json::object();
  else drop_failure(ClientError::lock("EXTRA_FIELDS").text());
  if (auto slot = statics::SERVER_TIME.write()) **slot = std::nullopt;
  else drop_failure(ClientError::lock("EXTRA_FIELDS").text());
}

}  // namespace telemetry
