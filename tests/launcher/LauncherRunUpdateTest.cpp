// The elevated run requests the machine update task hands the launcher, checked against real
// Authenticode signatures: rights, run type, the program's signer and version block, the pipe.
#include <gtest/gtest.h>
#include <windows.h>

#include "tests/launcher/LauncherTestSupport.h"

namespace {

using namespace launcher_test;

// One run of the launcher as the task starts it for one request: its exit code and whether it
// reported the start, and the copies' folders it leaves.
struct RunUpdateCase {
  const char* name;
  const wchar_t* launcher;
  const wchar_t* runType;
  const wchar_t* program;
  const wchar_t* params;
  const wchar_t* extra;
  int exitCode;
  bool eventSet;
};

// Each request of a table is a test of its own, so that a busy machine's slow launcher starts
// add up to no single test's limit.
class RunUpdateRequest : public testing::TestWithParam<RunUpdateCase> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(ca_.added());
    SetEnvironmentVariableW(L"ORVIK_TEST_ALLOWED_SIGNER", AllowedThumbprint().c_str());
  }
  void TearDown() override {
    SetEnvironmentVariableW(L"ORVIK_TEST_ALLOWED_SIGNER", nullptr);
    // A still-running child of a request is ended by its image path.
    std::vector<CFoundProcess> left;
    Utils::FindProcessesUnderDir(Utils::GetMachineTempDir(), &left);
    for (const CFoundProcess& process : left) {
      if (IsTaskProgramCopy(process.imagePath)) Utils::ForceKillProcess(process);
    }
    RemoveTaskProgramFolders();
  }

  void RunRequest() {
    const RunUpdateCase& c = GetParam();
    ScratchFolder scratch(L"runupdate");
    const std::wstring launcher = scratch / L"KestroDesk.exe";
    fs::copy_file(Signed(c.launcher), launcher);
    UniqueHandle event(CreateEventW(nullptr, FALSE, FALSE, L"KestroDeskRunTaskScheduleSuccessEvent"));
    const std::wstring request = ProjUtils::BuildTaskRunRequest(c.runType, Signed(c.program), c.params);
    const size_t foldersBefore = TaskProgramFolders().size();
    const RunResult result = RunProgram(launcher, L"--command=run_update " + request + L" " + c.extra);
    EXPECT_EQ(static_cast<int>(result.exitCode), c.exitCode);
    EXPECT_EQ(WaitForSingleObject(event.get(), 0) == WAIT_OBJECT_0, c.eventSet);
    // A copy's folder stays only while its program may still run: refused requests and programs
    // waited for to their end leave none.
    const bool mayRun = (c.exitCode == 1 || c.exitCode == 259) && !wcsstr(c.extra, L"20000");
    EXPECT_EQ(TaskProgramFolders().size(), foldersBefore + (mayRun ? 1 : 0));
  }

 private:
  TrustedVendorAndUserCa ca_;
};

const RunUpdateCase kRequestChecks[] = {
    {"not admin", L"KestroDesk-notadmin.exe", L"run_install", L"child-same.exe", L"exit 0", L"", -6, false},
    {"unknown run type", L"KestroDesk.exe", L"Run_install", L"child-same.exe", L"exit 0", L"", -12, false},
    {"unsigned program", L"KestroDesk.exe", L"run_install", L"child-unsigned.exe", L"exit 0", L"", -13, false},
    {"tampered program", L"KestroDesk.exe", L"run_install", L"child-tampered.exe", L"exit 0", L"", -13, false},
    {"unsigned launcher", L"KestroDesk-unsigned.exe", L"run_install", L"child-same.exe", L"exit 0", L"", -13, false},
    {"missing program", L"KestroDesk.exe", L"run_install", L"absent.exe", L"exit 0", L"", -13, false},
    {"other signer", L"KestroDesk.exe", L"run_uninstall", L"child-other.exe", L"exit 0", L"", -14, false},
    {"allowed signer", L"KestroDesk-allowed.exe", L"run_unzip", L"child-allowed.exe", L"exit 0", L"", 1, true},
    {"no program to start", L"KestroDesk.exe", L"run_install", L"probe-same.dll", L"", L"", -16, false},
    {"started, not waited", L"KestroDesk.exe", L"run_update", L"child-same.exe", L"exit 3", L"", 1, true},
    {"waited, exit 0", L"KestroDesk.exe", L"run_computer_use", L"child-same.exe", L"exit 0", L"--wait-time-ms=20000",
     1, true},
    {"waited, exit 7", L"KestroDesk.exe", L"run_update", L"child-same.exe", L"exit 7", L"--wait-time-ms=20000", 7,
     false},
    {"still running", L"KestroDesk.exe", L"run_update", L"child-same.exe", L"sleep", L"--wait-time-ms=0", 259, false},
    {"wait time no number", L"KestroDesk.exe", L"run_update", L"child-same.exe", L"exit 0", L"--wait-time-ms=soon", 1,
     true},
};

class LauncherRunUpdateChecks : public RunUpdateRequest {};
TEST_P(LauncherRunUpdateChecks, ChecksRightsRunTypeAndSignaturesThenStarts) { RunRequest(); }
INSTANTIATE_TEST_SUITE_P(Requests, LauncherRunUpdateChecks, testing::ValuesIn(kRequestChecks),
                         CaseNameOf<RunUpdateCase>);

// A signer is the publisher as its CA verified it, under a root of the machine's own store: the
// launcher's own certificate, or one issued for code signing whose subject equals the
// launcher's in every identity attribute, whatever its key or issuing CA; or a certificate
// the build allows by its thumbprint. A name alone never is a publisher.
const RunUpdateCase kPublishers[] = {
    {"the same certificate", L"KestroDesk.exe", L"run_update", L"child-same.exe", L"exit 0", L"", 1, true},
    {"renewed: a new key, the same subject and CA", L"KestroDesk.exe", L"run_update", L"child-renewed.exe",
     L"exit 0", L"", 1, true},
    {"the same subject from a new issuing CA", L"KestroDesk.exe", L"run_update", L"child-newca.exe", L"exit 0", L"", 1,
     true},
    {"the same common name, another organisation", L"KestroDesk.exe", L"run_update", L"child-otherorg.exe",
     L"exit 0", L"", -14, false},
    {"the same subject without the locality", L"KestroDesk.exe", L"run_update", L"child-nolocality.exe", L"exit 0",
     L"", -14, false},
    {"the same subject without the serial number", L"KestroDesk.exe", L"run_update", L"child-noserial.exe",
     L"exit 0", L"", -14, false},
    {"the same subject, no extended key usage", L"KestroDesk.exe", L"run_update", L"child-nousage.exe", L"exit 0",
     L"", -13, false},
    {"the same subject, issued for servers only", L"KestroDesk.exe", L"run_update", L"child-serverusage.exe",
     L"exit 0", L"", -13, false},
    // A root of the user's own store under the vendor root's very subject.
    {"the same subject under a root only the user's store holds", L"KestroDesk.exe", L"run_update",
     L"child-attacker.exe", L"exit 0", L"", -13, false},
    {"an allowed thumbprint", L"KestroDesk-allowed.exe", L"run_update", L"child-allowed.exe", L"exit 0", L"", 1,
     true},
    {"a thumbprint another build allows", L"KestroDesk.exe", L"run_unzip", L"child-allowed.exe", L"exit 0", L"", -14,
     false},
    {"a subject that is only a name, another key", L"KestroDesk-nameonly.exe", L"run_update", L"child-nameonly.exe",
     L"exit 0", L"", -14, false},
    {"a subject that is only a name, the same certificate", L"KestroDesk-nameonly.exe", L"run_update",
     L"child-nameonly-same.exe", L"exit 0", L"", 1, true},
};

class LauncherRunUpdatePublisher : public RunUpdateRequest {};
TEST_P(LauncherRunUpdatePublisher, KnowsThePublisherByItsVerifiedSubjectUnderTheMachinesRoots) { RunRequest(); }
INSTANTIATE_TEST_SUITE_P(Signers, LauncherRunUpdatePublisher, testing::ValuesIn(kPublishers),
                         CaseNameOf<RunUpdateCase>);

// "run_install" and "run_uninstall" start only our installer and uninstaller, by their version
// block, at the launcher's version (6.1.0) or later.
const RunUpdateCase kOwnPrograms[] = {
    {"installer run, our installer", L"KestroDesk.exe", L"run_install", L"as-installer_6_1_0.exe", L"exit 0", L"", 1,
     true},
    {"installer run, our installer signed by the renewed certificate", L"KestroDesk.exe", L"run_install",
     L"as-installer_6_1_0-renewed.exe", L"exit 0", L"", 1, true},
    {"uninstaller run, our uninstaller", L"KestroDesk.exe", L"run_uninstall", L"as-uninstaller_6_1_0.exe", L"exit 0",
     L"", 1, true},
    {"uninstaller run, a newer uninstaller", L"KestroDesk.exe", L"run_uninstall", L"as-uninstaller_6_10_0.exe",
     L"exit 0", L"", 1, true},
    {"uninstaller run, an older uninstaller", L"KestroDesk.exe", L"run_uninstall", L"as-uninstaller_6_0_0.exe",
     L"exit 0", L"", -21, false},
    {"installer run, our uninstaller", L"KestroDesk.exe", L"run_install", L"as-uninstaller_6_1_0.exe", L"exit 0", L"",
     -20, false},
    {"uninstaller run, our installer", L"KestroDesk.exe", L"run_uninstall", L"as-installer_6_1_0.exe", L"exit 0", L"",
     -20, false},
    {"installer run, another signed program", L"KestroDesk.exe", L"run_install", L"child-same.exe", L"exit 0", L"",
     -20, false},
};

class LauncherRunUpdateOwnProgram : public RunUpdateRequest {};
TEST_P(LauncherRunUpdateOwnProgram, StartsOnlyOurOwnProgramForAnInstallOrUninstall) { RunRequest(); }
INSTANTIATE_TEST_SUITE_P(Programs, LauncherRunUpdateOwnProgram, testing::ValuesIn(kOwnPrograms),
                         CaseNameOf<RunUpdateCase>);

// Through the task as a same-user program runs it, with the signed launcher installed in Program
// Files: our own installer's previous release, signed by our publisher as it shipped, starts
// through no run type, and our programs start only through the run types that are theirs.
struct TaskRunCase {
  const char* name;
  const wchar_t* runType;
  const wchar_t* program;
  int exitCode;
};
const TaskRunCase kTaskRuns[] = {
    {"the previous installer, run_install", L"run_install", L"previous-installer.exe", -21},
    {"the previous installer, run_uninstall", L"run_uninstall", L"previous-installer.exe", -21},
    {"the previous installer, run_update", L"run_update", L"previous-installer.exe", -21},
    {"the previous installer, run_unzip", L"run_unzip", L"previous-installer.exe", -21},
    {"the previous installer, run_computer_use", L"run_computer_use", L"previous-installer.exe", -21},
    {"an older uninstaller, run_update", L"run_update", L"as-uninstaller_6_0_0.exe", -21},
    {"our installer, run_update", L"run_update", L"as-installer_6_1_0.exe", -20},
    {"our uninstaller, run_computer_use", L"run_computer_use", L"as-uninstaller_6_1_0.exe", -20},
    {"our launcher, run_update", L"run_update", L"KestroDesk.exe", -20},
    {"our installer, run_install", L"run_install", L"as-installer_6_1_0.exe", 1},
    {"our installer, run_unzip (the offline installer's unpack)", L"run_unzip", L"as-installer_6_1_0.exe", 1},
    {"a helper of the application, run_unzip", L"run_unzip", L"child-same.exe", 1},
};

class LauncherRunUpdateTask : public testing::TestWithParam<TaskRunCase> {};

TEST_P(LauncherRunUpdateTask, TheTaskStartsNoOlderBuildOfOursThroughAnyRunType) {
  const TaskRunCase& c = GetParam();
  TrustedVendorAndUserCa ca;
  ASSERT_TRUE(ca.added());
  InstallStandInTaskScheduler();
  ProgramFilesFolder programFiles;
  const std::wstring launcher = programFiles / L"KestroDesk.exe";
  fs::copy_file(Signed(L"KestroDesk.exe"), launcher);
  const std::wstring task = ProjUtils::GetMachineUpdateTaskName(L"KestroDesk");
  ASSERT_EQ(ProjUtils::CreateTaskSchedule(task, launcher, ProjUtils::kMachineUpdateTaskArguments, L"test"), S_OK);
  const size_t foldersBefore = TaskProgramFolders().size();
  const HRESULT hr =
      ProjUtils::RunTaskSchedule(L"KestroDesk", ProjUtils::BuildTaskRunRequest(c.runType, Signed(c.program), L"exit 0"));
  const UniqueHandle run = TakeStandInLastRunProcess();
  EXPECT_TRUE(run);
  if (run) {
    EXPECT_EQ(WaitForSingleObject(run.get(), 60000), WAIT_OBJECT_0);
    DWORD exitCode = 0;
    EXPECT_TRUE(GetExitCodeProcess(run.get(), &exitCode));
    EXPECT_EQ(static_cast<int>(exitCode), c.exitCode);
    EXPECT_EQ(hr == S_OK, c.exitCode == 1);
    // A refused request started nothing: no copy of the program was left to run.
    EXPECT_EQ(TaskProgramFolders().size(), foldersBefore + (c.exitCode == 1 ? 1 : 0));
  }
  ProjUtils::DeleteTaskSchedule(task, launcher);
  RemoveTaskProgramFolders();
}

INSTANTIATE_TEST_SUITE_P(RunTypes, LauncherRunUpdateTask, testing::ValuesIn(kTaskRuns), CaseNameOf<TaskRunCase>);
TEST(LauncherRunUpdate, TellsTheChildsProcessIdThroughThePipe) {
  TrustedTestCa ca(Signed(L"ca.der"));
  ASSERT_TRUE(ca.added());
  ScratchFolder scratch(L"runupdate-pipe");
  const std::wstring launcher = scratch / L"KestroDesk.exe";
  fs::copy_file(Signed(L"KestroDesk.exe"), launcher);
  PidPipe pipe;
  const std::wstring request = ProjUtils::BuildTaskRunRequest(L"run_update", Signed(L"child-same.exe"), L"sleep");
  const RunResult result = RunProgram(launcher, L"--command=run_update " + request + L" --pipe-name=" + pipe.name());
  EXPECT_EQ(result.exitCode, 1u);
  uint32_t pid = 0;
  ASSERT_TRUE(pipe.Receive(&pid));
  UniqueHandle child(OpenProcess(PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, pid));
  ASSERT_TRUE(child);
  wchar_t image[MAX_PATH] = {};
  DWORD size = MAX_PATH;
  ASSERT_TRUE(QueryFullProcessImageNameW(child.get(), 0, image, &size));
  // What runs is the launcher's own copy of the named program, never the caller's file.
  EXPECT_TRUE(IsTaskProgramCopy(image)) << Utils::WideToUtf8(image);
  EXPECT_TRUE(Utils::EqualsNoCase(fs::path(image).filename().wstring(), L"child-same.exe")) << Utils::WideToUtf8(image);
  const std::wstring copyFolder = fs::path(image).parent_path().wstring();
  TerminateProcess(child.get(), 0);
  WaitForSingleObject(child.get(), 5000);
  child.reset();
  // The copy's folder stays while its program runs (a later request removes it: Wine keeps no
  // access lists, so that removal is shown where a test can state them).
  EXPECT_TRUE(fs::exists(copyFolder));
  testing_support::RemoveTree(copyFolder);

  // A name that is no local pipe is never opened; the request itself still succeeds.
  const std::wstring file = scratch / L"not-a-pipe.bin";
  const std::wstring fileRequest = ProjUtils::BuildTaskRunRequest(L"run_update", Signed(L"child-same.exe"), L"exit 0");
  EXPECT_EQ(RunProgram(launcher, L"--command=run_update " + fileRequest + L" --pipe-name=\"" + file + L"\"").exitCode,
            1u);
  EXPECT_FALSE(fs::exists(file));
}

}  // namespace
