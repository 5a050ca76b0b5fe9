// The settings request on its fixed path (the service's port 443, one test at a time: these
// tests hold the settings lock) and the installer program's modes, driven from the command line.
#include <gtest/gtest.h>
#include <windows.h>
#include <tlhelp32.h>

#include <climits>
#include <memory>
#include <string>
#include <vector>

#include "foundation/app/EventReporter.h"
#include "foundation/system/KnownFolderUtils.h"
#include "foundation/text/Md5.h"
#include "foundation/text/StringUtils.h"
#include "installer/modes/InstallerExitCodes.h"
#include "installer/modes/OfflinePackage.h"
#include "installer/pipeline/tasks/FetchVersionSettingsTask.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/HttpsService.h"
#include "tests/support/InstallTestApp.h"
#include "tests/support/OwnLocalAppData.h"
#include "tests/support/RecordingDelegate.h"
#include "tests/support/ScratchFolder.h"
#include "tests/support/TestShellWindow.h"

namespace {

// Installer runs keep what they write below the local application data folder (the telemetry
// client's storage among it) in a folder of this test process's own.
const installer_test::OwnLocalAppData g_ownLocalAppData;

using https_test::Payload;
using https_test::ReadText;
using https_test::Scenario;

std::string Quoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

std::string OsVersion() {
  OSVERSIONINFOW info = {};
  info.dwOSVersionInfoSize = sizeof(info);
  if (!GetVersionExW(&info)) return "";
  return std::to_string(info.dwMajorVersion) + "." + std::to_string(info.dwMinorVersion) + "." +
         std::to_string(info.dwBuildNumber);
}

std::string Answer(const std::string& version, const std::string& url, const std::string& md5) {
  std::string members = R"("version":")" + version + R"(","win_url":")" + url + R"(")";
  if (!md5.empty()) members += R"(,"win_md5":")" + md5 + R"(")";
  return R"({"msg":"success","data":{"settings":{"orvik_update_address":{)" + members + "}}}}";
}

TEST(SettingsRequest, AsksTheFixedPathAndKeepsAValidAnswer) {
  const std::string expectedTarget =
      "/service/settings/v3/?device_platform=pc&brand=kestrodesk&aid=1190538&os=windows&update_type=downloader"
      "&version_code=" ORVIK_PRODUCT_VERSION "&os_version=" +
      OsVersion();
  const struct {
    const char* name;
    const wchar_t* cmdLine;
    std::string body;
    int code;
    const char* env;  // expected "x-qv-env"
    const char* staging;
  } cases[] = {
      {"valid", L"", Answer("4.5.6", "https://localhost/pkg/4.5.6.zip", "abc"), 0, "", ""},
      {"qle with a value", L"--qle=beta", Answer("4.5.6", "https://localhost/p", "abc"), 0, "beta", "1"},
      {"qle empty", L"--qle=", Answer("4.5.6", "https://localhost/p", "abc"), 0, "", "1"},
      {"no md5", L"", Answer("4.5.6", "https://localhost/p", ""), -9999, "", ""},
      {"hostile version", L"", Answer("..\\\\..\\\\x", "https://localhost/p", "abc"), -9999, "", ""},
      {"not json", L"", "<html>busy</html>", -9999, "", ""},
  };
  for (const auto& c : cases) {
    install_test::TestApp app(c.cmdLine);
    ASSERT_TRUE(app.loaded());
    std::vector<EventParams> events;
    EventReporter::Instance().SetDelegate(std::make_unique<RecordingDelegate>(events));
    Scenario settings("settings", "settings443");
    settings.Configure(R"({"body":)" + Quoted(c.body) + "}");
    auto info = std::make_shared<InstallInfo>();
    std::vector<int> progress;
    const InstallResult result =
        FetchVersionSettings(MakeInstallContext(app), std::make_shared<CInstallConfig>(), info,
                             [&](int v, const std::wstring&) { progress.push_back(v); }, 10, 15);
    EventReporter::Instance().SetDelegate(std::make_unique<EventReporterDelegate>());
    EXPECT_EQ(result.code, c.code) << c.name;
    EXPECT_TRUE(result.message.empty()) << c.name;
    const auto gets = settings.Requests("GET");
    ASSERT_EQ(gets.size(), 1u) << c.name;  // a parse failure is not retried
    EXPECT_EQ(gets[0].target, expectedTarget) << c.name;
    EXPECT_EQ(gets[0].Header("User-Agent"), "NorvaCP/1.0 (Windows NT)") << c.name;
    EXPECT_EQ(gets[0].Header("x-qv-env"), c.env) << c.name;
    EXPECT_EQ(gets[0].Header("x-qv-staging"), c.staging) << c.name;
    ASSERT_FALSE(events.empty()) << c.name;
    EXPECT_EQ(events.front(), (EventParams{{"install_stage", "fetch_version"}})) << c.name;
    if (c.code == 0) {
      EXPECT_EQ(progress, std::vector<int>({12, 15})) << c.name;
      EXPECT_EQ(events.back(), (EventParams{{"package_version", "4.5.6"}})) << c.name;
      EXPECT_EQ(info->versionSettings.version, L"4.5.6") << c.name;
      EXPECT_EQ(info->versionSettings.host, L"localhost") << c.name;
    } else {
      EXPECT_EQ(progress, std::vector<int>({12})) << c.name;
      EXPECT_EQ(events.back(), (EventParams{{"error", "FetchVersionFailed"}, {"last_error_code", "0"}})) << c.name;
      EXPECT_TRUE(info->versionSettings.version.empty()) << c.name;
    }
  }
}

TEST(SettingsRequest, AFailedRequestReportsItsHttpStatus) {
  install_test::TestApp app(L"");
  ASSERT_TRUE(app.loaded());
  std::vector<EventParams> events;
  EventReporter::Instance().SetDelegate(std::make_unique<RecordingDelegate>(events));
  Scenario settings("settings", "settings443");
  settings.Configure(R"({"status":405,"body":"not allowed"})");
  const InstallResult result = FetchVersionSettings(MakeInstallContext(app), std::make_shared<CInstallConfig>(),
                                                    std::make_shared<InstallInfo>(), [](int, const std::wstring&) {},
                                                    10, 15);
  EventReporter::Instance().SetDelegate(std::make_unique<EventReporterDelegate>());
  EXPECT_EQ(result.code, -9999);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back(), (EventParams{{"error", "FetchVersionFailed"}, {"last_error_code", "405"}}));
}

// Runs the installer program and returns its exit code.
int RunInstaller(const std::wstring& args) {
  return testing_support::RunToEnd(ExeFolder() + L"OrvikDownloader.exe", args);
}

TEST(InstallerProgram, QuietRunFetchesSettingsAndDownloadsWithResume) {
  ScratchFolder scratch(L"quiet");
  const std::string payload = Payload(3 << 20, 7);
  CMd5 md5;
  md5.Update(payload.data(), payload.size());
  const std::string version = "7.0." + std::to_string(GetCurrentProcessId());
  Scenario package("package");
  package.AddFile(L"package.bin", payload);
  package.Configure(R"({"file":"package.bin","drop_after":)" + std::to_string(payload.size() * 40 / 100) + "}");
  Scenario settings("settings", "settings443");
  settings.Configure(R"({"body":)" + Quoted(Answer(version, package.Url("pkg.zip", true), md5.ToString())) + "}");
  const std::wstring args = L"--quiet --disallow_encode_log --log_dir=\"" + scratch.path() + L"\" --target_dir=\"" +
                            (scratch / L"install") + L"\"";
  // The payload passes its digest check but is no package: the unpack ends the run.
  EXPECT_EQ(RunInstaller(args), -9996);
  const std::wstring packagePath =
      Utils::GetTempPath(L"KestroDesk") + L"\\" + std::wstring(version.begin(), version.end()) + L".zip";
  EXPECT_TRUE(ReadText(packagePath) == payload);
  DeleteFileW(packagePath.c_str());
  const auto gets = package.Requests("GET");
  ASSERT_EQ(gets.size(), 2u);
  EXPECT_EQ(gets[1].Header("Range").rfind("bytes=", 0), 0u);
  const std::string log = ReadText(scratch / L"KestroDesk-installer.log");
  EXPECT_NE(log.find("Server supports resume download"), std::string::npos);
  EXPECT_NE(log.find("quiet install failed, error code:-9996"), std::string::npos);

  // A service error ends the quiet run with the settings failure.
  settings.Configure(R"({"status":503,"body":"busy"})");
  EXPECT_EQ(RunInstaller(L"--command=quiet_install --log_dir=\"" + scratch.path() + L"\""), -9999);
  EXPECT_EQ(settings.Requests("GET").size(), 1u + 3u);  // three attempts
}

// The installer as built ends in its own image's bytes, which read as an offset inside that
// image: the unpack mode refuses it. The window mode stays open: the test ends it once its line is
// in the log.
constexpr int kWindowStays = INT_MIN;
struct ModeCase {
  const char* name;
  const wchar_t* args;
  const char* logLine;
  int exitCode;
};
const ModeCase kModeCases[] = {
    {"NoCommand", L"", "CApplication::_RunInstallUI", kWindowStays},
    {"UnknownCommand", L"--command=nonsense", "CApplication::_RunInstallUI", kWindowStays},
    {"Pack", L"--command=pack --quiet", "CApplication::_RunPackZip, orvikZipPath not exists", -1},
    {"Unpack", L"--command=unpack", "lies inside the installer image", InstallUtils::kTrailerInsideImage},
    {"Unzip", L"--command=unzip", "RunUnzip done, -10", -10},
    {"MsiInstall", L"--command=msi_install", "CInstallApp::_RunMsiInstall, MSI upgrade guid empty",
     kExitNoActiveSetupComponent},
    {"MsiUninstall", L"--command=msi_uninstall", "CInstallApp::_RunUninstallMsi, MSI upgrade guid empty",
     kExitNoActiveSetupComponent},
    {"QuietBeforeMsiInstall", L"--quiet --command=msi_install", "CApplication::_RunInstallQuiet", -9999},
    {"QuietInstall", L"--command=quiet_install", "CApplication::_RunInstallQuiet", -9999},
    {"CommandsCompareExactly", L"--command=Pack", "CApplication::_RunInstallUI", kWindowStays},
};

// One installer run a case: each is its own test, so that a busy machine's slow starts add up
// to no single test's limit.
class InstallerProgramMode : public testing::TestWithParam<ModeCase> {};

TEST_P(InstallerProgramMode, TheCommandChoosesExactlyOneMode) {
  const ModeCase& c = GetParam();
  Scenario settings("settings", "settings443");
  settings.Configure(R"({"body":"not json"})");  // a quiet run ends at once with -9999
  ScratchFolder scratch(L"mode");
  const std::wstring args = std::wstring(c.args) + L" --disallow_encode_log --log_dir=\"" + scratch.path() +
                            L"\" --target_dir=\"" + (scratch / L"install") + L"\"";
  const std::string name(args.begin(), args.end());
  const std::wstring logPath = scratch / L"KestroDesk-installer.log";
  if (c.exitCode == kWindowStays) {
    testing_support::Child window;
    ASSERT_TRUE(testing_support::StartProgram(ExeFolder() + L"OrvikDownloader.exe", args, &window)) << name;
    for (int i = 0; i < 300 && ReadText(logPath).find(c.logLine) == std::string::npos; ++i) Sleep(100);
    EXPECT_EQ(WaitForSingleObject(window.process.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT)) << name;
  } else {
    EXPECT_EQ(RunInstaller(args), c.exitCode) << name;
  }
  const std::string log = ReadText(logPath);
  if (c.logLine) {
    EXPECT_NE(log.find(c.logLine), std::string::npos) << name;
  }
  size_t modes = 0;
  for (const char* mode : {"_RunInstallUI", "_RunPackZip", "_RunUnpack", "RunUnzip done", "_RunMsiInstall",
                           "_RunUninstallMsi", "_RunInstallQuiet,"}) {
    modes += log.find(mode) != std::string::npos;
  }
  EXPECT_EQ(modes, c.logLine ? 1u : 0u) << name;
}

INSTANTIATE_TEST_SUITE_P(Commands, InstallerProgramMode, testing::ValuesIn(kModeCases),
                         [](const testing::TestParamInfo<ModeCase>& info) { return std::string(info.param.name); });

// True while a process of that file name runs (this test's lock keeps other runs of it away).
bool Running(const wchar_t* fileName) {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return false;
  PROCESSENTRY32W entry = {};
  entry.dwSize = sizeof(entry);
  bool found = false;
  for (BOOL more = Process32FirstW(snapshot, &entry); more && !found; more = Process32NextW(snapshot, &entry))
    found = _wcsicmp(entry.szExeFile, fileName) == 0;
  CloseHandle(snapshot);
  return found;
}


// Start-up failures before any mode (builds of the installer with broken UI texts and without
// its skin): each ends with its own code and its own log line; the window mode ends with its
// own when the window cannot be made; the relaunch step ends the first instance with its code
// once the copy is started.
TEST(InstallerProgram, StartUpFailuresEndWithTheirOwnExitCodes) {
  ScratchFolder scratch(L"startup");
  const std::wstring emptySkin = scratch / L"no-skin";
  CreateDirectoryW(emptySkin.c_str(), nullptr);
  const struct {
    const char* name;
    const wchar_t* program;
    std::wstring args;
    int exitCode;
    const char* logLine;
  } cases[] = {
      {"texts broken", L"OrvikDownloader_brokentexts.exe", L"", -3, "parse locale json failed"},
      {"no skin", L"OrvikDownloader_noskin.exe", L"", -4, "load skin zip failed"},
      {"window cannot be made", L"OrvikDownloader.exe", L"--skin_dir=\"" + emptySkin + L"\"",
       kExitInstallWindowNotCreated, "CInstallApp::_RunInstallUI, create window failed"},
      {"elevated copy started", L"OrvikDownloader_notadmin.exe", L"--as_admin_user --command=unpack", -6,
       "CInstallApp::_CheckRunAsAdmin"},
  };
  int round = 0;
  for (const auto& c : cases) {
    const std::wstring logDir = scratch / (L"log" + std::to_wstring(round++));
    const std::wstring program = ExeFolder() + c.program;
    const std::wstring args = c.args + L" --ignore_signature --disallow_encode_log --log_dir=\"" + logDir + L"\" --target_dir=\"" +
                              (scratch / L"install") + L"\"";
    testing_support::Child run;
    ASSERT_TRUE(testing_support::StartProgram(program, args, &run)) << c.name;
    EXPECT_EQ(static_cast<int>(run.WaitForExit()), c.exitCode) << c.name;
    const std::wstring logPath = logDir + L"\\KestroDesk-installer.log";
    if (c.exitCode == -6) {
      // The started copy (its log goes where the defaults say) finishes before the folder goes.
      for (int i = 0; i < 600 && Running(c.program); ++i) Sleep(50);
      EXPECT_FALSE(Running(c.program)) << c.name;
    }
    const std::string log = ReadText(logPath);
    // The relaunch line is logged only on failure: a started copy leaves none.
    if (c.exitCode == -6) {
      EXPECT_EQ(log.find("ShellExecuteW failed"), std::string::npos) << c.name;
    } else {
      EXPECT_NE(log.find(c.logLine), std::string::npos) << c.name << "\n" << log;
    }
    if (c.exitCode != kExitInstallWindowNotCreated) {
      EXPECT_EQ(log.find("_RunInstallUI"), std::string::npos) << c.name;  // no mode ran
    }
  }
}

// "as_desktop_user" in an elevated installer (every Wine process is one): with a desktop shell the
// installer starts a copy of itself with the shell's token and "--tried_desktop_user" and ends
// with -5; the copy runs the mode. A copy that carries "tried_desktop_user", or no shell to take
// the token from, runs the mode in this instance. The mode here is "pack" without its ZIP: a
// short run with its own exit code.
TEST(InstallerProgram, AsDesktopUserHandsTheRunToAnUnelevatedCopy) {
  ScratchFolder scratch(L"desktop-user");
  // A copy of its own name, so that this test finds the instances it started.
  const wchar_t kName[] = L"OrvikDownloader_desktopuser.exe";
  const std::wstring program = scratch / kName;
  ASSERT_TRUE(CopyFileW((ExeFolder() + L"OrvikDownloader.exe").c_str(), program.c_str(), FALSE));
  const struct {
    const char* name;
    bool shell;
    const wchar_t* args;
    int exitCode;
    bool copyStarted;
  } cases[] = {
      {"shell present", true, L"--as_desktop_user", kExitRelaunchedAsDesktopUser, true},
      {"already tried", true, L"--as_desktop_user --tried_desktop_user", kExitPackNoZip, false},
      {"no shell", false, L"--as_desktop_user", kExitPackNoZip, false},
      {"not asked", true, L"", kExitPackNoZip, false},
  };
  int round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::wstring logDir = scratch / (L"log" + std::to_wstring(round++));
    const std::wstring args = std::wstring(c.args) + L" --command=pack --orvik_zip=\"" + (scratch / L"none.zip") +
                              L"\" --disallow_encode_log --log_dir=\"" + logDir + L"\"";
    testing_support::TestShellWindow shell;
    if (c.shell) {
      ASSERT_TRUE(shell.Set());
    }
    testing_support::Child run;
    ASSERT_TRUE(testing_support::StartProgram(program, args, &run));
    EXPECT_EQ(static_cast<int>(run.WaitForExit()), c.exitCode);
    // The copy writes the same log; it ends after its mode.
    for (int i = 0; i < 600 && Running(kName); ++i) Sleep(50);
    EXPECT_FALSE(Running(kName));
    shell.reset();
    const std::string log = ReadText(logDir + L"\\KestroDesk-installer.log");
    bool triedRun = false;  // an instance that started with "--tried_desktop_user"
    for (size_t at = log.find("CmdLine:"); at != std::string::npos; at = log.find("CmdLine:", at + 1)) {
      const std::string line = log.substr(at, log.find('\n', at) - at);
      if (line.find("--tried_desktop_user") != std::string::npos) triedRun = true;
    }
    EXPECT_EQ(triedRun, c.copyStarted || wcsstr(c.args, L"tried") != nullptr) << log;
    EXPECT_NE(log.find("orvikZipPath not exists"), std::string::npos) << "the mode ran once\n" << log;
    EXPECT_EQ(log.find("rerun as desktop user") != std::string::npos, c.copyStarted || !c.shell) << log;
    EXPECT_EQ(log.find("RunAsDesktopUser failed") != std::string::npos, !c.shell) << log;
  }
}

// "dpiaware" off ("false", "no" or "0", exactly) leaves the process's DPI awareness alone; any other
// value, or none, asks for per-monitor awareness (which Wine refuses with E_ACCESSDENIED, logged).
TEST(InstallerProgram, DpiAwareOffLeavesTheProcessAwarenessAlone) {
  ScratchFolder scratch(L"dpiaware");
  const struct {
    const wchar_t* args;
    bool asked;
  } cases[] = {
      {L"", true}, {L"--dpiaware=1", true}, {L"--dpiaware=False", true},
      {L"--dpiaware=0", false}, {L"--dpiaware=false", false}, {L"--dpiaware=no", false},
  };
  int round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(Utils::WideToUtf8(c.args));
    const std::wstring logDir = scratch / (L"log" + std::to_wstring(round++));
    const std::wstring args = std::wstring(c.args) + L" --command=pack --orvik_zip=\"" + (scratch / L"none.zip") +
                              L"\" --disallow_encode_log --log_dir=\"" + logDir + L"\"";
    EXPECT_EQ(testing_support::RunToEnd(ExeFolder() + L"OrvikDownloader.exe", args), kExitPackNoZip);
    const std::string log = ReadText(logDir + L"\\KestroDesk-installer.log");
    EXPECT_NE(log.find("CInstallApp::_InitUISkin"), std::string::npos) << log;
    EXPECT_EQ(log.find("CInstallApp::_InitUISkin, SetDPIAwareness=") != std::string::npos, c.asked) << log;
  }
}

}  // namespace
