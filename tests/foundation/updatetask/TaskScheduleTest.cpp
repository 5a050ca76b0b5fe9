// The machine update task's operations through the stand-in scheduler: registration, deletion
// by path, the launcher version gate, and whole runs with a real program in the launcher's place
// that signals the success event or exits with a chosen code.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "foundation/files/FileUtils.h"
#include "foundation/logging/Logger.h"
#include "foundation/text/StringUtils.h"
#include "foundation/updatetask/MachineUpdateTask.h"
#include "foundation/updatetask/TaskSchedulerInterface.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ScratchFolder.h"
#include "tests/support/standins/StandInTaskScheduler.h"

namespace {

using testing_support::BinDir;
using testing_support::UniqueName;

// Ends in a backslash so that a task name can be appended directly to give the task's own key
// under HKEY_CURRENT_USER.
constexpr wchar_t kStoreKey[] = L"Software\\OrvikTest\\TaskStandIn\\";
const HRESULT kTaskMissing = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);

// The tag is the version with underscores, so L"6_1_0" gives orvik_task_launcher_6_1_0.exe.
// BinDir() has to end in a separator, as none is added here.
std::wstring Launcher(const wchar_t* versionTag) {
  return BinDir() + L"orvik_task_launcher_" + versionTag + L".exe";
}

std::wstring ReadStored(const std::wstring& taskName, const wchar_t* value) {
  wchar_t buffer[1024] = {};
  // RegGetValueW counts in bytes, so this is 2048 for 1024 wide characters, the terminator
  // included.
  DWORD bytes = sizeof(buffer);
  if (RegGetValueW(HKEY_CURRENT_USER, (kStoreKey + taskName).c_str(), value, RRF_RT_REG_SZ, nullptr,
                   buffer, &bytes) != ERROR_SUCCESS)
    return L"<none>";
  return buffer;
}

// Looks for the key alone, so a task counts as stored even if some of its values are absent.
bool IsStored(const std::wstring& taskName) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, (kStoreKey + taskName).c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
    return false;
  RegCloseKey(key);
  return true;
}

// The program's log for one test, read back as UTF-8 text.
class LogCapture {
 public:
  // Encoding is switched off before the file is opened, because the tests search the log for plain
  // phrases.
  LogCapture() : folder_(L"task-log") {
    DisallowEncodeLog();
    OpenLogFile(folder_.path(), L"task.log");
  }
  // The destructor body runs before folder_ is destroyed, so the log file is closed by the time
  // its folder goes.
  ~LogCapture() { Close(); }
  // Closing comes first, since fclose flushes what is still buffered. Nothing logged after this
  // call is captured, but a second call is allowed and reads the same file again.
  std::string Text() {
    Close();
    std::string text;
    Utils::ReadWholeFile(folder_ / L"task.log", text);
    return text;
  }

 private:
  void Close() {
    if (g_logFile) fclose(g_logFile);
    // Cleared so that Close can run again: Text() and then the destructor both call it, and a
    // second fclose on one FILE would be undefined.
    g_logFile = nullptr;
  }
  ScratchFolder folder_;
};

class MachineUpdateTask : public ::testing::Test {
 protected:
  // The count of zero pid answers outlives a single run, so it is set back here and in TearDown;
  // otherwise one test's setting could reach the next.
  void SetUp() override {
    InstallStandInTaskScheduler();
    SetStandInZeroPidAnswers(0);
  }
  // Runs even when an ASSERT ended the test early. Names whose task was already deleted are still
  // in the list; the result of RegDeleteTreeW is ignored, so a missing key does no harm.
  void TearDown() override {
    for (const std::wstring& name : names_)
      RegDeleteTreeW(HKEY_CURRENT_USER, (kStoreKey + name).c_str());
    SetStandInZeroPidAnswers(0);
    ProjUtils::SetTaskSchedulerFactory(nullptr);
  }
  // A task name of this test's own; removed from the store afterwards.
  std::wstring NewTaskName() {
    // Recorded before any task exists under the name, so cleanup also covers a test that stops
    // halfway.
    names_.push_back(UniqueName(L"OrvikTaskTest"));
    return names_.back();
  }
  // An install folder name of this test's own, for the task and event names built from it.
  std::wstring NewInstallDirName() {
    const std::wstring idn = UniqueName(L"OrvikTaskIdn");
    // The task is stored under the name derived from the folder name, so that is the one cleanup
    // needs, not idn itself.
    names_.push_back(ProjUtils::GetMachineUpdateTaskName(idn));
    return idn;
  }

 private:
  std::vector<std::wstring> names_;
};

// Path, arguments and description all differ between the two registrations, so any leftover of the
// first would show. The result is read both from the registry and through the scheduler interface.
TEST_F(MachineUpdateTask, RegisteringTwiceKeepsOneTaskWithTheSecondDefinition) {
  const std::wstring name = NewTaskName();
  ASSERT_EQ(ProjUtils::CreateTaskSchedule(name, L"C:\\First\\OrvikLauncher.exe",
                                          L"--first $(Arg0)", L"first"), S_OK);
  ASSERT_EQ(ProjUtils::CreateTaskSchedule(name, L"C:\\Second\\OrvikLauncher.exe",
                                          ProjUtils::kMachineUpdateTaskArguments, L"second"), S_OK);

  EXPECT_EQ(ReadStored(name, L"Path"), L"C:\\Second\\OrvikLauncher.exe");
  EXPECT_EQ(ReadStored(name, L"Arguments"), L"--command=run_update $(Arg0)");
  EXPECT_EQ(ReadStored(name, L"Description"), L"second");
  std::unique_ptr<TaskScheduler> scheduler;
  ASSERT_EQ(ProjUtils::OpenTaskScheduler(&scheduler), S_OK);
  std::wstring path, arguments;
  ASSERT_EQ(scheduler->GetFirstAction(name, &path, &arguments), S_OK);
  EXPECT_EQ(path, L"C:\\Second\\OrvikLauncher.exe");
  EXPECT_EQ(arguments, L"--command=run_update $(Arg0)");

  // One task: deleting it once leaves nothing of either definition.
  ASSERT_EQ(scheduler->Delete(name), S_OK);
  EXPECT_FALSE(IsStored(name));
  EXPECT_EQ(scheduler->GetFirstAction(name, &path, &arguments), kTaskMissing);
}

// DeleteTaskSchedule returns S_OK whether it deletes the task or leaves it for a path mismatch, so
// only the store and the log tell the two apart. The comparison ignores case, but a trailing blank
// or an empty path is a mismatch.
TEST_F(MachineUpdateTask, DeletesOnlyWhenTheActionRunsTheGivenProgram) {
  const std::wstring registered = L"C:\\Program Files\\KestroDesk\\OrvikLauncher.exe";
  const struct {
    const wchar_t* given;
    bool deleted;
  } cases[] = {
      {L"C:\\Program Files\\KestroDesk\\OrvikLauncher.exe", true},
      {L"c:\\PROGRAM FILES\\kestrodesk\\orviklauncher.EXE", true},
      {L"C:\\Program Files\\Other\\OrvikLauncher.exe", false},
      {L"C:\\Program Files\\KestroDesk\\OrvikLauncher.exe ", false},
      {L"", false},
  };
  for (const auto& c : cases) {
    const std::wstring name = NewTaskName();
    ASSERT_EQ(ProjUtils::CreateTaskSchedule(name, registered, ProjUtils::kMachineUpdateTaskArguments, L"d"), S_OK);
    // Opened after the registration and anew for each case, so the log holds only the lines of
    // this deletion.
    LogCapture log;
    EXPECT_EQ(ProjUtils::DeleteTaskSchedule(name, c.given), S_OK);
    EXPECT_EQ(IsStored(name), !c.deleted) << Utils::WideToUtf8(c.given);
    const std::string text = log.Text();
    EXPECT_EQ(text.find("Delete task successfully.") != std::string::npos, c.deleted);
    EXPECT_EQ(text.find("task path not match. ") != std::string::npos, !c.deleted);
  }

  const std::wstring missing = NewTaskName();
  LogCapture log;
  // A task that is not there gives the scheduler's error, unlike the S_OK of a path mismatch.
  EXPECT_EQ(ProjUtils::DeleteTaskSchedule(missing, registered), kTaskMissing);
  EXPECT_NE(log.Text().find(" not exist"), std::string::npos);
}

// By their tags, 6.0.99 is refused and 6.1.0 accepted, which pins the limit between them. Paths
// without a readable version, such as a folder, a missing file or an empty text, count as
// unsupported rather than as an error.
TEST_F(MachineUpdateTask, LauncherVersionGateReadsProductVersion) {
  ScratchFolder folder(L"task-gate");
  const struct {
    std::wstring path;
    bool supported;
  } cases[] = {
      {Launcher(L"6_1_0"), true},
      {Launcher(L"6_10_0"), true},
      {Launcher(L"6_0_99"), false},
      {Launcher(L"2_37_19"), false},          // its FileVersion 1.0.0 plays no part either way
      {BinDir() + L"OrvikLauncher.exe", true},  // the product's own launcher
      {testing_support::ChildPath(), false},   // no version block
      {folder / L"missing.exe", false},
      {folder.path(), false},
      {L"", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ProjUtils::IsLauncherSupportTask(c.path), c.supported) << Utils::WideToUtf8(c.path);
}

// The start counts as reported when the event is set or the launcher exits with 1. Exit code 0 is
// a failure here, against the usual convention, because it brings no such report. The last case
// never gets as far as starting a program.
TEST_F(MachineUpdateTask, RunSucceedsOnlyWhenTheLauncherReportsTheStart) {
  const struct {
    const wchar_t* runType;
    const wchar_t* launcher;
    HRESULT result;
    bool launcherRan;
    const char* logged;
  } cases[] = {
      {L"signal", L"6_1_0", S_OK, true, "Trigger event"},
      {L"signal-exit", L"6_1_0", S_OK, true, "Success! Task successfully run. pid:"},
      {L"exit1", L"6_1_0", S_OK, true, "ExitCode:1"},
      {L"exit0", L"6_1_0", E_FAIL, true, "ExitCode:0"},
      {L"exit7", L"6_1_0", E_FAIL, true, "ExitCode:7"},
      {L"signal", L"6_10_0", S_OK, true, "Trigger event"},
      {L"signal", L"2_37_19", E_FAIL, false, "launcher version not support task"},
  };
  // Blanks, quotes, backslashes and text beyond ASCII would each break if the request were split
  // or converted wrongly on its way to the launcher.
  const std::wstring runExe = L"C:\\Program Files\\KestroDesk\\\u4e2d\u6587\\OrvikUninstaller.exe";
  const std::wstring params = L"--uninstall \"C:\\Users\\\u00e9\u00e8\" \u041f\u0440\u0438\u0432\u0435\u0442 --tried_admin_user";
  for (const auto& c : cases) {
    SCOPED_TRACE(Utils::WideToUtf8(c.runType) + " with " + Utils::WideToUtf8(c.launcher));
    ScratchFolder folder(L"task-run");
    const std::wstring idn = NewInstallDirName();
    const std::wstring report = folder / L"report.txt";
    // The fixed options tell the launcher which event name to build and where to write its report;
    // $(Arg0) at the end is the place for the request passed to the run.
    ASSERT_EQ(ProjUtils::CreateTaskSchedule(
                  ProjUtils::GetMachineUpdateTaskName(idn), Launcher(c.launcher),
                  L"--command=run_update --install-dir-name=" + idn + L" --report=\"" + report + L"\" $(Arg0)",
                  L"run test"), S_OK);

    LogCapture log;
    const HRESULT result =
        ProjUtils::RunTaskSchedule(idn, ProjUtils::BuildTaskRunRequest(c.runType, runExe, params));
    EXPECT_EQ(result, c.result);
    EXPECT_NE(log.Text().find(c.logged), std::string::npos) << log.Text();

    // Let a signalling launcher go, and see it end.
    const UniqueHandle release(CreateEventW(nullptr, TRUE, FALSE,
                                            (ProjUtils::GetRunTaskSuccessEventName(idn) + L"Release").c_str()));
    // If the event is first made here it is manual-reset and stays set while release is held, so a
    // launcher that reaches its wait later still gets through.
    SetEvent(release.get());  // the launcher may have made it already: its initial state is theirs
    const UniqueHandle launcher = TakeStandInLastRunProcess();
    if (!c.launcherRan) {
      EXPECT_FALSE(launcher);
      // The report is written by the launched program, so its absence confirms that the version
      // gate stopped the run beforehand.
      EXPECT_EQ(GetFileAttributesW(report.c_str()), INVALID_FILE_ATTRIBUTES);
      continue;
    }
    ASSERT_TRUE(launcher);
    // The report may be incomplete until the process has ended, so it is read only after this
    // wait.
    EXPECT_EQ(WaitForSingleObject(launcher.get(), 30000), WAIT_OBJECT_0);

    std::string received;
    Utils::ReadWholeFile(report, received);
    // The report shows run-params as clear text, so equality here also covers the Base64 decoding
    // done in the launcher.
    EXPECT_EQ(Utils::Utf8ToWide(received), L"command=run_update\nrun-type=" + std::wstring(c.runType) +
                                               L"\nrun-exe=" + runExe + L"\nrun-params=" + params);
  }
}

TEST_F(MachineUpdateTask, RunOfAMissingTaskFailsWithTheSchedulersStatus) {
  // Nothing was registered under this folder name, so the lookup error must come back unchanged
  // instead of a general E_FAIL.
  EXPECT_EQ(ProjUtils::RunTaskSchedule(NewInstallDirName(), L"--run-type=run_install"), kTaskMissing);
  EXPECT_FALSE(TakeStandInLastRunProcess());
}

// With 3, the pid is zero three times and then real, so the launcher's exit code 1 gives S_OK.
// With -1 it stays zero, and the run is given up with E_FAIL.
TEST_F(MachineUpdateTask, EnginePidZeroIsAskedAgainThenTheRunIsStopped) {
  const struct {
    int zeroAnswers;
    const wchar_t* runType;
    HRESULT result;
    DWORD launcherExitCode;
  } cases[] = {
      {3, L"exit1", S_OK, 1},                            // not started yet, then running
      {-1, L"wait", E_FAIL, kStandInStoppedExitCode},     // never a process: stopped
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.zeroAnswers);
    ScratchFolder folder(L"task-pid");
    const std::wstring idn = NewInstallDirName();
    ASSERT_EQ(ProjUtils::CreateTaskSchedule(
                  ProjUtils::GetMachineUpdateTaskName(idn), Launcher(L"6_1_0"),
                  L"--command=run_update --install-dir-name=" + idn + L" --report=\"" +
                      (folder / L"report.txt") + L"\" $(Arg0)",
                  L"pid test"), S_OK);
    SetStandInZeroPidAnswers(c.zeroAnswers);
    EXPECT_EQ(ProjUtils::RunTaskSchedule(
                  idn, ProjUtils::BuildTaskRunRequest(c.runType, L"C:\\x.exe", L"")), c.result);
    const UniqueHandle launcher = TakeStandInLastRunProcess();
    ASSERT_TRUE(launcher);
    ASSERT_EQ(WaitForSingleObject(launcher.get(), 30000), WAIT_OBJECT_0);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeProcess(launcher.get(), &code));
    // Tells a program that ended by itself, code 1, from one that was stopped, which a result of
    // E_FAIL alone would not prove.
    EXPECT_EQ(code, c.launcherExitCode);
  }
}

// The wait on its own, with the test child as the watched process.
TEST(WaitForEventOrProcessExit, TakesTheEventOrExitCodeOne) {
  // A name the object manager refuses: no event, as when one cannot be made.
  const std::wstring noEvent = L"OrvikNoSuchFolder\\" + UniqueName(L"event");
  // Checks the premise of the process-only cases: if this name did yield an event, they would be
  // testing the wait on both.
  ASSERT_EQ(UniqueHandle(CreateEventW(nullptr, FALSE, FALSE, noEvent.c_str())).valid(), false);

  const struct {
    const char* what;
    bool withEvent;
    bool signalled;
    const wchar_t* child;  // null: no process
    bool result;
  } cases[] = {
      {"event and process, event set", true, true, L"sleep", true},
      {"event and process, exit code 1", true, false, L"exit 1", true},
      {"event and process, exit code 0", true, false, L"exit 0", false},
      {"process only, exit code 1", false, false, L"exit 1", true},
      {"process only, exit code 2", false, false, L"exit 2", false},
      {"event only, set", true, true, nullptr, true},
      {"event only, not set within its bound", true, false, nullptr, false},
      {"neither", false, false, nullptr, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::wstring eventName = c.withEvent ? UniqueName(L"OrvikWaitTest") : noEvent;
    // The handle is held across the wait because a named event disappears with its last handle,
    // and the function under test is given only the name.
    const UniqueHandle event(c.withEvent ? CreateEventW(nullptr, FALSE, FALSE, eventName.c_str()) : nullptr);
    // Set before the wait begins; an auto-reset event stays signalled until a wait takes it, so
    // there is no race.
    if (c.signalled) SetEvent(event.get());
    testing_support::Child child;
    if (c.child) {
      ASSERT_TRUE(testing_support::StartChild(c.child, &child));
    }
    // Without a child, the pid of a default Child is passed on. In the first case the child is
    // still sleeping, so true can only come from the event.
    EXPECT_EQ(ProjUtils::WaitForEventOrProcessExit(eventName, child.pid), c.result);
  }
}

}  // namespace
