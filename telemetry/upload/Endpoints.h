// Where the client's requests go: the table of host origins by role (build settings, or a
// replacement in CUSTOM_DOMAIN), the five paths of the event-log service, and the URL with its
// query part built from the header record. Any thread; the functions work on copies.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "telemetry/base/PoisonLock.h"
#include "telemetry/upload/RequestEnvelope.h"

namespace telemetry {

// The tag that the bodies of registration, log settings and log requests carry.
inline constexpr char kMagicTag[] = "kx_app_log";

// Full https origins without a trailing slash; an absent host sends nothing.
struct EndpointHosts {
  std::optional<std::string> register_host;
  std::optional<std::string> active_host;
  std::optional<std::string> log_host;
  std::optional<std::string> rtlog_host;
  std::optional<std::string> settings_host;
  std::optional<std::string> et_host;
  // Kept for the table's shape; nothing reads them.
  std::optional<std::string> spare_host_6;
  std::optional<std::string> spare_host_7;
  std::optional<std::string> spare_host_8;
};

namespace statics {
extern PoisonMutex<std::optional<EndpointHosts>>& CUSTOM_DOMAIN;
}

inline constexpr char kDeviceRegisterPath[] = "/service/2/device_register/";
inline constexpr char kAppLogPath[] = "/service/2/app_log/";
inline constexpr char kLogSettingsPath[] = "/service/2/log_settings/";
inline constexpr char kAlertCheckPath[] = "/service/2/app_alert_check/";
inline constexpr char kEventTestPath[] = "/service/2/app_log_test/";

using QueryParams = std::unordered_map<std::string, nlohmann::json>;

// The build's four origins: registration and activation; main collection (also settings);
// real-time collection; legacy log (event test). An empty setting leaves its slots absent.
const EndpointHosts& default_endpoint_hosts();
EndpointHosts endpoint_hosts();

// host + path, then "?" and name=value& for each parameter (strings as they are, other values
// as compact JSON; names and values percent-encoded but for the unreserved characters), then
// the envelope marker "qv_data=a" when the envelope is on. An empty query adds nothing at all.
std::string build_url(std::string_view host, std::string_view path, QueryParams query,
                      bool envelope = kEnvelopeSwitch);
// The header members that travel in the query, and "iid" from the header's "install_id".
QueryParams query_params();

}  // namespace telemetry
