// The log file: line format and levels, appending, user-name masking, the path token and its
// encryption under the test key, the failure path, cuts, file naming, and several writers at once.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/app/OrvikApp.h"
#include "foundation/base/ScopedHandle.h"
#include "foundation/logging/LogEncryption.h"
#include "foundation/logging/Logger.h"
#include "foundation/text/StringUtils.h"
#include "tests/support/LoggerTestSupport.h"
#include "tests/support/RemoveTree.h"

namespace {

using LoggerTestSupport::TestKey;

// time, level, process id, thread id, tag, message
const std::regex kLinePattern(
    R"(^(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3}) \[(DEBG|INFO|WARN|ERRO)\]\[( *\d+)\]\[( *\d+)\] \[([^\]]*)\] (.*)$)");

// One parsed log line; the ids stay text so that their padding can be compared too.
struct LogLine {
  std::string time, level, pid, tid, tag, message;
};

// Returns false and leaves line as it was when the text does not fit. The groups of kLinePattern
// stand in the order of the LogLine members, so the two have to change together.
bool ParseLine(const std::string& text, LogLine& line) {
  std::smatch m;
  // The whole text has to match, and "." does not match a CR or LF, so a stray line break inside a
  // message makes the line fail.
  if (!std::regex_match(text, m, kLinePattern)) return false;
  line = {m[1], m[2], m[3], m[4], m[5], m[6]};
  return true;
}

// A field printed with "%5d": right-aligned in at least five characters.
std::string Padded(unsigned long value) {
  // 42 gives "   42", while 123456 is already longer than five digits and stays whole.
  std::string digits = std::to_string(value);
  return digits.size() >= 5 ? digits : std::string(5 - digits.size(), ' ') + digits;
}

// Fixture for tests that write a real log file. It only makes up a folder name: creating the
// folder is left to OpenLogFile, so the tests cover that step too.
class LoggerTest : public testing::Test {
 protected:
  void SetUp() override {
    // The logger's state is global, so whatever an earlier test in this process left behind has to
    // go first.
    ResetLogger();
    const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
    wchar_t temp[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, temp);
    // Test name, process id and tick count together keep tests, parallel test programs and
    // repeated runs out of each other's folders.
    folder_ = std::wstring(temp) + L"orvik_logger_" + Utils::Utf8ToWide(info->name()) + L"_" +
              std::to_wstring(GetCurrentProcessId()) + L"_" + std::to_wstring(GetTickCount64());
  }
  void TearDown() override {
    // The file has to be closed before its folder is removed, since Windows normally refuses to
    // delete a file that is still open.
    ResetLogger();
    testing_support::RemoveTree(std::filesystem::path(folder_));
  }

  // The globals are set once per program run; every test starts from a fresh run's state.
  static void ResetLogger() {
    if (g_logFile) fclose(g_logFile);
    g_logFile = nullptr;
    g_logTag.clear();
    g_logEncodeDisabled = false;
    // Once set, this flag turns later tokens into plain sizes, so a test that provokes the failure
    // would otherwise spoil the encryption tests after it.
    g_logEncodeFailed = false;
  }
  // Closing flushes what stdio still buffers, so the tests call this before they read the file.
  // Unlike ResetLogger it keeps the tag and the flags, which some tests check afterwards.
  static void CloseLog() {
    if (g_logFile) fclose(g_logFile);
    g_logFile = nullptr;
  }

  // The file split at CR LF; every line must be ended by it.
  static std::vector<std::string> ReadLines(const std::wstring& path) {
    const std::string bytes = LoggerTestSupport::ReadFileBytes(path);
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < bytes.size()) {
      const size_t end = bytes.find("\r\n", start);
      // A tail without CR LF is reported and left out of the result. ADD_FAILURE does not end the
      // test, so the caller still gets the lines before it.
      if (end == std::string::npos) {
        ADD_FAILURE() << "last line has no CR LF: " << bytes.substr(start, 80);
        break;
      }
      lines.push_back(bytes.substr(start, end - start));
      // Steps over both bytes of the line end. For "a\r\nb\r\n" start goes 0, 3, 6 and the loop
      // ends there, so the last CR LF yields no extra empty line.
      start = end + 2;
    }
    return lines;
  }

  // Message of the only line that the test wrote after the start line.
  std::string OnlyMessage(const std::wstring& path) {
    const std::vector<std::string> lines = ReadLines(path);
    LogLine line;
    // The start line is lines[0], so the message wanted is in lines[1]. On failure the empty
    // result also makes the caller's comparison fail.
    if (lines.size() != 2 || !ParseLine(lines[1], line)) {
      ADD_FAILURE() << "expected the start line and one line, got " << lines.size() << ", last: "
                    << (lines.empty() ? std::string() : lines.back().substr(0, 200));
      return {};
    }
    return line.message;
  }

  // Opens the log in the test's folder and returns the full path for reading it back. It uses
  // EXPECT_NE because the ASSERT macros need a function that returns void.
  std::wstring OpenInFolder(const std::wstring& name = L"Acme-installer.log") {
    OpenLogFile(folder_, name);
    EXPECT_NE(g_logFile, nullptr);
    return folder_ + L"\\" + name;
  }

  std::wstring folder_;
};

TEST_F(LoggerTest, WritesEveryLevelInTheLineFormat) {
  LogInfo(L"Test::Levels, before the open");  // goes nowhere
  SetLogTag(L"install");
  // A non-ASCII folder several levels deep that does not exist yet.
  const std::wstring folder = folder_ + L"\\\u65e5\u5fd7 \u00fc\\nested";
  OpenLogFile(folder, L"Acme-installer.log");
  ASSERT_NE(g_logFile, nullptr);
  LogDebug(L"Test::Levels, debug %d", 1);
  LogInfo(L"Test::Levels, info %s", L"w\u00f6rter");
  LogWarn(L"Test::Levels, warn %5d|", 42);
  LogError(L"Test::Levels, failed, error=%d", 5);
  CloseLog();

  const std::wstring path = folder + L"\\Acme-installer.log";
  const std::string bytes = LoggerTestSupport::ReadFileBytes(path);
  ASSERT_FALSE(bytes.empty());
  EXPECT_NE(bytes.compare(0, 3, "\xEF\xBB\xBF"), 0) << "no byte-order mark";
  EXPECT_EQ(bytes.find("before the open"), std::string::npos);

  const struct {
    const char* level;
    const char* message;
  } expected[] = {
      {"INFO", "------------ Log start -------------"},
      {"DEBG", "Test::Levels, debug 1"},
      {"INFO", "Test::Levels, info w\xC3\xB6rter"},
      {"WARN", "Test::Levels, warn    42|"},
      {"ERRO", "Test::Levels, failed, error=5"},
  };
  const std::vector<std::string> lines = ReadLines(path);
  // Has to be an ASSERT: the loop below indexes expected by the line count, and more lines than
  // entries would read past the array.
  ASSERT_EQ(lines.size(), std::size(expected));
  SYSTEMTIME now;
  GetLocalTime(&now);
  for (size_t i = 0; i < lines.size(); ++i) {
    LogLine line;
    ASSERT_TRUE(ParseLine(lines[i], line)) << lines[i];
    EXPECT_EQ(line.level, expected[i].level);
    EXPECT_EQ(line.message, expected[i].message);
    EXPECT_EQ(line.pid, Padded(GetCurrentProcessId()));
    // Holds because the test logs from its own thread.
    EXPECT_EQ(line.tid, Padded(GetCurrentThreadId()));
    EXPECT_EQ(line.tag, "install");
    // Just the year is compared, as the clock has moved on since the lines were written.
    EXPECT_EQ(line.time.substr(0, 4), std::to_string(now.wYear));
  }
}

TEST_F(LoggerTest, AppendsToTheFileOfEarlierRuns) {
  const std::wstring path = OpenInFolder();
  LogInfo(L"Test::Append, first run");
  CloseLog();
  // The second open must keep the first run's lines and add its own start line behind them, which
  // makes four lines in all.
  OpenInFolder();
  LogInfo(L"Test::Append, second run");
  CloseLog();

  const char* expected[] = {"------------ Log start -------------", "Test::Append, first run",
                            "------------ Log start -------------", "Test::Append, second run"};
  const std::vector<std::string> lines = ReadLines(path);
  ASSERT_EQ(lines.size(), std::size(expected));
  for (size_t i = 0; i < lines.size(); ++i) {
    LogLine line;
    ASSERT_TRUE(ParseLine(lines[i], line)) << lines[i];
    EXPECT_EQ(line.message, expected[i]);
    // Without a tag the brackets stay in the line as "[]", which the pattern accepts as an empty
    // tag.
    EXPECT_EQ(line.tag, "") << "no tag set";
  }
}

// A null g_logFile is how a failed open shows. Logging afterwards has to be harmless, so the last
// call needs no check of its own: a crash would end the test program.
TEST_F(LoggerTest, OpeningAFileThatCannotBeCreatedLeavesTheLogClosed) {
  // A folder of that name blocks both the folder and the file.
  std::filesystem::create_directories(std::filesystem::path(folder_ + L"\\taken.log"));
  OpenLogFile(folder_, L"taken.log");
  EXPECT_EQ(g_logFile, nullptr);
  LogInfo(L"Test::Open, still running");
}

// A name ends at the next backslash, however far away: in "C:\Users\alice and D:\y" it is "alice
// and D:". That backslash may also begin the next marker, as in "\Users\a\Users\b\c", so the
// search has to go on from it and not from behind it, or "b" would stay readable.
TEST(LoggerMaskUserNames, MasksTheNameOnlyWhenAFurtherSegmentFollows) {
  const struct {
    const wchar_t* line;
    const wchar_t* expected;
  } cases[] = {
      {L"no path at all", L"no path at all"},
      {L"C:\\Users\\alice\\AppData\\x.txt", L"C:\\Users\\*\\AppData\\x.txt"},
      {L"C:\\Users\\alice", L"C:\\Users\\alice"},    // the name is the last segment
      {L"C:\\Users\\alice\\", L"C:\\Users\\*\\"},    // a trailing backslash is a further segment
      {L"C:\\Users\\", L"C:\\Users\\"},              // nothing after the marker
      {L"C:\\Users\\\\\\alice\\x", L"C:\\Users\\\\\\*\\x"},  // further backslashes are kept
      {L"C:\\users\\alice\\x", L"C:\\users\\alice\\x"},      // compared case-sensitively
      {L"C:Users\\alice\\x", L"C:Users\\alice\\x"},          // needs the backslash before it
      {L"C:\\Users\\al ice\\x and D:\\Users\\bob\\y", L"C:\\Users\\*\\x and D:\\Users\\*\\y"},
      {L"C:\\Users\\alice and D:\\y", L"C:\\Users\\*\\y"},   // the name runs to the next backslash
      {L"\\Users\\a\\Users\\b\\c", L"\\Users\\*\\Users\\*\\c"},
      {L"C:\\Users\\\u540d\u524d\\x", L"C:\\Users\\*\\x"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MaskUserNames(c.line), c.expected) << Utils::WideToUtf8(c.line);
  }
}

// With encryption off, the token shows as its UTF-8 length and its bounds are plain to see.
TEST_F(LoggerTest, PathTokenRunsFromTheFirstToTheLastPath) {
  DisallowEncodeLog();
  // The token starts after the last blank before the first backslash and ends at the first blank
  // after the last backslash. In "copy C:\src\a to D:\dst\b, done" that is 8 + 4 + 9 = 21 bytes:
  // both paths, the " to " between them and the comma.
  const struct {
    const wchar_t* line;
    const wchar_t* expected;
  } cases[] = {
      {L"no backslash here", L"no backslash here"},
      {L"open C:\\a\\b.txt done", L"open str size:10 done"},
      {L"C:\\a\\b.txt done", L"str size:10 done"},                 // path at the line's start
      {L"open C:\\a\\b.txt", L"open str size:10"},                 // path at the line's end
      {L"C:\\a\\b.txt", L"str size:10"},
      {L"copy C:\\src\\a to D:\\dst\\b, done", L"copy str size:21 done"},  // "C:\src\a to D:\dst\b,"
      {L"move \"C:\\a b\\c\" now", L"move str size:10 now"},  // blanks bound it, quotes do not
      {L"x=C:\\a;y", L"str size:8"},
      {L"open C:\\\u65e5\u672c done", L"open str size:9 done"},   // UTF-8 bytes, not characters
      {L"trailing \\", L"trailing str size:1"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EncryptLogPathToken(c.line), c.expected) << Utils::WideToUtf8(c.line);
  }
}

TEST_F(LoggerTest, DisallowedEncodingWritesTheTokenLength) {
  DisallowEncodeLog();
  EXPECT_TRUE(g_logEncodeDisabled);
  EXPECT_EQ(RsaEncryptBase64(L"C:\\ab\\cd.txt"), L"str size:12");
  const std::wstring path = OpenInFolder();
  LogInfo(L"Test::Copy, open %s done", L"C:\\ab\\cd.txt");
  CloseLog();
  EXPECT_EQ(OnlyMessage(path), "Test::Copy, open str size:12 done");
  // Encoding that is switched off is not a failure; the two states have separate flags although
  // both write a size.
  EXPECT_FALSE(g_logEncodeFailed);
}

TEST_F(LoggerTest, EmptyTextGivesSizeZeroWithoutFailing) {
  EXPECT_EQ(RsaEncryptBase64(L""), L"str size:0");
  EXPECT_FALSE(g_logEncodeFailed);
  // "str size:0" looks just like the output with encryption off or failed, so a second call has to
  // show that real tokens still come out.
  EXPECT_NE(RsaEncryptBase64(L"x"), L"str size:1") << "encryption still works";
}

// The limit covers the whole line with its header but without CR LF, counted in UTF-16 units. With
// five-digit ids and no tag the header takes 48, which leaves 2000 for the message: 11 for
// "Test::Cut, " and 1989 of the filler. The two-byte case then has 4037 bytes, so a limit in bytes
// would fail here.
TEST_F(LoggerTest, CutsTheLineAt2048Characters) {
  const struct {
    const char* name;
    std::wstring filler;
  } cases[] = {{"ascii", std::wstring(3000, L'a')}, {"two-byte", std::wstring(3000, L'\u00e9')},
               {"just over", std::wstring(2030, L'b')}};
  for (const auto& c : cases) {
    // Each case gets its own file, because opening an existing one appends and the count of two
    // would no longer hold.
    const std::wstring name = Utils::Utf8ToWide(c.name) + L".log";
    const std::wstring path = OpenInFolder(name);
    LogInfo(L"Test::Cut, %s", c.filler.c_str());
    CloseLog();
    const std::vector<std::string> lines = ReadLines(path);
    ASSERT_EQ(lines.size(), 2u) << c.name;
    const std::wstring line = Utils::Utf8ToWide(lines[1]);
    EXPECT_EQ(line.size(), 2048u) << c.name;
    LogLine parsed;
    ASSERT_TRUE(ParseLine(lines[1], parsed)) << c.name;
    const std::wstring message = Utils::Utf8ToWide(parsed.message);
    EXPECT_EQ(message.substr(0, 11), L"Test::Cut, ") << c.name;
    // The kept part of the filler is worked out from the message's own length, since ids of more
    // than five digits make the header longer.
    EXPECT_EQ(message.substr(11), c.filler.substr(0, message.size() - 11)) << c.name;
  }
}

// Each path is logged, cut out of the line between the known words around it and decrypted with
// the private key. The plain text holds "*" in place of the user name, which shows that masking
// comes before encryption.
TEST_F(LoggerTest, EncryptedTokenDecryptsToTheMaskedPath) {
  TestKey key;
  ASSERT_TRUE(LoggerTestSupport::LoadTestKey(key));
  const struct {
    const wchar_t* argument;
    const char* maskedToken;  // UTF-8
  } cases[] = {
      {L"C:\\Users\\alice\\AppData\\x.txt", "C:\\Users\\*\\AppData\\x.txt"},
      {L"C:\\Users\\alice\\a.txt to D:\\Users\\bob\\b.txt", "C:\\Users\\*\\a.txt to D:\\Users\\*\\b.txt"},
      // Several blocks, characters beyond ASCII, a blank inside the user name.
      {L"C:\\Users\\\u540d \u524d\\Documents\\\u8cc7\u6599\\KestroDesk\\User Data\\sdk_storage\\log\\x.log",
       "C:\\Users\\*\\Documents\\\xE8\xB3\x87\xE6\x96\x99\\KestroDesk\\User Data\\sdk_storage\\log\\x.log"},
      {L"\\", "\\"},
  };
  for (const auto& c : cases) {
    const std::wstring path = OpenInFolder(L"decrypt.log");
    LogInfo(L"Test::Copy, copy %s done", c.argument);
    CloseLog();
    const std::string message = OnlyMessage(path);
    // All cases share one file name and opening appends, so without this the next case would find
    // four lines instead of two.
    std::filesystem::remove(std::filesystem::path(path));

    const std::string prefix = "Test::Copy, copy ";
    const std::string suffix = " done";
    // Checked before the cuts below, because the subtraction of sizes is unsigned and would wrap
    // on a short message.
    ASSERT_GT(message.size(), prefix.size() + suffix.size()) << message;
    ASSERT_EQ(message.compare(0, prefix.size(), prefix), 0) << message;
    ASSERT_EQ(message.compare(message.size() - suffix.size(), suffix.size(), suffix), 0) << message;
    const std::string token = message.substr(prefix.size(), message.size() - prefix.size() - suffix.size());

    // Rounds up to whole 64-byte blocks, then to Base64 groups of four characters for three bytes.
    // The long path has 70 bytes, so (70 + 63) / 64 = 2 blocks, and (128 + 2) / 3 * 4 = 172
    // characters; the short ones give one block and 88. The division has to come before the
    // multiplication.
    const size_t blocks = (std::string(c.maskedToken).size() + 63) / 64;
    EXPECT_EQ(token.size(), (blocks * 64 + 2) / 3 * 4) << "Base64 of whole blocks, no line breaks";
    std::string plain;
    ASSERT_TRUE(LoggerTestSupport::DecryptToken(key, token, plain)) << token;
    EXPECT_EQ(plain, c.maskedToken);
  }
  EXPECT_FALSE(g_logEncodeFailed);
}

// The test key's modulus begins with a byte below 0xE4, so a token that begins with a
// three-byte UTF-8 character is a block not smaller than the modulus.
TEST_F(LoggerTest, BlockNotBelowTheModulusFailsForTheRestOfTheRun) {
  TestKey key;
  ASSERT_TRUE(LoggerTestSupport::LoadTestKey(key));
  // U+4E2D begins with the byte E4 in UTF-8. With a modulus that begins higher, the block would
  // encrypt normally and the test would prove nothing, so the key is checked first.
  ASSERT_LT(key.modulus[0], 0xE4);
  const std::wstring path = OpenInFolder();
  LogInfo(L"Test::Open, open %s", L"\u4e2d\\x");
  // This path would encrypt well by itself; it comes out as its size, 7, because the earlier
  // failure still holds.
  LogInfo(L"Test::Open, open %s", L"C:\\ok\\x");
  CloseLog();
  EXPECT_TRUE(g_logEncodeFailed);

  // The error line precedes the line that caused it, since the token is made before that line is
  // written. It appears once, although two lines go without encryption.
  const struct {
    const char* level;
    const char* message;
  } expected[] = {
      {"INFO", "------------ Log start -------------"},
      {"ERRO", "Failed encrypt data..status:c000000d"},
      {"INFO", "Test::Open, open str size:5"},
      {"INFO", "Test::Open, open str size:7"},
  };
  const std::vector<std::string> lines = ReadLines(path);
  ASSERT_EQ(lines.size(), std::size(expected));
  for (size_t i = 0; i < lines.size(); ++i) {
    LogLine line;
    ASSERT_TRUE(ParseLine(lines[i], line)) << lines[i];
    EXPECT_EQ(line.level, expected[i].level);
    EXPECT_EQ(line.message, expected[i].message);
  }
}

// Gives the two InitLog calls an object to work on; Run is not called here.
class TestApp : public COrvikApp {
 public:
  int Run(const std::wstring&) override { return 0; }
};

TEST_F(LoggerTest, InitLogNamesTheFileAfterTheProductAndModule) {
  TestApp app;
  app.GetConfigInfo().productNameEn = L"Acme";
  const struct {
    bool inStorage;
    std::wstring folder;
    const wchar_t* module;
    std::wstring expectedPath;
  } cases[] = {
      {false, folder_ + L"\\direct", L"installer", folder_ + L"\\direct\\Acme-installer.log"},
      {true, folder_ + L"\\base", L"launcher", folder_ + L"\\base\\sdk_storage\\log\\Acme-launcher.log"},
      {true, folder_ + L"\\tmp\\", L"uninstaller", folder_ + L"\\tmp\\sdk_storage\\log\\Acme-uninstaller.log"},
  };
  for (const auto& c : cases) {
    // The file name joins the English product name and the module. The storage variant adds
    // "sdk_storage\log" and must not double a backslash that the folder already ends with.
    EXPECT_TRUE(c.inStorage ? app.InitLogInStorage(c.folder, c.module) : app.InitLog(c.folder, c.module));
    CloseLog();
    const std::vector<std::string> lines = ReadLines(c.expectedPath);
    ASSERT_EQ(lines.size(), 1u) << Utils::WideToUtf8(c.expectedPath);
    EXPECT_NE(lines[0].find("------------ Log start -------------"), std::string::npos);
  }
}

// Every line is whole and each writer's lines arrive complete and in order.
void ExpectWholeLinesFromWriters(const std::vector<std::string>& lines, const std::string& body, int writers,
                                 int perWriter, const std::string& tag) {
  // body goes into the expression as it is, so it must hold no characters special to a regex. The
  // token part admits Base64 alone: "str size:13" has a colon and a blank and would not match, so
  // a writer whose encryption failed is noticed too.
  const std::regex pattern(R"(^Test::Writer, line (\d+) of writer (\d+) at ([A-Za-z0-9+/=]+) )" + body + "$");
  // Maps each writer to the index its next line must have; a writer seen for the first time starts
  // at 0. Lines of other writers may lie in between.
  std::map<int, int> next;
  for (const std::string& text : lines) {
    LogLine line;
    ASSERT_TRUE(ParseLine(text, line)) << text.substr(0, 120);
    if (line.message == "------------ Log start -------------") {
      // Every process that opens the file adds a start line, and it can land between the lines of
      // the others.
      continue;
    }
    EXPECT_EQ(line.tag, tag);
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line.message, m, pattern)) << line.message.substr(0, 120);
    const int index = std::stoi(m[1]);
    const int writer = std::stoi(m[2]);
    EXPECT_EQ(index, next[writer]) << "writer " << writer;
    // Continues from the index actually seen, so one lost line is reported once and not again for
    // every line after it.
    next[writer] = index + 1;
  }
  // A writer with no lines at all has no entry in the map, so the loop below could not notice it.
  EXPECT_EQ(static_cast<int>(next.size()), writers);
  for (const auto& [writer, count] : next) EXPECT_EQ(count, perWriter) << "writer " << writer;
}

// Lines long enough to need more than one write of a default stdio buffer, with a path token.
std::wstring WriterBody() { return std::wstring(1400, L'\u4e2d'); }

TEST_F(LoggerTest, ProcessesAppendingToOneFileInterleaveWholeLines) {
  constexpr int kWriters = 3;
  constexpr int kLines = 150;
  const std::wstring fileName = L"Acme-launcher.log";
  const std::wstring gateName = L"OrvikLoggerTestGate_" + std::to_wstring(GetCurrentProcessId()) + L"_" +
                                std::to_wstring(GetTickCount64());
  // Manual reset, so that one SetEvent lets all the writers through, even one that begins to wait
  // later. The event has to exist before the first child starts, or the child's OpenEventW fails
  // and it exits with 3.
  UniqueHandle gate(CreateEventW(nullptr, TRUE, FALSE, gateName.c_str()));
  ASSERT_TRUE(gate);
  const std::wstring child = LoggerTestSupport::ProgramFolder() + L"logger_child.exe";

  std::vector<UniqueHandle> processes;
  for (int i = 0; i < kWriters; ++i) {
    // The folder is quoted because a temp path may hold blanks, which would split it and upset the
    // child's argument count. The string is not const, as CreateProcessW may write to the command
    // line it is given.
    std::wstring cmd = L"\"" + child + L"\" \"" + folder_ + L"\" " + fileName + L" " + std::to_wstring(i) + L" " +
                       std::to_wstring(kLines) + L" " + gateName;
    STARTUPINFOW si = {};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi = {};
    ASSERT_TRUE(CreateProcessW(child.c_str(), cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
        << GetLastError();
    CloseHandle(pi.hThread);
    processes.emplace_back(pi.hProcess);
  }
  SetEvent(gate.get());
  for (UniqueHandle& process : processes) {
    ASSERT_EQ(WaitForSingleObject(process.get(), INFINITE), WAIT_OBJECT_0);
    // Starts at 1 so that a failed query does not pass for success. The child returns 0 only if it
    // opened the log and no encryption failed.
    DWORD code = 1;
    GetExitCodeProcess(process.get(), &code);
    EXPECT_EQ(code, 0u);
  }
  const std::vector<std::string> lines = ReadLines(folder_ + L"\\" + fileName);
  // Each process writes its own start line: 3 * (150 + 1) = 453.
  EXPECT_EQ(lines.size(), static_cast<size_t>(kWriters * (kLines + 1)));
  // WriterBody has to stay equal to the text that LoggerChild.cpp builds for itself, or no line
  // matches.
  ExpectWholeLinesFromWriters(lines, Utils::WideToUtf8(WriterBody()), kWriters, kLines, "launcher");
}

TEST_F(LoggerTest, ThreadsLoggingTogetherWriteWholeLines) {
  constexpr int kWriters = 4;
  constexpr int kLines = 100;
  SetLogTag(L"install");
  const std::wstring path = OpenInFolder();
  const std::wstring body = WriterBody();
  std::vector<std::thread> threads;
  for (int w = 0; w < kWriters; ++w) {
    // w is copied because the loop changes it while the threads run; body can be a reference, as
    // it lives until after the joins.
    threads.emplace_back([w, &body] {
      for (int i = 0; i < kLines; ++i) {
        LogInfo(L"Test::Writer, line %d of writer %d at C:\\Users\\u\\w%d %s", i, w, w, body.c_str());
      }
    });
  }
  // All threads must be done before CloseLog, which closes the file they write to.
  for (std::thread& t : threads) t.join();
  CloseLog();
  const std::vector<std::string> lines = ReadLines(path);
  // The file was opened once for all threads, so there is one start line: 4 * 100 + 1 = 401.
  EXPECT_EQ(lines.size(), static_cast<size_t>(kWriters * kLines + 1));
  ExpectWholeLinesFromWriters(lines, Utils::WideToUtf8(body), kWriters, kLines, "install");
}

}  // namespace
