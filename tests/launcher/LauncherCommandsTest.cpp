// The launcher's commands besides a start: the uninstall run and the machine update task's rebuild.
#include <gtest/gtest.h>
#include <windows.h>

#include "tests/launcher/LauncherTestSupport.h"

namespace {

using namespace launcher_test;

TEST(LauncherCommands, RunUninstallStartsTheUninstallerBesideIt) {
  LauncherInstall install;
  fs::copy_file(StandInApp(), install.Path(L"uninstall.exe"));
  EXPECT_EQ(RunProgram(install.Launcher(), L"--command=run_uninstall").exitCode, 0u);
  const std::vector<std::string> calls = install.Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_NE(calls[0].find("uninstall.exe"), std::string::npos) << calls[0];
}


TEST(LauncherCommands, RebuildTaskScheduleRegistersOnlyALauncherInProgramFiles) {
  const std::wstring taskKey = L"Software\\OrvikTest\\TaskStandIn\\KestroDeskUpdateTaskMachineUA";
  ProgramFilesFolder programFiles;
  ScratchFolder scratch(L"rebuild");
  struct Case {
    const char* name;
    std::wstring launcher;
    int exitCode;
    bool registered;
  };
  const Case cases[] = {
      {"in Program Files", programFiles / L"KestroDesk.exe", 0, true},
      {"in a user folder", scratch / L"KestroDesk.exe", -18, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::copy_file(BinDir() + L"OrvikLauncher_standintask.exe", c.launcher);
    RegDeleteTreeW(HKEY_CURRENT_USER, taskKey.c_str());
    EXPECT_EQ(static_cast<int>(RunProgram(c.launcher, L"--command=rebuild_taskschedule").exitCode), c.exitCode);
    wchar_t value[1024] = {};
    DWORD size = sizeof(value);
    const bool registered = RegGetValueW(HKEY_CURRENT_USER, taskKey.c_str(), L"Path", RRF_RT_REG_SZ, nullptr, value,
                                         &size) == ERROR_SUCCESS;
    ASSERT_EQ(registered, c.registered);
    if (!registered) continue;
    EXPECT_TRUE(Utils::EqualsNoCase(value, c.launcher)) << Utils::WideToUtf8(value);
    size = sizeof(value);
    ASSERT_EQ(RegGetValueW(HKEY_CURRENT_USER, taskKey.c_str(), L"Arguments", RRF_RT_REG_SZ, nullptr, value, &size),
              ERROR_SUCCESS);
    EXPECT_STREQ(value, L"--command=run_update $(Arg0)");
  }
  RegDeleteTreeW(HKEY_CURRENT_USER, taskKey.c_str());
}

// Without administrator rights the launcher registers nothing: it starts itself once more,
// elevated, with the same arguments and "--tried_admin_user", and that instance, should it
// still lack the rights, ends with -6 instead of trying again.
TEST(LauncherCommands, RebuildTaskScheduleWithoutRightsHandsOverToOneElevatedInstance) {
  const std::wstring taskKey = L"Software\\OrvikTest\\TaskStandIn\\KestroDeskUpdateTaskMachineUA";
  const std::wstring log = Utils::GetLocalAppDataDir(L"KestroDesk\\User Data", true) +
                          L"\\sdk_storage\\log\\KestroDesk-launcher.log";
  const std::string notAdminLine = "AddTaskSchedule cur is not admin";
  ProgramFilesFolder programFiles;
  const std::wstring launcher = programFiles / L"KestroDesk.exe";
  fs::copy_file(BinDir() + L"OrvikLauncher_notadmin_standintask.exe", launcher);
  const struct {
    const char* name;
    const wchar_t* extra;
    int exitCode;
    size_t instances;  // launchers that found themselves without rights
  } cases[] = {
      {"first try", L"", 0, 2},
      {"the elevated instance, still without rights", L" --tried_admin_user", -6, 1},
      // The relaunch's own marker comes first, where an open quote at the end of the caller's
      // line cannot swallow it: one elevated instance, which does not relaunch again.
      {"a caller line ending in an open quote", L" --x=\"", 0, 2},
  };
  const auto count = [&](size_t from) {
    const std::string text = ReadFile(log);
    size_t found = 0;
    for (size_t at = text.find(notAdminLine, from); at != std::string::npos; at = text.find(notAdminLine, at + 1))
      ++found;
    return found;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RegDeleteTreeW(HKEY_CURRENT_USER, taskKey.c_str());
    const size_t before = ReadFile(log).size();
    EXPECT_EQ(static_cast<int>(RunProgram(launcher, std::wstring(L"--command=rebuild_taskschedule") + c.extra).exitCode),
              c.exitCode);
    // The elevated instance is not waited for: up to 10 s for it to have said so.
    for (int i = 0; i < 100 && count(before) < c.instances; ++i) Sleep(100);
    // Then for every launcher started from there to end, so that a further one would have shown.
    std::vector<CFoundProcess> running;
    for (int i = 0; i < 100; ++i, Sleep(100)) {
      running.clear();
      Utils::FindProcessesUnderDir(programFiles / L"", &running);
      if (running.empty()) break;
    }
    EXPECT_TRUE(running.empty());
    EXPECT_EQ(count(before), c.instances);
    HKEY key = nullptr;
    EXPECT_NE(RegOpenKeyExW(HKEY_CURRENT_USER, taskKey.c_str(), 0, KEY_READ, &key), ERROR_SUCCESS);
    if (key) RegCloseKey(key);
  }
}

}  // namespace
