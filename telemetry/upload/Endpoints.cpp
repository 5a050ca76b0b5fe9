/*
 * Picks the host origins that requests go to and puts their URLs together. endpoint_hosts hands
 * out a copy of the table in CUSTOM_DOMAIN when one is set, otherwise of the table made once from
 * the build settings. query_params collects the parameters from the header record and the cached
 * ids, and build_url appends them, encoded, to host and path.
 */
#include "telemetry/upload/Endpoints.h"

#include "telemetry/state/DeviceIds.h"
#include "telemetry/state/HeaderRecord.h"

#if !defined(ORVIK_TELEMETRY_REGISTER_HOST) || !defined(ORVIK_TELEMETRY_LOG_HOST) || \
    !defined(ORVIK_TELEMETRY_RTLOG_HOST) || !defined(ORVIK_TELEMETRY_LEGACY_LOG_HOST)
#error "the telemetry host origins (build settings ORVIK_TELEMETRY_*_HOST) are not defined"
#endif

namespace telemetry {

namespace statics {
// Lives on the heap and gets no destructor call at exit, so threads or static destructors still
// running then can lock it.
PoisonMutex<std::optional<EndpointHosts>>& CUSTOM_DOMAIN = *new PoisonMutex<std::optional<EndpointHosts>>();
}

namespace {

std::optional<std::string> host_setting(const char* origin) {
  // The service paths begin with "/", so a slash kept here would double it. A setting of slashes
  // alone counts as empty and gives an absent host.
  std::string text(origin);
  while (!text.empty() && text.back() == '/') text.pop_back();
  if (text.empty()) return std::nullopt;
  return text;
}

constexpr const char* kQueryMembers[] = {"aid",      "cdid",        "iid",        "device_platform",
                                         "channel",  "app_name",    "language",   "os_version",
                                         "update_version_code", "device_id", "nx_did", "version_code"};

}  // namespace

const EndpointHosts& default_endpoint_hosts() {
  static const EndpointHosts& hosts = *new EndpointHosts([] {
    EndpointHosts table;
    table.register_host = host_setting(ORVIK_TELEMETRY_REGISTER_HOST);
    table.active_host = table.register_host;
    table.log_host = host_setting(ORVIK_TELEMETRY_LOG_HOST);
    table.rtlog_host = host_setting(ORVIK_TELEMETRY_RTLOG_HOST);
    table.settings_host = table.log_host;
    table.et_host = host_setting(ORVIK_TELEMETRY_LEGACY_LOG_HOST);
    table.spare_host_6 = table.log_host;
    return table;
  }());
  return hosts;
}

EndpointHosts endpoint_hosts() {
  {
    // The copy is made while the lock is held. A custom table replaces the default one whole: a
    // host absent in it stays absent and is not filled in from the build settings.
    auto custom = statics::CUSTOM_DOMAIN.lock_or_die();
    if (*custom) return **custom;
  }
  return default_endpoint_hosts();
}

namespace {

// Everything but the unreserved characters as %XX, so that a value holding "&", "=", "#" or "%"
// (a channel from an installer tag, say) stays one value and cannot add parameters.
void append_encoded(std::string& url, std::string_view text) {
  static const char kHex[] = "0123456789ABCDEF";
  for (const char c : text) {
    // Where char is signed, a UTF-8 byte above 0x7F would be negative and index kHex out of range.
    // "&" is 0x26 and becomes "%26".
    const unsigned char byte = static_cast<unsigned char>(c);
    if ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') || byte == '-' ||
        byte == '.' || byte == '_' || byte == '~') {
      url += c;
    } else {
      url += '%';
      url += kHex[byte >> 4];
      url += kHex[byte & 0x0F];
    }
  }
}

}  // namespace

std::string build_url(std::string_view host, std::string_view path, QueryParams query, bool envelope) {
  std::string url(host);
  url += path;
  // This return also skips the envelope marker.
  if (query.empty()) return url;
  if (url.empty() || url.back() != '?') url += '?';
  for (const auto& [name, value] : query) {
    append_encoded(url, name);
    url += '=';
    append_encoded(url, value.is_string() ? value.get_ref<const std::string&>()
                                          : value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    url += '&';
  }
  if (envelope) url += "qv_data=a";
  // Only without the marker does the last "&" remain: {"iid": 5} gives "?iid=5", with the envelope
  // "?iid=5&qv_data=a". The map is unordered, so callers can't count on an order of parameters.
  if (url.back() == '&') url.pop_back();
  return url;
}

QueryParams query_params() {
  QueryParams query;
  const HeaderRecord header = header_snapshot();
  for (const char* name : kQueryMembers) {
    const auto found = header.find(name);
    if (found != header.end()) query[name] = found->second;
  }
  if (auto error = load_cached_ids()) drop_failure(error->text());
  const uint64_t install_id = id_from_value(header_get(kInstallIdMember));
  // A nonzero install id replaces an "iid" copied from the header above; zero leaves that one in
  // place.
  if (install_id != 0) query["iid"] = install_id;
  return query;
}

}  // namespace telemetry
