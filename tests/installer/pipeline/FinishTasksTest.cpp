// The install's last steps on the shipped product: task 9 registers the machine update task only
// for installs for all users under Program Files, and deletes only this install's task when it
// is switched off; task 7 records the installer's file name in the data folder. Task operations
// go to the Task Scheduler stand-in (Wine's scheduler keeps no actions).
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <memory>
#include <string>

#include "foundation/product/ProjUtils.h"
#include "foundation/product/journal/InstallJournal.h"
#include "foundation/system/KnownFolderUtils.h"
#include "foundation/system/ModuleUtils.h"
#include "foundation/system/RegistryUtils.h"
#include "foundation/text/StringUtils.h"
#include "foundation/updatetask/MachineUpdateTask.h"
#include "installer/pipeline/InstallConfig.h"
#include "installer/pipeline/InstallInfo.h"
#include "installer/pipeline/tasks/InstallTaskList.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/InstallTestApp.h"
#include "tests/support/ScratchFolder.h"

namespace {

namespace fs = std::filesystem;

const wchar_t kTaskKey[] = L"Software\\OrvikTest\\TaskStandIn\\KestroDeskUpdateTaskMachineUA";
const wchar_t kProductKey[] = L"Software\\KestroDesk";
const wchar_t kUninstallKey[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\KestroDesk";

std::wstring TaskPath() { return Utils::ReadRegString(HKEY_CURRENT_USER, kTaskKey, L"Path", L""); }

void CleanRecords() {
  RegDeleteTreeW(HKEY_CURRENT_USER, kTaskKey);
  for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
    RegDeleteTreeW(root, kProductKey);
    RegDeleteTreeW(root, kUninstallKey);
  }
}

TEST(UpdateRegistryTask, TheMachineUpdateTaskBelongsToAllUsersInstallsUnderProgramFiles) {
  install_test::TestApp app;
  ASSERT_TRUE(app.loaded());
  const std::wstring programFiles = Utils::GetProgramFilesPath(L"");
  ASSERT_FALSE(programFiles.empty());
  const std::wstring underProgramFiles = programFiles + testing_support::UniqueName(L"OrvikTask") + L"\\KestroDesk";
  const std::wstring otherLauncher = L"D:\\Other\\KestroDesk\\KestroDesk.exe";
  const struct {
    const char* name;
    ProjUtils::InstallMode mode;
    std::wstring installDir;
    bool registerTask;
    const wchar_t* existing;  // launcher of a task registered before, or null
    bool taskOfThisInstall;   // afterwards: the task runs this install's launcher
    bool taskOfOther;         // afterwards: the earlier task of another launcher is still there
  } cases[] = {
      {"all users under Program Files", ProjUtils::kInstallModeMachine, underProgramFiles, true, nullptr, true, false},
      {"all users elsewhere", ProjUtils::kInstallModeMachine, L"D:\\Apps\\KestroDesk", true, nullptr, false, false},
      {"current user under Program Files", ProjUtils::kInstallModeUser, underProgramFiles, true, nullptr, false, false},
      {"switched off, this install's task", ProjUtils::kInstallModeMachine, underProgramFiles, false, L"this", false,
       false},
      {"switched off, another launcher's task", ProjUtils::kInstallModeMachine, underProgramFiles, false,
       otherLauncher.c_str(), false, true},
      {"elsewhere leaves an existing task", ProjUtils::kInstallModeMachine, L"D:\\Apps\\KestroDesk", false, L"this",
       true, false},
  };
  // The install folders of the table need not exist: the journal goes to a folder of its own.
  ScratchFolder journalDir(L"finish-journal");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CleanRecords();
    app.SetInstallMode(c.mode);
    auto config = std::make_shared<CInstallConfig>();
    config->registerUpdateTask = c.registerTask;
    config->writeUninstallEntry = false;
    auto info = std::make_shared<InstallInfo>();
    info->journal = std::make_shared<ProjUtils::InstallJournal>(
        ProjUtils::MakeJournalScope(app.GetConfigInfo(), journalDir.path()), c.mode);
    info->installDir = c.installDir;
    info->launcherPath = c.installDir + L"\\KestroDesk.exe";
    info->uninstallerPath = c.installDir + L"\\uninstall.exe";
    info->versionDirName = L"app";
    if (c.existing) {
      const std::wstring launcher = wcscmp(c.existing, L"this") == 0 ? info->launcherPath : c.existing;
      ASSERT_EQ(ProjUtils::CreateTaskSchedule(L"KestroDeskUpdateTaskMachineUA", launcher,
                                              L"--command=run_update $(Arg0)", L"earlier"),
                S_OK);
    }
    const InstallResult result = InstallUtils::UpdateRegistry(MakeInstallContext(app), config, info, nullptr, 98, 100);
    EXPECT_EQ(result.code, 0);
    EXPECT_TRUE(result.message.empty());  // the caller starts info->launcherPath
    const std::wstring path = TaskPath();
    EXPECT_EQ(Utils::EqualsNoCase(path, info->launcherPath), c.taskOfThisInstall) << Utils::WideToUtf8(path);
    EXPECT_EQ(Utils::EqualsNoCase(path, otherLauncher), c.taskOfOther) << Utils::WideToUtf8(path);
    if (c.taskOfThisInstall && c.registerTask) {
      EXPECT_EQ(Utils::ReadRegString(HKEY_CURRENT_USER, kTaskKey, L"Arguments", L""), L"--command=run_update $(Arg0)");
    }
  }
  CleanRecords();
}

TEST(UpdateVersionIniTask, TheInstallersFileNameIsRecordedInTheDataFolder) {
  install_test::TestApp app;
  ASSERT_TRUE(app.loaded());
  ScratchFolder scratch(L"installer-name");
  const std::wstring dataDir = Utils::GetLocalAppDataDir(app.GetConfigInfo().dataDirName, true);
  const std::wstring namePath = dataDir + L"\\installer_name";
  DeleteFileW(namePath.c_str());
  auto info = std::make_shared<InstallInfo>();
  info->installDir = scratch.path();
  info->journal = std::make_shared<ProjUtils::InstallJournal>(
      ProjUtils::MakeJournalScope(app.GetConfigInfo(), scratch.path()), ProjUtils::kInstallModeUser);
  info->versionDirName = L"app";
  info->versionIniPath = scratch / L"KestroDesk.ini";
  const InstallResult result =
      InstallUtils::UpdateVersionIni(MakeInstallContext(app), std::make_shared<CInstallConfig>(), info, nullptr, 97, 98);
  EXPECT_EQ(result.code, 0);
  EXPECT_EQ(https_test::ReadText(info->versionIniPath), "app");
  // The test program stands in for the installer: its own file name, without extension.
  EXPECT_EQ(https_test::ReadText(namePath), Utils::WideToUtf8(Utils::GetModuleName()));
  EXPECT_EQ(https_test::ReadText(namePath), "install_finish_tests");
  DeleteFileW(namePath.c_str());
}

}  // namespace
