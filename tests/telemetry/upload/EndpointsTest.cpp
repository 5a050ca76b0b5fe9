// The host table by role, the URL with its query part and envelope marker, and the query
// parameters taken from the header record. Every test runs in a process of its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "telemetry/state/DeviceIds.h"
#include "telemetry/state/HeaderRecord.h"
#include "telemetry/store/LocalStorage.h"
#include "telemetry/upload/Endpoints.h"

namespace {

using nlohmann::json;

// The query part's "name=value" pieces in order of the text, the marker included.
std::vector<std::string> QueryPieces(const std::string& url) {
  std::vector<std::string> pieces;
  const size_t mark = url.find('?');
  // No question mark gives an empty list, whereas one with nothing behind it gives a single empty
  // piece.
  if (mark == std::string::npos) return pieces;
  size_t start = mark + 1;
  // Each round cuts up to the next '&', and the last piece runs to the end. "p?a=1&b=2" gives
  // "a=1" and "b=2"; a trailing '&' would give an empty piece at the end, which the comparisons
  // would catch.
  for (;;) {
    const size_t end = url.find('&', start);
    pieces.push_back(url.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) return pieces;
    start = end + 1;
  }
}

// The list is taken by value, so the caller's copy keeps its order for the check on the marker's
// place.
std::vector<std::string> Sorted(std::vector<std::string> pieces) {
  std::sort(pieces.begin(), pieces.end());
  return pieces;
}

TEST(EndpointsTest, TheHostTableSharesItsOriginsByRoleAndCanBeReplaced) {
  // This copy is taken before the table is replaced, and the last check compares the defaults with
  // it.
  const telemetry::EndpointHosts hosts = telemetry::endpoint_hosts();
  for (const auto* host : {&hosts.register_host, &hosts.log_host, &hosts.rtlog_host, &hosts.et_host}) {
    ASSERT_TRUE(host->has_value());
    EXPECT_EQ((*host)->rfind("https://", 0), 0u) << **host;
    // Paths begin with a slash and are joined straight to the host, so a host that ended in one
    // would give a double slash.
    EXPECT_NE((*host)->back(), '/') << **host;
  }
  EXPECT_EQ(hosts.active_host, hosts.register_host);
  EXPECT_EQ(hosts.settings_host, hosts.log_host);
  EXPECT_EQ(hosts.spare_host_6, hosts.log_host);
  EXPECT_FALSE(hosts.spare_host_7.has_value());
  EXPECT_FALSE(hosts.spare_host_8.has_value());

  // A custom table replaces the whole default table and is not merged with it: with just log_host
  // set, register_host has no value afterwards. The defaults stay available through
  // default_endpoint_hosts.
  telemetry::EndpointHosts custom;
  custom.log_host = "https://localhost:1";
  *telemetry::statics::CUSTOM_DOMAIN.lock_or_die() = custom;
  EXPECT_EQ(telemetry::endpoint_hosts().log_host, "https://localhost:1");
  EXPECT_FALSE(telemetry::endpoint_hosts().register_host.has_value());
  EXPECT_EQ(telemetry::default_endpoint_hosts().register_host, hosts.register_host);
}

TEST(EndpointsTest, UrlsCarryTheQueryPercentEncodedAndTheEnvelopeMarkerLast) {
  struct Case {
    const char* name;
    std::string host;
    telemetry::QueryParams query;
    bool envelope;
    std::string base;                 // the URL up to its query part
    std::vector<std::string> pieces;  // the query's pieces, in any order but the marker's
  };
  // A string value goes in without JSON quotes, so "1234" gives aid=1234. Other values are written
  // as compact JSON and then encoded: the list [1,"a"] becomes %5B1%2C%22a%22%5D. Letters, digits
  // and the characters - _ . ~ stay as they are. With an empty query the marker is left out too,
  // even when the envelope is on.
  const Case cases[] = {
      {"empty query", "https://log.test", {}, true, "https://log.test/service/2/app_log/", {}},
      {"empty query, envelope off", "https://log.test", {}, false, "https://log.test/service/2/app_log/", {}},
      {"one string", "https://log.test", {{"aid", "1234"}}, true, "https://log.test/service/2/app_log/",
       {"aid=1234", "qv_data=a"}},
      {"envelope off ends with the last value", "https://log.test", {{"aid", "1234"}}, false,
       "https://log.test/service/2/app_log/", {"aid=1234"}},
      {"values that are not strings are JSON", "https://log.test",
       {{"iid", json(77)}, {"ok", json(true)}, {"none", json(nullptr)}, {"list", json::array({1, "a"})},
        {"text", "x y&z=1"}},
       true, "https://log.test/service/2/app_log/",
       {"iid=77", "ok=true", "none=null", "list=%5B1%2C%22a%22%5D", "text=x%20y%26z%3D1", "qv_data=a"}},
      {"a channel that would add parameters stays one value", "https://log.test",
       {{"channel", "x&device_id=1"}, {"cdid", "a#b"}, {"note", "100%"}, {"kept", "A-z_0.9~"}}, false,
       "https://log.test/service/2/app_log/",
       {"channel=x%26device_id%3D1", "cdid=a%23b", "note=100%25", "kept=A-z_0.9~"}},
      {"names and UTF-8 text are encoded too", "https://log.test", {{"n m", "caf\xC3\xA9"}}, false,
       "https://log.test/service/2/app_log/", {"n%20m=caf%C3%A9"}},
  };
  for (const Case& c : cases) {
    const std::string url = telemetry::build_url(c.host, telemetry::kAppLogPath, c.query, c.envelope);
    // Without a question mark find gives npos and substr returns the whole URL, so the check also
    // fits the cases with an empty query.
    EXPECT_EQ(url.substr(0, url.find('?')), c.base) << c.name;
    if (c.pieces.empty()) {
      EXPECT_EQ(url, c.base) << c.name << ": no query part at all";
      continue;
    }
    const std::vector<std::string> pieces = QueryPieces(url);
    // Parameters may come in any order, so both sides are sorted; the marker's place is checked
    // below on the unsorted pieces.
    EXPECT_EQ(Sorted(pieces), Sorted(c.pieces)) << c.name << ": " << url;
    EXPECT_NE(url.back(), '&') << c.name;
    if (c.envelope) {
      EXPECT_EQ(pieces.back(), "qv_data=a") << c.name;
    }
  }
  // A path that already ends in "?" gets no second one.
  EXPECT_EQ(telemetry::build_url("https://h.test", "/p?", {{"a", "1"}}, false), "https://h.test/p?a=1");
}

TEST(EndpointsTest, TheQueryTakesItsHeaderMembersAndTheInstallIdAsIid) {
  ASSERT_FALSE(telemetry::open_stores().has_value());
  ASSERT_FALSE(telemetry::load_cached_ids().has_value());
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, json>> header;
    telemetry::QueryParams query;
  };
  // The install id travels under the name iid and as a number: the text "123" becomes 123. It
  // takes the place of an iid copied from the header, but 0 does not count as an id and leaves the
  // copied one alone. "12a" is no number, so no iid is sent for it. The members "os" and "custom"
  // stay out of the query.
  const Case cases[] = {
      {"empty header", {}, {}},
      {"the members that travel, and not the others",
       {{"aid", "1234"}, {"cdid", "C-1"}, {"device_platform", "windows"}, {"channel", "stable"},
        {"os_version", "10.0"}, {"device_id", json(5)}, {"os", "windows"}, {"custom", json{{"a", "b"}}},
        {"version_code", json(61)}},
       {{"aid", "1234"}, {"cdid", "C-1"}, {"device_platform", "windows"}, {"channel", "stable"},
        {"os_version", "10.0"}, {"device_id", json(5)}, {"version_code", json(61)}}},
      {"install id as number", {{"install_id", json(123)}}, {{"iid", json(123)}}},
      {"install id as text", {{"install_id", "123"}}, {{"iid", json(123)}}},
      {"install id replaces a copied iid", {{"iid", "old"}, {"install_id", json(9)}}, {{"iid", json(9)}}},
      {"install id zero keeps a copied iid", {{"iid", "old"}, {"install_id", json(0)}}, {{"iid", "old"}}},
      {"an install id that is no id", {{"install_id", "12a"}}, {}},
  };
  for (const Case& c : cases) {
    // The header record is shared state, so a member left over from the case before would show up
    // in this query.
    telemetry::header_clear();
    for (const auto& [name, value] : c.header) telemetry::header_set(name, value);
    // Comparing as JSON also checks the types: the number 123 and the text "123" are not equal.
    EXPECT_EQ(json(telemetry::query_params()), json(c.query)) << c.name;
  }
}

}  // namespace
