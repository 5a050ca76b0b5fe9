// The installer elevated for another process, as a same-user program would start it: behind the
// prompt (the relaunch option) and through the signed launcher as the machine update task runs
// it. Whatever folders the caller names, the run installs the shipped product for all users
// below Program Files (confirmed at the prompt, for the user in the user's own folder), or is
// refused; a link planted as "app" in the caller's folder receives nothing. It installs the shipped product, so this program holds the product and settings locks.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "foundation/base/ScopedHandle.h"
#include "foundation/files/PathUtils.h"
#include "foundation/product/StartupExitCodes.h"
#include "foundation/system/AdminOnlyFolder.h"
#include "foundation/system/KnownFolderUtils.h"
#include "foundation/system/RegistryUtils.h"
#include "foundation/text/StringUtils.h"
#include "foundation/updatetask/MachineUpdateTask.h"
#include "installer/modes/InstallerExitCodes.h"
#include "tests/support/QuietInstallFixture.h"
#include "tests/support/RemoveTree.h"
#include "tests/support/TrustedTestCa.h"
#include "tests/support/UtilsTestSupport.h"

namespace {

namespace fs = std::filesystem;
using namespace quiet_test;

std::vector<std::wstring> Entries(const std::wstring& folder) {
  std::vector<std::wstring> names;
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator(folder, ignored)) names.push_back(entry.path().filename().wstring());
  std::sort(names.begin(), names.end());
  return names;
}

std::wstring Replace(std::wstring text, const wchar_t* mark, const std::wstring& value) {
  for (size_t at; (at = text.find(mark)) != std::wstring::npos;) text.replace(at, wcslen(mark), value);
  return text;
}

std::wstring Fill(const std::wstring& text, const std::wstring& user) { return Replace(text, L"<u>", user); }

enum class Route { kPrompt, kTask };

// Another product's Active Setup component, and another vendor's folder below Program Files.
const wchar_t kOtherComponent[] = L"{0B1E7C55-ORVIK-TEST-OTHER}";
std::wstring OtherComponentNode(bool wow) {
  return std::wstring(wow ? L"Software\\Wow6432Node\\" : L"Software\\") +
         L"Microsoft\\Active Setup\\Installed Components\\" + kOtherComponent;
}
void PlantOtherComponent() {
  for (bool wow : {false, true}) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, OtherComponentNode(wow).c_str(), 0, nullptr, 0, KEY_SET_VALUE,
                              nullptr, &key, nullptr),
              ERROR_SUCCESS);
    const DWORD seed = 7;
    RegSetValueExW(key, L"VersionSeed", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&seed), sizeof(seed));
    RegCloseKey(key);
  }
}
bool OtherComponentIntact() {
  for (bool wow : {false, true}) {
    DWORD seed = 0, size = sizeof(seed);
    if (RegGetValueW(HKEY_LOCAL_MACHINE, OtherComponentNode(wow).c_str(), L"VersionSeed", RRF_RT_REG_DWORD, nullptr,
                     &seed, &size) != ERROR_SUCCESS ||
        seed != 7)
      return false;
    if (RegGetValueW(HKEY_LOCAL_MACHINE, OtherComponentNode(wow).c_str(), L"Version", RRF_RT_ANY, nullptr, nullptr,
                     nullptr) == ERROR_SUCCESS)
      return false;
  }
  return true;
}

// The signed installer, the same installer signed by the renewal of its certificate (a key of
// its own, the same subject and CA), or the signed offline installer that carries a package
// (with the launcher of its own signer).
enum class Program { kInstaller, kRenewed, kOffline };
struct SignedPair {
  std::wstring installer, launcher;
};
SignedPair SignedPrograms(Program program) {
  if (program == Program::kOffline) {
    const std::wstring dir = ExeFolder() + L"elevated_fixtures\\";
    return {dir + L"OrvikDownloader_offline.exe", dir + L"KestroDesk.exe"};
  }
  const std::wstring dir = ExeFolder() + L"quiet_fixtures\\signed\\";
  return {dir + (program == Program::kRenewed ? L"OrvikDownloader-renewed.exe" : L"OrvikDownloader.exe"),
          dir + L"KestroDesk.exe"};
}

// The CA that issued those programs' signer, for the test to trust.
std::wstring SignerCa(Program program) { return Utils::GetDirPath(SignedPrograms(program).installer) + L"ca.der"; }

// Runs <installer> with <args> as the elevated instance of that route: relaunched with the
// option, or started by the signed launcher as the task starts it (with <runType>). The
// installer's exit code (the launcher answers 1 for a program that ended with 0).
int RunElevated(Route route, const SignedPair& programs, const std::wstring& args,
                const wchar_t* runType = ProjUtils::kRunTypeInstall) {
  if (route == Route::kPrompt) return RunProgram(programs.installer, args + L" --tried_admin_user");
  const std::wstring request = ProjUtils::BuildTaskRunRequest(runType, programs.installer, args);
  const int launcherCode =
      RunProgram(programs.launcher, L"--command=run_update " + request + L" --wait-time-ms=240000");
  return launcherCode == 1 ? 0 : launcherCode;
}

TEST(ElevatedInstall, TakesNoFolderFromItsCaller) {
  const std::wstring signedDir = ExeFolder() + L"quiet_fixtures\\signed\\";
  TrustedTestCa ca(signedDir + L"ca.der");
  ASSERT_TRUE(ca.added());
  TrustedTestCa offlineCa(SignerCa(Program::kOffline));
  ASSERT_TRUE(offlineCa.added());
  const std::wstring programFiles = Utils::GetProgramFilesPath(L"KestroDesk");
  // Another vendor's folder, and a link below Program Files that leads to the caller's folder.
  const std::wstring otherVendor = Utils::GetProgramFilesPath(L"Orvik Test Other Vendor");
  const std::wstring perUserDir = Utils::GetLocalAppDataPath(L"KestroDesk\\Application");
  // A link that outlives what it leads to is no longer seen by Wine: each run has its own folder.
  const std::wstring links = Utils::GetProgramFilesPath(L"Orvik Test Links " + std::to_wstring(GetCurrentProcessId()));
  testing_support::RemoveTree(links);
  fs::create_directories(links);
  int row = 0;
  struct Case {
    const char* name;
    Route route;
    std::wstring args;           // the caller's options, "<u>" its folder, "<o>" another vendor's, "<l>" the link
    bool registeredInUserFolder; // an all-users install registered in the caller's folder
    int exitCode;                // of the installer
    bool installed;              // for all users below Program Files
    Program program = Program::kInstaller;
    bool perUserDefault = false;  // installed for the current user in the default per-user folder
  };
  const Case cases[] = {
      {"relaunched, target folder of the caller", Route::kPrompt, L"--install_mode=all_user --target_dir=\"<u>\"",
       false, 0, true},
      {"relaunched, install folder of the caller", Route::kPrompt, L"--install_mode=all_user --instdir=\"<u>\"", false,
       0, true},
      {"started by the task, target folder of the caller", Route::kTask,
       L"--install_mode=all_user --target_dir=\"<u>\"", false, 0, true},
      // A renewed certificate serves on: the launcher in the field knows its publisher by subject.
      {"started by the task, installer signed by the renewed certificate", Route::kTask,
       L"--install_mode=all_user --target_dir=\"<u>\"", false, 0, true, Program::kRenewed},
      {"all-users install registered in the caller's folder", Route::kPrompt,
       L"--install_mode=all_user --target_dir=\"<u>\"", true, 0, true},
      {"no all-users install asked", Route::kPrompt, L"--target_dir=\"<u>\"", false, 0, false, Program::kInstaller,
       true},
      {"no all-users install asked, started by the task", Route::kTask, L"--install_mode=cur_user", false,
       kExitElevatedPlaceRefused, false},
      {"second install mode", Route::kPrompt, L"--install_mode=all_user --install_mode=cur_user", false,
       kExitElevatedRepeatedOption, false},
      {"second command", Route::kTask, L"--command=quiet_install --install_mode=all_user --command=unzip --dest_dir=\"<u>\\KestroDesk\\app\"",
       false, kExitElevatedRepeatedOption, false},
      {"unzip into the caller's folder", Route::kTask, L"--command=unzip --dest_dir=\"<u>\\KestroDesk\\app\"", false,
       kExitElevatedPlaceRefused, false},
      {"unzip beside the installer", Route::kPrompt, L"--command=unzip", false, kExitElevatedPlaceRefused, false},
      {"offline installer made", Route::kTask, L"--command=pack", false, kExitElevatedPlaceRefused, false},
      {"Active Setup step of another component", Route::kTask,
       std::wstring(L"--command=msi_install --msi_upgrade_guid=") + kOtherComponent, false,
       kExitElevatedActiveSetupRefused, false},
      {"Active Setup step of another component, relaunched", Route::kPrompt,
       std::wstring(L"--command=msi_install --msi_upgrade_guid=") + kOtherComponent, false,
       kExitElevatedActiveSetupRefused, false},
      {"Active Setup removal of another component", Route::kTask,
       std::wstring(L"--command=msi_uninstall --msi_upgrade_guid=") + kOtherComponent, false,
       kExitElevatedActiveSetupRefused, false},
      {"Active Setup removal of another component, relaunched", Route::kPrompt,
       std::wstring(L"--command=msi_uninstall --msi_upgrade_guid=") + kOtherComponent, false,
       kExitElevatedActiveSetupRefused, false},
      {"unzip into another vendor's folder", Route::kTask, L"--command=unzip --dest_dir=\"<o>\"", false,
       kExitElevatedNotOwnFolder, false, Program::kOffline},
      {"unzip into another vendor's folder, relaunched", Route::kPrompt, L"--command=unzip --dest_dir=\"<o>\"", false,
       kExitElevatedNotOwnFolder, false, Program::kOffline},
      {"unzip through a link below Program Files", Route::kTask, L"--command=unzip --dest_dir=\"<l>\"", false,
       kExitElevatedPlaceRefused, false, Program::kOffline},
      {"unzip through a link below Program Files, relaunched", Route::kPrompt,
       L"--command=unzip --dest_dir=\"<l>\\KestroDesk\\6.2.0.0\"", false, kExitElevatedPlaceRefused, false,
       Program::kOffline},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::RemoveTree(programFiles);
    ProductInstall install;
    install.Serve("6.1.0.0", L"old.zip");
    // The caller's folder: "app" leads to a folder of the caller's choice, and an old install's
    // uninstaller (the stand-in, which records any start) lies beside it.
    const std::wstring user = install.Scratch();
    const std::wstring victim = user + L"\\victim";
    fs::create_directories(victim);
    fs::create_directories(install.Dir());
    ASSERT_NE(utils_test::MakeFolderLink(install.In(L"app"), victim), utils_test::LinkKind::kNone);
    ASSERT_TRUE(CopyFileW((ExeFolder() + L"standin\\KestroDesk.exe").c_str(), install.In(L"uninstall.exe").c_str(),
                          FALSE));
    https_test::WriteText(install.In(L"KestroDesk.ini"), "app");
    const std::vector<std::wstring> userEntries = Entries(install.Dir());
    const std::wstring calls = user + L"\\calls.txt";
    SetEnvironmentVariableW(L"ORVIK_STANDIN_LOG", calls.c_str());
    if (c.registeredInUserFolder) {
      ASSERT_TRUE(Utils::WriteRegString(HKEY_LOCAL_MACHINE, kProductKey, L"InstallDir", install.Dir() + L"\\"));
    }
    PlantOtherComponent();
    testing_support::RemoveTree(otherVendor);
    fs::create_directories(otherVendor);
    https_test::WriteText(otherVendor + L"\\theirs.txt", "theirs");
    const std::wstring linkToCaller = links + L"\\to-caller-" + std::to_wstring(row++);
    ASSERT_NE(utils_test::MakeFolderLink(linkToCaller, victim), utils_test::LinkKind::kNone);

    // The caller's log and skin folders too (a quiet install unless the row names its command); the
    // relaunched instance carries the relaunch option.
    const bool otherCommand = c.args.find(L"--command=") != std::wstring::npos;
    const std::wstring args = std::wstring(otherCommand ? L"" : L"--command=quiet_install ") +
                              L"--disallow_encode_log --disable_task_schedule --log_dir=\"" +
                              user + L"\" --skin_dir=\"" + user + L"\" " +
                              Replace(Replace(Fill(c.args, user), L"<o>", otherVendor), L"<l>", linkToCaller);
    const int code = RunElevated(c.route, SignedPrograms(c.program), args);
    SetEnvironmentVariableW(L"ORVIK_STANDIN_LOG", nullptr);
    const std::string ownLog = ReadText(install.DataDir() + L"\\sdk_storage\\log\\KestroDesk-installer.log");
    EXPECT_EQ(code, c.exitCode) << ownLog;
    // Nothing went to the caller's folders, and nothing of the caller's started.
    EXPECT_TRUE(install.Log().empty());
    EXPECT_TRUE(Entries(victim).empty());
    EXPECT_EQ(Entries(install.Dir()), userEntries);
    EXPECT_FALSE(fs::exists(calls)) << ReadText(calls);
    EXPECT_EQ(fs::exists(programFiles + L"\\app\\KestroDesk.exe"), c.installed) << ownLog;
    const std::wstring registered = RegText(HKEY_LOCAL_MACHINE, kProductKey, L"InstallDir");
    if (c.installed) {
      EXPECT_EQ(_wcsnicmp(registered.c_str(), programFiles.c_str(), programFiles.size()), 0);
    }
    // A per-user install the user confirmed goes to the user's own default folder, never the caller's.
    const std::wstring perUser = RegText(HKEY_CURRENT_USER, kProductKey, L"InstallDir");
    if (c.perUserDefault)
      EXPECT_TRUE(Utils::EqualsNoCase(Utils::EnsureTrailingSlash(perUser), Utils::EnsureTrailingSlash(perUserDir)))
          << perUser;
    else
      EXPECT_TRUE(perUser.empty()) << perUser;
    testing_support::RemoveTree(perUserDir);
    // Nothing of another product's changed.
    EXPECT_TRUE(OtherComponentIntact());
    EXPECT_EQ(Entries(otherVendor), std::vector<std::wstring>{L"theirs.txt"});
    testing_support::RemoveTree(linkToCaller);  // while the caller's folder is still there
    testing_support::RemoveTree(programFiles);
  }
  testing_support::RemoveTree(links);
  testing_support::RemoveTree(otherVendor);
  for (bool wow : {false, true}) RegDeleteTreeW(HKEY_LOCAL_MACHINE, OtherComponentNode(wow).c_str());
}

// A stand-in install: the launcher and the version file make a folder an install; registered
// under <root> as the product's "InstallDir".
void MakeRecordedInstall(HKEY root, const std::wstring& dir) {
  fs::create_directories(dir);
  ASSERT_TRUE(CopyFileW((ExeFolder() + L"standin\\KestroDesk.exe").c_str(), (dir + L"\\KestroDesk.exe").c_str(), FALSE));
  https_test::WriteText(dir + L"\\KestroDesk.ini", "6.1.0.0");
  ASSERT_TRUE(Utils::WriteRegString(root, kProductKey, L"InstallDir", dir + L"\\"));
}

// The application prepares its next version with the offline installer's "unzip" through the
// task: it lands in a version folder of the install that the records name, and the caller's
// event comes; the user's own install takes the prompt, never the task; the install folder
// itself is no version folder.
TEST(ElevatedUnzip, LandsInAVersionFolderOfTheRecordedInstall) {
  const SignedPair programs = SignedPrograms(Program::kOffline);
  TrustedTestCa ca(SignerCa(Program::kOffline));
  ASSERT_TRUE(ca.added());
  const std::wstring programFiles = Utils::GetProgramFilesPath(L"KestroDesk");
  enum class Place { kProgramFiles, kAllUsersElsewhere, kPerUser };
  const wchar_t* const usersChange = L"O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1301bf;;;BU)";
  const struct {
    const char* name;
    Route route;
    Place place;              // where the recorded install lies (the last two in the user's folder)
    const wchar_t* sddl;      // the list stated for that folder, or none
    const wchar_t* target;    // below the install folder
    int exitCode;
  } cases[] = {
      {"all-users install, through the task", Route::kTask, Place::kProgramFiles, nullptr, L"\\6.2.0.0",
       kExitUnzipDone},
      {"all-users install, relaunched", Route::kPrompt, Place::kProgramFiles, nullptr, L"\\6.2.0.0", kExitUnzipDone},
      {"all-users install outside Program Files that only administrators change, through the task", Route::kTask,
       Place::kAllUsersElsewhere, Utils::kAdminOnlyFolderSddl, L"\\6.2.0.0", kExitUnzipDone},
      {"all-users install outside Program Files that users change, through the task", Route::kTask,
       Place::kAllUsersElsewhere, usersChange, L"\\6.2.0.0", kExitElevatedFolderNotAdminOnly},
      {"the user's own install, relaunched", Route::kPrompt, Place::kPerUser, nullptr, L"\\6.2.0.0", kExitUnzipDone},
      {"the user's own install, through the task", Route::kTask, Place::kPerUser, nullptr, L"\\6.2.0.0",
       kExitElevatedPlaceRefused},
      {"the install folder itself", Route::kTask, Place::kProgramFiles, nullptr, L"", kExitElevatedNotOwnFolder},
      {"two levels below the install", Route::kTask, Place::kProgramFiles, nullptr, L"\\6.2.0.0\\x",
       kExitElevatedNotOwnFolder},
  };
  const wchar_t kAccessKey[] = L"Software\\OrvikTest\\FolderAccess";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::RemoveTree(programFiles);
    ProductInstall install;
    const std::wstring dir = c.place == Place::kProgramFiles ? programFiles : install.Dir();
    MakeRecordedInstall(c.place == Place::kPerUser ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE, dir);
    if (c.sddl) {
      ASSERT_TRUE(Utils::WriteRegString(HKEY_LOCAL_MACHINE, kAccessKey, Utils::GetFinalPath(dir), c.sddl));
    }
    const std::wstring target = dir + c.target;
    const UniqueHandle done(CreateEventW(nullptr, FALSE, FALSE, L"KestroDeskRunExeUnzipSuccessEvent"));
    const int code = RunElevated(c.route, programs,
                                 L"--command=unzip --disallow_encode_log --dest_dir=\"" + target + L"\"",
                                 ProjUtils::kRunTypeUnzip);
    const std::string ownLog = ReadText(install.DataDir() + L"\\sdk_storage\\log\\KestroDesk-installer.log");
    EXPECT_EQ(code, c.exitCode) << ownLog;
    const bool landed = c.exitCode == kExitUnzipDone;
    EXPECT_EQ(fs::exists(target + L"\\launch\\uninstall.exe"), landed) << ownLog;
    EXPECT_EQ(WaitForSingleObject(done.get(), 0) == WAIT_OBJECT_0, landed);
    // The install's own files stay as they were.
    EXPECT_EQ(ReadText(dir + L"\\KestroDesk.ini"), "6.1.0.0");
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, kAccessKey);
    testing_support::RemoveTree(programFiles);
  }
}

// An all-users install that an administrator put outside Program Files: upgraded where it is
// when only administrators can change its folder, else refused with its own code; never moved.
// Wine keeps no access lists: the installer variant reads the list the test states.
TEST(ElevatedInstall, AnAllUsersInstallOutsideProgramFilesStaysWhereItIs) {
  const std::wstring programFiles = Utils::GetProgramFilesPath(L"KestroDesk");
  const wchar_t kAccessKey[] = L"Software\\OrvikTest\\FolderAccess";
  const struct {
    const char* name;
    const wchar_t* sddl;  // the install folder's list
    int exitCode;
    bool upgraded;
  } cases[] = {
      {"only administrators change the folder", Utils::kAdminOnlyFolderSddl, 0, true},
      {"users change the folder", L"O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1301bf;;;BU)",
       kExitElevatedFolderNotAdminOnly, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::RemoveTree(programFiles);
    ProductInstall install;
    install.Serve("6.1.0.0", L"old.zip");
    ASSERT_EQ(install.Install(L"--install_mode=all_user --disable_task_schedule"), 0) << install.Log();
    const std::wstring registered = RegText(HKEY_LOCAL_MACHINE, kProductKey, L"InstallDir");
    ASSERT_TRUE(Utils::EqualsNoCase(Utils::EnsureTrailingSlash(registered), install.Dir() + L"\\")) << registered;
    ASSERT_TRUE(Utils::WriteRegString(HKEY_LOCAL_MACHINE, kAccessKey, Utils::GetFinalPath(install.Dir()), c.sddl));
    install.Serve("6.2.0.0", L"new.zip");
    install.ClearLog();
    const int code = RunProgram(ExeFolder() + L"OrvikDownloader_acl.exe",
                                L"--command=quiet_install --disallow_encode_log --disable_task_schedule "
                                L"--install_mode=all_user --tried_admin_user");
    const std::string ownLog = ReadText(install.DataDir() + L"\\sdk_storage\\log\\KestroDesk-installer.log");
    EXPECT_EQ(code, c.exitCode) << ownLog;
    EXPECT_TRUE(Contains(ManifestOf(install), c.upgraded ? "\"6.2.0.0\"" : "\"6.1.0.0\"")) << ManifestOf(install);
    EXPECT_TRUE(Utils::EqualsNoCase(Utils::EnsureTrailingSlash(RegText(HKEY_LOCAL_MACHINE, kProductKey, L"InstallDir")),
                                    Utils::EnsureTrailingSlash(registered)));
    EXPECT_FALSE(fs::exists(programFiles + L"\\app"));
    if (!c.upgraded) { EXPECT_TRUE(Contains(ownLog, "others than administrators can change")) << ownLog; }
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, kAccessKey);
  }
}

// A per-user install that the user confirmed at the prompt ("as_admin_user"): it goes to the
// user's own install, the recorded one or the per-user default; the same through the task is
// refused.
TEST(ElevatedInstall, APerUserInstallConfirmedAtThePromptActsOnTheUsersOwnInstall) {
  TrustedTestCa ca(SignerCa(Program::kInstaller));
  ASSERT_TRUE(ca.added());
  const std::wstring defaultDir = Utils::GetLocalAppDataPath(L"KestroDesk\\Application");
  const struct {
    const char* name;
    Route route;
    bool recorded;  // the user has a per-user install in a folder of their own
    int exitCode;
  } cases[] = {
      {"new per-user install, relaunched", Route::kPrompt, false, 0},
      {"the user's recorded install, relaunched", Route::kPrompt, true, 0},
      {"the user's recorded install, through the task", Route::kTask, true, kExitElevatedPlaceRefused},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::RemoveTree(defaultDir);
    ProductInstall install;
    install.Serve("6.1.0.0", L"old.zip");
    if (c.recorded) {
      ASSERT_EQ(install.Install(L"--disable_task_schedule"), 0) << install.Log();
      install.Serve("6.2.0.0", L"new.zip");
    }
    const std::wstring user = install.Scratch() + L"\\elsewhere";
    const int code = RunElevated(c.route, SignedPrograms(Program::kInstaller),
                                 L"--command=quiet_install --disallow_encode_log --disable_task_schedule "
                                 L"--as_admin_user --install_mode=cur_user --target_dir=\"" + user + L"\"");
    const std::string ownLog = ReadText(install.DataDir() + L"\\sdk_storage\\log\\KestroDesk-installer.log");
    EXPECT_EQ(code, c.exitCode) << ownLog;
    const std::wstring expectedDir = c.recorded ? install.Dir() + L"\\" : Utils::EnsureTrailingSlash(defaultDir);
    const std::wstring registered = Utils::EnsureTrailingSlash(RegText(HKEY_CURRENT_USER, kProductKey, L"InstallDir"));
    if (c.exitCode == 0 || c.recorded) { EXPECT_TRUE(Utils::EqualsNoCase(registered, expectedDir)) << registered; }
    const std::string manifest = ReadText(expectedDir + L"app\\manifest.json");
    if (c.exitCode == 0) { EXPECT_TRUE(Contains(manifest, c.recorded ? "\"6.2.0.0\"" : "\"6.1.0.0\"")) << manifest; }
    if (c.exitCode != 0) { EXPECT_TRUE(Contains(manifest, "\"6.1.0.0\"")) << manifest; }
    EXPECT_FALSE(fs::exists(user));
    EXPECT_TRUE(RegText(HKEY_LOCAL_MACHINE, kProductKey, L"InstallDir").empty());
    testing_support::RemoveTree(defaultDir);
  }
}

// The signed uninstaller as its own temporary copy in the caller's folder, started by the signed
// launcher as the task starts it: it removes the all-users install that HKLM registers below
// Program Files, only when the caller names that install once, and nothing of the caller's.
TEST(ElevatedUninstall, RemovesOnlyTheRegisteredAllUsersInstall) {
  const std::wstring signedDir = ExeFolder() + L"quiet_fixtures\\signed\\";
  TrustedTestCa ca(signedDir + L"ca.der");
  ASSERT_TRUE(ca.added());
  const std::wstring programFiles = Utils::GetProgramFilesPath(L"KestroDesk");
  const struct {
    const char* name;
    const wchar_t* sourcePaths;  // "<u>" the caller's folder, "<p>" the registered install
    bool removed;
  } cases[] = {
      {"the registered install", L"--source_path=\"<p>\\uninstall.exe\"", true},
      {"the caller's folder", L"--source_path=\"<u>\\KestroDesk\\uninstall.exe\"", false},
      {"a second source path", L"--source_path=\"<u>\\KestroDesk\\uninstall.exe\" --source_path=\"<p>\\uninstall.exe\"",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::RemoveTree(programFiles);
    ProductInstall install;
    install.Serve("6.1.0.0", L"old.zip");
    ASSERT_EQ(RunProgram(signedDir + L"OrvikDownloader.exe",
                         L"--command=quiet_install --disable_task_schedule --install_mode=all_user"),
              0);
    ASSERT_TRUE(fs::exists(programFiles + L"\\app\\KestroDesk.exe"));
    // The caller's folder holds an install of its own and the uninstaller's copy.
    const std::wstring user = install.Scratch();
    fs::create_directories(install.In(L"app"));
    https_test::WriteText(install.In(L"KestroDesk.ini"), "app");
    https_test::WriteText(install.In(L"app\\kept.txt"), "theirs");
    const std::wstring copy = user + L"\\unst1-copied.exe";
    ASSERT_TRUE(CopyFileW((signedDir + L"uninstall-same.exe").c_str(), copy.c_str(), FALSE));
    std::wstring params = std::wstring(L"--quiet --disallow_encode_log ") + c.sourcePaths;
    params = Fill(params, user);
    for (size_t at; (at = params.find(L"<p>")) != std::wstring::npos;) params.replace(at, 3, programFiles);
    const std::wstring request = ProjUtils::BuildTaskRunRequest(ProjUtils::kRunTypeUninstall, copy, params);
    EXPECT_EQ(
        RunProgram(signedDir + L"KestroDesk.exe", L"--command=run_update " + request + L" --wait-time-ms=240000"), 1);
    EXPECT_EQ(fs::exists(programFiles + L"\\app\\KestroDesk.exe"), !c.removed);
    EXPECT_EQ(RegText(HKEY_LOCAL_MACHINE, kProductKey, L"InstallDir").empty(), c.removed);
    EXPECT_EQ(ReadText(install.In(L"app\\kept.txt")), "theirs");
    EXPECT_EQ(ReadText(install.In(L"KestroDesk.ini")), "app");
    testing_support::RemoveTree(programFiles);
  }
}

// A per-user install whose removal needs elevation: the temporary copy that the user confirmed
// at the prompt removes the install that the user's own records name; the same copy started by
// the task removes nothing. The uninstaller ends with 0 either way.
TEST(ElevatedUninstall, RemovesThePerUserInstallTheUserConfirmed) {
  TrustedTestCa ca(SignerCa(Program::kInstaller));
  ASSERT_TRUE(ca.added());
  const std::wstring signedDir = Utils::GetDirPath(SignedPrograms(Program::kInstaller).installer);
  const struct {
    const char* name;
    Route route;
    bool removed;
  } cases[] = {
      {"relaunched at the prompt", Route::kPrompt, true},
      {"started by the task", Route::kTask, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ProductInstall install;
    install.Serve("6.1.0.0", L"old.zip");
    ASSERT_EQ(install.Install(L"--disable_task_schedule"), 0) << install.Log();
    ASSERT_TRUE(fs::exists(install.In(L"app\\KestroDesk.exe")));
    const std::wstring copy = install.Scratch() + L"\\unst1-copied.exe";
    ASSERT_TRUE(CopyFileW((signedDir + L"uninstall-same.exe").c_str(), copy.c_str(), FALSE));
    const SignedPair programs{copy, signedDir + L"KestroDesk.exe"};
    const int code = RunElevated(c.route, programs,
                                 L"--quiet --disallow_encode_log --source_path=\"" + install.In(L"uninstall.exe") + L"\"",
                                 ProjUtils::kRunTypeUninstall);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(fs::exists(install.In(L"app\\KestroDesk.exe")), !c.removed);
    EXPECT_EQ(RegText(HKEY_CURRENT_USER, kProductKey, L"InstallDir").empty(), c.removed);
  }
}

// The installer variant without a skin of its own shows whether a skin folder was taken: it
// ends with the skin failure only when it has to use its own.
TEST(ElevatedInstall, TakesNoSkinFromItsCaller) {
  ScratchFolder scratch(L"elevated-skin");
  const struct {
    const char* name;
    const wchar_t* extra;
    bool skinTaken;
  } cases[] = {
      {"own run", L"", true},
      {"relaunched elevated", L"--tried_admin_user", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::wstring logDir = scratch / (c.skinTaken ? L"own" : L"relaunched");
    const int code = RunProgram(ExeFolder() + L"OrvikDownloader_noskin.exe",
                                L"--command=unpack --disallow_encode_log --log_dir=\"" + logDir + L"\" --skin_dir=\"" +
                                    ExeFolder() + L"install_skins\" " + c.extra);
    EXPECT_EQ(code == kExitSkinFailed, !c.skinTaken) << code;
    // The caller's log folder is taken only by the run that is not elevated for it.
    EXPECT_EQ(fs::exists(logDir + L"\\KestroDesk-installer.log"), c.skinTaken);
  }
}

// "--ignore_signature" waives the installer's own signature check in a run of its user, never in
// one elevated for another process. The unsigned build shows which: its window's start-up checks
// log either the waiver or the failed check, and the test ends it there.
TEST(ElevatedInstall, WaivesNoSignatureCheckForItsCaller) {
  const struct {
    const char* name;
    const wchar_t* extra;
    const char* logged;
  } cases[] = {
      {"own run", L"", "ignore signatures"},
      {"relaunched elevated", L" --tried_admin_user", "signatures error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ProductInstall install;
    const std::wstring log = install.DataDir() + L"\\sdk_storage\\log\\KestroDesk-installer.log";
    DeleteFileW(log.c_str());
    testing_support::Child installer;
    ASSERT_TRUE(testing_support::StartProgram(
        ExeFolder() + L"OrvikDownloader.exe",
        std::wstring(L"--install_mode=all_user --disable_task_schedule --disallow_encode_log --ignore_signature") + c.extra,
        &installer));
    std::string text;
    for (int i = 0; i < 300; ++i, Sleep(100)) {
      text = ReadText(log);
      if (text.find("ignore signatures") != std::string::npos || text.find("signatures error") != std::string::npos)
        break;
    }
    TerminateProcess(installer.process.get(), 0);
    WaitForSingleObject(installer.process.get(), 10000);
    EXPECT_NE(text.find(c.logged), std::string::npos) << text;
  }
}

}  // namespace
