// Finding, stopping and starting processes, with a real child process, and the admin check.
#include <gtest/gtest.h>
#include <windows.h>
#include <objbase.h>

#include <thread>

#include "foundation/system/ProcessUtils.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TestShellWindow.h"

namespace {

using namespace testing_support;

bool FindByPid(DWORD pid, CFoundProcess* out) {
  return Utils::FindProcess([&](const CFoundProcess& process, bool& matched, bool& stop) {
           if (process.pid != pid) return;
           *out = process;
           matched = stop = true;
         }) == 1;
}

bool ContainsPid(const std::vector<CFoundProcess>& list, DWORD pid) {
  for (const auto& p : list)
    if (p.pid == pid) return true;
  return false;
}

TEST(FindProcess, ReportsChildWithParentNameAndImagePath) {
  Child child;
  ASSERT_TRUE(StartChild(L"sleep", &child));
  CFoundProcess found;
  ASSERT_TRUE(FindByPid(child.pid, &found));
  EXPECT_EQ(found.parentPid, GetCurrentProcessId());
  EXPECT_TRUE(EqualNoCase(found.exeName, L"orvik_test_child.exe")) << found.exeName;
  EXPECT_TRUE(EqualNoCase(found.imagePath, ChildPath())) << found.imagePath;
  EXPECT_TRUE(EqualNoCase(found.imageDir, BinDir())) << found.imageDir;
}

TEST(FindProcess, CountsMatchesAndStopsWhenAsked) {
  Child child;
  ASSERT_TRUE(StartChild(L"sleep", &child));  // with this process, at least two to visit
  int visited = 0;
  const int count = Utils::FindProcess([&](const CFoundProcess& process, bool& matched, bool& stop) {
    EXPECT_NE(process.pid, 0u);
    matched = true;
    stop = ++visited == 2;
  });
  EXPECT_EQ(count, 2);
  EXPECT_EQ(visited, 2);
  // A visitor that matches nothing counts nothing but sees every process.
  visited = 0;
  EXPECT_EQ(Utils::FindProcess([&](const CFoundProcess&, bool&, bool&) { ++visited; }), 0);
  EXPECT_GE(visited, 2);
}

TEST(FindProcessesUnderDir, CollectsOtherProcessesInsideTheFolderOnly) {
  Child child;
  ASSERT_TRUE(StartChild(L"sleep", &child));
  const std::wstring dir = BinDir();  // this test program lives there too, and is left out
  const std::wstring noSlash = dir.substr(0, dir.size() - 1);
  const struct {
    std::wstring folder;
    bool hasChild;
  } cases[] = {
      {dir, true},
      {noSlash, true},
      {noSlash.substr(0, noSlash.size() - 1), false},  // "...\bi" is not the folder "...\bin"
      {dir + L"nothing-here\\", false},
  };
  for (const auto& c : cases) {
    std::vector<CFoundProcess> found;
    const bool any = Utils::FindProcessesUnderDir(c.folder, &found);
    EXPECT_EQ(ContainsPid(found, child.pid), c.hasChild) << c.folder;
    EXPECT_FALSE(ContainsPid(found, GetCurrentProcessId())) << c.folder;
    EXPECT_EQ(any, !found.empty()) << c.folder;
    for (const auto& p : found) EXPECT_FALSE(p.imageDir.empty());
  }
}

TEST(KillProcess, EndsChildWithItsExitCode) {
  const struct {
    bool (*kill)(uint32_t);
    DWORD exitCode;
  } cases[] = {{Utils::KillProcess, 1}, {Utils::ForceKillProcess, 0}};
  for (const auto& c : cases) {
    Child child;
    ASSERT_TRUE(StartChild(L"sleep", &child));
    EXPECT_TRUE(c.kill(child.pid));
    EXPECT_EQ(child.WaitForExit(), c.exitCode);
  }
}

// A listed process is ended only while its id still names it: once it ended, the id may go to
// any program started later (here: the listed start time differs from the running one's).
TEST(KillProcess, ListedProcessIsEndedOnlyWhileItsIdStillNamesIt) {
  const struct {
    bool (*kill)(const CFoundProcess&);
    DWORD exitCode;
  } cases[] = {{Utils::KillProcess, 1}, {Utils::ForceKillProcess, 0}};
  for (const auto& c : cases) {
    Child child;
    ASSERT_TRUE(StartChild(L"sleep", &child));
    CFoundProcess listed;
    ASSERT_TRUE(FindByPid(child.pid, &listed));
    ASSERT_NE(listed.startTime, 0u);
    CFoundProcess earlier = listed;
    earlier.startTime -= 1;
    EXPECT_FALSE(c.kill(earlier));
    EXPECT_EQ(WaitForSingleObject(child.process.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT));
    EXPECT_TRUE(c.kill(listed));
    EXPECT_EQ(child.WaitForExit(), c.exitCode);
  }
  CFoundProcess self;
  ASSERT_TRUE(FindByPid(GetCurrentProcessId(), &self));
  EXPECT_FALSE(Utils::KillProcess(self));
}

TEST(KillProcess, RefusesOwnProcessAndUnknownIds) {
  EXPECT_FALSE(Utils::KillProcess(GetCurrentProcessId()));
  EXPECT_FALSE(Utils::KillProcess(0));
  EXPECT_FALSE(Utils::ForceKillProcess(0));
  // Still running: a child started now works as before.
  Child child;
  ASSERT_TRUE(StartChild(L"exit 7", &child));
  EXPECT_EQ(child.WaitForExit(), 7u);
}

TEST(IsAdmin, WineUserIsAdministrator) { EXPECT_TRUE(Utils::IsAdmin()); }

// The desktop user is whoever runs the shell window: without one nothing starts; with one (here
// a window of this process made the shell's, as Wine has no desktop shell) the program starts
// with that process's token in the given folder. One test: the shell window is machine-wide.
TEST(CreateProcessAsDesktopUser, StartsWithTheShellsTokenOnlyWhenThereIsAShell) {
  testing_support::TestShellWindow shell;  // no other test's shell window while this one runs
  if (GetShellWindow()) GTEST_SKIP() << "a desktop shell is running";
  STARTUPINFOW si = {};
  si.cb = sizeof(si);
  PROCESS_INFORMATION pi = {};
  EXPECT_FALSE(Utils::CreateProcessAsDesktopUser(L"\"" + ChildPath() + L"\" exit 3", L"", &si, &pi));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE)) << "the failure says: no shell window";
  EXPECT_EQ(pi.hProcess, nullptr);
  EXPECT_FALSE(Utils::CreateProcessAsDesktopUser(L"x", L"", nullptr, &pi));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));

  ASSERT_TRUE(shell.Set());
  const struct {
    const wchar_t* args;
    bool withFolder;
    DWORD exitCode;
  } cases[] = {{L"exit 3", false, 3}, {L"exit 0", true, 0}};
  for (const auto& c : cases) {
    pi = {};
    const std::wstring folder = c.withFolder ? BinDir() : L"";
    ASSERT_TRUE(Utils::CreateProcessAsDesktopUser(L"\"" + ChildPath() + L"\" " + c.args, folder, &si, &pi))
        << GetLastError();
    ASSERT_NE(pi.hProcess, nullptr);
    EXPECT_EQ(WaitForSingleObject(pi.hProcess, 30000), WAIT_OBJECT_0);
    DWORD code = 99;
    GetExitCodeProcess(pi.hProcess, &code);
    EXPECT_EQ(code, c.exitCode);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
  }
  shell.reset();
  // The shell is gone: nothing starts any more.
  pi = {};
  EXPECT_FALSE(Utils::CreateProcessAsDesktopUser(L"\"" + ChildPath() + L"\" exit 3", L"", &si, &pi));
  EXPECT_EQ(pi.hProcess, nullptr);
}

TEST(ComInitializer, HoldsApartmentForItsScope) {
  std::thread worker([] {
    {
      CComInitializer com;
      // Apartment already chosen: asking for another model is refused.
      EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), RPC_E_CHANGED_MODE);
    }
    const HRESULT again = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    EXPECT_EQ(again, S_OK);
    if (SUCCEEDED(again)) CoUninitialize();
  });
  worker.join();
}

}  // namespace
