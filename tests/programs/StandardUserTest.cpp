// A standard user beside an install for all users, through the real programs. Each case runs in
// a world of its own (tests/support/scripts/standard-user-world): the administrator's quiet install for
// all users while the machine folders are writable, then root takes them, then the user's
// programs on a token without administrator rights. No step of the user's may write below
// HKLM, which Wine would allow.
#include <gtest/gtest.h>
#include <objbase.h>
#include <shlobj.h>
#include <windows.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "foundation/product/ProjUtils.h"
#include "foundation/system/KnownFolderUtils.h"
#include "foundation/text/Md5.h"
#include "foundation/text/StringUtils.h"
#include "launcher/LauncherExitCodes.h"
#include "installer/modes/InstallerExitCodes.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/HttpsService.h"
#include "tests/support/InstallTestApp.h"
#include "tests/support/MessageBoxCloser.h"
#include "tests/support/QuietInstallFixture.h"
#include "tests/support/ScratchFolder.h"
#include "tests/support/SkinnedWindows.h"
#include "tests/support/StandInRecord.h"
#include "tests/support/StandardUser.h"
#include "tests/support/WaitFor.h"

namespace {

namespace fs = std::filesystem;
using https_test::ReadText;
using https_test::Scenario;
using testing_support::StartAs;

constexpr wchar_t kProductKey[] = L"Software\\KestroDesk";
constexpr char kWaitedLine[] = "is locked by another run, waiting";
constexpr char kNotWritableLine[] = "may not be written by this run and holds no lock";

std::wstring ExeFolder() { return testing_support::BinDir(); }
bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }
bool Exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// A shortcut's target and arguments, as the shell starts it.
struct Shortcut {
  std::wstring target, arguments;
};
Shortcut ReadShortcut(const std::wstring& path) {
  Shortcut shortcut;
  IShellLinkW* link = nullptr;
  if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                              reinterpret_cast<void**>(&link))))
    return shortcut;
  IPersistFile* file = nullptr;
  if (SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file)))) {
    wchar_t text[MAX_PATH * 2] = {};
    if (SUCCEEDED(file->Load(path.c_str(), STGM_READ))) {
      if (SUCCEEDED(link->GetPath(text, MAX_PATH * 2, nullptr, 0))) shortcut.target = text;
      if (SUCCEEDED(link->GetArguments(text, MAX_PATH * 2))) shortcut.arguments = text;
    }
    file->Release();
  }
  link->Release();
  return shortcut;
}

// Every name below the folder, to tell that a run changed nothing there.
std::set<std::wstring> NamesBelow(const std::wstring& folder) {
  std::set<std::wstring> names;
  std::error_code error;
  for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
    names.insert(it->path().wstring());
  return names;
}

// The install for all users made by the administrator, then the machine folders locked down.
class StandardUserBesideAllUsersInstall : public testing::Test {
 protected:
  void SetUp() override {
    if (!standard_user::InWorld()) GTEST_SKIP() << "no standard user's world here (it needs root to be made)";
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    ASSERT_TRUE(app_.loaded());
    installDir_ = ProjUtils::GetDefaultInstallDir(app_.GetConfigInfo(), ProjUtils::kInstallModeMachine);
    dataDir_ = Utils::GetLocalAppDataDir(app_.GetConfigInfo().dataDirName, false);
    // The application started in the locked folder records its starts where the user may write.
    SetEnvironmentVariableW(L"ORVIK_STANDIN_LOG", starts_.c_str());
  }
  void TearDown() override { SetEnvironmentVariableW(L"ORVIK_STANDIN_LOG", nullptr); }

  // The administrator's quiet install for all users of the package.
  void InstallForAllUsers(const std::string& version, const std::wstring& package,
                          const wchar_t* program = L"OrvikDownloader.exe") {
    Serve(version, package);
    const int code = testing_support::RunToEnd(ExeFolder() + program, AdminArguments());
    ASSERT_EQ(code, 0) << InstallerLog();
  }
  void Serve(const std::string& version, const std::wstring& package) {
    const std::string bytes = ReadText(ExeFolder() + L"quiet_fixtures\\" + package);
    ASSERT_FALSE(bytes.empty());
    CMd5 md5;
    md5.Update(bytes.data(), bytes.size());
    package_.AddFile(L"pkg.zip", bytes);
    package_.Configure(R"({"file":"pkg.zip"})");
    const std::string answer = R"({"msg":"success","data":{"settings":{"orvik_update_address":{"version":")" +
                               version + R"(","win_url":")" + package_.Url("pkg.zip") + R"(","win_md5":")" +
                               md5.ToString() + R"("}}}})";
    settings_.Configure(R"({"body":)" + quiet_test::Quoted(answer) + "}");
  }
  std::wstring AdminArguments() const {
    return L"--command=quiet_install --install_mode=all_user --disallow_encode_log --log_dir=\"" + scratch_.path() +
           L"\"";
  }
  void LockDown() {
    ASSERT_TRUE(Exists(In(L"KestroDesk.exe"))) << "no install for all users in " << Utils::WideToUtf8(installDir_);
    ASSERT_TRUE(standard_user::LockDownMachineFolders());
    // Root's lock-down holds for this prefix's administrator too: a write there is refused.
    const std::wstring probe = In(L"standard-user-probe");
    HANDLE file = CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_EQ(file, INVALID_HANDLE_VALUE);
    ASSERT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    // The user's token is no administrator's.
    ASSERT_EQ(testing_support::RunToEnd(ExeFolder() + L"orvik_test_child.exe", L"rights",
                                        StartAs::kStandardUser),
              0);
  }

  std::wstring In(const std::wstring& name) const { return installDir_ + name; }
  std::string InstallerLog() const { return ReadText(scratch_ / L"KestroDesk-installer.log"); }
  std::string UserInstallerLog() const { return ReadText(dataDir_ + L"\\sdk_storage\\log\\KestroDesk-installer.log"); }
  std::string LauncherLog() const { return ReadText(dataDir_ + L"\\sdk_storage\\log\\KestroDesk-launcher.log"); }
  std::string UninstallerLog() const {
    return ReadText(Utils::GetTempPath(L"KestroDesk\\User Data\\sdk_storage\\log\\KestroDesk-uninstaller.log"));
  }
  // The application's starts through the launcher so far (it adds "--start_time").
  size_t Starts() const { return testing_support::StandInStarts(starts_); }
  bool WaitForStarts(size_t expected) const {
    return testing_support::WaitFor([&] { return Starts() >= expected; }) && Starts() == expected;
  }

  // Runs a program as the standard user to its end, closing the system message boxes it shows.
  struct Run {
    int exitCode = 0x7777;
    std::vector<testing_support::ShownBox> boxes;
  };
  static Run RunAsUser(const std::wstring& program, const std::wstring& args) {
    Run run;
    testing_support::Child child;
    if (!testing_support::StartProgram(program, args, &child, StartAs::kStandardUser)) return run;
    testing_support::MessageBoxCloser closer(child.pid);
    while (WaitForSingleObject(child.process.get(), 50) == WAIT_TIMEOUT) closer.CloseShown();
    DWORD code = 0x7777;
    GetExitCodeProcess(child.process.get(), &code);
    run.exitCode = static_cast<int>(code);
    run.boxes = closer.closed();
    return run;
  }

  install_test::TestApp app_;
  ScratchFolder scratch_{L"standard-user"};
  std::wstring starts_ = scratch_ / L"standin-calls.txt";
  std::wstring installDir_, dataDir_;
  Scenario settings_{"settings", "settings443"};
  Scenario package_{"standard-user-package"};
};

// The installed launcher and the two shortcuts for all users start the application at once: no
// lock file can be made in the folder, so nobody holds one and nothing is waited for; the
// start changes nothing in the folder and nothing of the machine's. Ten starts at once all start.
TEST_F(StandardUserBesideAllUsersInstall, EveryStartReachesTheApplicationWithoutWaiting) {
  ASSERT_NO_FATAL_FAILURE(InstallForAllUsers("6.2.0.0", L"new.zip"));
  ASSERT_NO_FATAL_FAILURE(LockDown());
  const std::set<std::wstring> before = NamesBelow(installDir_);
  const Shortcut desktop = ReadShortcut(ProjUtils::GetDesktopShortcutPath(L"KestroDesk", ProjUtils::kInstallModeMachine));
  const Shortcut startMenu =
      ReadShortcut(ProjUtils::GetStartMenuShortcutPath(L"KestroDesk", ProjUtils::kInstallModeMachine));
  const struct {
    const char* name;
    Shortcut start;
  } cases[] = {
      {"the installed launcher", {In(L"KestroDesk.exe"), L""}},
      {"the public desktop shortcut", desktop},
      {"the common Start-menu shortcut", startMenu},
  };
  size_t starts = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(testing_support::EqualNoCase(c.start.target, In(L"KestroDesk.exe"))) << Utils::WideToUtf8(c.start.target);
    standard_user::MachineHiveWatch hive;
    ASSERT_TRUE(hive.armed());
    EXPECT_EQ(testing_support::RunToEnd(c.start.target, c.start.arguments, StartAs::kStandardUser), 0) << LauncherLog();
    EXPECT_TRUE(WaitForStarts(++starts)) << Starts();
    const std::string log = LauncherLog();
    EXPECT_FALSE(Contains(log, kWaitedLine)) << log;
    EXPECT_TRUE(Contains(log, kNotWritableLine)) << log;
    EXPECT_FALSE(hive.changed()) << "a standard user's start wrote below HKLM";
  }

  standard_user::MachineHiveWatch hive;
  std::vector<testing_support::Child> launchers(10);
  for (testing_support::Child& launcher : launchers)
    ASSERT_TRUE(testing_support::StartProgram(In(L"KestroDesk.exe"), L"", &launcher, StartAs::kStandardUser));
  for (testing_support::Child& launcher : launchers) EXPECT_EQ(launcher.WaitForExit(), 0u);
  EXPECT_TRUE(WaitForStarts(starts + launchers.size())) << Starts();
  EXPECT_FALSE(hive.changed());
  EXPECT_EQ(NamesBelow(installDir_), before);
}

// The uninstall shortcut's path starts the uninstaller at once, and the uninstaller, which
// cannot be had elevated here, refuses before its dialog: the install stays whole.
TEST_F(StandardUserBesideAllUsersInstall, TheUninstallPathRefusesBeforeItsDialog) {
  ASSERT_NO_FATAL_FAILURE(InstallForAllUsers("6.2.0.0", L"new.zip"));
  ASSERT_NO_FATAL_FAILURE(LockDown());
  const std::set<std::wstring> before = NamesBelow(installDir_);
  const std::wstring desktop = ProjUtils::GetDesktopShortcutPath(L"KestroDesk", ProjUtils::kInstallModeMachine);
  standard_user::MachineHiveWatch hive;

  EXPECT_EQ(testing_support::RunToEnd(In(L"KestroDesk.exe"), L"--command=run_uninstall", StartAs::kStandardUser), 0);
  EXPECT_FALSE(Contains(LauncherLog(), kWaitedLine)) << LauncherLog();
  bool dialogShown = false;
  const bool refused = testing_support::WaitFor([&] {
    dialogShown = dialogShown || testing_support::FindShownWindow(L"OrvikUninstallWindow") != nullptr;
    return testing_support::PressEscape(L"DuiMessageBox");
  });
  EXPECT_TRUE(refused) << UninstallerLog();
  EXPECT_FALSE(dialogShown);
  EXPECT_TRUE(testing_support::WaitFor([&] { return Contains(UninstallerLog(), "no administrator rights"); }))
      << UninstallerLog();
  EXPECT_EQ(NamesBelow(installDir_), before);
  EXPECT_TRUE(Exists(desktop));
  EXPECT_FALSE(hive.changed());
}

// The install window over the install for all users: the hand-over finds no administrator, and
// the run ends with its failure and a box instead of a second install for this user; the quiet
// install likewise ends with the hand-over's failure.
TEST_F(StandardUserBesideAllUsersInstall, TheInstallerOffersNoSecondInstallForThisUser) {
  ASSERT_NO_FATAL_FAILURE(InstallForAllUsers("6.2.0.0", L"new.zip"));
  ASSERT_NO_FATAL_FAILURE(LockDown());
  const std::set<std::wstring> before = NamesBelow(installDir_);
  const std::wstring userInstall =
      Utils::GetLocalAppDataDir(app_.GetConfigInfo().installDirName + L"\\Application", false);
  standard_user::MachineHiveWatch hive;

  testing_support::Child window;
  ASSERT_TRUE(testing_support::StartProgram(ExeFolder() + L"OrvikDownloader.exe", L"--disallow_encode_log", &window,
                                            StartAs::kStandardUser));
  bool windowShown = false;
  EXPECT_TRUE(testing_support::WaitFor([&] {
    windowShown = windowShown || testing_support::FindShownWindow(L"OrvikInstallWindow") != nullptr;
    return testing_support::PressEscape(L"DuiMessageBox", L"OrvikDownloader.exe");
  })) << UserInstallerLog();
  EXPECT_FALSE(windowShown);
  EXPECT_TRUE(testing_support::WaitFor([&] { return Contains(UserInstallerLog(), "no administrator rights, quit install"); }))
      << UserInstallerLog();
  window.WaitForExit();

  EXPECT_EQ(testing_support::RunToEnd(ExeFolder() + L"OrvikDownloader.exe",
                                      L"--command=quiet_install --disallow_encode_log", StartAs::kStandardUser),
            kExitLaunchAsAdminFailed);
  EXPECT_FALSE(Exists(userInstall));
  HKEY key = nullptr;
  EXPECT_NE(RegOpenKeyExW(HKEY_CURRENT_USER, kProductKey, 0, KEY_READ, &key), ERROR_SUCCESS);
  if (key) RegCloseKey(key);
  EXPECT_EQ(NamesBelow(installDir_), before);
  EXPECT_FALSE(hive.changed());
}

// An upgrade for all users ended half-way (the new version in place, the old one set aside,
// the launcher and uninstaller not yet both replaced): the user's start and the uninstall path
// say that an administrator must start the product once, never that it updates, and change
// nothing.
TEST_F(StandardUserBesideAllUsersInstall, AStoppedUpgradeIsToldAsItIs) {
  ASSERT_NO_FATAL_FAILURE(InstallForAllUsers("6.1.0.0", L"old.zip"));
  Serve("6.2.0.0", L"new.zip");
  const std::wstring signal = scratch_ / L"stop-signal";
  SetEnvironmentVariableW(L"ORVIK_STOP_AT", L"task6-between-programs");
  SetEnvironmentVariableW(L"ORVIK_STOP_SIGNAL", signal.c_str());
  testing_support::Child installer;
  const bool started =
      testing_support::StartProgram(ExeFolder() + L"OrvikDownloader_stoppoints.exe", AdminArguments(), &installer);
  SetEnvironmentVariableW(L"ORVIK_STOP_AT", nullptr);
  SetEnvironmentVariableW(L"ORVIK_STOP_SIGNAL", nullptr);
  ASSERT_TRUE(started);
  ASSERT_TRUE(testing_support::WaitFor([&] {
    return Exists(signal) || WaitForSingleObject(installer.process.get(), 0) == WAIT_OBJECT_0;
  }));
  ASSERT_TRUE(Exists(signal)) << InstallerLog();
  TerminateProcess(installer.process.get(), 0x4B);
  WaitForSingleObject(installer.process.get(), INFINITE);
  ASSERT_TRUE(Exists(In(L"install.journal")));
  ASSERT_NO_FATAL_FAILURE(LockDown());
  const std::set<std::wstring> before = NamesBelow(installDir_);
  standard_user::MachineHiveWatch hive;

  for (const wchar_t* args : {L"", L"--command=run_uninstall"}) {
    SCOPED_TRACE(Utils::WideToUtf8(args));
    const Run run = RunAsUser(In(L"KestroDesk.exe"), args);
    EXPECT_EQ(run.exitCode, kExitUpdateUnfinished) << LauncherLog();
    ASSERT_EQ(run.boxes.size(), 1u) << LauncherLog();
    EXPECT_TRUE(Contains(Utils::WideToUtf8(run.boxes[0].text), "did not finish")) << Utils::WideToUtf8(run.boxes[0].text);
    EXPECT_TRUE(Contains(Utils::WideToUtf8(run.boxes[0].text), "An administrator must start"));
    EXPECT_FALSE(Contains(LauncherLog(), kWaitedLine)) << LauncherLog();
  }
  EXPECT_EQ(Starts(), 0u);
  EXPECT_EQ(NamesBelow(installDir_), before);
  EXPECT_FALSE(hive.changed());
}

}  // namespace
