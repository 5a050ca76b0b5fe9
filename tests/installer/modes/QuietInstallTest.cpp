// The quiet install as a program, end to end under Wine: the installer against the loopback
// settings and package services, real packages of the stand-in application, the installed
// launcher started afterwards. It installs the shipped product (its registry keys, shortcuts and
// data folder), so this program holds the product lock and the settings lock.
#include <gtest/gtest.h>
#include <windows.h>

#include <sddl.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>

#include "foundation/files/PathUtils.h"
#include "foundation/product/InstallStage.h"
#include "foundation/product/ProjUtils.h"
#include "foundation/product/journal/InstallJournal.h"
#include "foundation/product/journal/SavedEntries.h"
#include "foundation/system/KnownFolderUtils.h"
#include "foundation/system/RegistryUtils.h"
#include "foundation/text/StringUtils.h"
#include "installer/modes/InstallApp.h"
#include "installer/modes/InstallerExitCodes.h"
#include "tests/support/QuietInstallFixture.h"
#include "tests/support/TestShellWindow.h"
#include "tests/support/SkinnedWindows.h"
#include "tests/support/TrustedTestCa.h"
#include "tests/support/UtilsTestSupport.h"

namespace {

namespace fs = std::filesystem;
using namespace quiet_test;

// Where an upgrade is made to fail, besides its package.
enum class Fault { kNone, kLockLauncher, kBlockVersionFile, kDenyUninstallEntry };

void SetUninstallEntryWritable(bool writable) {
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, kUninstallKey, 0, WRITE_DAC, &key), ERROR_SUCCESS);
  // Denied: set value, create sub key, delete (which Wine does not check); reading stays allowed.
  const wchar_t* sddl = writable ? L"D:(A;;KA;;;WD)" : L"D:(D;;0x10006;;;WD)(A;;KA;;;WD)";
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &descriptor, nullptr));
  EXPECT_EQ(RegSetKeySecurity(key, DACL_SECURITY_INFORMATION, descriptor), ERROR_SUCCESS);
  LocalFree(descriptor);
  RegCloseKey(key);
}

// Runs the current installer's quiet install with the fault in place; its exit code.
// The upgrade held at <stop> while <fault> is put in place, then let go; its exit code. Faults
// that only the later tasks must meet are made there: task 4 moves the version file aside and
// back, and the old uninstaller it runs deletes the uninstall entry, which comes back as a new key.
int UpgradeWithALateFault(ProductInstall& install, const char* stop, const std::function<void()>& fault) {
  testing_support::Child installer;
  if (!StartHeldAt(install, stop, false, &installer) || !WaitForSignal(installer, SignalFile(install)))
    return 0x7777;
  fault();
  https_test::WriteText(SignalFile(install) + L".go", "");
  return static_cast<int>(installer.WaitForExit());
}

int UpgradeWithFault(ProductInstall& install, Fault fault) {
  if (fault == Fault::kBlockVersionFile) {
    // Held open without delete sharing, as a backup or sync tool holds a file: it cannot be
    // replaced then.
    UniqueHandle held;
    return UpgradeWithALateFault(install, "task7", [&] {
      held.reset(CreateFileW(install.In(L"KestroDesk.ini").c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                             nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
      EXPECT_TRUE(held);
    });
  }
  if (fault == Fault::kDenyUninstallEntry) {
    const int code = UpgradeWithALateFault(install, "task9", [] { SetUninstallEntryWritable(false); });
    SetUninstallEntryWritable(true);
    return code;
  }
  install.ClearLog();
  std::wstring commandLine = L"\"" + ExeFolder() + L"OrvikDownloader.exe\" " + install.Arguments(L"");
  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION started = {};
  if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr, nullptr,
                      &startup, &started))
    return 0x7777;
  HANDLE lock = INVALID_HANDLE_VALUE;
  switch (fault) {
    case Fault::kLockLauncher:
      lock = CreateFileW(install.In(L"KestroDesk.exe").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
      EXPECT_NE(lock, INVALID_HANDLE_VALUE);
      break;
    default:
      break;
  }
  ResumeThread(started.hThread);
  WaitForSingleObject(started.hProcess, INFINITE);
  DWORD code = 0x7777;
  GetExitCodeProcess(started.hProcess, &code);
  CloseHandle(started.hThread);
  CloseHandle(started.hProcess);
  if (lock != INVALID_HANDLE_VALUE) CloseHandle(lock);
  return static_cast<int>(code);
}

// The previous version installed with its own installer, then an upgrade that fails at another
// point in each case: the previous version stays installed as it was, with its own launcher,
// uninstaller, version file, shortcuts and entries; its launcher starts its application, its
// uninstall entry removes it, and the new version then installs cleanly.
// One failed upgrade per test, each a whole install, upgrade, launch and uninstall: a table of
// them in one test took most of its limit on a busy machine, and the shards share them out.
struct FailedUpgradeCase {
  const char* name;
  const wchar_t* package;
  Fault fault;
  int code;
};
const FailedUpgradeCase kFailedUpgradeCases[] = {
    {"DamagedPackageWithACorrectDigest", L"corrupt.zip", Fault::kNone, kUnzipPackageFailed},
    {"PackageThatFillsTheFolderThenFails", L"fill.zip", Fault::kNone, kUnzipPackageFailed},
    {"LauncherPlacementRefused", L"new.zip", Fault::kLockLauncher, kReleaseLauncherFailed},
    {"VersionFileWriteRefused", L"new.zip", Fault::kBlockVersionFile, kUpdateLauncherIniFailed},
    {"UninstallEntryWriteRefused", L"new.zip", Fault::kDenyUninstallEntry, kUpdateRegistryFailed},
};
void PrintTo(const FailedUpgradeCase& c, std::ostream* out) { *out << c.name; }

class FailedUpgrade : public testing::TestWithParam<FailedUpgradeCase> {};

TEST_P(FailedUpgrade, AFailedUpgradeLeavesThePreviousVersionInstalled) {
  const FailedUpgradeCase& c = GetParam();
  ProductInstall install;
  InstallEntries before;
  ASSERT_NO_FATAL_FAILURE(InstallThePreviousVersion(install, &before));

  install.Serve("6.2.0.0", c.package);
  EXPECT_EQ(UpgradeWithFault(install, c.fault), c.code) << install.Log();
  ExpectThePreviousVersionAsBefore(install, before);
  EXPECT_EQ(LaunchAndCountStarts(install, 1), 1u);
  UninstallThroughTheEntry(install);
  InstallTheNewVersion(install);
}

INSTANTIATE_TEST_SUITE_P(Faults, FailedUpgrade, testing::ValuesIn(kFailedUpgradeCases),
                         [](const testing::TestParamInfo<FailedUpgradeCase>& info) {
                           return std::string(info.param.name);
                         });

TEST(QuietInstall, FreshInstallThenUpgradesOverARunningVersionAndAfterACorruptPackage) {
  ProductInstall install;

  // Fresh install; the download is cut at 40 % once and resumed.
  install.Serve("6.1.0.0", L"old.zip", true);
  ASSERT_EQ(install.Install(L""), 0) << install.Log();
  EXPECT_TRUE(Contains(ManifestOf(install), "\"6.1.0.0\""));
  EXPECT_TRUE(fs::exists(install.In(L"app\\KestroDesk.exe")));
  EXPECT_EQ(ReadText(install.In(L"KestroDesk.ini")), "app");
  EXPECT_TRUE(fs::exists(install.In(L"KestroDesk.exe")));
  EXPECT_TRUE(fs::exists(install.In(L"uninstall.exe")));
  EXPECT_TRUE(fs::exists(ProjUtils::GetDesktopShortcutPath(L"KestroDesk", ProjUtils::kInstallModeUser)));
  EXPECT_TRUE(fs::exists(ProjUtils::GetStartMenuShortcutPath(L"KestroDesk", ProjUtils::kInstallModeUser)));
  EXPECT_EQ(_wcsnicmp(RegText(HKEY_CURRENT_USER, kProductKey, L"InstallDir").c_str(), install.Dir().c_str(),
                      install.Dir().size()),
            0);
  EXPECT_FALSE(RegText(HKEY_CURRENT_USER, kUninstallKey, L"UninstallString").empty());
  EXPECT_NE(RegText(HKEY_CURRENT_USER, kUninstallKey, L"UninstallString").find(L"uninstall.exe"),
            std::wstring::npos);
  EXPECT_TRUE(RegText(HKEY_LOCAL_MACHINE, kProductKey, L"InstallDir").empty());
  const auto gets = install.Package().Requests("GET");
  ASSERT_EQ(gets.size(), 2u);
  EXPECT_EQ(gets[1].Header("Range").rfind("bytes=", 0), 0u);
  std::string log = install.Log();
  EXPECT_TRUE(Contains(log, "orvik new install cur_user"));
  EXPECT_TRUE(Contains(log, "process empty"));
  EXPECT_TRUE(Contains(log, "quiet install success"));
  EXPECT_FALSE(fs::exists(install.In(L"app\\standin-calls.txt")));  // no "run_on_done"

  // Upgrade over the running old version, asked for all users: the existing per-user install
  // stays per-user. The installed uninstaller runs with "--quiet" (it makes its temporary copy).
  // A program in a neighbouring folder whose name only begins like the install folder's is
  // not the application's and keeps running.
  const std::wstring neighbour = install.Scratch() + L"\\KestroDesk2";
  fs::create_directories(neighbour);
  ASSERT_TRUE(CopyFileW(install.In(L"app\\KestroDesk.exe").c_str(), (neighbour + L"\\KestroDesk.exe").c_str(), FALSE));
  PROCESS_INFORMATION old = StartStayingStandIn(install.In(L"app"));
  PROCESS_INFORMATION other = StartStayingStandIn(neighbour);
  // Only the started one stays: the old uninstaller starts the application once more.
  DeleteFileW(install.In(L"app\\standin-stay").c_str());
  const std::set<std::wstring> copiesBefore = UninstallerCopies();
  install.Serve("6.2.0.0", L"new.zip");
  install.ClearLog();
  ASSERT_EQ(install.Install(L"--install_mode=all_user"), 0) << install.Log();
  EXPECT_EQ(ProcessState(old.hProcess), "ended");  // stopped by task 1
  EXPECT_EQ(ProcessState(other.hProcess), "running");
  TerminateProcess(other.hProcess, 0);
  WaitForSingleObject(other.hProcess, INFINITE);
  for (const PROCESS_INFORMATION& started : {old, other}) {
    CloseHandle(started.hThread);
    CloseHandle(started.hProcess);
  }
  log = install.Log();
  EXPECT_TRUE(Contains(log, "orvik overwrite install cur_user, command 'all_user' ignored"));
  EXPECT_TRUE(Contains(log, "orvik install for cur_user, skip become admin"));
  EXPECT_TRUE(Contains(log, "kill process pid="));
  EXPECT_GT(UninstallerCopies().size(), copiesBefore.size());
  EXPECT_TRUE(Contains(ManifestOf(install), "\"6.2.0.0\""));
  EXPECT_EQ(ReadText(install.In(L"KestroDesk.ini")), "app");
  EXPECT_TRUE(fs::exists(install.In(L"KestroDesk.exe")));
  EXPECT_TRUE(fs::exists(install.In(L"uninstall.exe")));
  EXPECT_TRUE(RegText(HKEY_LOCAL_MACHINE, kProductKey, L"InstallDir").empty());
  // The new version starts, and its first start removes the old one.
  EXPECT_TRUE(fs::exists(install.In(L"app.todelete")));  // a per-user upgrade keeps it until the next start
  EXPECT_EQ(LaunchAndCountStarts(install, 1), 1u);
  EXPECT_FALSE(fs::exists(install.In(L"app.todelete")));
  EXPECT_FALSE(fs::exists(install.In(L"app.tmp")));

  // An upgrade whose package does not unpack: the old version stays whole and still starts.
  install.Serve("6.3.0.0", L"corrupt.zip");
  install.ClearLog();
  EXPECT_EQ(install.Install(L""), -9996);
  EXPECT_TRUE(Contains(install.Log(), "quiet install failed, error code:-9996"));
  EXPECT_TRUE(Contains(ManifestOf(install), "\"6.2.0.0\""));
  EXPECT_EQ(ReadText(install.In(L"KestroDesk.ini")), "app");
  EXPECT_TRUE(fs::exists(install.In(L"KestroDesk.exe")));
  EXPECT_TRUE(fs::exists(install.In(L"uninstall.exe")));
  EXPECT_FALSE(fs::exists(install.In(L"app.todelete")));
  EXPECT_FALSE(fs::exists(install.In(L"app.tmp")));
  EXPECT_EQ(LaunchAndCountStarts(install, 2), 2u);
}

// What the install folder holds of journals set aside, by name.
std::set<std::wstring> JournalsSetAside(const ProductInstall& install) {
  std::set<std::wstring> names;
  for (const auto& entry : fs::directory_iterator(install.Dir())) {
    const std::wstring name = entry.path().filename().wstring();
    if (name.find(L".unsettled-") != std::wstring::npos) names.insert(name);
  }
  return names;
}

// A journal that no run can settle (its saved copy went, as a scanner's quarantine takes it),
// planted before each of three installs: each install sets it aside and succeeds, and after each
// only the newest journal set aside is left, with its saved copies.
TEST(QuietInstall, AJournalNoRunCanSettleIsSetAsideAndOnlyTheNewestStays) {
  ProductInstall install;
  install.Serve("6.2.0.0", L"new.zip");
  ASSERT_EQ(install.Install(L""), 0) << install.Log();
  const ProjUtils::JournalScope scope = ProjUtils::MakeJournalScope(install.Config(), install.Dir());
  for (int run = 0; run < 3; ++run) {
    SCOPED_TRACE(run);
    {
      ProjUtils::InstallJournal planted(scope, ProjUtils::kInstallModeUser);
      ProjUtils::SavedInstallEntries versionFile;
      versionFile.files = {ProjUtils::SaveFile(install.In(L"KestroDesk.ini"))};
      ASSERT_TRUE(planted.RecordSaved(L" version file", versionFile));
      ASSERT_TRUE(planted.Record(ProjUtils::JournalStep::kStaging));
    }
    ASSERT_TRUE(DeleteFileW(install.In(L"install.journal.saved\\1.bin").c_str()));
    install.ClearLog();
    ASSERT_EQ(install.Install(L""), 0) << install.Log();
    EXPECT_TRUE(Contains(install.Log(), "install journal that could not be settled is set aside")) << install.Log();
    EXPECT_FALSE(fs::exists(install.In(L"install.journal")));
    const std::set<std::wstring> left = JournalsSetAside(install);
    ASSERT_EQ(left.size(), 2u) << Names(left);
    const std::wstring journal = *left.rbegin();  // "install.journal.saved.unsettled-..." sorts first
    ASSERT_EQ(journal.rfind(L"install.journal.unsettled-", 0), 0u) << Names(left);
    EXPECT_TRUE(fs::is_directory(install.In(L"install.journal.saved" + journal.substr(journal.find(L".unsettled-")))))
        << Names(left);
  }
  EXPECT_EQ(LaunchAndCountStarts(install, 1), 1u);
  UninstallThroughTheEntry(install);
}

// Something of the folder lock's name that a same-user program planted in a per-user install
// wedges nothing: ten starts at once over it start the application without waiting and leave it
// alone, and the upgrade that follows clears it and succeeds. A link there is left alone by the
// starts too, and what it leads to by every run (the upgrade's own handling of links is the lock's
// test: Wine's links cannot be removed as links).
TEST(QuietInstall, SomethingPlantedUnderTheFolderLocksNameWedgesNoStartOrUpgrade) {
  ProductInstall install;
  install.Serve("6.1.0.0", L"old.zip");
  ASSERT_EQ(install.Install(L""), 0) << install.Log();
  ScratchFolder outside(L"lock-target");
  https_test::WriteText(outside / L"keep.txt", "the user's");
  const std::wstring lock = install.In(L"install.lock");
  const std::wstring launcherLog = install.DataDir() + L"\\sdk_storage\\log\\KestroDesk-launcher.log";
  const struct {
    const char* name;
    bool link;
  } plants[] = {{"a link to a folder of the user's", true}, {"a folder with files", false}};
  for (const auto& p : plants) {
    SCOPED_TRACE(p.name);
    if (p.link) {
      ASSERT_NE(utils_test::MakeFolderLink(lock, outside.path()), utils_test::LinkKind::kNone);
    } else {
      fs::create_directories(lock + L"\\inside");
      https_test::WriteText(lock + L"\\inside\\file.txt", "x");
    }
    const size_t logFrom = ReadText(launcherLog).size();
    // The stand-in counts its starts in its version folder, which each upgrade brings anew.
    const auto startsSoFar = [&] {
      const std::string calls = ReadText(install.In(L"app\\standin-calls.txt"));
      size_t count = 0;
      for (size_t at = calls.find("--start_time="); at != std::string::npos; at = calls.find("--start_time=", at + 1))
        ++count;
      return count;
    };
    const size_t before = startsSoFar();
    std::vector<testing_support::Child> starts(10);
    for (testing_support::Child& start : starts)
      ASSERT_TRUE(testing_support::StartProgram(install.In(L"KestroDesk.exe"), L"", &start));
    for (const testing_support::Child& start : starts) EXPECT_EQ(start.WaitForExit(), 0u);
    size_t started = 0;
    for (int i = 0; i < 200 && (started = startsSoFar() - before) < starts.size(); ++i) Sleep(50);
    EXPECT_EQ(started, starts.size());
    const std::string log = ReadText(launcherLog);
    const std::string since = logFrom < log.size() ? log.substr(logFrom) : "";
    EXPECT_FALSE(Contains(since, "is locked by another run, waiting")) << since;
    EXPECT_TRUE(utils_test::Exists(lock)) << "a start changes nothing of it";
    EXPECT_EQ(ReadText(outside / L"keep.txt"), "the user's");
    if (p.link) {
      utils_test::RunUnixUntil(L"Z:\\bin\\rm", {utils_test::UnixPath(lock)}, [&] { return !utils_test::Exists(lock); });
      continue;
    }
    install.Serve("6.2.0.0", L"new.zip");
    install.ClearLog();
    ASSERT_EQ(install.Install(L""), 0) << install.Log();
    EXPECT_TRUE(Contains(install.Log(), "the lock's name is held by no run's lock: set aside")) << install.Log();
    EXPECT_TRUE(Contains(ManifestOf(install), "\"6.2.0.0\""));
    for (const auto& entry : fs::directory_iterator(install.Dir()))
      EXPECT_NE(entry.path().filename().wstring().rfind(L"install.lock", 0), 0u) << entry.path().string();
  }
}

TEST(QuietInstall, SettingsServiceDownInstallsNothing) {
  ProductInstall install;
  install.Settings().Configure(R"({"status":503,"body":"busy"})");
  EXPECT_EQ(install.Install(L""), -9999);
  EXPECT_FALSE(fs::exists(install.In(L"KestroDesk.ini")));
  EXPECT_FALSE(fs::exists(install.In(L"app")));
  EXPECT_TRUE(RegText(HKEY_CURRENT_USER, kProductKey, L"InstallDir").empty());
  EXPECT_TRUE(Contains(install.Log(), "quiet install failed, error code:-9999"));
}

// A folder so deep that nothing could start the launcher in it (315 characters, no blank): the
// quiet install refuses it with its own code before it asks the service or writes anything.
TEST(QuietInstall, AFolderTooDeepForItsProgramsToStartIsRefusedWithNothingInstalled) {
  ProductInstall install;
  install.Serve("6.1.0.0", L"old.zip");
  install.Settings().ClearRequests();
  std::wstring deep = install.Dir();
  while (deep.size() < 315 - 11) deep += L"\\d12345678";
  deep += L"\\KestroDesk";
  EXPECT_EQ(install.Install(L"--target_dir=" + deep), kInstallDirTooDeep);
  EXPECT_FALSE(fs::exists(install.Dir()));
  EXPECT_TRUE(install.Settings().Requests().empty());
  EXPECT_TRUE(RegText(HKEY_CURRENT_USER, kProductKey, L"InstallDir").empty());
  EXPECT_TRUE(Contains(install.Log(), "install refused, a program path in")) << install.Log();
}

// A settings service that takes the request and never answers: every attempt ends at the
// installer's own bound and the quiet install ends with its settings failure, nothing installed.
// The installer's three attempts are counted in its log: how many of them reach the service
// before their bound depends on how long the machine takes to open each connection.
TEST(QuietInstall, ASettingsServiceThatNeverAnswersEndsWithTheSettingsFailure) {
  ProductInstall install;
  install.Settings().Configure(R"({"hang":true})");
  install.Settings().ClearRequests();
  EXPECT_EQ(install.Install(L"", L"OrvikDownloader_shortwaits.exe"), -9999);
  const size_t asked = install.Settings().Requests("GET").size();
  EXPECT_GE(asked, 1u);
  EXPECT_LE(asked, 3u);
  EXPECT_FALSE(fs::exists(install.In(L"KestroDesk.ini")));
  EXPECT_FALSE(fs::exists(install.In(L"app")));
  EXPECT_TRUE(RegText(HKEY_CURRENT_USER, kProductKey, L"InstallDir").empty());
  const std::string log = install.Log();
  for (const char* attempt : {"retry 1/3", "retry 2/3", "retry 3/3"})
    EXPECT_TRUE(Contains(log, std::string("Operation failed, ") + attempt)) << log;
  EXPECT_FALSE(Contains(log, "Operation failed, retry 4/3")) << log;
  // The length request and the request itself each end at the bound.
  EXPECT_TRUE(Contains(log, "GetHttpTotalSize::WinHttpReceiveResponse error: ")) << log;
  EXPECT_TRUE(Contains(log, " WinHttpReceiveResponse error: ")) << log;
  EXPECT_TRUE(Contains(log, "quiet install failed, error code:-9999")) << log;
}

// A service that sends its headers and then a byte a second (a length request, which has no
// body, its header block): the run ends at the installer's own bounds, with the failure code of
// the request that dripped and nothing installed. One case per test, as they take a while each.
struct DrippingCase {
  const char* name;
  bool package;        // the package service drips, else the settings service
  const char* method;  // whose answers drip
  int code;
};
const DrippingCase kDrippingCases[] = {
    {"SettingsAnswer", false, "GET", kFetchVersionFailed},
    {"SettingsLengthRequest", false, "HEAD", kFetchVersionFailed},
    {"PackageLengthRequest", true, "HEAD", kDownloadPackageFailed},
    {"PackageBody", true, "GET", kDownloadPackageFailed},
};
void PrintTo(const DrippingCase& c, std::ostream* out) { *out << c.name; }

class DrippingService : public testing::TestWithParam<DrippingCase> {};

TEST_P(DrippingService, EndsTheRunWithTheFailureOfTheRequestThatDripped) {
  const DrippingCase& c = GetParam();
  ProductInstall install;
  install.Serve("6.1.0.0", L"old.zip");
  const std::string drip = std::string(R"("drip_ms":1000,"drip_methods":[")") + c.method + R"("])";
  if (c.package) {
    install.Package().Configure(R"({"file":"pkg.zip",)" + drip + "}");
  } else {
    const std::string answer = ReadText(install.Settings().Folder() + L"\\config.json");
    install.Settings().Configure(answer.substr(0, answer.rfind('}')) + "," + drip + "}");
  }
  install.Settings().ClearRequests();
  EXPECT_EQ(install.Install(L"", L"OrvikDownloader_shortwaits.exe"), c.code) << install.Log();
  EXPECT_EQ(install.Settings().Requests(c.package ? "GET" : c.method).size(), c.package ? 1u : 3u);
  if (c.package) {
    EXPECT_EQ(install.Package().Requests(c.method).size(), 3u);
  } else {
    EXPECT_TRUE(install.Package().Requests().empty());
  }
  EXPECT_FALSE(fs::exists(install.In(L"KestroDesk.ini")));
  EXPECT_FALSE(fs::exists(install.In(L"app")));
  EXPECT_TRUE(RegText(HKEY_CURRENT_USER, kProductKey, L"InstallDir").empty());
  const std::string log = install.Log();
  EXPECT_TRUE(Contains(log, "the answer did not end within its bound")) << log;
  EXPECT_TRUE(Contains(log, "quiet install failed, error code:" + std::to_string(c.code))) << log;
}

INSTANTIATE_TEST_SUITE_P(Drips, DrippingService, testing::ValuesIn(kDrippingCases),
                         [](const testing::TestParamInfo<DrippingCase>& info) { return std::string(info.param.name); });

// A share of the test's own as Wine serves "\\<server>\<share>": a folder below the prefix's
// "dosdevices\unc", where Windows would reach a server.
class WineShare {
 public:
  explicit WineShare(const std::wstring& server) : server_(server) {
    using UnixName = char*(CDECL*)(const wchar_t*);
    const auto unixName = reinterpret_cast<UnixName>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    if (!unixName) return;
    char* drive = unixName(L"C:\\");
    if (!drive) return;
    std::string prefix = drive;
    HeapFree(GetProcessHeap(), 0, drive);
    for (const char* tail : {"/dosdevices/c:/", "/drive_c/", "/dosdevices/c:", "/drive_c"}) {
      const size_t at = prefix.rfind(tail);
      if (at != std::string::npos && at + std::strlen(tail) == prefix.size()) {
        prefix.resize(at);
        break;
      }
    }
    std::wstring folder = L"Z:" + Utils::Utf8ToWide(prefix) + L"/dosdevices/unc/" + server_;
    for (wchar_t& ch : folder) {
      if (ch == L'/') ch = L'\\';
    }
    root_ = folder;
    fs::create_directories(root_ + L"\\share");
  }
  ~WineShare() {
    if (!root_.empty()) testing_support::RemoveTree(root_);
  }
  bool ready() const {
    const DWORD attributes = GetFileAttributesW(Path().c_str());
    return !root_.empty() && attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
  }
  std::wstring Path() const { return L"\\\\" + server_ + L"\\share"; }

 private:
  std::wstring server_;
  std::wstring root_;
};

// A folder name Windows cannot use, however it reached the option (a deployment tool's trailing
// backslash keeps the closing quote and swallows the next option), is refused with its own code
// before the run asks any service or makes anything; "instdir" is read the same way.
TEST(QuietInstall, AFolderNameWindowsCannotUseIsRefusedBeforeAnyRequest) {
  ProductInstall install;
  install.Serve("6.1.0.0", L"old.zip");
  install.Settings().ClearRequests();
  const std::wstring base = install.Scratch() + L"\\";
  const struct {
    const char* name;
    std::wstring options;
  } cases[] = {
      {"the tool's trailing backslash", L"--target_dir=\"" + base + L"Kestro Test\\\" --disable_desktop_shortcuts"},
      {"less than", L"--target_dir=\"" + base + L"a<b\""},
      {"greater than", L"--target_dir=\"" + base + L"a>b\""},
      {"pipe", L"--target_dir=\"" + base + L"a|b\""},
      {"question mark", L"--target_dir=\"" + base + L"a?b\""},
      {"star", L"--target_dir=\"" + base + L"a*\""},
      {"stream colon", L"--target_dir=\"" + base + L"a:b\""},
      {"CON", L"--target_dir=\"" + base + L"CON\""},
      {"prn below", L"--target_dir=\"" + base + L"prn\\apps\""},
      {"NUL with an extension", L"--target_dir=\"" + base + L"nul.txt\""},
      {"com1", L"--target_dir=\"" + base + L"com1\""},
      {"LPT9 with a blank", L"--target_dir=\"" + base + L"LPT9 .x\""},
      {"trailing dot", L"--target_dir=\"" + base + L"Kestro.\""},
      {"trailing blank", L"--target_dir=\"" + base + L"Kestro \\apps\""},
      {"dot dot", L"--target_dir=\"" + base + L"x\\..\\y\""},
      {"a volume path", L"--target_dir=\"\\\\?\\Volume{00000000-0000-0000-0000-000000000000}\\apps\""},
      {"instdir", L"--instdir=\"" + base + L"a|b\""},
  };
  for (const auto& c : cases) {
    install.ClearLog();
    // "instdir" counts only without "target_dir", which the fixture's arguments carry.
    const std::wstring arguments = std::wstring(L"--command=quiet_install --disallow_encode_log --log_dir=\"") +
                                   install.Scratch() + L"\" " + c.options;
    EXPECT_EQ(RunProgram(ExeFolder() + L"OrvikDownloader.exe", arguments), kInstallDirNameInvalid) << c.name;
    const std::string log = install.Log();
    EXPECT_TRUE(Contains(log, "is no folder Windows can use")) << c.name << "\n" << log;
  }
  // Nothing asked, nothing made: the scratch folder holds only the log.
  EXPECT_TRUE(install.Settings().Requests().empty());
  EXPECT_TRUE(install.Package().Requests().empty());
  for (const auto& entry : fs::directory_iterator(install.Scratch()))
    EXPECT_EQ(entry.path().filename().wstring(), L"KestroDesk-installer.log") << entry.path().string();
  EXPECT_TRUE(RegText(HKEY_CURRENT_USER, kProductKey, L"InstallDir").empty());
}

// The extended-length forms name the folders they stand for: the install goes there, and its
// records name the folder in its plain form.
TEST(QuietInstall, AnExtendedLengthFolderInstallsWhereItNames) {
  WineShare share(L"orvik-share-" + std::to_wstring(GetCurrentProcessId()));
  ASSERT_TRUE(share.ready());
  const struct {
    const char* name;
    std::wstring written;  // below the scratch folder, or the share
    bool onShare;
  } cases[] = {
      {"drive form", L"\\\\?\\", false},
      {"share form", L"\\\\?\\UNC\\", true},
  };
  for (const auto& c : cases) {
    ProductInstall install;
    install.Serve("6.1.0.0", L"old.zip");
    const std::wstring folder = c.onShare ? share.Path() + L"\\Kestro Ext" : install.Scratch() + L"\\Kestro Ext";
    const std::wstring written = c.written + (c.onShare ? folder.substr(2) : folder);
    const std::wstring installDir = folder + L"\\KestroDesk";
    EXPECT_EQ(install.Install(L"--target_dir=\"" + written + L"\""), 0) << c.name << "\n" << install.Log();
    EXPECT_EQ(ReadText(installDir + L"\\KestroDesk.ini"), "app") << c.name;
    EXPECT_TRUE(fs::exists(installDir + L"\\KestroDesk.exe")) << c.name;
    EXPECT_TRUE(Utils::EqualsNoCase(Utils::EnsureTrailingSlash(RegText(HKEY_CURRENT_USER, kProductKey, L"InstallDir")),
                                    installDir + L"\\"))
        << c.name << " " << Utils::WideToUtf8(RegText(HKEY_CURRENT_USER, kProductKey, L"InstallDir"));
    // The installed launcher starts what the drive form installed; a start from a share is the
    // launcher's own matter.
    if (!c.onShare) {
      EXPECT_EQ(RunProgram(installDir + L"\\KestroDesk.exe", L""), 0) << c.name;
      EXPECT_TRUE(testing_support::WaitFor(
          [&] { return Contains(ReadText(installDir + L"\\app\\standin-calls.txt"), "--start_time="); }))
          << c.name;
    }
    testing_support::RemoveTree(folder);
  }
}

// A caller without administrator rights asks for an all-users install: no existing install
// offers its machine update task, the quiet install shows no prompt, records both attempts and
// ends with the failure code. The elevated side, started as the task would start it, installs.
TEST(QuietInstall, AllUsersWithoutRightsHandsOverOrGivesUp) {
  ProductInstall install;
  install.Serve("6.1.0.0", L"old.zip");
  EXPECT_EQ(install.Install(L"--install_mode=all_user", L"OrvikDownloader_notadmin.exe"), kExitLaunchAsAdminFailed);
  const std::string log = install.Log();
  EXPECT_TRUE(Contains(log, "orvik new install all_user"));
  EXPECT_TRUE(Contains(log, "Try launch from task schedule"));
  EXPECT_FALSE(Contains(log, "Try launch by admin prompt"));
  EXPECT_TRUE(Contains(log, "Launch as admin failed, quit install"));
  const std::string report = install.Report();
  EXPECT_TRUE(Contains(report, R"("event_name":"update_install_admin_task")"));
  EXPECT_TRUE(Contains(report, R"("event_name":"update_install_admin_fail")"));
  EXPECT_TRUE(Contains(report, R"("extra2_key":"ret","extra2_val":"0")"));
  EXPECT_FALSE(Contains(report, "update_install_admin_uac"));
  EXPECT_FALSE(fs::exists(install.In(L"KestroDesk.ini")));
  EXPECT_TRUE(install.Package().Requests("GET").empty());

  // An existing install for all users keeps its mode whatever is asked, so the same hand-over
  // follows; "as_desktop_user" relaunches nothing in a process without rights.
  const std::wstring elsewhere = install.Scratch() + L"\\machine\\";
  ASSERT_TRUE(Utils::WriteRegString(HKEY_LOCAL_MACHINE, kProductKey, L"InstallDir", elsewhere));
  install.ClearLog();
  EXPECT_EQ(install.Install(L"--install_mode=cur_user --as_desktop_user", L"OrvikDownloader_notadmin.exe"),
            kExitLaunchAsAdminFailed);
  EXPECT_TRUE(Contains(install.Log(), "orvik old version install mode is 2"));
  EXPECT_TRUE(Contains(install.Log(), "orvik overwrite install all_user, command 'cur_user' ignored"));
  EXPECT_TRUE(Contains(install.Log(), "Launch as admin failed, quit install"));
  EXPECT_FALSE(Contains(install.Log(), "rerun as desktop user"));
  RegDeleteTreeW(HKEY_LOCAL_MACHINE, kProductKey);

  // The instance the hand-over starts carries "--tried_admin_user"; still without rights it
  // installs for the current user, and it keeps its log where the defaults say.
  install.ClearLog();
  EXPECT_EQ(install.Install(L"--install_mode=all_user --tried_admin_user", L"OrvikDownloader_notadmin.exe"), 0);
  EXPECT_TRUE(install.Log().empty());
  EXPECT_EQ(ReadText(install.In(L"KestroDesk.ini")), "app");
  EXPECT_FALSE(RegText(HKEY_CURRENT_USER, kProductKey, L"InstallDir").empty());
  EXPECT_TRUE(RegText(HKEY_LOCAL_MACHINE, kProductKey, L"InstallDir").empty());
}

// A signed installer, which may act for a caller with fewer rights, runs an old uninstaller
// only when it carries a valid signature of the installer's own publisher under the machine's
// own roots (a run leaves the uninstaller's temporary copy); the upgrade goes on either way.
TEST(QuietInstall, ASignedInstallerRunsOnlyAnOldUninstallerOfItsOwnSigner) {
  const std::wstring signedDir = ExeFolder() + L"quiet_fixtures\\signed\\";
  TrustedTestCa ca(signedDir + L"ca.der");
  TrustedTestCa userCa(signedDir + L"ca-user.der", TrustedTestCa::Store::kUserOwn);
  ProductInstall install;
  const wchar_t* installer = L"quiet_fixtures\\signed\\OrvikDownloader.exe";
  install.Serve("6.1.0.0", L"old.zip");
  ASSERT_EQ(install.Install(L"", installer), 0) << install.Log();
  const struct {
    const wchar_t* uninstaller;
    bool runs;
  } cases[] = {{L"uninstall-unsigned.exe", false},
               {L"uninstall-other.exe", false},
               {L"uninstall-user-root.exe", false},  // the same subject under a root only the user's store holds
               {L"uninstall-same.exe", true}};
  for (const auto& c : cases) {
    const std::string name(c.uninstaller, c.uninstaller + wcslen(c.uninstaller));
    ASSERT_TRUE(CopyFileW((signedDir + c.uninstaller).c_str(), install.In(L"uninstall.exe").c_str(), FALSE)) << name;
    const std::set<std::wstring> copiesBefore = UninstallerCopies();
    install.Serve("6.2.0.0", L"new.zip");
    install.ClearLog();
    EXPECT_EQ(install.Install(L"", installer), 0) << name;
    EXPECT_EQ(UninstallerCopies().size() > copiesBefore.size(), c.runs) << name;
    EXPECT_EQ(Contains(install.Log(), "old uninstaller not run"), !c.runs) << name;
    EXPECT_TRUE(Contains(ManifestOf(install), "\"6.2.0.0\"")) << name;
  }
}

// A signed installer whose own signature does not verify under the machine's roots, for
// whatever reason (here its root is nowhere, or only in the user's own store), has no publisher
// to hold an old uninstaller to: it runs none, not even one its check would never have asked
// about, and the upgrade fails at task 4 and leaves the old version whole. Only an installer
// that carries no signature at all runs the old uninstaller as it is.
TEST(QuietInstall, AnInstallerWhoseOwnSignatureFailsRunsNoOldUninstaller) {
  const std::wstring signedDir = ExeFolder() + L"quiet_fixtures\\signed\\";
  TrustedTestCa ca(signedDir + L"ca.der");
  const struct {
    const char* name;
    bool userTrustsTheRoot;
  } cases[] = {{"its root in no store", false}, {"its root only in the user's own store", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<TrustedTestCa> userCa;
    if (c.userTrustsTheRoot)
      userCa = std::make_unique<TrustedTestCa>(signedDir + L"ca-user.der", TrustedTestCa::Store::kUserOwn);
    ProductInstall install;
    install.Serve("6.1.0.0", L"old.zip");
    ASSERT_EQ(install.Install(L"", L"quiet_fixtures\\signed\\OrvikDownloader.exe"), 0) << install.Log();
    ASSERT_TRUE(CopyFileW((signedDir + L"uninstall-unsigned.exe").c_str(), install.In(L"uninstall.exe").c_str(), FALSE));
    const std::set<std::wstring> copiesBefore = UninstallerCopies();
    install.Serve("6.2.0.0", L"new.zip");
    install.ClearLog();
    EXPECT_EQ(install.Install(L"", L"quiet_fixtures\\signed\\OrvikDownloader-user-root.exe"), kBackupOldAppDirFailed);
    EXPECT_EQ(UninstallerCopies().size(), copiesBefore.size());
    EXPECT_TRUE(Contains(install.Log(), "old uninstaller not run, the installer's own signature does not verify"))
        << install.Log();
    EXPECT_TRUE(Contains(ManifestOf(install), "\"6.1.0.0\""));
    EXPECT_TRUE(fs::exists(install.In(L"KestroDesk.ini")));
  }
}

// A folder of the user's own files that carries the product's name is no install folder: the
// install goes into the product's folder inside it, and neither the install, its upgrade nor its
// uninstall touches a file of the user's, those with the product's names ("icon.ico", a file in
// "update") included. Where that inner folder holds the user's files too, the install is refused
// before task 1 and writes nothing.
TEST(QuietInstall, AFolderOfTheUsersFilesKeepsThemThroughInstallUpgradeAndUninstall) {
  ProductInstall install;
  const std::wstring documents = install.Scratch() + L"\\Documents\\KestroDesk";
  const std::wstring inner = documents + L"\\KestroDesk";
  const struct {
    const wchar_t* name;
    const char* bytes;
  } userFiles[] = {{L"icon.ico", "the user's icon"}, {L"update\\todo.txt", "the user's list"}, {L"notes.txt", "notes"}};
  for (const auto& file : userFiles) {
    fs::create_directories(fs::path(documents + L"\\" + file.name).parent_path());
    https_test::WriteText(documents + L"\\" + file.name, file.bytes);
  }
  const auto userFilesKept = [&](const char* step) {
    for (const auto& file : userFiles)
      EXPECT_EQ(ReadText(documents + L"\\" + file.name), file.bytes) << step << ": " << Utils::WideToUtf8(file.name);
  };
  const std::wstring named = L"--target_dir=\"" + documents + L"\"";
  install.Serve("6.1.0.0", L"old.zip");
  ASSERT_EQ(install.Install(named), 0) << install.Log();
  EXPECT_EQ(ReadText(inner + L"\\KestroDesk.ini"), "app");
  EXPECT_TRUE(Utils::EqualsNoCase(Utils::EnsureTrailingSlash(RegText(HKEY_CURRENT_USER, kProductKey, L"InstallDir")),
                                  inner + L"\\"))
      << Utils::WideToUtf8(RegText(HKEY_CURRENT_USER, kProductKey, L"InstallDir"));
  userFilesKept("install");
  install.Serve("6.2.0.0", L"new.zip");
  ASSERT_EQ(install.Install(named), 0) << install.Log();
  EXPECT_TRUE(Contains(ReadText(inner + L"\\app\\manifest.json"), "\"6.2.0.0\""));
  userFilesKept("upgrade");
  std::wstring uninstall = RegText(HKEY_CURRENT_USER, kUninstallKey, L"UninstallString") + L" --quiet";
  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION started = {};
  ASSERT_TRUE(CreateProcessW(nullptr, uninstall.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &started));
  WaitForSingleObject(started.hProcess, INFINITE);
  CloseHandle(started.hThread);
  CloseHandle(started.hProcess);
  EXPECT_TRUE(testing_support::WaitFor([&] { return !fs::exists(inner); })) << "left in the install folder";
  userFilesKept("uninstall");

  const std::wstring occupied = install.Scratch() + L"\\Other\\KestroDesk";
  fs::create_directories(occupied + L"\\KestroDesk");
  https_test::WriteText(occupied + L"\\a.txt", "a");
  https_test::WriteText(occupied + L"\\KestroDesk\\b.txt", "b");
  install.ClearLog();
  const size_t downloadsBefore = install.Package().Requests("GET").size();
  EXPECT_EQ(install.Install(L"--target_dir=\"" + occupied + L"\""), kInstallDirHoldsOtherFiles);
  EXPECT_TRUE(Contains(install.Log(), "holds files and no install of the product")) << install.Log();
  EXPECT_FALSE(fs::exists(occupied + L"\\KestroDesk\\KestroDesk.ini"));
  EXPECT_EQ(ReadText(occupied + L"\\KestroDesk\\b.txt"), "b");
  EXPECT_EQ(install.Package().Requests("GET").size(), downloadsBefore);
}

// "show_quit_msg" asks with the skinned one-button box while the application runs: its button
// ends the application and, unless "run_on_done" says otherwise, starts it after the install;
// closing the box leaves the application to task 1 and starts nothing. "run_on_done" 1 starts
// it without any box.
TEST(QuietInstall, TheQuitPromptAndRunOnDoneDecideTheStartAfterTheInstall) {
  ProductInstall install;
  install.Serve("6.1.0.0", L"old.zip");
  ASSERT_EQ(install.Install(L""), 0) << install.Log();
  const std::wstring skins = ExeFolder() + L"install_skins";
  // Without administrator rights the application starts through the shell, which Wine has;
  // the start as the desktop user needs the desktop's shell window, which it lacks.
  const wchar_t* const kProgram = L"OrvikDownloader_notadmin.exe";
  const struct {
    const char* name;
    const wchar_t* args;
    const wchar_t* press;  // control of the box, "escape", or null: no box expected
    bool started;
  } cases[] = {
      {"button pressed", L"--show_quit_msg", L"yes", true},
      {"box closed", L"--show_quit_msg", L"escape", false},
      {"button pressed, run_on_done 0", L"--show_quit_msg --run_on_done=0", L"yes", false},
      {"run_on_done 1 without a prompt", L"--run_on_done=1", nullptr, true},
  };
  for (const auto& c : cases) {
    PROCESS_INFORMATION running = StartStayingStandIn(install.In(L"app"));
    DeleteFileW(install.In(L"app\\standin-stay").c_str());  // later starts end at once
    const std::wstring starts = install.In(L"app\\standin-calls.txt");
    DeleteFileW(starts.c_str());
    install.ClearLog();
    testing_support::Child installer;
    ASSERT_TRUE(testing_support::StartProgram(
        ExeFolder() + kProgram,
        L"--command=quiet_install --disallow_encode_log --log_dir=\"" + install.Scratch() + L"\" --target_dir=\"" +
            install.Scratch() + L"\" " + c.args,
        &installer))
        << c.name;
    bool pressed = false;
    for (int i = 0; c.press && !pressed && i < 300; ++i) {
      if (testing_support::FindShownWindow(L"DuiMessageBox", kProgram)) {
        Sleep(300);  // its first layout
        pressed = wcscmp(c.press, L"escape") == 0
                      ? testing_support::PressEscape(L"DuiMessageBox", kProgram)
                      : testing_support::PressSkinnedControl(L"DuiMessageBox", skins, L"message_box_en.xml", c.press,
                                                             kProgram);
      } else {
        Sleep(100);
      }
    }
    EXPECT_EQ(pressed, c.press != nullptr) << c.name;
    EXPECT_EQ(installer.WaitForExit(), 0u) << c.name << "\n" << install.Log();
    // Ended by the box's button or by task 1 at the latest.
    EXPECT_EQ(WaitForSingleObject(running.hProcess, 10000), WAIT_OBJECT_0) << c.name;
    CloseHandle(running.hThread);
    CloseHandle(running.hProcess);
    const std::string log = install.Log();
    EXPECT_EQ(Contains(log, "InstallUtils::Install, new running pid="), c.press != nullptr) << c.name;
    EXPECT_EQ(Contains(log, "InstallUtils::Install, user choose kill"), c.press && wcscmp(c.press, L"yes") == 0)
        << c.name;
    // The application the install starts records its start through the launcher; the old
    // version's clean-up calls ("--type=...") are no start.
    const auto userStarts = [&] {
      size_t n = 0;
      const std::string calls = ReadText(starts);
      for (size_t at = 0, end; (end = calls.find('\n', at)) != std::string::npos; at = end + 1)
        n += calls.substr(at, end - at).find("--type=") == std::string::npos;
      return n;
    };
    for (int i = 0; c.started && i < 200 && userStarts() == 0; ++i) Sleep(50);
    EXPECT_EQ(userStarts(), c.started ? 1u : 0u) << c.name << "\n" << ReadText(starts) << log;
  }
}

// With administrator rights (every Wine user's) the start after the install goes only as the
// desktop's user, through the shell window's token: without a shell window nothing starts, and
// the log says why; never the installer's own token. With one (a window of this test made the
// shell's) the application starts.
TEST(QuietInstall, RunOnDoneStartsTheApplicationOnlyAsTheDesktopsUser) {
  ProductInstall install;
  install.Serve("6.1.0.0", L"old.zip");
  ASSERT_EQ(install.Install(L""), 0) << install.Log();
  const std::wstring starts = install.In(L"app\\standin-calls.txt");
  for (bool shell : {false, true}) {
    SCOPED_TRACE(shell ? "a shell window" : "no shell window");
    testing_support::TestShellWindow shellWindow;
    if (GetShellWindow()) GTEST_SKIP() << "a desktop shell is running";
    ASSERT_TRUE(shellWindow.SetWhen(shell));
    DeleteFileW(starts.c_str());
    install.ClearLog();
    EXPECT_EQ(install.Install(L"--run_on_done=1"), 0) << install.Log();
    const std::string log = install.Log();
    EXPECT_TRUE(Contains(log, "Launch desktop user --registry-web-browser")) << log;
    if (shell) {
      for (int i = 0; i < 200 && !Contains(ReadText(starts), "--registry-web-browser"); ++i) Sleep(50);
      EXPECT_TRUE(Contains(ReadText(starts), "--registry-web-browser")) << ReadText(starts) << log;
      EXPECT_FALSE(Contains(log, "the application was not started")) << log;
    } else {
      EXPECT_TRUE(Contains(log, "_LaunchAgent, the application was not started: no start as the desktop user, "
                                "error=1400"))
          << log;
      // The installer has ended: nothing of it can start the application any more.
      EXPECT_FALSE(Contains(ReadText(starts), "--registry-web-browser")) << ReadText(starts);
    }
  }
}

}  // namespace
