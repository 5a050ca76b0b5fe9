// The command runner on the real cmd of the prefix, with files that the commands print.
#include <gtest/gtest.h>

#include <filesystem>
#include <chrono>
#include <fstream>
#include <thread>
#include <vector>

#include "foundation/text/StringUtils.h"
#include "telemetry/base/Utf8Text.h"
#include "telemetry/device/CommandRunner.h"
#include "telemetry/device/DeviceInfo.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ScratchFolder.h"

namespace {

void write_bytes(const std::wstring& path, const std::string& bytes) {
  std::ofstream out(std::filesystem::path(path), std::ios::binary);
  out << bytes;
}

}  // namespace

TEST(CommandRunnerTest, OutputOfRealCommands) {
  ScratchFolder folder(L"telemetry-cmd");
  const std::string dir = Utils::WideToUtf8(folder.path());
  write_bytes(folder / L"utf8.txt", "caf\xC3\xA9 \xE2\x82\xAC");
  write_bytes(folder / L"latin1.txt", "caf\xE9!");
  const std::string big(200000, 'x');  // more than a pipe holds
  write_bytes(folder / L"big.txt", big);

  struct Case {
    const char* name;
    std::string command;
    bool ok;
    std::string result;  // the output, or the failure text
  };
  const Case cases[] = {
      {"echo", "echo hello", true, "hello\r\n"},
      {"standard error only", "echo oops 1>&2", true, ""},
      {"a failing exit code keeps the output", "echo out& exit /b 3", true, "out\r\n"},
      {"utf-8 bytes pass unchanged", "type " + dir + "\\utf8.txt", true, "caf\xC3\xA9 \xE2\x82\xAC"},
      {"not utf-8", "type " + dir + "\\latin1.txt", false,
       "string from utf8 failed: . error: invalid utf-8 sequence of 1 bytes from index 3"},
      // Both pipes filled at once: read one after the other, the command would stall.
      {"both pipes full", "type " + dir + "\\big.txt 1>&2 & type " + dir + "\\big.txt", true, big},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = telemetry::run_windows_command(c.command, std::chrono::steady_clock::now() + std::chrono::minutes(1));
    ASSERT_EQ(result.ok(), c.ok) << (result.ok() ? result.value() : result.error().text());
    if (c.ok) EXPECT_EQ(result.value(), c.result);
    else EXPECT_EQ(result.error().text(), c.result);
  }
}

TEST(CommandRunnerTest, CommandsOnManyThreadsEachGetTheirOwnOutput) {
  constexpr int kThreads = 6;
  std::vector<std::string> outputs(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&outputs, i] {
      const auto result = telemetry::run_windows_command("echo run" + std::to_string(i),
                                                         std::chrono::steady_clock::now() + std::chrono::minutes(1));
      outputs[i] = result.ok() ? result.value() : result.error().text();
    });
  for (auto& thread : threads) thread.join();
  for (int i = 0; i < kThreads; ++i) EXPECT_EQ(outputs[i], "run" + std::to_string(i) + "\r\n");
}

// Long enough for a command's few Wine process starts at a load of 30 (one start can take
// seconds there); a command that ends returns at once.
constexpr std::chrono::seconds kStartBound{15};

// The process ids a planted "hang-tree" wrote: itself and the child it started.
std::vector<DWORD> ReadIds(const std::wstring& path) {
  std::ifstream in{std::filesystem::path(path)};
  std::vector<DWORD> ids;
  for (DWORD id = 0; in >> id;) ids.push_back(id);
  return ids;
}

TEST(CommandRunnerTest, ACommandThatNeverEndsIsEndedWithItsChildrenAtItsDeadline) {
  ScratchFolder folder(L"telemetry-hang");
  const std::wstring planted = testing_support::BinDir() + L"orvik_planted_program.exe";
  const std::wstring ids = folder / L"ids.txt";
  const std::string line = Utils::WideToUtf8(planted) + " hang-tree " + Utils::WideToUtf8(ids);
  // The deadline comes after the three processes of the command (cmd, the program and its child)
  // have started, even on a machine at a load of 30, where one Wine start takes seconds: the
  // ids file is written only once the child exists, and the test is about what the deadline ends.
  const auto result = telemetry::run_windows_command(line, std::chrono::steady_clock::now() + kStartBound);
  ASSERT_FALSE(result.ok()) << result.value();
  EXPECT_NE(result.error().text().find("(os error 1460)"), std::string::npos) << result.error().text();
  const std::vector<DWORD> started = ReadIds(ids);
  ASSERT_EQ(started.size(), 2u) << "the command and the child it started, by the deadline";
  for (const DWORD id : started) {
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, id);
    if (!process) continue;  // already gone
    EXPECT_EQ(WaitForSingleObject(process, 10000), static_cast<DWORD>(WAIT_OBJECT_0)) << "process " << id;
    CloseHandle(process);
  }
}

TEST(CommandRunnerTest, ASystemProgramThatIsNotThereIsNotStarted) {
  // A system folder of the test's own: wmic is there (the planted program), powershell is not.
  ScratchFolder system(L"telemetry-system");
  std::filesystem::create_directories(system / L"wbem");
  ASSERT_TRUE(CopyFileW((testing_support::BinDir() + L"orvik_planted_program.exe").c_str(),
                        (system / L"wbem\\wmic.exe").c_str(), FALSE));
  const auto soon = [] { return std::chrono::steady_clock::now() + std::chrono::seconds(20); };
  const auto wmic = telemetry::run_system_command("wmic os get Version /value", soon(), system.path());
  ASSERT_TRUE(wmic.ok()) << wmic.error().text();
  EXPECT_EQ(wmic.value(), "PLANTED\r\n") << "the program below the given folder ran";
  // A missing program answers with the empty output cmd would give, without a process: with a
  // deadline already passed, a started command would have failed as too late.
  const auto shell = telemetry::run_system_command("powershell -Command 1", std::chrono::steady_clock::now(),
                                                   system.path());
  ASSERT_TRUE(shell.ok()) << shell.error().text();
  EXPECT_EQ(shell.value(), "");
  const auto late = telemetry::run_system_command("wmic os get Version /value", std::chrono::steady_clock::now(),
                                                  system.path());
  ASSERT_FALSE(late.ok()) << "a program that is there is started, and ended at once";
  EXPECT_NE(late.error().text().find("(os error 1460)"), std::string::npos) << late.error().text();
}

TEST(CommandRunnerTest, PowerShellOutputIsTrimmed) {
  // Whatever the shell prints for an empty string (a line break, or nothing where it is a stub)
  // comes back as the empty text. The product's own bound on a query is not what this is about:
  // the shell's start gets one that holds on a busy machine.
  const auto result = telemetry::run_powershell("Write-Output ''", std::chrono::steady_clock::now() + kStartBound);
  ASSERT_TRUE(result.ok()) << result.error().text();
  EXPECT_EQ(result.value(), "");
}

// Programs named like the device queries' system programs, in a folder: the planted program as
// wmic.exe and powershell.exe, and batch files that say so too.
void PlantSystemNames(const std::wstring& folder) {
  const std::wstring planted = testing_support::BinDir() + L"orvik_planted_program.exe";
  for (const wchar_t* name : {L"wmic.exe", L"powershell.exe"})
    ASSERT_TRUE(CopyFileW(planted.c_str(), (folder + L"\\" + name).c_str(), FALSE));
  for (const wchar_t* name : {L"wmic.bat", L"wmic.cmd", L"powershell.bat", L"powershell.cmd"})
    write_bytes(folder + L"\\" + name, "@echo PLANTED\r\n@echo.>\"%~dp0planted-ran\"\r\n");
}

// A query the system's program did not answer within its limit, on a busy machine: no answer
// from a planted program either, which answers at once.
bool TimedOut(const telemetry::ClientError& error) { return error.text().find("(os error 1460)") != std::string::npos; }

// The device queries as the client runs them: only the system's own programs answer. Each query
// keeps its own limit; the step's bound is not what this is about.
void ExpectOnlySystemProgramsRun() {
  const telemetry::DeviceCommands commands =
      telemetry::system_device_commands(std::chrono::steady_clock::now() + std::chrono::minutes(1));
  // The system's wmic answers "Version=..." where its output is UTF-8, and in UTF-16 (which the
  // runner refuses) where it is not, as under Wine; on a busy machine it may miss its time limit
  // (error 1460). The planted one would answer "PLANTED" in plain text at once.
  const auto os = commands.command("wmic os get Version /value");
  if (os.ok()) {
    EXPECT_NE(os.value().find("Version="), std::string::npos) << os.value();
  } else {
    EXPECT_TRUE(os.error().text().rfind("string from utf8 failed: ", 0) == 0 || TimedOut(os.error()))
        << os.error().text();
  }
  const auto shell = commands.powershell("Write-Output 'x'");
  if (shell.ok()) {
    EXPECT_EQ(shell.value().find("PLANTED"), std::string::npos) << shell.value();
  } else {
    EXPECT_TRUE(TimedOut(shell.error())) << shell.error().text();
  }
}

TEST(CommandRunnerTest, SystemProgramsGoByTheirSystemPaths) {
  wchar_t system[MAX_PATH] = {};
  ASSERT_GT(GetSystemDirectoryW(system, MAX_PATH), 0u);
  const std::string folder = Utils::WideToUtf8(system);
  const std::pair<const char*, std::string> lines[] = {
      {"wmic os get Version /value", folder + "\\wbem\\wmic.exe os get Version /value"},
      {"wmic", folder + "\\wbem\\wmic.exe"},
      {"powershell -Command (Get-Date)", folder + "\\WindowsPowerShell\\v1.0\\powershell.exe -Command (Get-Date)"},
      {"wmicx os", "wmicx os"},
      {"echo wmic", "echo wmic"},
  };
  for (const auto& [line, expected] : lines) EXPECT_EQ(telemetry::with_system_program(line), expected) << line;
}

TEST(CommandRunnerTest, PlantedProgramsInTheCurrentOrTheProgramsFolderNeverRun) {
  // A copy of this program in a folder full of planted names runs the same queries.
  if (GetEnvironmentVariableW(L"ORVIK_PLANTED_CHILD", nullptr, 0)) {
    ExpectOnlySystemProgramsRun();
    return;
  }
  ScratchFolder current(L"planted-current");
  PlantSystemNames(current.path());
  wchar_t before[MAX_PATH] = {};
  GetCurrentDirectoryW(MAX_PATH, before);
  ASSERT_TRUE(SetCurrentDirectoryW(current.path().c_str()));
  ExpectOnlySystemProgramsRun();
  SetCurrentDirectoryW(before);
  EXPECT_FALSE(std::filesystem::exists(current / L"planted-ran"));

  ScratchFolder program(L"planted-program");
  PlantSystemNames(program.path());
  wchar_t self[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  const std::wstring copy = program / L"telemetry_base_tests.exe";
  ASSERT_TRUE(CopyFileW(self, copy.c_str(), FALSE));
  SetEnvironmentVariableW(L"ORVIK_PLANTED_CHILD", L"1");
  testing_support::Child child;
  const bool started = testing_support::StartProgram(
      copy, L"--gtest_filter=CommandRunnerTest.PlantedProgramsInTheCurrentOrTheProgramsFolderNeverRun", &child);
  SetEnvironmentVariableW(L"ORVIK_PLANTED_CHILD", nullptr);
  ASSERT_TRUE(started);
  EXPECT_EQ(child.WaitForExit(), 0u);
  EXPECT_FALSE(std::filesystem::exists(program / L"planted-ran"));
}

TEST(CommandRunnerTest, TrimAndQuoteTables) {
  const std::pair<const char*, const char*> trims[] = {
      {"\r\n", ""}, {"  value \r\n", "value"}, {"\ta b\t", "a b"}, {"", ""}, {"x", "x"}};
  for (const auto& [in, out] : trims) EXPECT_EQ(telemetry::trim_output(in), out) << in;

  const std::pair<const wchar_t*, const wchar_t*> quotes[] = {
      {L"plain", L"plain"},
      {L"", L"\"\""},
      {L"a b", L"\"a b\""},
      {L"tab\there", L"\"tab\there\""},
      {L"say \"x\"", L"\"say \\\"x\\\"\""},
      {L"C:\\dir with\\", L"\"C:\\dir with\\\\\""},
      {L"C:\\plain\\", L"C:\\plain\\"},
      {L"a\\\"b", L"a\\\\\\\"b"},
  };
  for (const auto& [in, out] : quotes) EXPECT_EQ(telemetry::quote_argument(in), out) << Utils::WideToUtf8(in);
}

TEST(Utf8TextTest, FaultsAndTheirTexts) {
  struct Case {
    std::string bytes;
    bool valid;
    std::string text;
  };
  const Case cases[] = {
      {"plain", true, ""},
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", true, ""},
      {"ab\xFF", false, "invalid utf-8 sequence of 1 bytes from index 2"},
      {"a\xE2\x82", false, "incomplete utf-8 byte sequence from index 1"},
      {"a\xE2\x82x", false, "invalid utf-8 sequence of 2 bytes from index 1"},
      {"\xC0\xAF", false, "invalid utf-8 sequence of 1 bytes from index 0"},          // overlong
      {"\xED\xA0\x80", false, "invalid utf-8 sequence of 1 bytes from index 0"},      // surrogate
      {"\xF4\x90\x80\x80", false, "invalid utf-8 sequence of 1 bytes from index 0"},  // above U+10FFFF
  };
  for (const Case& c : cases) {
    const auto fault = telemetry::find_utf8_fault(c.bytes);
    EXPECT_EQ(!fault.has_value(), c.valid) << c.text;
    if (fault) {
      EXPECT_EQ(fault->text(), c.text);
    }
  }
}
