// What a same-user program can make of the task's elevated launcher: hostile requests, a relaunch
// behind the prompt, and the user folders it writes to, which come from its token.
#include <gtest/gtest.h>
#include <windows.h>

#include "tests/launcher/LauncherTestSupport.h"

namespace {

using namespace launcher_test;

// What a same-user program can hand the task's elevated launcher. Each row is refused or runs
// only the checked program: the unsigned stand-in application, which records every start of
// itself, plays whatever the attacker wants run and must never start.
struct HostileCase {
  const char* name;
  const wchar_t* launcher;  // in launcher_signing
  std::wstring program;     // run-exe, with "<s>" for the row's folder
  std::wstring extra;       // more arguments after the request, with "<pipe>" for a served pipe's name
  std::wstring swapTarget;  // moved aside between check and start ...
  std::wstring swapWith;    // ... and replaced by this
  int exitCode;
  std::wstring params = L"exit 0";  // the program's arguments
  const wchar_t* runType = L"run_update";
};
const HostileCase kHostileRequests[] = {
    {"name without .exe", L"KestroDesk.exe", L"<s>\\prog\\child", L"", L"", L"", -16},
    {"relative path", L"KestroDesk.exe", L"prog\\child.exe", L"", L"", L"", -16},
    {"UNC path", L"KestroDesk.exe", L"\\\\localhost\\C$\\<s>\\prog\\child.exe", L"", L"", L"", -16},
    {"device path", L"KestroDesk.exe", L"\\\\?\\<s>\\prog\\child.exe", L"", L"", L"", -16},
    {"parent part", L"KestroDesk.exe", L"<s>\\evil\\..\\prog\\child.exe", L"", L"", L"", -16},
    // What starts is the launcher's own copy: a swap of the caller's file or folder after the
    // check changes nothing.
    {"file swapped after the check", L"KestroDesk-swap.exe", L"<s>\\prog\\child.exe", L"", L"<s>\\prog\\child.exe",
     L"<s>\\evil\\child.exe", 1},
    {"folder swapped after the check", L"KestroDesk-swap.exe", L"<s>\\prog\\child.exe", L"", L"<s>\\prog",
     L"<s>\\evil", 1},
    {"second command", L"KestroDesk.exe", L"<s>\\prog\\child.exe", L"--command=run_uninstall", L"", L"", -17},
    {"second program", L"KestroDesk.exe", L"<s>\\prog\\child.exe", L"--run-exe=<s>\\evil\\child.exe", L"", L"", -17},
    // Our launcher starts through no run type (a copy started anyway refuses to run outside
    // Program Files: below).
    {"launcher copy in a user folder", L"KestroDesk.exe", L"<s>\\copy\\KestroDesk.exe", L"--wait-time-ms=30000", L"",
     L"", -20},
    {"pipe name leading out of the pipe folder", L"KestroDesk.exe", L"<s>\\prog\\child.exe",
     L"--pipe-name=\\\\.\\pipe\\..\\pipe\\<pipe>", L"", L"", 1},
    // Our signed uninstaller as its own temporary copy, told to remove a user folder: the
    // elevated run removes only the all-users install that HKLM registers.
    {"uninstaller copy pointed at a user folder", L"KestroDesk.exe", L"<s>\\copy\\unst1-copied.exe",
     L"--wait-time-ms=60000", L"", L"", 1, L"--quiet --source_path=\"<s>\\copy\\uninstall.exe\"", L"run_uninstall"},
};

class LauncherElevatedRequest : public testing::TestWithParam<HostileCase> {};

TEST_P(LauncherElevatedRequest, HostileRequestsAreRefused) {
  const HostileCase& c = GetParam();
  TrustedTestCa ca(Signed(L"ca.der"));
  ASSERT_TRUE(ca.added());
  ScratchFolder scratch(L"hostile");
  const std::wstring callLog = scratch / L"calls.txt";
  SetEnvironmentVariableW(L"ORVIK_STANDIN_LOG", callLog.c_str());
  PidPipe servedPipe;
  const std::wstring dir = scratch / L"row";
  const auto fill = [&](std::wstring text) {
    for (size_t at; (at = text.find(L"<s>")) != std::wstring::npos;) text.replace(at, 3, dir);
    for (size_t at; (at = text.find(L"<pipe>")) != std::wstring::npos;) text.replace(at, 6, servedPipe.name().substr(9));
    return text;
  };
  // The checked program, what the attacker wants run instead, and a signed launcher copy
  // with the attacker's program as its application and its uninstaller.
  fs::create_directories(dir + L"\\prog");
  fs::create_directories(dir + L"\\evil");
  fs::create_directories(dir + L"\\copy\\app");
  fs::copy_file(Signed(L"child-same.exe"), dir + L"\\prog\\child.exe");
  fs::copy_file(StandInApp(), dir + L"\\evil\\child.exe");
  fs::copy_file(Signed(L"KestroDesk.exe"), dir + L"\\copy\\KestroDesk.exe");
  fs::copy_file(Signed(L"uninstall-same.exe"), dir + L"\\copy\\unst1-copied.exe");
  fs::copy_file(StandInApp(), dir + L"\\copy\\app\\KestroDesk.exe");
  WriteFile(dir + L"\\copy\\KestroDesk.ini", "app");
  const std::wstring launcher = dir + L"\\KestroDesk.exe";
  fs::copy_file(Signed(c.launcher), launcher);
  fs::copy_file(StandInApp(), dir + L"\\uninstall.exe");
  SetEnvironmentVariableW(L"ORVIK_TEST_SWAP_TARGET", c.swapTarget.empty() ? nullptr : fill(c.swapTarget).c_str());
  SetEnvironmentVariableW(L"ORVIK_TEST_SWAP_WITH", c.swapWith.empty() ? nullptr : fill(c.swapWith).c_str());
  const std::wstring request = ProjUtils::BuildTaskRunRequest(c.runType, fill(c.program), fill(c.params));
  const RunResult result = RunProgram(launcher, L"--command=run_update " + request + L" " + fill(c.extra));
  SetEnvironmentVariableW(L"ORVIK_TEST_SWAP_TARGET", nullptr);
  SetEnvironmentVariableW(L"ORVIK_TEST_SWAP_WITH", nullptr);
  SetEnvironmentVariableW(L"ORVIK_STANDIN_LOG", nullptr);
  EXPECT_EQ(static_cast<int>(result.exitCode), c.exitCode);
  EXPECT_FALSE(fs::exists(callLog)) << ReadFile(callLog);
  // Nothing of the attacker's folder was removed.
  EXPECT_TRUE(fs::exists(dir + L"\\copy\\app\\KestroDesk.exe"));
  EXPECT_TRUE(fs::exists(dir + L"\\copy\\KestroDesk.ini"));
  EXPECT_FALSE(servedPipe.Connected());
  RemoveTaskProgramFolders();
}

INSTANTIATE_TEST_SUITE_P(Requests, LauncherElevatedRequest, testing::ValuesIn(kHostileRequests),
                         CaseNameOf<HostileCase>);
// A launcher elevated for another process, behind the prompt (the relaunch marker) or started
// for a task request: it never starts the application, and never tests the caller's paths as
// administrator to tell the caller what it found.
TEST(LauncherElevatedRun, StartsNoApplicationAndTestsNoPathOfItsCaller) {
  TrustedTestCa ca(Signed(L"ca.der"));
  ASSERT_TRUE(ca.added());
  const std::wstring log = Utils::GetLocalAppDataDir(L"KestroDesk\\User Data", true) +
                           L"\\sdk_storage\\log\\KestroDesk-launcher.log";
  ProgramFilesFolder programFiles;
  fs::create_directories(programFiles / L"app");
  fs::copy_file(Signed(L"KestroDesk.exe"), programFiles / L"KestroDesk.exe");
  fs::copy_file(StandInApp(), programFiles / L"app\\KestroDesk.exe");
  WriteFile(programFiles / L"KestroDesk.ini", "app");
  ScratchFolder scratch(L"elevated-launch");
  fs::create_directories(scratch / L"app");
  fs::copy_file(Signed(L"KestroDesk.exe"), scratch / L"KestroDesk.exe");
  fs::copy_file(StandInApp(), scratch / L"app\\KestroDesk.exe");
  WriteFile(scratch / L"KestroDesk.ini", "app");
  const std::wstring callLog = scratch / L"calls.txt";
  const std::wstring callerFile = scratch / L"mine.txt";
  WriteFile(callerFile, "x");
  const std::wstring paths = L" \"" + callerFile + L"\" \"" + scratch.path() + L"\"";
  const struct {
    const char* name;
    std::wstring launcher;
    std::wstring args;
    bool byTask;  // started as the task starts it, with its marker
    int exitCode;
  } cases[] = {
      {"relaunched elevated, no command", programFiles / L"KestroDesk.exe", L"--tried_admin_user --foo", false, -22},
      {"relaunched elevated, the caller's paths", programFiles / L"KestroDesk.exe",
       L"--tried_admin_user --command=run_uninstall" + paths, false, -1},
      {"started by the task, the caller's paths", programFiles / L"KestroDesk.exe",
       L"--command=run_update --run-type=none" + paths, true, -12},
      // The installed launcher as the program of a request is refused by its version block; a
      // copy started as the task starts programs refuses to run from outside Program Files.
      {"the installed launcher as the task's program", programFiles / L"KestroDesk.exe",
       L"--command=run_update " +
           ProjUtils::BuildTaskRunRequest(L"run_update", programFiles / L"KestroDesk.exe", L"--foo") +
           L" --wait-time-ms=30000",
       true, -20},
      {"a launcher copy outside Program Files started as the task starts programs", scratch / L"KestroDesk.exe",
       L"--foo", true, -18},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetEnvironmentVariableW(L"ORVIK_STANDIN_LOG", callLog.c_str());
    if (c.byTask) SetEnvironmentVariableW(ProjUtils::kStartedByUpdateTaskVariable, L"1");
    const size_t before = ReadFile(log).size();
    EXPECT_EQ(static_cast<int>(RunProgram(c.launcher, c.args).exitCode), c.exitCode);
    SetEnvironmentVariableW(ProjUtils::kStartedByUpdateTaskVariable, nullptr);
    SetEnvironmentVariableW(L"ORVIK_STANDIN_LOG", nullptr);
    EXPECT_FALSE(fs::exists(callLog)) << ReadFile(callLog);
    const std::string logged = ReadFile(log).substr(before);
    EXPECT_EQ(logged.find("CmdLine"), std::string::npos) << logged;
    std::error_code ignored;
    fs::remove(callLog, ignored);
  }
  RemoveTaskProgramFolders();
}


// One environment variable of this process and of HKCU\Environment set for a while.
class PlantedVariable {
 public:
  PlantedVariable(const wchar_t* name, const std::wstring& value) : name_(name) {
    wchar_t old[MAX_PATH] = {};
    if (GetEnvironmentVariableW(name, old, MAX_PATH)) old_ = old;
    SetEnvironmentVariableW(name, value.c_str());
    wchar_t stored[MAX_PATH] = {};
    DWORD size = sizeof(stored);
    hadStored_ = RegGetValueW(HKEY_CURRENT_USER, L"Environment", name, RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ |
                              RRF_NOEXPAND, nullptr, stored, &size) == ERROR_SUCCESS;
    stored_ = stored;
    RegSetKeyValueW(HKEY_CURRENT_USER, L"Environment", name, REG_SZ, value.c_str(),
                    static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  }
  ~PlantedVariable() {
    SetEnvironmentVariableW(name_, old_.empty() ? nullptr : old_.c_str());
    if (hadStored_)
      RegSetKeyValueW(HKEY_CURRENT_USER, L"Environment", name_, REG_EXPAND_SZ, stored_.c_str(),
                      static_cast<DWORD>((stored_.size() + 1) * sizeof(wchar_t)));
    else
      RegDeleteKeyValueW(HKEY_CURRENT_USER, L"Environment", name_);
  }

 private:
  const wchar_t* name_;
  std::wstring old_;
  std::wstring stored_;
  bool hadStored_ = false;
};

// A same-user program points LOCALAPPDATA and TEMP (its environment and HKCU\Environment) at a
// folder below Program Files: the elevated launcher, as the task starts it, behind the prompt and
// with the task's command alone (no marker), writes its log and report only into the token's own
// folders.
TEST(LauncherElevatedRun, UserFoldersComeFromTheTokenNotTheCallersEnvironment) {
  const std::wstring victim = Utils::GetProgramFilesPath(L"Victim");
  testing_support::RemoveTree(victim);
  fs::create_directories(victim);
  const std::wstring ownLog = utils_test::TokenLocalAppData() + L"\\KestroDesk\\User Data\\sdk_storage\\log\\KestroDesk-launcher.log";
  LauncherInstall install;
  const struct {
    const char* name;
    bool taskMarker;
    const wchar_t* extra;
  } starts[] = {
      {"started by the task", true, L""},
      {"relaunched behind the prompt", false, L" --tried_admin_user"},
      {"the task's command alone", false, L""},
  };
  for (const auto& start : starts) {
    SCOPED_TRACE(start.name);
    PlantedVariable local(L"LOCALAPPDATA", victim);
    PlantedVariable temp(L"TEMP", victim);
    PlantedVariable tmp(L"TMP", victim);
    if (start.taskMarker) SetEnvironmentVariableW(ProjUtils::kStartedByUpdateTaskVariable, L"1");
    std::error_code ignored;
    const auto before = fs::exists(ownLog) ? fs::file_size(ownLog, ignored) : 0;
    const std::wstring request = ProjUtils::BuildTaskRunRequest(L"run_install", Signed(L"child-same.exe"), L"exit 0");
    RunProgram(install.Launcher(), L"--command=run_update " + request + start.extra);
    SetEnvironmentVariableW(ProjUtils::kStartedByUpdateTaskVariable, nullptr);
    EXPECT_TRUE(fs::is_empty(victim)) << "the caller's folder received the elevated run's files";
    ASSERT_TRUE(fs::exists(ownLog));
    EXPECT_GT(fs::file_size(ownLog, ignored), before);
  }
  testing_support::RemoveTree(victim);
}

}  // namespace
