// The request transport against the loopback HTTPS service, which opens each envelope as the
// event-log service does: answers sorted by status class, the opened body equal to what was
// sent, headers and query on the wire, unreachable hosts, the service's verdict and the event
// upload.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "telemetry/upload/RequestEnvelope.h"
#include "telemetry/upload/RequestTransport.h"
#include "tests/telemetry/EventLogService.h"

namespace {

using nlohmann::json;
using telemetry::NetworkError;
using telemetry_test::EventLogScenario;

// Puts the scenario's name into the query beside the caller's own parameters. An entry named
// "scenario" in the extra parameters would be overwritten.
std::string UrlFor(const EventLogScenario& scenario, telemetry::QueryParams extra = {}) {
  extra["scenario"] = scenario.Name();
  return telemetry::build_url(EventLogScenario::Origin(), telemetry::kAppLogPath, std::move(extra));
}

TEST(TransportTest, AnswersAreSortedByTheirStatusClass) {
  struct Case {
    int status;
    json config;
    std::optional<std::string> text;  // a success's text
    std::optional<NetworkError> error;
  };
  // Success covers 200 and 201 alike, and 304 is neither a client nor a server error, so it lands
  // in Other with its code kept. The hex body 61 ff 62 e2 82 is "a", a stray byte, "b" and a
  // cut-off sequence, hence two replacement characters in the text.
  const Case cases[] = {
      {200, {{"body", "{\"message\":\"success\"}"}}, "{\"message\":\"success\"}", std::nullopt},
      {201, {{"body", "made"}}, "made", std::nullopt},
      {200, {{"body_hex", "61ff62e282"}}, "a\xEF\xBF\xBD" "b\xEF\xBF\xBD", std::nullopt},
      {404, {{"body", "no such path"}}, std::nullopt, NetworkError{NetworkError::Kind::Client, 404, "no such path"}},
      {429, {{"body", ""}}, std::nullopt, NetworkError{NetworkError::Kind::Client, 429, ""}},
      {503, {{"body", "busy"}}, std::nullopt, NetworkError{NetworkError::Kind::Server, 503, "busy"}},
      {500, {{"body", "down"}}, std::nullopt, NetworkError{NetworkError::Kind::Server, 500, "down"}},
      {304, {{"body", ""}}, std::nullopt, NetworkError{NetworkError::Kind::Other, 304, ""}},
  };
  for (const Case& c : cases) {
    // A new scenario for each status lets the request count below speak for this case alone.
    EventLogScenario scenario("status");
    scenario.Answer(c.status, c.config);
    const telemetry::NetworkResult result = telemetry::post_request(UrlFor(scenario), json{{"n", c.status}});
    // This has to be an ASSERT: the next lines read the value or the error according to what the
    // case expects, so a mismatch must stop the test first. The message asks for the error only
    // when there is one.
    ASSERT_EQ(result.ok(), c.text.has_value()) << c.status << (result ? "" : " " + result.error().text());
    if (c.text) EXPECT_EQ(result.value(), *c.text) << c.status;
    else EXPECT_EQ(result.error(), *c.error) << c.status << " " << result.error().text();
    // A transport that retried on 429 or 503 would leave a second request here.
    EXPECT_EQ(scenario.Requests().size(), 1u) << c.status << ": never retried";
  }
  // The extra parentheses keep the commas of the braced initializer from splitting the macro's
  // arguments.
  EXPECT_EQ((NetworkError{NetworkError::Kind::Server, 503, "busy"}.text()), "Server error 503: busy");
  EXPECT_EQ(NetworkError::other("no message in log response").text(), "Other error 0: no message in log response");
}

TEST(TransportTest, TheServiceOpensTheBodyAndSeesTheHeadersAndTheQuery) {
  EventLogScenario scenario("wire");
  scenario.Answer(200, {{"answer", {{"message", "success"}}}});
  telemetry::statics::CUSTOM_HEADERS.lock_or_die()->emplace("X-Orvik-Extra", "yes");
  // The name is in lower case on purpose: the envelope must drop the header however it is spelled,
  // which the empty "Content-Encoding" below confirms.
  telemetry::statics::CUSTOM_HEADERS.lock_or_die()->emplace("content-encoding", "br");
  // The body mixes nested objects, a number, plain text and non-ASCII text, so comparing the
  // opened JSON with it covers encoding and compression in one step.
  const json body = {{"header", {{"aid", "1234"}, {"os", "windows"}}}, {"events", {1, "zwei", "日本"}}, {"magic_tag", "ss_app_log"}};
  ASSERT_TRUE(telemetry::post_request(UrlFor(scenario, {{"aid", "1234"}, {"device_id", json(77)}, {"note", "a b"}}), body));
  // Without a body there is nothing to wrap, and requests[1] shows what is sent instead: no
  // envelope, zero length and a different content type.
  ASSERT_TRUE(telemetry::post_request(UrlFor(scenario), std::nullopt));

  const auto requests = scenario.Requests();
  ASSERT_EQ(requests.size(), 2u);
  const auto& sent = requests[0];
  EXPECT_EQ(sent.method, "POST");
  EXPECT_EQ(sent.path, "/service/2/app_log/");
  EXPECT_EQ(sent.envelope, "opened");
  EXPECT_EQ(sent.body, body);
  EXPECT_EQ(sent.Header("Content-Type"), "application/octet-stream;qv-data=a");
  EXPECT_EQ(sent.Header("log-encode-type"), "gzip");
  EXPECT_EQ(sent.Header("Content-Encoding"), "") << "the envelope removes it, an extra one too";
  EXPECT_EQ(sent.Header("X-Orvik-Extra"), "yes");
  EXPECT_EQ(sent.Header("Accept"), "*/*");
  EXPECT_EQ(_stricmp(sent.Header("Connection").c_str(), "close"), 0) << sent.Header("Connection");
  EXPECT_FALSE(sent.Header("User-Agent").empty());
  // The sorted copy compares the parameters without regard to their order. The original order is
  // still needed afterwards, to check that "qv_data" comes last. The number 77 arrives as the text
  // "77".
  std::vector<std::pair<std::string, std::string>> query = sent.query;
  std::sort(query.begin(), query.end());
  EXPECT_EQ(query, (std::vector<std::pair<std::string, std::string>>{
                       {"aid", "1234"}, {"device_id", "77"}, {"note", "a b"}, {"qv_data", "a"}, {"scenario", scenario.Name()}}));
  EXPECT_EQ(sent.query.back(), (std::pair<std::string, std::string>{"qv_data", "a"}));

  const auto& empty = requests[1];
  EXPECT_EQ(empty.envelope, "none");
  EXPECT_TRUE(empty.body.is_null());
  EXPECT_EQ(empty.Header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(empty.Header("Content-Length"), "0");
}

TEST(TransportTest, BadHeadersAndUnreachableHostsFailWithoutAnAnswer) {
  EventLogScenario scenario("refused");
  scenario.Answer(200, {{"body", "{}"}});
  struct Case {
    std::string name, value;
    const char* message;
  };
  // Each row breaks one rule, and the message tells whether the name or the value was at fault.
  // The NUL case passes its length of 3 explicitly, because a string built from the bare literal
  // would end at the NUL and be the valid value "a".
  const Case cases[] = {
      {"Bad Name", "x", "post prepare header key failed"},
      {"", "x", "post prepare header key failed"},
      {"X-Line", "a\r\nInjected: 1", "post prepare header value failed"},
      {"X-Nul", std::string("a\0b", 3), "post prepare header value failed"},
  };
  // Assigning the whole map replaces the previous bad header, so each request fails for its own
  // row's reason.
  for (const Case& c : cases) {
    *telemetry::statics::CUSTOM_HEADERS.lock_or_die() = {{c.name, c.value}};
    const auto result = telemetry::post_request(UrlFor(scenario), json{{"a", 1}});
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error(), NetworkError::other(c.message)) << c.name;
  }
  // The last bad header would otherwise still be in the shared map, and the URL cases below would
  // fail on it before they tried to connect.
  telemetry::statics::CUSTOM_HEADERS.lock_or_die()->clear();
  // Headers are checked before anything is sent, so the service has seen none of these requests.
  EXPECT_TRUE(scenario.Requests().empty());

  // Nothing listens on port 1 of the loopback interface.
  for (const char* url : {"https://localhost:1/service/2/app_log/?a=1", "ftp://localhost/x", "https:///nohost"}) {
    const auto result = telemetry::post_request(url, json{{"a", 1}});
    ASSERT_FALSE(result) << url;
    EXPECT_EQ(result.error().kind, NetworkError::Kind::Other) << url;
    EXPECT_EQ(result.error().code, 0u) << url;
    // A search with rfind from position 0 is a prefix test: the detail after the prefix depends on
    // the URL and is left open. The code is 0 because no HTTP status ever came back.
    EXPECT_EQ(result.error().message.rfind("send http failed. error: ", 0), 0u) << result.error().message;
  }
}

TEST(TransportTest, TheServiceRejectsEnvelopesThatDoNotOpen) {
  EventLogScenario scenario("tampered");
  scenario.Answer(200, {{"answer", {{"message", "success"}}}});
  const auto encoded = telemetry::encode_body(json{{"a", 1}});
  ASSERT_TRUE(encoded);
  telemetry::RequestHeaders headers;
  // An envelope header without a value carries nothing to send, so only those with a value are
  // copied. The client is called directly here, and nobody else adds the envelope's headers.
  for (const auto& header : encoded->headers)
    if (header.value) headers[header.name] = *header.value;
  struct Case {
    const char* name;
    size_t offset;  // the byte that is flipped
  };
  // The offsets are fixed except the last, which follows the envelope's length. The envelope must
  // be longer than 40 bytes for the third one to be in range.
  const Case cases[] = {{"format tag", 2}, {"random part", 10}, {"first cipher block", 40}, {"last byte", encoded->bytes.size() - 1}};
  // The client is used without post_request, which would encode the body afresh and leave no
  // chance to change the finished bytes.
  auto client = telemetry::make_builtin_http_client();
  for (const Case& c : cases) {
    // Each case starts from an untouched copy, so exactly one bit differs from an envelope that
    // opens.
    telemetry::Bytes bytes = encoded->bytes;
    bytes[c.offset] ^= 0x01;
    const auto result = client->send("", UrlFor(scenario), bytes, headers);
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error().kind, NetworkError::Kind::Client) << c.name;
    EXPECT_EQ(result.error().code, 400u) << c.name;
  }
  // This is the control: with the same headers and query, the unchanged bytes are accepted, so the
  // rejections above come from the flipped bit alone.
  ASSERT_TRUE(client->send("", UrlFor(scenario), encoded->bytes, headers)) << "the untouched envelope opens";
  const auto requests = scenario.Requests();
  // Four altered envelopes and the good one make five requests. They are kept in sending order,
  // which is what lets requests[i] be matched with cases[i] below.
  ASSERT_EQ(requests.size(), std::size(cases) + 1);
  for (size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(requests[i].envelope.rfind("rejected: ", 0), 0u) << cases[i].name << ": " << requests[i].envelope;
  EXPECT_EQ(requests.back().body, json({{"a", 1}}));
}

TEST(TransportTest, TheUploadNeedsItsHostAndASuccessMessage) {
  EventLogScenario scenario("upload");
  // post_app_log builds the URL itself from the configured host, so the scenario's name has to
  // travel in the query.
  const telemetry::QueryParams query = {{"scenario", scenario.Name()}};
  const json body = {{"events", json::array({1})}};
  // Default hosts are empty, and both uploads must fail before a request leaves. The flag picks
  // the host: false takes log_host, true takes rtlog_host.
  telemetry::EndpointHosts hosts;
  *telemetry::statics::CUSTOM_DOMAIN.lock_or_die() = hosts;
  EXPECT_EQ(telemetry::post_app_log(false, query, body).error(), NetworkError::other("log host is empty"));
  EXPECT_EQ(telemetry::post_app_log(true, query, body).error(), NetworkError::other("rtlog host is empty"));
  EXPECT_TRUE(scenario.Requests().empty());

  hosts.log_host = EventLogScenario::Origin();
  hosts.rtlog_host = EventLogScenario::Origin();
  *telemetry::statics::CUSTOM_DOMAIN.lock_or_die() = hosts;
  struct Case {
    int status;
    json config;
    std::optional<std::string> failure;  // none: success
  };
  // The message must be the string "success": the number 1 fails just as "fail" does. An object
  // without that key and an array both count as having no message. A 503 keeps the transport's own
  // error, because the message is looked at only in a successful answer.
  const Case cases[] = {
      {200, {{"answer", {{"message", "success"}, {"server_time", 1700000000}}}}, std::nullopt},
      {200, {{"answer", {{"message", "fail"}}}}, "Other error 0: check response message equals 'success' failed!"},
      {200, {{"answer", {{"message", 1}}}}, "Other error 0: check response message equals 'success' failed!"},
      {200, {{"answer", {{"msg", "success"}}}}, "Other error 0: no message in log response"},
      {200, {{"answer", {1, 2}}}, "Other error 0: no message in log response"},
      {503, {{"body", "busy"}}, "Server error 503: busy"},
  };
  for (const bool realtime : {false, true}) {
    for (const Case& c : cases) {
      scenario.Answer(c.status, c.config);
      const auto result = telemetry::post_app_log(realtime, query, body);
      if (!c.failure) {
        ASSERT_TRUE(result) << result.error().text();
        // Success hands back the whole parsed answer, so extra fields such as "server_time"
        // survive.
        EXPECT_EQ(result.value(), c.config["answer"]);
      } else {
        ASSERT_FALSE(result) << c.config.dump();
        EXPECT_EQ(result.error().text(), *c.failure);
      }
    }
  }
  // An answer longer than the client reads is refused, whole or not, before it fills the memory.
  for (const int status : {200, 503}) {
    // One byte over the limit is enough. The 503 also ends as Other with code 0 rather than as a
    // server error, so the length is refused before the status is sorted.
    scenario.Answer(status, {{"body", std::string(telemetry::kMaxAnswerBytes + 1, 'x')}});
    const auto huge = telemetry::post_app_log(false, query, body);
    ASSERT_FALSE(huge);
    EXPECT_EQ(huge.error().text(), "Other error 0: get http response text with code failed. error: error msg: answer "
                                   "longer than 1048576 bytes") << status;
  }
  // The JSON around the padding takes 30 bytes, so with 40 subtracted the answer is 10 bytes short
  // of the limit: 1048566 of 1048576.
  scenario.Answer(200, {{"body", "{\"message\":\"success\"," + std::string("\"pad\":\"") +
                                      std::string(telemetry::kMaxAnswerBytes - 40, 'x') + "\"}"}});
  EXPECT_TRUE(telemetry::post_app_log(false, query, body)) << "an answer just under the limit is read";
  // An answer that is no JSON: the reader's own text.
  scenario.Answer(200, {{"body", "not json"}});
  const auto broken = telemetry::post_app_log(false, query, body);
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().kind, NetworkError::Kind::Other);
  EXPECT_NE(broken.error().message.find("parse error"), std::string::npos) << broken.error().message;
  const auto requests = scenario.Requests();
  // Six cases for each of the two flags give 12, and the two oversized answers, the one just under
  // the limit and the broken JSON add 4, for 16. The two calls without a host never reached the
  // service.
  ASSERT_EQ(requests.size(), 2 * std::size(cases) + 4);
  for (const auto& request : requests) EXPECT_EQ(request.body, body);
}

}  // namespace
