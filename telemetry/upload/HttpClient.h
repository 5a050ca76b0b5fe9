// The client's HTTP exchange: the HttpClient interface (one POST, the answer text or a
// NetworkError) and the built-in WinHTTP implementation, with the proxy taken from the
// environment. A client object serves one exchange at a time; the helpers are stateless.
#pragma once
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "telemetry/base/ClientError.h"
#include "telemetry/upload/CryptoPrimitives.h"
#include "telemetry/upload/NetworkError.h"

namespace telemetry {

// Header names compare without regard to ASCII case, as HTTP compares them.
struct HeaderNameLess {
  bool operator()(const std::string& a, const std::string& b) const;
};
using RequestHeaders = std::map<std::string, std::string, HeaderNameLess>;
using NetworkResult = Result<std::string, NetworkError>;

// The longest answer the client reads; a longer one fails the exchange.
inline constexpr size_t kMaxAnswerBytes = 1024 * 1024;

class HttpClient {
 public:
  virtual ~HttpClient() = default;
  // One POST of body to url with the headers; a 2xx answer's text, or the failure.
  virtual NetworkResult send(const std::string& proxy, const std::string& url, const Bytes& body,
                             const RequestHeaders& headers) = 0;
};

// WinHTTP: connect, send and read time-outs of 30 s, at most 5 redirects, one connection per
// request ("Connection: close"), server certificates checked by the system.
std::unique_ptr<HttpClient> make_builtin_http_client();

// The proxy settings of the environment (all_proxy, http_proxy, https_proxy, no_proxy).
struct ProxyEnvironment {
  std::string all_proxy;
  std::string http_proxy;
  std::string https_proxy;
  std::string no_proxy;
  static ProxyEnvironment from_process();
};
// "host:port" of the proxy a request to scheme://host goes through, or none. A proxy text that
// parses wins over the environment and its bypass list; one that does not is ignored.
std::optional<std::string> choose_proxy(const ProxyEnvironment& environment, std::string_view proxy_text,
                                        std::string_view scheme, std::string_view host);

// An HTTP token; a value of visible characters, blanks, tabs and bytes above 0x7F.
bool valid_header_name(std::string_view name);
bool valid_header_value(std::string_view value);

}  // namespace telemetry
