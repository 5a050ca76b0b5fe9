// The installer elevated for another process, as a same-user program would start it: behind the
// prompt (the relaunch option) and through the signed launcher as the machine update task runs
// it. Whatever folders the caller names, the run installs the shipped product for all users
// below Program Files, or is refused; a link planted as "app" in the caller's folder receives
// nothing. It installs the shipped product, so this program holds the product and settings locks.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "foundation/app/StartupExitCodes.h"
#include "foundation/updatetask/MachineUpdateTask.h"
#include "foundation/utils/KnownFolderUtils.h"
#include "foundation/utils/RegistryUtils.h"
#include "installer/modes/InstallerExitCodes.h"
#include "tests/support/UtilsTestSupport.h"
#include "tests/support/QuietInstallFixture.h"
#include "tests/support/TrustedTestCa.h"
#include "tests/support/RemoveTree.h"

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

std::wstring Fill(std::wstring text, const std::wstring& user) {
  for (size_t at; (at = text.find(L"<u>")) != std::wstring::npos;) text.replace(at, 3, user);
  return text;
}

enum class Route { kPrompt, kTask };

TEST(ElevatedInstall, TakesNoFolderFromItsCaller) {
  const std::wstring signedDir = ExeFolder() + L"quiet_fixtures\\signed\\";
  TrustedTestCa ca(signedDir + L"ca.der");
  ASSERT_TRUE(ca.added());
  const std::wstring programFiles = Utils::GetProgramFilesPath(L"KestroDesk");
  struct Case {
    const char* name;
    Route route;
    std::wstring args;           // the caller's options, "<u>" for its folder
    bool registeredInUserFolder; // an all-users install registered in the caller's folder
    int exitCode;                // of the installer
    bool installed;              // for all users below Program Files
  };
  const Case cases[] = {
      {"relaunched, target folder of the caller", Route::kPrompt, L"--install_mode=all_user --target_dir=\"<u>\"",
       false, 0, true},
      {"relaunched, install folder of the caller", Route::kPrompt, L"--install_mode=all_user --instdir=\"<u>\"", false,
       0, true},
      {"started by the task, target folder of the caller", Route::kTask,
       L"--install_mode=all_user --target_dir=\"<u>\"", false, 0, true},
      {"all-users install registered in the caller's folder", Route::kPrompt,
       L"--install_mode=all_user --target_dir=\"<u>\"", true, 0, true},
      {"no all-users install asked", Route::kPrompt, L"--target_dir=\"<u>\"", false, kExitElevatedPlaceRefused,
       false},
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

    // The caller's log and skin folders too (a quiet install unless the row names its command); the
    // relaunched instance carries the relaunch option.
    const bool otherCommand = c.args.find(L"--command=") != std::wstring::npos;
    const std::wstring args = std::wstring(otherCommand ? L"" : L"--command=quiet_install ") +
                              L"--disallow_encode_log --disable_task_schedule --log_dir=\"" +
                              user + L"\" --skin_dir=\"" + user + L"\" " + Fill(c.args, user);
    int code = 0x7777;
    if (c.route == Route::kPrompt) {
      code = RunProgram(signedDir + L"OrvikDownloader.exe", args + L" --tried_admin_user");
    } else {
      const std::wstring request =
          ProjUtils::BuildTaskRunRequest(ProjUtils::kRunTypeInstall, signedDir + L"OrvikDownloader.exe", args);
      const int launcherCode =
          RunProgram(signedDir + L"KestroDesk.exe", L"--command=run_update " + request + L" --wait-time-ms=240000");
      // The launcher answers 1 for a program that ended with 0, else the program's code.
      code = launcherCode == 1 ? 0 : launcherCode;
    }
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
    EXPECT_TRUE(RegText(HKEY_CURRENT_USER, kProductKey, L"InstallDir").empty());
    testing_support::RemoveTree(programFiles);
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
