/*
 * Carries a JSON body to the service and judges what comes back. An upload picks its host, builds
 * the URL, posts the encoded body, parses the answer and checks its verdict; the first stage to
 * fail ends it with a NetworkError. The three shared slots are locked inside post_request only, so
 * parsing and checking run after they are released.
 */
#include "telemetry/upload/RequestTransport.h"

#include "telemetry/upload/RequestEnvelope.h"

namespace telemetry {

namespace statics {
PoisonMutex<RequestHeaders>& CUSTOM_HEADERS = *new PoisonMutex<RequestHeaders>();
PoisonMutex<std::string>& PROXY = *new PoisonMutex<std::string>();
PoisonMutex<std::unique_ptr<HttpClient>>& HTTP_CLIENT = *new PoisonMutex<std::unique_ptr<HttpClient>>();
}  // namespace statics

namespace {

// Keeps only the reader's error; every other event is accepted and dropped.
struct ErrorOnlyReader : nlohmann::json_sax<nlohmann::json> {
  // Stays empty unless parse_error ran, which parse_answer uses to choose its fallback text.
  std::string error;
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override { return true; }
  bool key(string_t&) override { return true; }
  bool end_object() override { return true; }
  bool start_array(std::size_t) override { return true; }
  bool end_array() override { return true; }
  // The text is copied because the exception belongs to the parser; returning false ends the
  // parse.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
    error = ex.what();
    return false;
  }
};

}  // namespace

// The three guards are locals that last until return, so other callers wait through the whole
// send. Code that takes more than one of these locks must keep this order, or two threads could
// each wait for the other.
NetworkResult post_request(const std::string& url, const std::optional<nlohmann::json>& body) {
  auto custom_headers = statics::CUSTOM_HEADERS.lock();
  if (!custom_headers) return NetworkError::other(ClientError::lock("CUSTOM_HEADERS").text());
  // A copy, so that the body headers set below don't leak into the shared map and later requests.
  RequestHeaders headers = **custom_headers;
  std::optional<EncodedBody> encoded = encode_body(body);
  // Without fresh random bytes no envelope may go out.
  if (!encoded) return NetworkError::other("encode request body failed: no random bytes");
  // Body headers win over custom ones. The map ignores case, so a custom "content-type" has its
  // value replaced instead of being sent beside a second "Content-Type".
  for (const BodyHeader& header : encoded->headers) {
    if (header.value) headers[header.name] = *header.value;
    else headers.erase(header.name);
  }
  auto proxy = statics::PROXY.lock();
  if (!proxy) return NetworkError::other(ClientError::lock("PROXY").text());
  auto client = statics::HTTP_CLIENT.lock();
  if (!client) return NetworkError::other(ClientError::lock("HTTP_CLIENT").text());
  std::unique_ptr<HttpClient>& current = **client;
  // The client stays in the slot, so later requests reuse it.
  if (!current) current = make_builtin_http_client();
  return current->send(**proxy, url, encoded->bytes, headers);
}

// The result is inverted: none means accepted, a value is the reason for refusal.
std::optional<NetworkError> check_response(const nlohmann::json& answer) {
  // The member must be known to exist first, because operator[] on a const JSON object has no
  // defined result for a missing key.
  if (!answer.is_object() || !answer.contains("message")) return NetworkError::other("no message in log response");
  const nlohmann::json& message = answer["message"];
  // The type test comes first since get_ref throws on a non-string. The match is exact, so
  // "Success" is refused.
  if (message.is_string() && message.get_ref<const std::string&>() == "success") return std::nullopt;
  return NetworkError::other("check response message equals 'success' failed!");
}

Result<nlohmann::json, NetworkError> parse_answer(const std::string& text) {
  // With exceptions turned off, bad input gives a discarded value, which carries no error text.
  // Only then is the text read a second time through ErrorOnlyReader to obtain the message.
  nlohmann::json answer = nlohmann::json::parse(text, nullptr, false);
  if (!answer.is_discarded()) return answer;
  ErrorOnlyReader reader;
  nlohmann::json::sax_parse(text, &reader);
  return NetworkError::other(reader.error.empty() ? std::string("invalid JSON") : reader.error);
}

Result<nlohmann::json, NetworkError> post_app_log(bool realtime, QueryParams query, const nlohmann::json& body) {
  const EndpointHosts hosts = endpoint_hosts();
  const std::optional<std::string>& host = realtime ? hosts.rtlog_host : hosts.log_host;
  if (!host) return NetworkError::other(realtime ? "rtlog host is empty" : "log host is empty");
  NetworkResult sent = post_request(build_url(*host, kAppLogPath, std::move(query)), body);
  if (!sent) return sent.error();
  Result<nlohmann::json, NetworkError> answer = parse_answer(sent.value());
  if (!answer) return answer;
  // A 2xx status alone is not enough: {"message":"fail"} is turned into an error here.
  if (auto refused = check_response(answer.value())) return *refused;
  return answer;
}

}  // namespace telemetry
