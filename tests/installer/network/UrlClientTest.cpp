// The HTTPS client, the settings fetcher, the downloader and the download task against the
// loopback service (fixture "orvik_https"), each test in a scenario of its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "foundation/app/EventReporter.h"
#include "foundation/base/ScopedHandle.h"
#include "foundation/text/Md5.h"
#include "installer/network/UrlDownloader.h"
#include "installer/network/VersionFetcher.h"
#include "installer/pipeline/tasks/DownloadPackageTask.h"
#include "tests/support/HttpsService.h"
#include "tests/support/InstallTestApp.h"
#include "tests/support/RecordingDelegate.h"
#include "tests/support/ScratchFolder.h"

namespace {

using https_test::Payload;
using https_test::ReadText;
using https_test::Scenario;

// Drives the network classes end to end and checks both what they return and what the service
// recorded. A test describes the wished-for answer as a small JSON text, hands it to a Scenario,
// runs a client on that scenario's own path and then reads the requests back. Downloads leave
// further traces in a target file, a Progress list and, in some tests, a captured log. Order
// matters: a scenario is configured before the client runs, and the target file is removed or
// planted before a download, since a kept file turns the request into one for a range. Tests that
// shorten the time bounds put them back on leaving.
constexpr size_t kPackageSize = 1 << 20;
constexpr char kAnswer[] =
    R"({"msg":"ok","data":{"settings":{"orvik_update_address":{"version":"3.2.1","win_x64_url":"https://localhost/p.zip","win_x64_md5":"ab","win_url":"https://localhost/q.zip","win_md5":"cd"}}}})";

// Makes a JSON string literal of a text, so that a settings answer, itself JSON, can travel as the
// "body" value of a scenario. Quotes and backslashes get a backslash in front: {"a":1} becomes
// "{\"a\":1}". Line breaks and other control characters pass through unchanged, so callers hand
// over one-line texts.
std::string Quoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// Computes the expected digest with the project's own CMd5, over the bytes as given. The digest
// table below relies on its letters being lowercase, as it makes the capital variant from this
// result.
std::string Md5Of(const std::string& bytes) {
  CMd5 md5;
  md5.Update(bytes.data(), bytes.size());
  return md5.ToString();
}

// Collects the progress values in the order they are reported; a -1 stands for a failed attempt.
struct Progress {
  std::vector<int> values;
  ProgressCallback Callback() {
    // The lambda keeps a pointer to this object, so a Progress has to outlive the download that
    // reports to it and must not be copied or moved in between.
    return [this](int value, const std::wstring&) { values.push_back(value); };
  }
  // Leaves out the -1 marks so that a resumed download can still be checked for rising values: 16,
  // 30, -1, 30, 60 gives 16, 30, 30, 60.
  std::vector<int> NonNegative() const {
    std::vector<int> out;
    for (int v : values) {
      if (v >= 0) out.push_back(v);
    }
    return out;
  }
};

class UrlClientTest : public testing::Test {
 protected:
  // A fatal failure here makes the test framework skip the test body, so no test runs on an app
  // that did not load.
  void SetUp() override { ASSERT_TRUE(app_.loaded()); }
  install_test::TestApp app_;
  ScratchFolder scratch_{L"net"};
};

TEST_F(UrlClientTest, FetchSendsHeadThenGetWithTheUserAgentAndStoredHeaders) {
  Scenario scenario("fetch");
  // The answer is quoted as a string and not nested as an object: the service is to send exactly
  // these characters as the body.
  scenario.Configure(std::string(R"({"body":)") + Quoted(kAnswer) + "}");
  CVersionFetcher fetcher(Scenario::Host(), scenario.Path("settings/?a=1&b=two"));
  fetcher.SetHeader(L"x-qv-staging", L"1");
  fetcher.SetHeader(L"x-qv-env", L"");  // empty values are not sent
  const VersionSettings settings = fetcher.FetchSettings();
  EXPECT_TRUE(settings.IsValid());
  EXPECT_EQ(settings.version, L"3.2.1");
  const auto requests = scenario.Requests();
  // Fatal, because the checks below index both requests.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "HEAD");
  EXPECT_EQ(requests[1].method, "GET");
  const std::wstring path = scenario.Path("settings/?a=1&b=two");
  for (const auto& request : requests) {
    // The client is given a path without a leading slash and the request line has one. Narrowing
    // the path character by character works because it is plain ASCII. The query must arrive
    // unchanged, on the length request as well.
    EXPECT_EQ(request.target, "/" + std::string(path.begin(), path.end()));
    EXPECT_EQ(request.Header("User-Agent"), "NorvaCP/1.0 (Windows NT)");
  }
  EXPECT_EQ(requests[1].Header("x-qv-staging"), "1");
  EXPECT_EQ(requests[1].Header("x-qv-env"), "");
  EXPECT_EQ(requests[1].Header("Range"), "");
}

// Each row runs one Fetch and compares its code, its body or status, and the number of GET
// requests. The retry count is the total number of attempts and not an addition to the first: 3
// gives three GETs on a 500, and 0 still gives one.
TEST_F(UrlClientTest, FetchCountsOnlyAnAnswerWithASuccessStatus) {
  const struct {
    const char* name;
    int status;
    const char* body;
    bool headLength;
    int retries;
    int32_t code;
    size_t gets;
  } cases[] = {
      {"ok", 200, kAnswer, true, 3, CUrlBase::kOK, 1},
      {"HEAD without length does not matter", 200, kAnswer, false, 0, CUrlBase::kOK, 1},
      {"500 fails every attempt", 500, kAnswer, true, 3, CUrlBase::kHttpStatusFailed, 3},
      {"404 once without retries", 404, kAnswer, true, 0, CUrlBase::kHttpStatusFailed, 1},
      {"empty body", 200, "", true, 0, CUrlBase::kOK, 1},
  };
  for (const auto& c : cases) {
    Scenario scenario("status");
    scenario.Configure(std::string(R"({"status":)") + std::to_string(c.status) + R"(,"head_length":)" +
                       (c.headLength ? "true" : "false") + R"(,"body":)" + Quoted(c.body) + "}");
    CUrlBase client(Scenario::Host(), scenario.Path("s"));
    client.SetRetryCount(c.retries);
    // Starts with old text so that the row with an empty body shows that a successful fetch
    // replaces the content and does not merely append nothing to it.
    std::string body = "stale";
    const CUrlBase::UrlOptResult result = client.Fetch(&body);
    EXPECT_EQ(result.code, c.code) << c.name;
    if (c.code == CUrlBase::kOK) {
      EXPECT_EQ(body, c.body) << c.name;
    } else {
      // For a failed status the system error field carries the HTTP status itself, so a 404 yields
      // sysError 404 and the same number in the text form.
      EXPECT_EQ(result.sysError, static_cast<uint32_t>(c.status)) << c.name;
      EXPECT_EQ(UrlOptResultText(result), "code: kHttpStatusFailed, sys_error_code: " + std::to_string(c.status));
    }
    EXPECT_EQ(scenario.Requests("GET").size(), c.gets) << c.name;
  }
  // The settings fetcher turns a failed answer into an empty record.
  Scenario failing("status500");
  // The body is a complete, valid answer, so only the status can be what makes the record invalid.
  failing.Configure(std::string(R"({"status":500,"body":)") + Quoted(kAnswer) + "}");
  CVersionFetcher fetcher(Scenario::Host(), failing.Path("s"));
  EXPECT_FALSE(fetcher.FetchSettings().IsValid());
}

// Runs the same download once for each form of the host. The file is compared byte for byte with
// the served payload, and a single GET shows that no attempt was repeated.
TEST_F(UrlClientTest, DownloadsWholeFilesOnEitherPort) {
  const std::string payload = Payload(kPackageSize, 1);
  for (bool altPort : {false, true}) {
    Scenario scenario("whole");
    scenario.AddFile(L"package.bin", payload);
    scenario.Configure(R"({"file":"package.bin"})");
    // Each round has a target name of its own. With a shared name the second round would find the
    // first one's file and ask for a range.
    const std::wstring target = scratch_ / (altPort ? L"alt.zip" : L"default.zip");
    Progress progress;
    CUrlDownloader downloader(Scenario::Host(altPort), scenario.Path("package.zip"), target);
    downloader.SetRetryCount(3);
    const CUrlBase::UrlOptResult result = downloader.DownloadFile(progress.Callback());
    EXPECT_EQ(result.code, CUrlBase::kOK) << altPort;
    EXPECT_EQ(ReadText(target), payload) << altPort;
    ASSERT_FALSE(progress.values.empty());
    // The order check also rules out a failure in the middle, as a -1 after any share would break
    // it.
    EXPECT_TRUE(std::is_sorted(progress.values.begin(), progress.values.end()));
    EXPECT_EQ(progress.values.back(), 100);
    EXPECT_EQ(downloader.GetTotalLength(), kPackageSize);
    const auto gets = scenario.Requests("GET");
    ASSERT_EQ(gets.size(), 1u);
    EXPECT_EQ(gets[0].Header("Range"), "");
  }
}

// The service cuts the connection at 40 percent and the second attempt has to complete the file.
// With a 206 the rest is appended; with a 200 the whole object comes again, and appending it to
// the kept part would give a file that is too long and wrong.
TEST_F(UrlClientTest, ADroppedConnectionResumesWithARangeRequest) {
  const std::string payload = Payload(kPackageSize, 2);
  // Integer arithmetic: 1048576 * 40 / 100 is 419430.
  const size_t dropAt = kPackageSize * 40 / 100;
  const struct {
    const char* name;
    bool ignoreRange;
  } cases[] = {{"206 appends", false}, {"200 to a Range starts over", true}};
  for (const auto& c : cases) {
    Scenario scenario("resume");
    scenario.AddFile(L"package.bin", payload);
    scenario.Configure(std::string(R"({"file":"package.bin","drop_after":)") + std::to_string(dropAt) +
                       R"(,"ignore_range":)" + (c.ignoreRange ? "true" : "false") + "}");
    const std::wstring target = scratch_ / L"resume.zip";
    // Both rounds use one name, and a file left by the first would give the second round's first
    // GET a Range header.
    DeleteFileW(target.c_str());
    Progress progress;
    CUrlDownloader downloader(Scenario::Host(), scenario.Path("package.zip"), target);
    downloader.SetRetryCount(3);
    EXPECT_EQ(downloader.DownloadFile(progress.Callback()).code, CUrlBase::kOK) << c.name;
    EXPECT_TRUE(ReadText(target) == payload) << c.name;
    const auto gets = scenario.Requests("GET");
    ASSERT_EQ(gets.size(), 2u) << c.name;
    EXPECT_EQ(gets[0].Header("Range"), "") << c.name;
    const std::string range = gets[1].Header("Range");
    // Searching backwards from position 0 can match only at the start, so this is a test for the
    // prefix.
    ASSERT_EQ(range.rfind("bytes=", 0), 0u) << range;
    ASSERT_EQ(range.back(), '-') << range;
    // Skips the six characters of "bytes=" and stops at the dash, so "bytes=419430-" gives 419430.
    const size_t resumedFrom = std::stoul(range.substr(6));
    EXPECT_GT(resumedFrom, 0u);
    // The kept part may be shorter than what the service sent before the cut, but it cannot be
    // longer.
    EXPECT_LE(resumedFrom, dropAt);
    // The failure is reported once; the resumed attempt goes on from its share, not from 0.
    const auto failure = std::find(progress.values.begin(), progress.values.end(), -1);
    // These two are fatal because the iterator and its successor are dereferenced below; a failure
    // as the very last value has no successor.
    ASSERT_NE(failure, progress.values.end()) << c.name;
    ASSERT_NE(failure + 1, progress.values.end()) << c.name;
    if (!c.ignoreRange) {
      // The first value after the failure has to match the kept share. Resuming from 419430 gives
      // 419430 * 100 / 1048576, which is 39 after rounding down. A service that ignores the range
      // sends everything again, so that row has no such lower limit.
      EXPECT_GE(*(failure + 1), static_cast<int>(resumedFrom * 100 / kPackageSize)) << c.name;
    }
    EXPECT_EQ(progress.values.back(), 100) << c.name;
  }
}

// A kept file as long as the object asks for a range past its end: the 416 answer means there is
// nothing left to fetch. A kept file longer than the object is no part of it and fails.
TEST_F(UrlClientTest, ARangeAtTheObjectsEndIsAlreadyComplete) {
  // The object has 65536 bytes, numbered up to 65535. Keeping all of them leads to "bytes=65536-",
  // and the four extra characters of "tail" lead to "bytes=65540-". Both start past the end, so
  // the status alone cannot tell the two rows apart; the kept length has to.
  const std::string payload = Payload(64 * 1024, 5);
  const struct {
    const char* name;
    std::string kept;
    int32_t code;
  } cases[] = {
      {"whole object kept", payload, CUrlBase::kOK},
      {"more than the object kept", payload + "tail", CUrlBase::kHttpStatusFailed},
  };
  for (const auto& c : cases) {
    Scenario scenario("complete");
    scenario.AddFile(L"package.bin", payload);
    scenario.Configure(R"({"file":"package.bin"})");
    const std::wstring target = scratch_ / L"complete.zip";
    // Has to happen before the download, which takes its starting offset from the length of this
    // file.
    https_test::WriteText(target, c.kept);
    Progress progress;
    CUrlDownloader downloader(Scenario::Host(), scenario.Path("package.zip"), target);
    const CUrlBase::UrlOptResult result = downloader.DownloadFile(progress.Callback());
    EXPECT_EQ(result.code, c.code) << c.name << " " << UrlOptResultText(result);
    EXPECT_TRUE(ReadText(target) == c.kept) << c.name;  // nothing of the 416 answer is appended
    const auto gets = scenario.Requests("GET");
    // The downloader keeps its default retry count here, and even the failing row sends one GET
    // only.
    ASSERT_EQ(gets.size(), 1u) << c.name;
    EXPECT_EQ(gets[0].Header("Range"), "bytes=" + std::to_string(c.kept.size()) + "-") << c.name;
    ASSERT_FALSE(progress.values.empty()) << c.name;
    EXPECT_EQ(progress.values.back(), c.code == CUrlBase::kOK ? 100 : -1) << c.name;
  }
}

// Lets the download fail at different steps: sending, status, length and reading. In each row the
// final code, the number of logged attempts and a closing -1 in the progress have to agree.
TEST_F(UrlClientTest, FailedDownloadsReturnTheLastAttemptsResult) {
  // One capture covers the whole table, so counts for a single row are differences and the check
  // at the end can look at all rows together.
  install_test::LogCapture log(scratch_.path());
  const struct {
    const char* name;
    std::string config;  // empty: nobody listens
    int retries;
    int32_t code;
    size_t attempts;
  } cases[] = {
      {"unreachable host", "", 3, CUrlBase::kSendRequestFailed, 3},
      {"status 500", R"({"file":"package.bin","status":500})", 3, CUrlBase::kHttpStatusFailed, 3},
      {"HEAD without length", R"({"file":"package.bin","head_length":false})", 0, CUrlBase::kQueryContentLengthFailed, 1},
      {"cut short without retries", R"({"file":"package.bin","drop_after":1000})", 0, CUrlBase::kReadDataFailed, 1},
  };
  for (const auto& c : cases) {
    Scenario scenario("fail");
    scenario.AddFile(L"package.bin", Payload(64 * 1024, 3));
    // The unreachable row leaves its scenario unconfigured and uses a host of its own instead.
    if (!c.config.empty()) scenario.Configure(c.config);
    // The line is logged for each failed attempt, including the only one when the retry count is
    // 0, so its increase equals the number of attempts.
    const size_t retryLinesBefore = log.Count("Operation failed, retry");
    const std::wstring target = scratch_ / L"failed.zip";
    Progress progress;
    CUrlDownloader downloader(c.config.empty() ? L"localhost:1" : Scenario::Host(), scenario.Path("p.zip"), target);
    downloader.SetRetryCount(c.retries);
    const CUrlBase::UrlOptResult result = downloader.DownloadFile(progress.Callback());
    EXPECT_EQ(result.code, c.code) << c.name << " " << UrlOptResultText(result);
    EXPECT_EQ(log.Count("Operation failed, retry") - retryLinesBefore, c.attempts) << c.name;
    ASSERT_FALSE(progress.values.empty()) << c.name;
    EXPECT_EQ(progress.values.back(), -1) << c.name;
    // Two rows are left out: the unreachable host never gets a request to the service, and a
    // missing length fails the download at its length request.
    if (!c.config.empty() && c.code != CUrlBase::kQueryContentLengthFailed) {
      EXPECT_EQ(scenario.Requests("GET").size(), c.attempts) << c.name;
    }
  }
  for (int attempt = 1; attempt <= 3; ++attempt) {
    // Two rows run with three attempts, the unreachable host and the 500, so each of "1/3", "2/3"
    // and "3/3" must appear at least twice.
    EXPECT_GE(log.Count("Operation failed, retry " + std::to_string(attempt) + "/3"), 2u) << attempt;
  }
}

// The client as the installer makes it: its session carries the programs' own bounds for every
// step, the wait for the answer's headers included, before the length request goes out.
class BoundsProbe : public CUrlBase {
 public:
  using CUrlBase::CUrlBase;
  using CUrlBase::_SetTimeouts;
  DWORD SessionOption(DWORD option) const {
    DWORD value = 0;
    DWORD size = sizeof(value);
    // A failed query returns the largest DWORD, which matches none of the expected bounds and so
    // shows up as a mismatch. WinHTTP reads the buffer size from size before it writes the value.
    return WinHttpQueryOption(session_.get(), option, &value, &size) ? value : ~0u;
  }
};

TEST_F(UrlClientTest, EveryWaitOfARequestHasTheProgramsOwnBound) {
  BoundsProbe client(Scenario::Host(), L"s/bounds/p.zip");
  // The bounds are set directly, so the session options can be read without sending a request.
  ASSERT_EQ(client._SetTimeouts().code, CUrlBase::kOK);
  const struct {
    const char* name;
    DWORD option;
    DWORD expected;
  } cases[] = {
      {"resolve", WINHTTP_OPTION_RESOLVE_TIMEOUT, kWinHttpBounds.resolveMs},
      {"connect", WINHTTP_OPTION_CONNECT_TIMEOUT, 60000},
      {"send", WINHTTP_OPTION_SEND_TIMEOUT, 30000},
      {"receive", WINHTTP_OPTION_RECEIVE_TIMEOUT, 30000},
      {"response headers", WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, kWinHttpBounds.responseHeadersMs},
  };
  // Rows with plain numbers pin the values themselves; the others only tie the session to
  // kWinHttpBounds, whose limits are checked below.
  for (const auto& c : cases) EXPECT_EQ(client.SessionOption(c.option), c.expected) << c.name;
  // Three attempts that each wait out the header bound twice (length request and request), with
  // the pauses between them, end within 150 s.
  EXPECT_GT(kWinHttpBounds.resolveMs, 0u);
  EXPECT_GT(kWinHttpBounds.responseHeadersMs, 0u);
  // Solved for the header bound this allows at most 24500 ms: 3 * (2 * 24500 + 1000) is exactly
  // 150000.
  EXPECT_LE(3 * (2 * kWinHttpBounds.responseHeadersMs + 1000), 150000u);
  // The answer bound ends each attempt of the settings request, whatever the service sends; it
  // leaves both header waits their time.
  EXPECT_GE(kWinHttpBounds.answerMs, 2 * kWinHttpBounds.responseHeadersMs);
  // By the same sum the answer bound may be at most 49000 ms. Together with the check above,
  // raising the header bound may mean raising this one too.
  EXPECT_LE(3 * (kWinHttpBounds.answerMs + 1000), 150000u);
  EXPECT_GT(kWinHttpBounds.bodySpanBytes, 0u);
  // A body span shorter than one receive wait would end a transfer before that wait had used its
  // own time.
  EXPECT_GE(kWinHttpBounds.bodySpanMs, kWinHttpBounds.receiveMs);
}

// A service that takes the request and never answers: the size request and the request itself
// end at the bound with the platform's time-out error, and each attempt is made.
TEST_F(UrlClientTest, AServiceThatNeverAnswersEndsEveryAttemptAtItsBound) {
  // Bounds of a few seconds keep the test short. The override is static and so holds for clients
  // made later in the process too.
  CUrlBase::OverrideBoundsForTest(WinHttpBounds{2000, 2000, 2000, 2000, 1000, 5000, 64 * 1024, 5000});
  // A shared_ptr calls its deleter even for a null pointer, so this restores the normal bounds on
  // every way out of the test, a fatal check included.
  const std::shared_ptr<void> restore(nullptr, [](void*) { CUrlBase::OverrideBoundsForTest(kWinHttpBounds); });
  Scenario scenario("hang");
  scenario.Configure(R"({"hang":true})");
  const struct {
    const char* name;
    bool download;
    int retries;
    size_t heads;
    size_t gets;
  } cases[] = {
      {"settings fetch, three attempts", false, 3, 3, 3},
      {"download, its size request", true, 0, 1, 0},
  };
  for (const auto& c : cases) {
    // Both rows share one scenario, so the recorded requests are cleared to let each row count
    // from zero.
    scenario.ClearRequests();
    CUrlBase::UrlOptResult result;
    if (c.download) {
      CUrlDownloader downloader(Scenario::Host(), scenario.Path("p.zip"), scratch_ / L"hung.zip");
      downloader.SetRetryCount(c.retries);
      result = downloader.DownloadFile([](int, const std::wstring&) {});
    } else {
      CUrlBase client(Scenario::Host(), scenario.Path("settings"));
      client.SetRetryCount(c.retries);
      std::string body;
      result = client.Fetch(&body);
    }
    // A settings fetch goes on to its GET after the length request has timed out, hence three of
    // each. A download cannot do without the length and stops after its HEAD.
    EXPECT_EQ(result.code, CUrlBase::kReceiveResponseFailed) << c.name << " " << UrlOptResultText(result);
    // Windows names the time-out ERROR_WINHTTP_TIMEOUT; Wine 8 passes on its socket's WSAETIMEDOUT.
    EXPECT_TRUE(result.sysError == ERROR_WINHTTP_TIMEOUT || result.sysError == 10060u) << c.name << " " << result.sysError;
    EXPECT_EQ(scenario.Requests("HEAD").size(), c.heads) << c.name;
    EXPECT_EQ(scenario.Requests("GET").size(), c.gets) << c.name;
  }
}

// A service that sends its headers, then a byte every half second (a length request, which has
// no body, drips its header block): every attempt ends at the client's own bound, not when the
// service stops. A dripping package body is a stalled one: the next attempt resumes after what
// came. One case per test: each waits out its bounds twice.
struct DripCase {
  // Also used as the suffix of the test's name, so it may hold only letters, digits and
  // underscores.
  const char* name;
  bool download;
  const char* drips;  // the methods whose answers drip
  int32_t code;
  size_t heads;
  size_t gets;
};
// Each row allows two attempts, so two HEAD requests are expected throughout. Where the HEAD drips
// no GET follows, for the settings as well, unlike with a service that stays silent.
const DripCase kDripCases[] = {
    {"SettingsAnswer", false, "GET", CUrlBase::kReadDataFailed, 2, 2},
    // The length request takes the settings answer's bound: the request itself goes no more.
    {"SettingsLengthRequest", false, "HEAD", CUrlBase::kSendRequestFailed, 2, 0},
    // Windows waits for an answer's headers in the receive, Wine 8 already in the send.
    {"PackageLengthRequest", true, "HEAD", CUrlBase::kReceiveResponseFailed, 2, 0},
    {"PackageBody", true, "GET", CUrlBase::kReadDataFailed, 2, 2},
};
// The test framework finds this by the argument's namespace and prints the case name in place of
// the raw bytes of the struct.
void PrintTo(const DripCase& c, std::ostream* out) { *out << c.name; }

class DrippingAnswer : public UrlClientTest, public testing::WithParamInterface<DripCase> {};

TEST_P(DrippingAnswer, EndsEachAttemptAtItsBound) {
  // The shortest time here, 1500 ms, is three times the 500 ms between two bytes. No single pause
  // uses up a bound, so only a limit on the whole step can end the attempt.
  CUrlBase::OverrideBoundsForTest(WinHttpBounds{2000, 2000, 2000, 2000, 1500, 4000, 64 * 1024, 3000});
  const std::shared_ptr<void> restore(nullptr, [](void*) { CUrlBase::OverrideBoundsForTest(kWinHttpBounds); });
  const DripCase& c = GetParam();
  install_test::LogCapture log(scratch_.path());
  Scenario scenario("drip");
  scenario.AddFile(L"package.bin", Payload(64 * 1024, 6));
  scenario.Configure(std::string(R"({"drip_ms":500,"drip_methods":[")") + c.drips + R"("],)" +
                     (c.download ? R"("file":"package.bin"})" : std::string(R"("body":)") + Quoted(kAnswer) + "}"));
  CUrlBase::UrlOptResult result;
  const std::wstring target = scratch_ / L"dripped.zip";
  // The target must start absent, so that a Range header can only come from what this test's own
  // first attempt kept.
  DeleteFileW(target.c_str());
  if (c.download) {
    CUrlDownloader downloader(Scenario::Host(), scenario.Path("p.zip"), target);
    downloader.SetRetryCount(2);
    result = downloader.DownloadFile([](int, const std::wstring&) {});
  } else {
    CVersionFetcher fetcher(Scenario::Host(), scenario.Path("settings"));
    fetcher.SetRetryCount(2);
    std::string body;
    result = fetcher.Fetch(&body);
    // Part of a settings answer is not handed to the caller, whereas a download keeps its part for
    // the next attempt.
    EXPECT_TRUE(body.empty());
  }
  std::string steps;  // what each attempt logged, for a failure's message
  for (const std::string& line : log.Lines()) steps += line + "\n";
  // The leniency goes one way: a row that expects a failed receive may also fail in the send, but
  // a row that expects a failed send must do just that.
  const bool waitedInTheSend = c.code == CUrlBase::kReceiveResponseFailed && result.code == CUrlBase::kSendRequestFailed;
  EXPECT_TRUE(result.code == c.code || waitedInTheSend) << UrlOptResultText(result) << "\n" << steps;
  EXPECT_EQ(result.sysError, static_cast<uint32_t>(ERROR_WINHTTP_TIMEOUT)) << result.sysError;
  EXPECT_EQ(scenario.Requests("HEAD").size(), c.heads) << steps;
  const auto gets = scenario.Requests("GET");
  EXPECT_EQ(gets.size(), c.gets) << steps;
  // Only the row with a dripping package body gets here, as the other download sends no GET.
  if (c.download && c.gets > 1) {
    // What the earlier attempts kept is asked for no more, and the last one added to it.
    const std::string range = gets.back().Header("Range");
    ASSERT_EQ(range.rfind("bytes=", 0), 0u) << range;
    const size_t resumedFrom = std::stoul(range.substr(6));
    EXPECT_GT(resumedFrom, 0u);
    // The file must have grown past the offset of the last request, which shows that the last
    // attempt also kept its bytes.
    EXPECT_LT(resumedFrom, ReadText(target).size());
    // What is on disk must be an exact beginning of the payload; a part appended at the wrong
    // place would break this even if the length looked right.
    EXPECT_TRUE(Payload(64 * 1024, 6).compare(0, ReadText(target).size(), ReadText(target)) == 0);
  }
}

// Each case becomes a test of its own, such as
// Drips/DrippingAnswer.EndsEachAttemptAtItsBound/PackageBody.
INSTANTIATE_TEST_SUITE_P(Drips, DrippingAnswer, testing::ValuesIn(kDripCases),
                         [](const testing::TestParamInfo<DripCase>& info) { return std::string(info.param.name); });

TEST_F(UrlClientTest, AnEmptyObjectIsCompleteWithoutDividingByItsLength) {
  Scenario scenario("empty");
  scenario.AddFile(L"empty.bin", "");
  scenario.Configure(R"({"file":"empty.bin"})");
  const std::wstring target = scratch_ / L"empty.zip";
  Progress progress;
  CUrlDownloader downloader(Scenario::Host(), scenario.Path("empty.zip"), target);
  EXPECT_EQ(downloader.DownloadFile(progress.Callback()).code, CUrlBase::kOK);
  // Exactly one value is expected: with a length of 0 there are no shares to report on the way,
  // only the end.
  EXPECT_EQ(progress.values, std::vector<int>({100}));
  EXPECT_TRUE(ReadText(target).empty());
}

// Events of the download task, recorded in place of the telemetry client.
TEST_F(UrlClientTest, DownloadTaskChecksTheDigestAndKeepsWhatItDownloaded) {
  const std::string payload = Payload(kPackageSize, 4);
  std::string upper = Md5Of(payload);
  // The digest in the settings may be written in either case, so the task's comparison has to
  // ignore it.
  std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
  const struct {
    const char* name;
    std::string config;
    std::string md5;
    int code;
    const wchar_t* message;
    const char* error;  // the failure event's "error", or null
    const char* lastError;
  } cases[] = {
      {"lowercase digest", R"({"file":"package.bin"})", Md5Of(payload), 0, L"", nullptr, nullptr},
      {"capital digest", R"({"file":"package.bin"})", upper, 0, L"", nullptr, nullptr},
      {"dropped at 40% and resumed", R"({"file":"package.bin","drop_after":419430})", Md5Of(payload), 0, L"", nullptr,
       nullptr},
      {"wrong digest", R"({"file":"package.bin"})", Md5Of("other"), -9997, L"Check package md5 failed.",
       "CheckPackageMd5Failed", "0"},
      {"service error", R"({"file":"package.bin","status":500})", Md5Of(payload), -9998, L"Download package failed.",
       "DownloadPackageFailed", "code: kHttpStatusFailed, sys_error_code: 500"},
  };
  int round = 0;
  for (const auto& c : cases) {
    std::vector<EventParams> events;
    // The recorder writes into events, which lives for one round only.
    EventReporter::Instance().SetDelegate(std::make_unique<RecordingDelegate>(events));
    Scenario scenario("task");
    scenario.AddFile(L"package.bin", payload);
    scenario.Configure(c.config);
    auto info = std::make_shared<InstallInfo>();
    // Process id and round number make the version, and with it the package path, differ between
    // rounds and between test processes running at once.
    info->versionSettings.version = L"9.9." + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(round++);
    info->versionSettings.host = Scenario::Host();
    info->versionSettings.path = scenario.Path("package.zip");
    info->versionSettings.md5 = std::wstring(c.md5.begin(), c.md5.end());
    // Works out the path the task will use, so that a leftover can be planted there beforehand.
    const std::wstring packagePath =
        GetPackageFilePath(app_.GetConfigInfo().productNameEn, info->versionSettings.version);
    https_test::WriteText(packagePath, "leftover of an earlier install");
    Progress progress;
    const InstallResult result = DownloadPackage(MakeInstallContext(app_), std::make_shared<CInstallConfig>(), info,
                                                 progress.Callback(), 16, 60);
    // Puts a plain delegate back before events goes out of scope; otherwise the reporter would
    // keep a recorder that refers to a destroyed vector.
    EventReporter::Instance().SetDelegate(std::make_unique<EventReporterDelegate>());
    EXPECT_EQ(result.code, c.code) << c.name;
    EXPECT_EQ(result.message, c.message) << c.name;
    EXPECT_EQ(scenario.Requests("GET").at(0).Header("Range"), "") << c.name;  // the leftover went first
    // The dropped row reports a -1 between its attempts, which would break both the order and the
    // 16 to 60 range.
    const std::vector<int> values = progress.NonNegative();
    EXPECT_TRUE(std::is_sorted(values.begin(), values.end())) << c.name;
      for (int v : values) {
      EXPECT_TRUE(v >= 16 && v <= 60) << c.name << " " << v;
    }
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events[0], (EventParams{{"install_stage", "download_package"}})) << c.name;
    if (c.code == 0) {
      EXPECT_EQ(info->packagePath, packagePath) << c.name;
      EXPECT_EQ(values.back(), 60) << c.name;
      EXPECT_TRUE(ReadText(packagePath) == payload) << c.name;
      EXPECT_EQ(events.back(), (EventParams{{"install_stage", "check_package_md5"}})) << c.name;
      // Until it is unpacked, a same-user program can neither replace nor rewrite the checked file.
      const std::wstring planted = packagePath + L".planted";
      https_test::WriteText(planted, "planted");
      EXPECT_FALSE(MoveFileExW(planted.c_str(), packagePath.c_str(), MOVEFILE_REPLACE_EXISTING)) << c.name;
      // The open itself shares reading and writing, so a refusal comes from the handle the task
      // still holds and not from this call's own flags. Should it succeed, UniqueHandle closes the
      // handle again.
      EXPECT_FALSE(UniqueHandle(CreateFileW(packagePath.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                            nullptr, OPEN_EXISTING, 0, nullptr)))
          << c.name;
      EXPECT_TRUE(ReadText(packagePath) == payload) << c.name;
      DeleteFileW(planted.c_str());
      // Lets go of the package so that it can be deleted at the end of the round.
      info->packageLock.reset();
    } else {
      EXPECT_TRUE(info->packagePath.empty()) << c.name;
      EXPECT_EQ(events.back(), (EventParams{{"error", c.error}, {"last_error_code", c.lastError}})) << c.name;
    }
    // A wrong digest is found only after a complete download, so the full payload must be on disk;
    // after a 500 there is no such content to compare.
    if (c.code == -9997) {
      EXPECT_TRUE(ReadText(packagePath) == payload) << "the checked file stays";
    }
    DeleteFileW(packagePath.c_str());
  }
}

}  // namespace
