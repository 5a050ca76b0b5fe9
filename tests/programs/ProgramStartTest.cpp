// The three programs start, read their embedded configuration and stop with -2 when it is
// broken, -3 when their UI texts are, and the uninstaller with -4 without its skin; the
// uninstaller's process still exits with 0.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <string>

#include "installer/modes/InstallApp.h"
#include "installer/modes/OfflinePackage.h"
#include "launcher/LauncherApp.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/OwnLocalAppData.h"
#include "tests/support/LoggerTestSupport.h"
#include "tests/support/ScratchFolder.h"
#include "uninstaller/UninstallApp.h"

namespace {

// What "unpack" answers on an installer as built: its own image and no package behind it.
const DWORD kUnpackRefused = static_cast<DWORD>(InstallUtils::kTrailerInsideImage);

// Installer runs keep what they write below the local application data folder (the telemetry
// client's storage among it) in a folder of this test process's own.
const installer_test::OwnLocalAppData g_ownLocalAppData;

std::wstring ProgramPath(const std::wstring& fileName) {
  wchar_t self[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring dir(self);
  return dir.substr(0, dir.find_last_of(L'\\') + 1) + fileName;
}

// Runs a program with the given arguments and returns its exit code (or a sentinel).
DWORD RunProgram(const std::wstring& fileName, const std::wstring& args) {
  return static_cast<DWORD>(testing_support::RunToEnd(ProgramPath(fileName), args));
}

TEST(ProgramStart, BrokenConfigurationEndsWithMinusTwo) {
  const struct {
    const wchar_t* file;
    int expectedExit;
  } cases[] = {
      {L"OrvikDownloader_brokenconfig.exe", -2},
      {L"OrvikLauncher_brokenconfig.exe", -2},
      {L"OrvikUninstaller_brokenconfig.exe", 0},  // the uninstaller always exits with 0
  };
  for (const auto& c : cases) {
    EXPECT_EQ(static_cast<int>(RunProgram(c.file, L"--disallow_encode_log")), c.expectedExit)
        << std::string(c.file, c.file + wcslen(c.file));
  }
}

// This test program carries the broken configuration as its own resource, so each Run meets it.
TEST(ProgramStart, EachRunReturnsMinusTwoOnBrokenConfiguration) {
  { CInstallApp app; EXPECT_EQ(app.Run(L"--quiet"), -2); }
  { CLauncherApp app; EXPECT_EQ(app.Run(L""), -2); }
  { CUninstallApp app; EXPECT_EQ(app.Run(L"--quiet"), -2); }
}

TEST(ProgramStart, ShippedConfigurationIsAccepted) {
  // The uninstaller run from here would act on the product's registered install; its own
  // tests run it on installs of their own.
  // Without a command the installer opens its window; "unpack" gets past the configuration,
  // language and skin, checks its own file and writes nothing: a plain installer carries no
  // package, so it is refused with the trailer's code.
  EXPECT_EQ(RunProgram(L"OrvikDownloader.exe", L"--disallow_encode_log --command=unpack"), kUnpackRefused);
  // Without a command the launcher would start an application from the folders beside it;
  // "run_uninstall" gets past the configuration and language and then finds no uninstaller here.
  EXPECT_EQ(static_cast<int>(RunProgram(L"OrvikLauncher.exe", L"--disallow_encode_log --command=run_uninstall")), -1);
}

}  // namespace

namespace {

std::string ReadFileText(const std::wstring& path) {
  std::string text;
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return text;
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(file, buffer, sizeof(buffer), &got, nullptr) && got > 0) text.append(buffer, got);
  CloseHandle(file);
  return text;
}

TEST(ProgramStart, InstallerOpensItsLogInTheLogDirOption) {
  wchar_t temp[MAX_PATH] = {};
  GetTempPathW(MAX_PATH, temp);
  const std::wstring dir = std::wstring(temp) + L"orvik-log-" + std::to_wstring(GetCurrentProcessId());
  ASSERT_EQ(RunProgram(L"OrvikDownloader.exe", L"--disallow_encode_log --command=unpack --log_dir=\"" + dir + L"\""),
            kUnpackRefused);
  const std::string log = ReadFileText(dir + L"\\KestroDesk-installer.log");
  EXPECT_NE(log.find("[install] ------------ Log start -------------\r\n"), std::string::npos) << log;
  EXPECT_NE(log.find("[install] CmdLine:--disallow_encode_log --command=unpack"), std::string::npos) << log;
  EXPECT_NE(log.find("CApplication::_InitLanguage, product language is 'auto'"), std::string::npos) << log;
  DeleteFileW((dir + L"\\KestroDesk-installer.log").c_str());
  RemoveDirectoryW(dir.c_str());
}

// The installer as shipped writes no path of its command line in the clear: the path token is
// encrypted with its log key (here the test pair's public half) and reads back, user name
// masked, with the private half.
TEST(ProgramStart, InstallerEncryptsThePathsItLogs) {
  LoggerTestSupport::TestKey key;
  ASSERT_TRUE(LoggerTestSupport::LoadTestKey(key));
  wchar_t temp[MAX_PATH] = {};
  GetTempPathW(MAX_PATH, temp);
  const std::wstring leaf = L"orvik-logkey-" + std::to_wstring(GetCurrentProcessId());
  const std::wstring dir = std::wstring(temp) + leaf;
  const struct {
    const char* name;
    std::wstring args;
  } cases[] = {
      {"log folder only", L"--command=unpack --log_dir=\"" + dir + L"\""},
      {"two paths", L"--command=unpack --log_dir=\"" + dir + L"\" --target_dir=\"" + dir + L"\\Target\""},
  };
  for (const auto& c : cases) {
    const std::wstring logPath = dir + L"\\KestroDesk-installer.log";
    DeleteFileW(logPath.c_str());
    ASSERT_EQ(RunProgram(L"OrvikDownloader_testlogkey.exe", c.args), kUnpackRefused) << c.name;
    const std::string log = ReadFileText(logPath);
    const std::string narrowLeaf(leaf.begin(), leaf.end());
    EXPECT_EQ(log.find(narrowLeaf), std::string::npos) << c.name << ": a path in the clear\n" << log;
    const std::string marker = "[install] CmdLine:--command=unpack ";
    const size_t at = log.find(marker);
    ASSERT_NE(at, std::string::npos) << c.name << "\n" << log;
    const size_t begin = at + marker.size();
    const size_t end = log.find_first_of(" \r\n", begin);
    ASSERT_NE(end, std::string::npos) << c.name;
    std::string plain;
    ASSERT_TRUE(LoggerTestSupport::DecryptToken(key, log.substr(begin, end - begin), plain)) << c.name;
    // The token is the rest of the line: its one or two paths and what lies between them.
    EXPECT_EQ(plain.rfind("--log_dir=\"C:\\", 0), 0u) << plain;
    EXPECT_NE(plain.find(narrowLeaf), std::string::npos) << plain;
    if (c.args.find(L"Target") != std::wstring::npos) {
      EXPECT_NE(plain.find(narrowLeaf + "\" --target_dir=\""), std::string::npos) << plain;
      EXPECT_NE(plain.find("\\Target"), std::string::npos) << plain;
    }
  }
  DeleteFileW((dir + L"\\KestroDesk-installer.log").c_str());
  RemoveDirectoryW(dir.c_str());
}

// A broken text table ends the launcher with -3 and the uninstaller's run before its skin; a
// missing skin ends the uninstaller's run before it copies itself to the temporary folder. Each
// says so in its own log. The uninstaller's temporary folder, where its log and copies go, is the
// test's own.
TEST(ProgramStart, BrokenTextsOrMissingSkinEndTheRunBeforeAnyWork) {
  ScratchFolder temp(L"program-temp");
  const std::wstring launcherLog =
      g_ownLocalAppData.path() + L"\\KestroDesk\\User Data\\sdk_storage\\log\\KestroDesk-launcher.log";
  const std::wstring uninstallerLog = temp / L"KestroDesk\\User Data\\sdk_storage\\log\\KestroDesk-uninstaller.log";
  const struct {
    const wchar_t* file;
    int expectedExit;
    const std::wstring& log;
    const char* failure;  // the failing step's line
    const char* next;     // a line of the step after it, never reached (the copy check below
                          // stands for the step after the skin)
  } cases[] = {
      {L"OrvikLauncher_brokentexts.exe", -3, launcherLog, "parse locale json failed", "CmdLine size is"},
      {L"OrvikUninstaller_brokentexts.exe", 0, uninstallerLog, "parse locale json failed", "CUninstallApp::_InitUISkin"},
      {L"OrvikUninstaller_noskin.exe", 0, uninstallerLog, "CUninstallApp::_InitUISkin, load skin zip failed",
       nullptr},
  };
  wchar_t ownTemp[MAX_PATH] = {}, ownTmp[MAX_PATH] = {};
  GetEnvironmentVariableW(L"TEMP", ownTemp, MAX_PATH);
  GetEnvironmentVariableW(L"TMP", ownTmp, MAX_PATH);
  for (const auto& c : cases) {
    const std::string name(c.file, c.file + wcslen(c.file));
    DeleteFileW(c.log.c_str());
    SetEnvironmentVariableW(L"TEMP", temp.path().c_str());
    SetEnvironmentVariableW(L"TMP", temp.path().c_str());
    const int exitCode = static_cast<int>(RunProgram(c.file, L"--disallow_encode_log"));
    SetEnvironmentVariableW(L"TEMP", ownTemp);
    SetEnvironmentVariableW(L"TMP", ownTmp);
    EXPECT_EQ(exitCode, c.expectedExit) << name;
    const std::string log = ReadFileText(c.log);
    EXPECT_NE(log.find(c.failure), std::string::npos) << name << "\n" << log;
    if (c.next) {
      EXPECT_EQ(log.find(c.next), std::string::npos) << name << "\n" << log;
    }
  }
  // No uninstaller copied itself to run from the temporary folder.
  for (const auto& entry : std::filesystem::directory_iterator(temp.path()))
    EXPECT_NE(entry.path().filename().wstring().rfind(L"unst", 0), 0u) << entry.path().string();
}

}  // namespace
