// The uninstaller as a program under Wine, on real installs made by the quiet installer: the
// hand-over to its temporary copy, the interactive and the quiet path, the elevation of an
// all-users install through the machine update task, and what is left afterwards. It removes
// the shipped product, so this program holds the product lock and the settings lock.
#include <gtest/gtest.h>
#include <windows.h>
// After windows.h, which it needs.
#include <tlhelp32.h>

#include <filesystem>
#include <functional>
#include <set>
#include <string>

#include "foundation/product/ProjUtils.h"
#include "foundation/product/journal/InstallJournal.h"
#include "foundation/product/journal/UpdatingLock.h"
#include "foundation/system/KnownFolderUtils.h"
#include "foundation/text/StringUtils.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/QuietInstallFixture.h"
#include "tests/support/ScratchFolder.h"
#include "tests/support/SkinnedWindows.h"
#include "tests/support/TrustedTestCa.h"
#include "tests/support/UtilsTestSupport.h"

namespace {

namespace fs = std::filesystem;
using namespace quiet_test;
using testing_support::BinDir;

const wchar_t kTaskKey[] = L"Software\\OrvikTest\\TaskStandIn\\KestroDeskUpdateTaskMachineUA";

std::wstring Signed(const wchar_t* name) { return BinDir() + L"uninstall_signing\\" + name; }

// Every uninstaller instance of a run logs here, outside the data folder that the run may delete.
std::wstring UninstallerLog() {
  return Utils::GetTempPath(L"KestroDesk\\User Data\\sdk_storage\\log\\KestroDesk-uninstaller.log");
}

// Waits until no temporary copy of the uninstaller runs any more (at most 60 s); false if one still runs.
bool WaitForTempCopiesToEnd() {
  for (int i = 0; i < 600; ++i) {
    bool running = false;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    PROCESSENTRY32W entry = {};
    entry.dwSize = sizeof(entry);
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
      const std::wstring name = entry.szExeFile;
      running |= name.rfind(L"unst", 0) == 0 && name.size() > 11 && name.compare(name.size() - 11, 11, L"-copied.exe") == 0;
    }
    CloseHandle(snapshot);
    if (!running) return true;
    Sleep(100);
  }
  return false;
}

// Starts the uninstaller with the options and waits until all its instances have ended.
void RunUninstaller(const std::wstring& exe, const std::wstring& args) {
  DeleteFileW(UninstallerLog().c_str());
  ASSERT_FALSE(fs::exists(UninstallerLog()));
  EXPECT_EQ(RunProgram(exe, args), 0);
  EXPECT_TRUE(WaitForTempCopiesToEnd());
}

// The user at the uninstaller's windows: answers the confirmation (ticking the user-data box
// first when asked to) and closes the final notice; counts what was shown.
struct UninstallUser {
  const wchar_t* answer = L"yes";
  bool deleteUserData = false;
  int confirmations = 0;
  int notices = 0;

  void Act() {
    const std::wstring skins = BinDir() + L"uninstall_skins";
    const std::wstring dialog = L"user_data_delete_dialog_en.xml";
    // Only the uninstaller's temporary copies show these windows; other tests show theirs.
    const wchar_t* copy = L"-copied.exe";
    if (testing_support::FindShownWindow(L"OrvikUninstallWindow", copy)) {
      if (deleteUserData) {
        testing_support::PressSkinnedControl(L"OrvikUninstallWindow", skins, dialog, L"delete_user_data_check", copy);
        Sleep(200);
      }
      if (testing_support::PressSkinnedControl(L"OrvikUninstallWindow", skins, dialog, answer, copy)) ++confirmations;
      Sleep(300);
    }
    if (testing_support::PressEscape(L"DuiMessageBox", copy)) {
      ++notices;
      Sleep(300);
    }
  }
};

// Polls for up to 60 s while the user acts on what the uninstaller shows.
bool WaitFor(const std::function<bool()>& done, UninstallUser* user) {
  for (int i = 0; i < 600; ++i) {
    user->Act();
    if (done()) return true;
    Sleep(100);
  }
  return false;
}

// The working instance's last step logs the image associations' removal.
bool UninstallFinished() { return Contains(ReadText(UninstallerLog()), "[ImageViewer]"); }

bool ShortcutsExist(ProjUtils::InstallMode mode) {
  return fs::exists(ProjUtils::GetDesktopShortcutPath(L"KestroDesk", mode)) ||
         fs::exists(ProjUtils::GetStartMenuShortcutPath(L"KestroDesk", mode));
}

void WriteTaskDefinition(const std::wstring& launcher) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, kTaskKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  const std::wstring arguments = L"--command=run_update $(Arg0)";
  for (const auto& [name, value] : {std::pair{L"Path", launcher}, std::pair{L"Arguments", arguments}})
    RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                   static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(key);
}

// The user data of an install: what the uninstaller keeps, and caches that it removes.
void WriteUserData(const std::wstring& data) {
  for (const wchar_t* folder : {L"\\Default\\Cache", L"\\GrShaderCache"}) fs::create_directories(data + folder);
  https_test::WriteText(data + L"\\Default\\Bookmarks", "kept");
  https_test::WriteText(data + L"\\GrShaderCache\\data_0", "cache");
  https_test::WriteText(data + L"\\Local State", R"({"profile":{"info_cache":{"Default":{}}}})");
  https_test::WriteText(data + L"\\Default\\Cache\\f_000001", "cache");
}

// The uninstall shortcut's path: the installed launcher starts "uninstall.exe" without options,
// which hands over to its temporary copy; the copy asks, stops the running application, removes
// the install and says so.
TEST(UninstallProgram, TheUninstallShortcutRemovesTheInstallAndKeepsTheUserData) {
  ProductInstall install;
  install.Serve("6.1.0.0", L"old.zip");
  ASSERT_EQ(install.Install(L""), 0) << install.Log();
  const std::wstring data = install.DataDir();
  WriteUserData(data);
  PROCESS_INFORMATION running = StartStayingStandIn(install.In(L"app"));
  const std::set<std::wstring> copiesBefore = UninstallerCopies();

  UninstallUser user;
  EXPECT_EQ(RunProgram(install.In(L"KestroDesk.exe"), L"--command=run_uninstall"), 0);
  ASSERT_TRUE(WaitFor([&] { return !fs::exists(install.Dir()) && user.notices > 0; }, &user));
  EXPECT_TRUE(WaitForTempCopiesToEnd());

  EXPECT_EQ(WaitForSingleObject(running.hProcess, 10000), WAIT_OBJECT_0);
  CloseHandle(running.hThread);
  CloseHandle(running.hProcess);
  EXPECT_TRUE(RegText(HKEY_CURRENT_USER, kProductKey, L"InstallDir").empty());
  EXPECT_TRUE(RegText(HKEY_CURRENT_USER, kUninstallKey, L"UninstallString").empty());
  EXPECT_FALSE(ShortcutsExist(ProjUtils::kInstallModeUser));
  EXPECT_EQ(ReadText(data + L"\\Default\\Bookmarks"), "kept");
  EXPECT_TRUE(fs::exists(data + L"\\sdk_storage"));
  EXPECT_FALSE(fs::exists(data + L"\\GrShaderCache"));
  EXPECT_FALSE(fs::exists(data + L"\\Default\\Cache"));
  EXPECT_EQ(user.confirmations, 1);
  EXPECT_EQ(user.notices, 1);
  // The work was done by a copy in %TEMP%, which cannot be deleted before the next restart.
  EXPECT_GT(UninstallerCopies().size(), copiesBefore.size());
}

// Declining the confirmation removes nothing; ticking the user-data box before confirming
// removes the data folder with the install.
TEST(UninstallProgram, TheConfirmationDecidesWhatIsRemoved) {
  ProductInstall install;
  install.Serve("6.1.0.0", L"old.zip");
  ASSERT_EQ(install.Install(L""), 0) << install.Log();
  const std::wstring data = install.DataDir();
  WriteUserData(data);

  DeleteFileW(UninstallerLog().c_str());
  UninstallUser declining;
  declining.answer = L"no";
  EXPECT_EQ(RunProgram(install.In(L"uninstall.exe"), L"--disallow_encode_log"), 0);
  ASSERT_TRUE(WaitFor([&] { return declining.confirmations > 0; }, &declining));
  EXPECT_TRUE(WaitForTempCopiesToEnd());
  EXPECT_EQ(declining.notices, 0);
  EXPECT_EQ(ReadText(install.In(L"KestroDesk.ini")), "app");
  EXPECT_FALSE(RegText(HKEY_CURRENT_USER, kProductKey, L"InstallDir").empty());
  EXPECT_TRUE(ShortcutsExist(ProjUtils::kInstallModeUser));
  EXPECT_TRUE(Contains(ReadText(UninstallerLog()), "user abort uninstall process"));

  UninstallUser deleting;
  deleting.deleteUserData = true;
  EXPECT_EQ(RunProgram(install.In(L"uninstall.exe"), L"--disallow_encode_log"), 0);
  ASSERT_TRUE(WaitFor([&] { return !fs::exists(install.Dir()) && deleting.notices > 0; }, &deleting));
  EXPECT_TRUE(WaitForTempCopiesToEnd());
  EXPECT_FALSE(fs::exists(data));
  EXPECT_TRUE(RegText(HKEY_CURRENT_USER, kProductKey, L"InstallDir").empty());
}

// A folder without the version file is no install to empty: a quiet run removes the product's
// registry entries and shortcuts, and every file stays.
TEST(UninstallProgram, WithoutTheVersionFileOnlyRegistryAndShortcutsGo) {
  ProductInstall install;
  install.Serve("6.1.0.0", L"old.zip");
  ASSERT_EQ(install.Install(L""), 0) << install.Log();
  ASSERT_TRUE(DeleteFileW(install.In(L"KestroDesk.ini").c_str()));
  RunUninstaller(install.In(L"uninstall.exe"), L"--quiet --disallow_encode_log");
  ASSERT_TRUE(UninstallFinished()) << ReadText(UninstallerLog());

  // The copy in %TEMP% found the install through "--source_path".
  const std::string log = ReadText(UninstallerLog());
  EXPECT_TRUE(Contains(log, "install mode type: 1"));
  EXPECT_TRUE(Contains(log, "unsafe to delete install directory, remove registry and shortcuts only."));
  EXPECT_TRUE(RegText(HKEY_CURRENT_USER, kProductKey, L"InstallDir").empty());
  EXPECT_TRUE(RegText(HKEY_CURRENT_USER, kUninstallKey, L"UninstallString").empty());
  EXPECT_FALSE(ShortcutsExist(ProjUtils::kInstallModeUser));
  for (const wchar_t* kept : {L"uninstall.exe", L"KestroDesk.exe", L"app\\KestroDesk.exe", L"app\\manifest.json"})
    EXPECT_TRUE(fs::exists(install.In(kept))) << Utils::WideToUtf8(kept);
}

// An all-users install removed by a process without administrator rights: a quiet run without
// the machine update task gives up and removes nothing; with the task, the launcher that the
// task runs starts the temporary copy again with "--tried_admin_user", and that removes it.
// The launcher starts only a program of its own signer, so both come signed by one test signer.
TEST(UninstallProgram, AnAllUsersInstallWithoutRightsGoesThroughTheMachineUpdateTask) {
  TrustedTestCa ca(Signed(L"ca.der"));
  ASSERT_TRUE(ca.added());
  ProductInstall install;
  install.Serve("6.1.0.0", L"old.zip");
  ASSERT_EQ(install.Install(L"--install_mode=all_user"), 0) << install.Log();
  ASSERT_FALSE(RegText(HKEY_LOCAL_MACHINE, kProductKey, L"InstallDir").empty());
  ASSERT_TRUE(CopyFileW(Signed(L"KestroDesk.exe").c_str(), install.In(L"KestroDesk.exe").c_str(), FALSE));
  ASSERT_TRUE(CopyFileW(Signed(L"uninstall-notadmin.exe").c_str(), install.In(L"uninstall.exe").c_str(), FALSE));

  RegDeleteTreeW(HKEY_CURRENT_USER, kTaskKey);
  RunUninstaller(install.In(L"uninstall.exe"), L"--quiet --disallow_encode_log");
  ASSERT_TRUE(Contains(ReadText(UninstallerLog()), "quiet skip run as admin")) << ReadText(UninstallerLog());
  EXPECT_TRUE(Contains(ReadText(UninstallerLog()), "install mode type: 2"));
  EXPECT_FALSE(RegText(HKEY_LOCAL_MACHINE, kProductKey, L"InstallDir").empty());
  EXPECT_EQ(ReadText(install.In(L"KestroDesk.ini")), "app");
  EXPECT_TRUE(fs::exists(install.In(L"uninstall.exe")));

  WriteTaskDefinition(install.In(L"KestroDesk.exe"));
  RunUninstaller(install.In(L"uninstall.exe"), L"--quiet --disallow_encode_log");
  ASSERT_TRUE(UninstallFinished()) << ReadText(UninstallerLog());
  EXPECT_FALSE(fs::exists(install.Dir()));
  const std::string log = ReadText(UninstallerLog());
  // One hand-over: the instance that the task started did not try again.
  const size_t handedOver = log.find("run as admin by TaskSchedule success");
  ASSERT_NE(handedOver, std::string::npos);
  EXPECT_EQ(log.find("run as admin by TaskSchedule success", handedOver + 1), std::string::npos);
  EXPECT_NE(log.find("UninstallUtils::Uninstall start", handedOver), std::string::npos);
  EXPECT_TRUE(RegText(HKEY_LOCAL_MACHINE, kProductKey, L"InstallDir").empty());
  EXPECT_TRUE(RegText(HKEY_LOCAL_MACHINE, kUninstallKey, L"UninstallString").empty());
  EXPECT_FALSE(ShortcutsExist(ProjUtils::kInstallModeMachine));
  RegDeleteTreeW(HKEY_CURRENT_USER, kTaskKey);
}

}  // namespace

namespace {

// A per-user install in a folder the user reaches through a link of its own (a moved profile,
// AppData on another disk): the quiet install writes there, and the uninstaller of a process
// without administrator rights finds the folder writable and removes the install itself, with
// no elevation asked for.
TEST(UninstallProgram, APerUserInstallBehindTheUsersOwnLinkGoesWithoutElevation) {
  TrustedTestCa ca(Signed(L"ca.der"));
  ASSERT_TRUE(ca.added());
  ProductInstall install;
  install.Serve("6.1.0.0", L"old.zip");
  const std::wstring moved = install.Scratch() + L"\\moved";
  const std::wstring linked = install.Scratch() + L"\\linked";
  fs::create_directories(moved);
  ASSERT_NE(utils_test::MakeFolderLink(linked, moved), utils_test::LinkKind::kNone);
  ASSERT_EQ(RunProgram(ExeFolder() + L"OrvikDownloader.exe",
                       L"--command=quiet_install --disallow_encode_log --log_dir=\"" + install.Scratch() +
                           L"\" --target_dir=\"" + linked + L"\""),
            0)
      << install.Log();
  const std::wstring installDir = linked + L"\\KestroDesk";
  ASSERT_EQ(ReadText(moved + L"\\KestroDesk\\KestroDesk.ini"), "app");
  ASSERT_TRUE(CopyFileW(Signed(L"uninstall-notadmin.exe").c_str(), (installDir + L"\\uninstall.exe").c_str(), FALSE));

  RunUninstaller(installDir + L"\\uninstall.exe", L"--quiet --disallow_encode_log");
  ASSERT_TRUE(UninstallFinished()) << ReadText(UninstallerLog());
  const std::string log = ReadText(UninstallerLog());
  EXPECT_TRUE(Contains(log, "check by dir writeable: 0")) << log;
  EXPECT_FALSE(Contains(log, "quiet skip run as admin")) << log;
  EXPECT_FALSE(fs::exists(moved + L"\\KestroDesk\\KestroDesk.ini"));
  EXPECT_TRUE(RegText(HKEY_CURRENT_USER, kProductKey, L"InstallDir").empty());
  RemoveDirectoryW(linked.c_str());
  DeleteFileW(linked.c_str());
}

// An administrator's uninstaller (every run under Wine) starts its temporary copy from a fresh
// folder below the machine's temp folder, never from the user's TEMP, where a same-user program
// could plant what an elevated copy would start beside.
TEST(UninstallProgram, AnAdministratorsTemporaryCopyRunsFromAnAdminOnlyFolder) {
  ProductInstall install;
  install.Serve("6.1.0.0", L"old.zip");
  ASSERT_EQ(install.Install(L""), 0) << install.Log();
  const auto userTempCopies = [] {
    std::set<std::wstring> names;
    for (const std::wstring& name : UninstallerCopies())
      if (fs::exists(Utils::GetTempPath(name))) names.insert(name);
    return names;
  };
  const std::set<std::wstring> allBefore = UninstallerCopies();
  const std::set<std::wstring> userBefore = userTempCopies();
  RunUninstaller(install.In(L"uninstall.exe"), L"--quiet --disallow_encode_log");
  ASSERT_TRUE(UninstallFinished()) << ReadText(UninstallerLog());
  EXPECT_FALSE(fs::exists(install.Dir()));
  EXPECT_GT(UninstallerCopies().size(), allBefore.size());
  EXPECT_EQ(userTempCopies(), userBefore);
}

// A per-user journal in <dir> that records <step>, as an upgrade ended there leaves it.
bool RecordJournalStep(const std::wstring& dir, ProjUtils::JournalStep step) {
  ProjUtils::JournalScope scope;
  scope.productKey = L"KestroDesk";
  scope.installDir = dir;
  scope.versionDirName = L"app";
  ProjUtils::InstallJournal journal(scope, ProjUtils::kInstallModeUser);
  return journal.Record(step);
}

// An object of the product's updating name held by another program stops no take-back: the
// user's own uninstall of a per-user install whose upgrade was ended settles the journal first
// (the version file comes back from its side name), and so removes the whole install.
TEST(UninstallProgram, AHeldUpdatingNameStopsNoTakeBack) {
  ProductInstall install;
  install.Serve("6.1.0.0", L"old.zip");
  ASSERT_EQ(install.Install(L""), 0) << install.Log();
  ASSERT_TRUE(RecordJournalStep(install.Dir(), ProjUtils::JournalStep::kVersionIniAside));
  ASSERT_TRUE(MoveFileW(install.In(L"KestroDesk.ini").c_str(), install.In(L"KestroDesk.ini.aside").c_str()));
  UniqueHandle squatter(CreateEventW(nullptr, TRUE, FALSE, ProjUtils::UpdatingMutexName(kProductKindKestroDesk)));
  ASSERT_TRUE(squatter);
  DeleteFileW(UninstallerLog().c_str());
  EXPECT_EQ(RunProgram(install.In(L"uninstall.exe"), L"--quiet --disallow_encode_log", testing_support::StartAs::kUserShell),
            0);
  EXPECT_TRUE(WaitForTempCopiesToEnd());
  EXPECT_FALSE(fs::exists(install.Dir())) << ReadText(UninstallerLog());
}

// A journal that no run could settle (here one of a newer form, left for the version that wrote
// it) and what earlier runs set aside or refused go with the install, so the folder goes too. The
// upgrade's own run of the old uninstaller ("--keep_install_journal") leaves the live journal.
TEST(UninstallProgram, TheJournalsFilesGoWithTheInstallUnlessTheUpgradeKeepsThem) {
  for (const bool upgradesRun : {false, true}) {
    SCOPED_TRACE(upgradesRun ? "the upgrade's run" : "the user's uninstall");
    ProductInstall install;
    install.Serve("6.1.0.0", L"old.zip");
    ASSERT_EQ(install.Install(L""), 0) << install.Log();
    ASSERT_TRUE(RecordJournalStep(install.Dir(), ProjUtils::JournalStep::kStaging));
    std::string text = ReadText(install.In(L"install.journal"));
    text = text.substr(0, text.rfind("md5 "));
    text.replace(0, text.find('\n'), "orvik-install-journal 3");
    text += "md5 " + ProjUtils::JournalDigest(text) + "\n";
    https_test::WriteText(install.In(L"install.journal"), text);
    fs::create_directories(install.In(L"install.journal.saved.unsettled-1-1"));
    for (const wchar_t* left : {L"install.journal.unsettled-1-1", L"install.journal.refused",
                                L"install.journal.saved.unsettled-1-1\\1.bin"})
      https_test::WriteText(install.In(left), "left by an earlier run");
    DeleteFileW(UninstallerLog().c_str());
    EXPECT_EQ(RunProgram(install.In(L"uninstall.exe"),
                         std::wstring(L"--quiet --disallow_encode_log") + (upgradesRun ? L" --keep_install_journal" : L""),
                         testing_support::StartAs::kUserShell),
              0);
    EXPECT_TRUE(WaitForTempCopiesToEnd());
    if (upgradesRun) {
      EXPECT_EQ(ReadText(install.In(L"install.journal")), text) << ReadText(UninstallerLog());
      EXPECT_FALSE(fs::exists(install.In(L"KestroDesk.ini")));
    } else {
      EXPECT_FALSE(fs::exists(install.Dir())) << ReadText(UninstallerLog());
    }
  }
}

// A run elevated for a caller (the task's copy, or the prompt's relaunch) pointed at a folder
// that it did not choose: before its target check refuses the folder it lists, deletes and
// renames nothing there. The folder holds an interrupted journal in the product's own form and
// the leftovers a take-back would clear.
TEST(UninstallProgram, AnElevatedRunPointedAtAFolderItDidNotChooseTouchesNothingThere) {
  ScratchFolder folder(L"notchosen");
  const std::wstring dir = folder.path();
  ASSERT_TRUE(RecordJournalStep(dir, ProjUtils::JournalStep::kStaging));
  fs::create_directories(dir + L"\\app.tmp");
  for (const wchar_t* left : {L"KestroDesk.ini.tmp-1", L"KestroDesk.exe.replaced-1-1"})
    https_test::WriteText(dir + L"\\" + left, "the user's");
  const std::string journalBefore = ReadText(dir + L"\\install.journal");
  // Its own copy already (the name skips the re-copy), as the task's copy is.
  const std::wstring copy = dir + L"\\unstnotchosen-copied.exe";
  ASSERT_TRUE(CopyFileW((BinDir() + L"OrvikUninstaller.exe").c_str(), copy.c_str(), TRUE));

  testing_support::RunToEnd(copy, L"--quiet --disallow_encode_log --tried_admin_user --source_path=\"" + dir +
                                      L"\\uninstall.exe\"");
  EXPECT_EQ(ReadText(dir + L"\\install.journal"), journalBefore);
  EXPECT_FALSE(fs::exists(dir + L"\\install.journal.refused"));
  EXPECT_TRUE(fs::exists(dir + L"\\app.tmp"));
  for (const wchar_t* left : {L"KestroDesk.ini.tmp-1", L"KestroDesk.exe.replaced-1-1"})
    EXPECT_EQ(ReadText(dir + L"\\" + left), "the user's") << Utils::WideToUtf8(left);
}

}  // namespace
