// Every request of the client to the event-log service: the body encoded and enveloped, one
// HTTPS POST through the process-wide HTTP client, the service's verdict, and the event upload
// that combines them. Any thread (the runtime's workers); CUSTOM_HEADERS, PROXY and HTTP_CLIENT
// are taken in that order and held for the whole exchange, so one request is out at a time.
#pragma once
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "telemetry/base/PoisonLock.h"
#include "telemetry/upload/Endpoints.h"
#include "telemetry/upload/HttpClient.h"
#include "telemetry/upload/NetworkError.h"

namespace telemetry {

namespace statics {
// Extra request headers and the proxy address; nothing in the installer sets them.
extern PoisonMutex<RequestHeaders>& CUSTOM_HEADERS;
extern PoisonMutex<std::string>& PROXY;
// Made with the built-in client on first use.
extern PoisonMutex<std::unique_ptr<HttpClient>>& HTTP_CLIENT;
}  // namespace statics

// The answer text of a 2xx answer, or the failure.
NetworkResult post_request(const std::string& url, const std::optional<nlohmann::json>& body);
// Success when the answer's "message" is the string "success".
std::optional<NetworkError> check_response(const nlohmann::json& answer);
// The answer text as JSON, or (Other, 0, the JSON reader's error text).
Result<nlohmann::json, NetworkError> parse_answer(const std::string& text);
// An upload to the real-time or the main collection host; the parsed answer once it says
// "success".
Result<nlohmann::json, NetworkError> post_app_log(bool realtime, QueryParams query, const nlohmann::json& body);

}  // namespace telemetry
