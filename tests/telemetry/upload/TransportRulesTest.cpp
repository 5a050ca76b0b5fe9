// The transport's own rules, apart from the network: which proxy a request goes through, which
// header names and values may go out, and how answer bytes that are not UTF-8 are read.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>

#include "telemetry/base/Utf8Text.h"
#include "telemetry/upload/HttpClient.h"

namespace {

// The four strings of a ProxyEnvironment are positional: the proxy for both schemes, the one for
// http, the one for https, then the comma-separated hosts that go direct. A scheme's own entry
// wins over the first one.
TEST(TransportRulesTest, TheProxyComesFromTheTextOrTheEnvironmentUnlessBypassed) {
  const telemetry::ProxyEnvironment env = {"all.test:1", "plain.test:2", "secure.test:3", "skip.test, .inner.test"};
  struct Case {
    telemetry::ProxyEnvironment env;
    std::string text, scheme, host;
    std::optional<std::string> proxy;
  };
  // A usable text wins even over the bypass list, as "skip.test" with own.test:8080 shows, and a
  // missing port becomes 80. Text that does not parse falls back to the environment. A bypass
  // entry covers the host and its subdomains in any letter case, but not "noskip.test", which
  // merely ends alike.
  const Case cases[] = {
      {env, "", "http", "log.test", "plain.test:2"},
      {env, "", "https", "log.test", "secure.test:3"},
      {{"all.test:1", "", "", ""}, "", "https", "log.test", "all.test:1"},
      {{"all.test:1", "", "", ""}, "", "http", "log.test", "all.test:1"},
      {env, "", "https", "skip.test", std::nullopt},
      {env, "", "https", "a.skip.test", std::nullopt},
      {env, "", "https", "SKIP.TEST", std::nullopt},
      {env, "", "https", "noskip.test", "secure.test:3"},
      {env, "", "https", "x.inner.test", std::nullopt},
      {{"all.test:1", "", "", "*"}, "", "https", "log.test", std::nullopt},
      {env, "http://own.test:8080", "https", "skip.test", "own.test:8080"},
      {env, "own.test", "http", "log.test", "own.test:80"},
      {env, "not a proxy", "https", "log.test", "secure.test:3"},
      {{"", "", "", ""}, "", "https", "log.test", std::nullopt},
      {{"", "", "socks5://s.test:9", ""}, "", "https", "log.test", std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(telemetry::choose_proxy(c.env, c.text, c.scheme, c.host), c.proxy) << c.text << " " << c.scheme << "://" << c.host;
}

TEST(TransportRulesTest, HeaderNamesAreTokensAndValuesHaveNoLineBreaks) {
  for (const char* name : {"Content-Type", "log-encode-type", "X_1!#$%&'*+.^`|~"})
    EXPECT_TRUE(telemetry::valid_header_name(name)) << name;
  for (const char* name : {"", "Two Words", "Colon:", "Quote\"", "日本"}) EXPECT_FALSE(telemetry::valid_header_name(name)) << name;
  for (const char* value : {"", "a b\tc", "application/octet-stream;qv-data=a", "日本"})
    EXPECT_TRUE(telemetry::valid_header_value(value)) << value;
  // A tab passes above, but other control bytes, here 0x01 and 0x7f, are refused like line breaks.
  for (const char* value : {"a\rb", "a\nb", "a\x7f", "a\x01"}) EXPECT_FALSE(telemetry::valid_header_value(value)) << value;
}

TEST(TransportRulesTest, InvalidUtf8IsReplacedSequenceBySequence) {
  // The literals are split before "b" and "a" because a hex escape would swallow those letters as
  // digits. EF BF BD is U+FFFD. The cut-off sequence E2 82 yields one replacement, while C0 AF
  // yields two, since C0 can start no valid sequence.
  const std::pair<std::string, std::string> cases[] = {
      {"plain", "plain"},
      {"a\xff" "b", "a\xEF\xBF\xBD" "b"},
      {"\xe2\x82", "\xEF\xBF\xBD"},
      {"\xe2\x82" "a", "\xEF\xBF\xBD" "a"},
      {"\xf0\x9f\x98\x80\xc0\xaf", "\xf0\x9f\x98\x80\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(telemetry::replace_invalid_utf8(bytes), text);
}

}  // namespace
