// Upgrades that end at a named stop point of the installer (its test variant holds there and the
// test ends it, as a crash or a shutdown would), then the next start: the previous version's
// launcher, or the installer again. That start takes the upgrade back, so the previous version
// is installed as it was and upgrades and uninstalls as usual afterwards. It installs the shipped
// product, so this program holds the product lock and the settings lock.
#include <gtest/gtest.h>
#include <windows.h>
#include <aclapi.h>

#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "foundation/base/ScopedHandle.h"
#include "foundation/product/InstallStage.h"
#include "foundation/product/journal/JournalLimits.h"
#include "foundation/product/journal/UpdatingLock.h"
#include "foundation/system/ProcessUtils.h"
#include "foundation/system/RegistryUtils.h"
#include "foundation/text/StringUtils.h"
#include "launcher/LauncherExitCodes.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/MessageBoxCloser.h"
#include "tests/support/QuietInstallFixture.h"
#include "tests/support/UtilsTestSupport.h"

namespace {

using namespace quiet_test;

// The next program to meet the ended upgrade.
enum class NextStart {
  kLauncher,   // the previous version's launcher, as its shortcut starts it
  kInstaller,  // the installer, which a settings service answering an error ends at task 2
};

bool Exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// Why a stop never came: how the installer ended, the stop points it passed and its log.
std::string WhyNoStop(const ProductInstall& install, const testing_support::Child& installer) {
  DWORD code = 0;
  GetExitCodeProcess(installer.process.get(), &code);
  return "the installer ended with " + std::to_string(static_cast<int>(code)) + " first; stop points passed:\n" +
         ReadText(SignalFile(install) + L".points") + "log:\n" + install.Log();
}

// The install's programs that run: any from its folder, and the temporary copies of an
// uninstaller (they run from a temporary folder).
std::vector<CFoundProcess> RunningInstallPrograms(const ProductInstall& install) {
  CDirectoryProcessFinder inFolder(install.Dir());
  std::vector<CFoundProcess> running;
  Utils::FindProcess([&](const CFoundProcess& process, bool& matched, bool& stop) {
    inFolder.OnFoundProcess(process, matched, stop);
    const std::wstring& name = process.exeName;
    if (matched || (name.starts_with(L"unst") && name.ends_with(L"-copied.exe"))) running.push_back(process);
  });
  return running;
}

std::string PathsOf(const std::vector<CFoundProcess>& processes) {
  std::string paths;
  for (const CFoundProcess& process : processes) paths += Utils::WideToUtf8(process.imagePath) + "\n";
  return paths;
}

// The log's lines written by one process: each carries its id between the level and the thread.
std::string LinesOfProcess(const std::string& log, DWORD pid) {
  char tag[16];
  std::snprintf(tag, sizeof tag, "][%5lu][", static_cast<unsigned long>(pid));
  std::string lines;
  size_t start = 0;
  while (start < log.size()) {
    size_t end = log.find('\n', start);
    if (end == std::string::npos) end = log.size();
    const std::string line = log.substr(start, end - start);
    if (line.find(tag) != std::string::npos) lines += line + "\n";
    start = end + 1;
  }
  return lines;
}

// Ends the installer where it holds, as a crash or a power cut would, and with it what it started.
void EndHeldInstaller(const ProductInstall& install, const testing_support::Child& installer) {
  TerminateProcess(installer.process.get(), 0x4B);
  WaitForSingleObject(installer.process.get(), INFINITE);
  // Ended with the installer, not by themselves later: two seconds is long for that. What is
  // left is ended here, so that it does not disturb what follows.
  std::vector<CFoundProcess> left = RunningInstallPrograms(install);
  for (int i = 0; i < 40 && !left.empty(); ++i) {
    Sleep(50);
    left = RunningInstallPrograms(install);
  }
  EXPECT_EQ(PathsOf(left), "");
  for (const CFoundProcess& process : left) Utils::ForceKillProcess(process);
}

// The start of the launcher's log line that names one holder of the product's updating name.
std::string HeldBy(DWORD pid) {
  return "the product's updating name is held by process " + std::to_string(pid) + ", ";
}

// Starts the test child holding a mutex of <name> and waits until it holds it.
bool StartHolder(const std::wstring& name, testing_support::Child* child) {
  const std::wstring readyName = testing_support::UniqueName(L"OrvikHolderReady");
  UniqueHandle ready(CreateEventW(nullptr, TRUE, FALSE, readyName.c_str()));
  if (!ready || !testing_support::StartChild(L"hold mutex " + name + L" " + readyName, child)) return false;
  HANDLE waits[] = {ready.get(), child->process.get()};
  return WaitForMultipleObjects(2, waits, FALSE, 30000) == WAIT_OBJECT_0;
}

struct StopCase {
  const char* stopAt;  // null: ended as soon as the unpack's folder "app.tmp" appears
  NextStart next;
  bool appStays;  // the old application's clean-up call stays up (see StartHeldAt)
};

std::string Described(const StopCase& c) {
  return std::string(c.stopAt ? c.stopAt : "while it unpacks") +
         (c.next == NextStart::kLauncher ? ", then the launcher" : ", then the installer");
}
void PrintTo(const StopCase& c, std::ostream* out) { *out << Described(c); }

// The test's name: the description in the characters a test name allows.
std::string CaseName(const testing::TestParamInfo<StopCase>& info) {
  std::string name;
  for (char c : Described(info.param)) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (plain) name += c;
    else if (!name.empty() && name.back() != '_') name += '_';
  }
  return name;
}

// Every stop point with the launcher's start; the points where the folders and the entries are
// half changed also with the installer's.
constexpr NextStart kLauncher = NextStart::kLauncher, kInstaller = NextStart::kInstaller;
const StopCase kStopCases[] = {
    {"old-uninstaller-running", kLauncher, true},
    {"old-uninstaller-running", kInstaller, true},
    {"old-uninstaller-done", kLauncher, true},
    {nullptr, kLauncher, false},
    {"unpacked", kLauncher, false},
    {"between-moves", kLauncher, false},
    {"between-moves", kInstaller, false},
    {"task6-between-programs", kLauncher, false},
    {"task7", kLauncher, false},
    {"task7", kInstaller, false},
    {"task8", kLauncher, false},
    {"task9", kLauncher, false},
    {"task9", kInstaller, false},
    {"before-finish", kLauncher, false},
    {"journal-write-1", kLauncher, false},
    {"journal-write-3", kLauncher, false},
    {"journal-write-3", kInstaller, false},
    {"journal-write-6", kLauncher, false},
};

class StoppedUpgrade : public testing::TestWithParam<StopCase> {};

// The previous version installed, the upgrade to the new one ended at the stop point and the
// next start run: the previous version is installed as it was, with its own launcher, version
// folder, entries and shortcuts, no part of the upgrade is left beside it, and nothing that the
// installer started (the old uninstaller and its temporary copy run in the installer's job)
// outlives the installer. The new version then upgrades it, and the uninstall entry removes
// that.
TEST_P(StoppedUpgrade, TheNextStartTakesItBack) {
  const StopCase& c = GetParam();
  ProductInstall install;
  InstallEntries before;
  ASSERT_NO_FATAL_FAILURE(InstallThePreviousVersion(install, &before));

  // The package with a few thousand files unpacks long enough to be ended while it does.
  install.Serve("6.2.0.0", c.stopAt ? L"new.zip" : L"big.zip");
  testing_support::Child installer;
  ASSERT_TRUE(StartHeldAt(install, c.stopAt, c.appStays, &installer));
  ASSERT_TRUE(WaitForSignal(installer, c.stopAt ? SignalFile(install) : install.In(L"app.tmp")))
      << WhyNoStop(install, installer);
  EndHeldInstaller(install, installer);

  // A per-user install's next start is the user's own, as the desktop shell starts it: without
  // administrator rights (an administrator's elevated start is OwnAdministratorsUpgrade's).
  if (c.next == kLauncher) {
    EXPECT_EQ(LaunchAndCountStarts(install, 1, testing_support::StartAs::kUserShell), 1u);
  } else {
    // An answer without settings: the installer ends at task 2, after its start.
    install.Settings().Configure(R"({"body":"{\"msg\":\"error\"}"})");
    install.ClearLog();
    EXPECT_EQ(install.Install(L"", L"OrvikDownloader.exe", testing_support::StartAs::kUserShell), kFetchVersionFailed)
        << install.Log();
  }
  ExpectThePreviousVersionAsBefore(install, before);

  InstallTheNewVersion(install);
  UninstallThroughTheEntry(install);
}

INSTANTIATE_TEST_SUITE_P(StopPoints, StoppedUpgrade, testing::ValuesIn(kStopCases), CaseName);

// The product key nested 60 or 120 levels deep below HKCU, a value at each level, as any same-user
// program can make it: the levels below the saved ones are not the product's. An upgrade ended
// once the old uninstaller has removed the product's part is taken back by the next start with
// that part as it was; then the upgrade and a later install succeed, and the uninstall removes the
// product's part alone. The deeper levels keep their values through all of it.
class DeepProductKey : public testing::TestWithParam<int> {};

TEST_P(DeepProductKey, NeitherAnUpgradeNorItsTakeBackNorAnInstallTouchesTheDeepPart) {
  const int levels = GetParam();
  ProductInstall install;
  InstallEntries before;
  ASSERT_NO_FATAL_FAILURE(InstallThePreviousVersion(install, &before));
  std::vector<std::wstring> keys{kProductKey};  // the key of each level
  for (int i = 1; i <= levels; ++i) keys.push_back(keys.back() + L"\\k");
  for (size_t i = 1; i < keys.size(); ++i)
    ASSERT_TRUE(Utils::WriteRegString(HKEY_CURRENT_USER, keys[i], L"planted", std::to_wstring(i)));
  // The planted values from level <from> down.
  const auto expectPlanted = [&](size_t from, const char* after) {
    for (size_t i = from; i < keys.size(); ++i)
      ASSERT_EQ(RegText(HKEY_CURRENT_USER, keys[i].c_str(), L"planted"), std::to_wstring(i))
          << after << ", level " << i;
  };

  install.Serve("6.2.0.0", L"new.zip");
  testing_support::Child installer;
  ASSERT_TRUE(StartHeldAt(install, "old-uninstaller-done", false, &installer));
  ASSERT_TRUE(WaitForSignal(installer, SignalFile(install))) << WhyNoStop(install, installer);
  ASSERT_EQ(RegText(HKEY_CURRENT_USER, keys[1].c_str(), L"planted"), L"");  // removed, to be put back
  TerminateProcess(installer.process.get(), 0x4B);
  WaitForSingleObject(installer.process.get(), INFINITE);
  EXPECT_EQ(LaunchAndCountStarts(install, 1, testing_support::StartAs::kUserShell), 1u);
  ExpectThePreviousVersionAsBefore(install, before);
  expectPlanted(1, "the take-back");

  InstallTheNewVersion(install);
  expectPlanted(1, "the upgrade");
  install.ClearLog();
  ASSERT_EQ(install.Install(L""), 0) << install.Log();
  expectPlanted(1, "a later install");
  EXPECT_TRUE(Contains(install.Log(), "registry key with sub keys deeper than 32 levels, which are not the product's: "
                                      "left as they are below 1 of its keys"))
      << install.Log();

  UninstallThroughTheEntry(install);
  EXPECT_EQ(RegText(HKEY_CURRENT_USER, keys[1].c_str(), L"planted"), L"");
  expectPlanted(ProjUtils::kMaxSavedKeyDepth + 1, "the uninstall");
}

INSTANTIATE_TEST_SUITE_P(Levels, DeepProductKey, testing::Values(60, 120));

// Nobody less privileged than this run's user could change the folder, as the journal's reader
// reads its access list (under Wine: made from the Unix mode and owner).
bool IsOwnUserOnly(const std::wstring& folder) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetNamedSecurityInfoW(folder.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                            nullptr, nullptr, nullptr, nullptr, &descriptor) != ERROR_SUCCESS)
    return false;
  const bool ownUserOnly = Utils::IsOwnUserOnlyDescriptor(descriptor);
  LocalFree(descriptor);
  return ownUserOnly;
}

// What another account could do to a folder of the install, made for real: Wine gives a folder
// the access list of its Unix mode and owner (others' write bit: an entry that lets Everyone
// write; another owner: an owner other than the user), so the change is made there.
struct OthersAccess {
  const char* name;
  bool parent;  // the folder above the install folder, not the install folder itself
  std::vector<std::string> change, undo;  // the arguments of chmod or chown
  const wchar_t* tool;
};

bool ChangeAccess(const std::wstring& folder, const wchar_t* tool, const std::vector<std::string>& args,
                  bool ownUserOnlyAfter) {
  std::vector<std::string> all = args;
  all.push_back(utils_test::UnixPath(folder));
  return utils_test::RunUnixUntil(tool, all, [&] { return IsOwnUserOnly(folder) == ownUserOnlyAfter; });
}

struct OwnAdminCase {
  const char* name;
  const OthersAccess* others;  // null: the folders as the user's profile gives them
  NextStart next;
};
void PrintTo(const OwnAdminCase& c, std::ostream* out) { *out << c.name; }

const OthersAccess kEveryoneWritesTheInstallFolder = {"the install folder everyone may write", false, {"o+w"},
                                                      {"o-w"}, L"Z:\\bin\\chmod"};
const OthersAccess kAnotherOwnerAbove = {"the folder above of another owner", true, {"nobody"}, {"root"},
                                         L"Z:\\bin\\chown"};
const OwnAdminCase kOwnAdminCases[] = {
    {"own_folders_then_the_launcher", nullptr, NextStart::kLauncher},
    {"own_folders_then_the_installer", nullptr, NextStart::kInstaller},
    {"everyone_writes_the_install_folder", &kEveryoneWritesTheInstallFolder, NextStart::kLauncher},
    {"another_owner_above_the_install_folder", &kAnotherOwnerAbove, NextStart::kLauncher},
};

class OwnAdministratorsUpgrade : public testing::TestWithParam<OwnAdminCase> {};

// An administrator whose every run is elevated (UAC off, the built-in Administrator; under Wine
// as root every run is, with nothing for a caller): its per-user install of the previous
// version, the upgrade ended at task 7, then its next start, elevated as well. That start takes
// the upgrade back where nobody less privileged could have written the install's folders, and
// every later start finds the previous version whole. Where another account could, no elevated
// start follows the journal: it stays, the log says why, and once the folders are the user's own
// again the next start takes it back.
TEST_P(OwnAdministratorsUpgrade, IsTakenBackByItsNextStartWhereOnlyItCouldHaveWrittenIt) {
  const OwnAdminCase& c = GetParam();
  ProductInstall install;
  InstallEntries before;
  ASSERT_NO_FATAL_FAILURE(InstallThePreviousVersion(install, &before));
  ASSERT_TRUE(IsOwnUserOnly(install.Dir())) << "the install folder is not the user's own to begin with";

  install.Serve("6.2.0.0", L"new.zip");
  testing_support::Child installer;
  ASSERT_TRUE(StartHeldAt(install, "task7", false, &installer));
  ASSERT_TRUE(WaitForSignal(installer, SignalFile(install))) << WhyNoStop(install, installer);
  EndHeldInstaller(install, installer);
  ASSERT_TRUE(Exists(install.In(L"install.journal"))) << Names(UpgradeLeftovers(install));

  if (c.others) {
    const std::wstring changed = c.others->parent ? install.Scratch() : install.Dir();
    ASSERT_TRUE(ChangeAccess(changed, c.others->tool, c.others->change, false)) << c.others->name;
    const std::string launcher = ReadText(install.In(L"KestroDesk.exe"));
    const size_t logBefore = install.LauncherLog().size();
    const testing_support::RunResult launched = testing_support::RunClosingBoxes(install.In(L"KestroDesk.exe"), L"");
    const std::string ownLines = LinesOfProcess(install.LauncherLog().substr(logBefore), launched.pid);
    EXPECT_TRUE(Contains(ownLines, "install journal not followed: ") &&
                Contains(ownLines, "others than the user and the administrators can change it"))
        << ownLines;
    // Nothing of the install was put back or moved: the ended upgrade is as it was left.
    EXPECT_TRUE(Exists(install.In(L"install.journal")));
    EXPECT_TRUE(ReadText(install.In(L"KestroDesk.exe")) == launcher);
    // The application that start opened runs from the install folder: it ends before the folder
    // is taken back.
    EXPECT_TRUE(testing_support::WaitFor([&] { return RunningInstallPrograms(install).empty(); }))
        << PathsOf(RunningInstallPrograms(install));
    ASSERT_TRUE(ChangeAccess(changed, c.others->tool, c.others->undo, true)) << c.others->name;
  }

  if (c.next == kLauncher) {
    EXPECT_EQ(LaunchAndCountStarts(install, 1), 1u);
  } else {
    // An answer without settings: the installer ends at task 2, after its start.
    install.Settings().Configure(R"({"body":"{\"msg\":\"error\"}"})");
    install.ClearLog();
    EXPECT_EQ(install.Install(L""), kFetchVersionFailed) << install.Log();
  }
  ExpectThePreviousVersionAsBefore(install, before);
  // Every later start finds it so.
  const size_t started = c.next == kLauncher ? 1 : 0;
  for (size_t later = 1; later <= 2; ++later) {
    EXPECT_EQ(LaunchAndCountStarts(install, started + later), started + later);
    ExpectThePreviousVersionAsBefore(install, before);
  }

  InstallTheNewVersion(install);
  UninstallThroughTheEntry(install);
}

INSTANTIATE_TEST_SUITE_P(StoppedAtTask7, OwnAdministratorsUpgrade, testing::ValuesIn(kOwnAdminCases),
                         [](const testing::TestParamInfo<OwnAdminCase>& info) { return std::string(info.param.name); });

// While the installer holds with the new version unpacked beside the old one, the previous
// version's launcher refuses to start (the product updates: among the name's holders is our
// installer, also when another program made the name first) and leaves the unpacked folder
// alone; the installer then goes on and the new version is installed whole.
TEST(UpgradeStop, ALauncherStartedDuringTheUnpackLeavesTheUpgradeWhole) {
  for (const bool squatted : {false, true}) {
    SCOPED_TRACE(squatted ? "another program made the updating name first" : "the installer alone holds the name");
    ProductInstall install;
    InstallEntries before;
    ASSERT_NO_FATAL_FAILURE(InstallThePreviousVersion(install, &before));
    testing_support::Child squatter;
    if (squatted) {
      ASSERT_TRUE(StartHolder(ProjUtils::UpdatingMutexName(kProductKindKestroDesk), &squatter));
    }
    install.Serve("6.2.0.0", L"new.zip");
    testing_support::Child installer;
    ASSERT_TRUE(StartHeldAt(install, "unpacked", false, &installer));
    ASSERT_TRUE(WaitForSignal(installer, SignalFile(install))) << WhyNoStop(install, installer);

    const size_t logBefore = install.LauncherLog().size();
    const testing_support::RunResult launched = testing_support::RunClosingBoxes(install.In(L"KestroDesk.exe"), L"");
    EXPECT_EQ(static_cast<int>(launched.exitCode), kExitProductUpdating);
    EXPECT_EQ(launched.boxesClosed, 1);
    EXPECT_FALSE(Contains(ReadText(install.In(L"app\\standin-calls.txt")), "--start_time="));
    EXPECT_TRUE(Exists(install.In(L"app.tmp")));
    // The installer runs from a folder of its own, not the install folder: our installer by its
    // version block, in a build that carries no signature.
    const std::string ownLines = LinesOfProcess(install.LauncherLog().substr(logBefore), launched.pid);
    EXPECT_TRUE(Contains(ownLines, HeldBy(installer.pid) + "OrvikDownloader_stoppoints.exe: update")) << ownLines;
    if (squatted) {
      EXPECT_TRUE(Contains(ownLines, HeldBy(squatter.pid) + "orvik_test_child.exe: foreign")) << ownLines;
    }

    https_test::WriteText(SignalFile(install) + L".go", "");
    EXPECT_EQ(installer.WaitForExit(), 0u) << install.Log();
    EXPECT_TRUE(Contains(ManifestOf(install), "\"6.2.0.0\"")) << ManifestOf(install);
    EXPECT_TRUE(ReadText(install.In(L"KestroDesk.exe")) == ReadText(ExeFolder() + L"OrvikLauncher.exe"));
    // A per-user upgrade keeps the old version set aside until the new one's first start.
    std::set<std::wstring> left = UpgradeLeftovers(install);
    left.erase(L"app.todelete");
    EXPECT_EQ(Names(left), "");
    EXPECT_EQ(LaunchAndCountStarts(install, 1), 1u);
    EXPECT_EQ(Names(UpgradeLeftovers(install)), "");
  }
}

// While the installer downloads (tasks 1 to 3 hold the install folder's lock), the previous
// version's launcher says at once that the product updates: it neither waits for the folder's
// lock nor starts the version that the installer is about to move aside.
TEST(UpgradeStop, ALauncherStartedDuringTheDownloadSaysAtOnceThatTheProductUpdates) {
  ProductInstall install;
  InstallEntries before;
  ASSERT_NO_FATAL_FAILURE(InstallThePreviousVersion(install, &before));
  install.Serve("6.2.0.0", L"new.zip");
  install.Package().Configure(R"({"file":"pkg.zip","hang":true})");
  install.ClearLog();
  testing_support::Child installer;
  ASSERT_TRUE(testing_support::StartProgram(ExeFolder() + L"OrvikDownloader.exe", install.Arguments(L""), &installer));
  // The package's first request (its size, then its bytes) is never answered: task 3 holds.
  ASSERT_TRUE(testing_support::WaitFor([&] {
    return !install.Package().Requests().empty() || WaitForSingleObject(installer.process.get(), 0) == WAIT_OBJECT_0;
  }));
  ASSERT_FALSE(install.Package().Requests().empty()) << install.Log();

  // The launcher log is the user's own and other launchers write it too: only this start's lines count.
  const size_t logBefore = install.LauncherLog().size();
  const testing_support::RunResult launched = testing_support::RunClosingBoxes(install.In(L"KestroDesk.exe"), L"");
  EXPECT_EQ(static_cast<int>(launched.exitCode), kExitProductUpdating);
  EXPECT_EQ(launched.boxesClosed, 1);
  const std::string ownLines = LinesOfProcess(install.LauncherLog().substr(logBefore), launched.pid);
  EXPECT_NE(ownLines, "");
  EXPECT_FALSE(Contains(ownLines, "is locked by another run, waiting")) << ownLines;
  EXPECT_FALSE(Contains(ReadText(install.In(L"app\\standin-calls.txt")), "--start_time="));

  TerminateProcess(installer.process.get(), 0x4B);
  WaitForSingleObject(installer.process.get(), INFINITE);
  ExpectThePreviousVersionAsBefore(install, before);
}

}  // namespace
