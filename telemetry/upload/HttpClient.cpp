/*
 * Sends one POST for each call of send through WinHTTP and turns the answer into text or a
 * NetworkError. The URL and the headers are checked before any handle is opened; then the proxy is
 * chosen and session, connection and request are opened in that order, each from the one before.
 * Nothing is kept between calls. The proxy choice and the header checks are plain functions that
 * need no connection.
 */
#include "telemetry/upload/HttpClient.h"

#include <windows.h>
// After windows.h, which it needs.
#include <winhttp.h>

#include <cctype>
#include <cstring>
#include <vector>

#include "foundation/base/WinHttpBounds.h"
#include "foundation/base/WinHttpHandle.h"
#include "foundation/text/StringUtils.h"
#include "telemetry/base/Utf8Text.h"

namespace telemetry {

namespace {

constexpr wchar_t kUserAgent[] = L"OrvikTelemetry/1.0";
constexpr DWORD kMaxRedirects = 5;

// Lowers byte by byte. The cast to unsigned char matters, because std::tolower is undefined for
// negative values other than EOF.
std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// An unset variable and an empty one both give an empty string.
std::string environment_value(const wchar_t* name) {
  const DWORD size = GetEnvironmentVariableW(name, nullptr, 0);
  if (size == 0) return {};
  std::wstring value(size, L'\0');
  const DWORD length = GetEnvironmentVariableW(name, value.data(), size);
  // The first call counts the terminator, the second doesn't: "abc" gives size 4, then length 3.
  // If the variable grew between the calls, the second returns the larger size it needs, and the
  // value is treated as empty instead of being cut.
  value.resize(length < size ? length : 0);
  return Utils::WideToUtf8(value);
}

struct Authority {
  std::string host;
  uint16_t port = 0;
};

// host, host:port or [v6]:port; the port defaults to the scheme's.
std::optional<Authority> parse_authority(std::string_view text, uint16_t default_port) {
  // An "@" means user name and password in front of the host, which this client doesn't take,
  // neither in a URL nor in a proxy address.
  if (text.empty() || text.find('@') != std::string_view::npos) return std::nullopt;
  Authority authority;
  std::string_view port;
  if (text.front() == '[') {
    const size_t close = text.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    // The brackets stay part of the host: "[::1]:8080" gives host "[::1]" and port 8080.
    // choose_proxy takes them off for its comparison with no_proxy.
    authority.host = std::string(text.substr(0, close + 1));
    const std::string_view rest = text.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return std::nullopt;
      port = rest.substr(1);
    }
  } else {
    const size_t colon = text.rfind(':');
    authority.host = std::string(text.substr(0, colon));
    // "host:" leaves the port empty, and the default then applies as if there were no colon.
    if (colon != std::string_view::npos) port = text.substr(colon + 1);
  }
  if (authority.host.empty()) return std::nullopt;
  for (const char c : authority.host)
    if (static_cast<unsigned char>(c) <= 0x20 || c == '/' || c == '?' || c == '#') return std::nullopt;
  authority.port = default_port;
  if (!port.empty()) {
    // Five digits at most keep the value at or below 99999, so the sum can't overflow before the
    // range check. "65535" passes, "65536" and "0" are refused.
    if (port.size() > 5) return std::nullopt;
    unsigned value = 0;
    for (const char c : port) {
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value == 0 || value > 65535) return std::nullopt;
    authority.port = static_cast<uint16_t>(value);
  }
  return authority;
}

struct ParsedUrl {
  bool secure = true;
  Authority authority;
  std::string target;  // path and query, percent-encoded where the URL standard asks for it
};

// Path and query have different sets: "'" is escaped only in the query, "`", "{" and "}" only in
// the path.
bool needs_escape(unsigned char c, bool in_query) {
  if (c <= 0x20 || c >= 0x7F || c == '"' || c == '<' || c == '>') return true;
  return in_query ? c == '\'' : (c == '`' || c == '{' || c == '}');
}

// Blanks, quotes and bytes outside ASCII are percent-encoded; "&", "=" and "%" pass unchanged.
std::string encode_target(std::string_view target) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  bool in_query = false;
  for (const char ch : target) {
    const auto c = static_cast<unsigned char>(ch);
    // The first "?" switches to the query rules for the rest of the target and is itself left as
    // it is. Since "%" passes too, a value that build_url has encoded, such as "a%26b", isn't
    // encoded twice.
    if (c == '?') in_query = true;
    if (needs_escape(c, in_query)) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += ch;
    }
  }
  return out;
}

// Accepts absolute http and https URLs only, with the scheme in either case; anything else gives
// nothing, which send reports as an invalid URL.
std::optional<ParsedUrl> parse_url(std::string_view url) {
  const size_t mark = url.find("://");
  if (mark == std::string_view::npos) return std::nullopt;
  ParsedUrl parsed;
  const std::string scheme = lower(url.substr(0, mark));
  if (scheme == "http") parsed.secure = false;
  else if (scheme != "https") return std::nullopt;
  std::string_view rest = url.substr(mark + 3);
  rest = rest.substr(0, rest.find('#'));  // a fragment never goes on the wire
  const size_t end = rest.find_first_of("/?");
  const auto authority = parse_authority(rest.substr(0, end), parsed.secure ? 443 : 80);
  if (!authority) return std::nullopt;
  parsed.authority = *authority;
  std::string target(end == std::string_view::npos ? std::string_view() : rest.substr(end));
  if (target.empty() || target.front() != '/') target.insert(target.begin(), '/');
  parsed.target = encode_target(target);
  return parsed;
}

// "host:port" of a proxy address ("http://proxy:3128", "proxy:3128", "proxy").
std::optional<std::string> proxy_address(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '/')) text.remove_suffix(1);
  if (text.empty()) return std::nullopt;
  uint16_t default_port = 80;
  const size_t mark = text.find("://");
  if (mark != std::string_view::npos) {
    const std::string scheme = lower(text.substr(0, mark));
    if (scheme == "https") default_port = 443;
    else if (scheme != "http") return std::nullopt;  // WinHTTP speaks to HTTP proxies only
    text.remove_prefix(mark + 3);
  }
  // A path left after the host makes this fail, so "proxy:3128/x" is no usable address.
  const auto authority = parse_authority(text, default_port);
  if (!authority) return std::nullopt;
  return authority->host + ":" + std::to_string(authority->port);
}

// An entry matches its host and every host below it; a leading "." means the same.
bool bypassed(std::string_view no_proxy, std::string_view host) {
  // Both sides are lowered, so the comparison ignores case.
  const std::string name = lower(host);
  size_t start = 0;
  while (start <= no_proxy.size()) {
    size_t end = no_proxy.find(',', start);
    if (end == std::string_view::npos) end = no_proxy.size();
    std::string entry = lower(no_proxy.substr(start, end - start));
    entry.erase(0, entry.find_first_not_of(" \t"));
    // For an entry of blanks the line above has removed everything; the search then returns npos,
    // npos + 1 wraps to 0, and erasing from 0 is still valid. Such entries are skipped below, so
    // an empty list matches no host.
    entry.erase(entry.find_last_not_of(" \t") + 1);
    if (!entry.empty() && entry.front() == '.') entry.erase(0, 1);
    // The character before the suffix must be a dot: "example.com" matches "api.example.com"
    // (index 15 - 11 - 1 = 3 is "."), but not "badexample.com" (index 2 is "d").
    if (!entry.empty() &&
        (name == entry || (name.size() > entry.size() && name.ends_with(entry) &&
                           name[name.size() - entry.size() - 1] == '.')))
      return true;
    start = end + 1;
  }
  return false;
}

// Call it directly after the failed step, since another system call may overwrite the last error.
// In send the return value is built before the local handles are destroyed, so closing them can't
// change the code reported.
std::string winhttp_failure(const char* step) {
  return std::string(step) + " failed (os error " + std::to_string(GetLastError()) + ")";
}

NetworkError send_failed(const char* step) { return NetworkError::other(error_text("send http failed", winhttp_failure(step))); }

class WinHttpClient final : public HttpClient {
 public:
  NetworkResult send(const std::string& proxy, const std::string& url, const Bytes& body,
                     const RequestHeaders& headers) override {
    const std::optional<ParsedUrl> parsed = parse_url(url);
    if (!parsed) return NetworkError::other(error_text("send http failed", "invalid URL: " + url));
    std::wstring header_lines;
    bool has_connection = false;
    for (const auto& [name, value] : headers) {
      // The headers are joined into one block of lines, so a line break inside a name or value
      // would start a header of its own. The checks must come before the joining.
      if (!valid_header_name(name)) return NetworkError::other("post prepare header key failed");
      if (!valid_header_value(value)) return NetworkError::other("post prepare header value failed");
      has_connection = has_connection || lower(name) == "connection";
      header_lines += Utils::Utf8ToWide(name + ": " + value + "\r\n");
    }
    // Every request has its own connection.
    if (!has_connection) header_lines += L"Connection: close\r\n";

    const std::optional<std::string> through =
        choose_proxy(ProxyEnvironment::from_process(), proxy, parsed->secure ? "https" : "http", parsed->authority.host);
    const std::wstring proxy_name = through ? Utils::Utf8ToWide(*through) : std::wstring();
    // Without a chosen proxy the session connects directly and ignores the system's proxy
    // settings. The bypass list stays empty because choose_proxy has already applied no_proxy. The
    // three handles are destroyed in reverse order, the request before the connection and the
    // session it came from.
    UniqueInternet session(WinHttpOpen(kUserAgent, through ? WINHTTP_ACCESS_TYPE_NAMED_PROXY : WINHTTP_ACCESS_TYPE_NO_PROXY,
                                       through ? proxy_name.c_str() : WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
    if (!session) return send_failed("WinHttpOpen");
    // The installer's bounds: no step of an upload waits without an end.
    if (!ApplyWinHttpBounds(session.get(), kWinHttpBounds)) return send_failed("WinHttpSetTimeouts");
    // Set on the session, so the request opened from it inherits the limit. The result isn't
    // checked: if the option is refused, WinHTTP's own limit stays in force.
    DWORD redirects = kMaxRedirects;
    WinHttpSetOption(session.get(), WINHTTP_OPTION_MAX_HTTP_AUTOMATIC_REDIRECTS, &redirects, sizeof(redirects));

    // This only prepares a handle; network traffic starts with WinHttpSendRequest.
    UniqueInternet connection(
        WinHttpConnect(session.get(), Utils::Utf8ToWide(parsed->authority.host).c_str(), parsed->authority.port, 0));
    if (!connection) return send_failed("WinHttpConnect");
    const wchar_t* accept[] = {L"*/*", nullptr};
    // The target is escaped already; WinHTTP must not escape it a second time.
    const DWORD flags = (parsed->secure ? WINHTTP_FLAG_SECURE : 0) | WINHTTP_FLAG_ESCAPE_DISABLE |
                        WINHTTP_FLAG_ESCAPE_DISABLE_QUERY;
    UniqueInternet request(WinHttpOpenRequest(connection.get(), L"POST", Utils::Utf8ToWide(parsed->target).c_str(),
                                              nullptr, WINHTTP_NO_REFERER, accept, flags));
    if (!request) return send_failed("WinHttpOpenRequest");
    // Has to be set on the request handle before it is sent.
    DWORD no_keep_alive = WINHTTP_DISABLE_KEEP_ALIVE;
    WinHttpSetOption(request.get(), WINHTTP_OPTION_DISABLE_FEATURE, &no_keep_alive, sizeof(no_keep_alive));
    // The block is never empty: it holds either the caller's Connection header or the one added
    // above.
    if (!WinHttpAddRequestHeaders(request.get(), header_lines.c_str(), static_cast<DWORD>(header_lines.size()),
                                  WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE))
      return NetworkError::other("post prepare header value failed");

    const DWORD length = static_cast<DWORD>(body.size());
    // WinHTTP's parameter isn't const, but the call only reads the buffer. The whole body goes
    // with this call, so the length sent now and the total length are the same.
    if (!WinHttpSendRequest(request.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0,
                            body.empty() ? WINHTTP_NO_REQUEST_DATA : const_cast<uint8_t*>(body.data()), length, length, 0))
      return send_failed("WinHttpSendRequest");
    // Must succeed before the status or the body can be read.
    if (!WinHttpReceiveResponse(request.get(), nullptr)) return send_failed("WinHttpReceiveResponse");
    DWORD status = 0;
    DWORD size = sizeof(status);
    if (!WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX))
      return send_failed("WinHttpQueryHeaders");

    std::string bytes;
    std::vector<char> piece(64 * 1024);
    for (;;) {
      DWORD read = 0;
      // A successful read of 0 bytes marks the end of the body. The body is read whatever the
      // status, because an error status carries its text along in the NetworkError.
      if (!WinHttpReadData(request.get(), piece.data(), static_cast<DWORD>(piece.size()), &read))
        return NetworkError::other(error_text("get http response text with code failed", winhttp_failure("WinHttpReadData")));
      if (read == 0) break;
      // The service's answers are small; a longer one is refused before it fills the memory.
      if (bytes.size() + read > kMaxAnswerBytes)
        return NetworkError::other(error_text("get http response text with code failed",
                                              ClientError::str("answer longer than " + std::to_string(kMaxAnswerBytes) + " bytes")));
      bytes.append(piece.data(), read);
    }
    std::string text = replace_invalid_utf8(bytes);
    if (status >= 200 && status <= 299) return text;
    return NetworkError::from_status(status, std::move(text));
  }
};

}  // namespace

// Makes "Content-Type" and "content-type" the same key, as HTTP header names ignore case.
bool HeaderNameLess::operator()(const std::string& a, const std::string& b) const {
  return _stricmp(a.c_str(), b.c_str()) < 0;
}

std::unique_ptr<HttpClient> make_builtin_http_client() { return std::make_unique<WinHttpClient>(); }

// Windows ignores case in variable names, so HTTP_PROXY is found as well. send calls this for each
// request, so a change in the process environment applies from the next one.
ProxyEnvironment ProxyEnvironment::from_process() {
  return {environment_value(L"all_proxy"), environment_value(L"http_proxy"), environment_value(L"https_proxy"),
          environment_value(L"no_proxy")};
}

std::optional<std::string> choose_proxy(const ProxyEnvironment& environment, std::string_view proxy_text,
                                        std::string_view scheme, std::string_view host) {
  // An explicit proxy goes before everything else, no_proxy included. One that can't be parsed is
  // passed over and the environment decides.
  if (!proxy_text.empty()) {
    if (auto address = proxy_address(proxy_text)) return address;
  }
  std::string_view no_proxy = environment.no_proxy;
  while (!no_proxy.empty() && no_proxy.front() == ' ') no_proxy.remove_prefix(1);
  while (!no_proxy.empty() && no_proxy.back() == ' ') no_proxy.remove_suffix(1);
  if (no_proxy == "*") return std::nullopt;
  std::string_view bare = host;
  // Lets an entry "::1" in no_proxy match the URL host "[::1]".
  if (bare.size() > 2 && bare.front() == '[' && bare.back() == ']') bare = bare.substr(1, bare.size() - 2);
  if (bypassed(no_proxy, bare)) return std::nullopt;
  const std::string& own = lower(scheme) == "https" ? environment.https_proxy : environment.http_proxy;
  // all_proxy steps in only when the scheme's own variable is empty. A variable that is set but
  // unusable gives no proxy, so the request goes out directly.
  return proxy_address(own.empty() ? environment.all_proxy : own);
}

bool valid_header_name(std::string_view name) {
  if (name.empty()) return false;
  for (const char ch : name) {
    const auto c = static_cast<unsigned char>(ch);
    if (std::isalnum(c)) continue;
    // strchr also finds the terminating zero of its string, so without the second test a zero byte
    // would pass as valid.
    if (!std::strchr("!#$%&'*+-.^_`|~", ch) || ch == '\0') return false;
  }
  return true;
}

// An empty value is valid. Bytes from 0x80 up pass, so UTF-8 text is accepted; control characters
// other than tab are refused, CR and LF among them.
bool valid_header_value(std::string_view value) {
  for (const char ch : value) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '\t' || c >= 0x20) {
      if (c == 0x7F) return false;
      continue;
    }
    return false;
  }
  return true;
}

}  // namespace telemetry
