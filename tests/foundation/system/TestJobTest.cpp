// The job that every test program runs in (tests/support/test_main.cpp): a test program ended
// from outside, as at its time limit, takes the processes it started with it.
#include <gtest/gtest.h>
#include <windows.h>
#include <tlhelp32.h>

#include "foundation/base/ScopedHandle.h"
#include "tests/support/ChildProcess.h"

namespace {

using namespace testing_support;

// The pid of a running orvik_test_child that <parent> started; 0 when there is none yet.
DWORD ChildOf(DWORD parent) {
  UniqueHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot || snapshot.get() == INVALID_HANDLE_VALUE) return 0;
  PROCESSENTRY32W entry = {};
  entry.dwSize = sizeof(entry);
  for (BOOL more = Process32FirstW(snapshot.get(), &entry); more; more = Process32NextW(snapshot.get(), &entry)) {
    if (entry.th32ParentProcessID == parent && EqualNoCase(entry.szExeFile, L"orvik_test_child.exe"))
      return entry.th32ProcessID;
  }
  return 0;
}

TEST(TestJob, ATestProgramEndedFromOutsideTakesWhatItStartedWithIt) {
  Child inner;
  ASSERT_TRUE(StartProgram(BinDir() + L"process_tests.exe",
                           L"--gtest_also_run_disabled_tests --gtest_filter=TestJob.DISABLED_StartsAChildAndWaits",
                           &inner));
  DWORD grandchild = 0;
  for (int i = 0; i < 600 && !grandchild; ++i) {
    ASSERT_EQ(WaitForSingleObject(inner.process.get(), 50), static_cast<DWORD>(WAIT_TIMEOUT))
        << "the inner test program ended before it started its child";
    grandchild = ChildOf(inner.pid);
  }
  ASSERT_NE(grandchild, 0u);
  UniqueHandle running(OpenProcess(SYNCHRONIZE, FALSE, grandchild));
  ASSERT_TRUE(running.valid());
  ASSERT_EQ(WaitForSingleObject(running.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT));

  TerminateProcess(inner.process.get(), 1);
  EXPECT_EQ(inner.WaitForExit(), 1u);
  EXPECT_EQ(WaitForSingleObject(running.get(), 30000), WAIT_OBJECT_0) << "the child outlived its test program";
}

// Run only by the test above (CTest leaves disabled tests alone): starts a child that would run
// until ended, then waits to be ended itself.
TEST(TestJob, DISABLED_StartsAChildAndWaits) {
  Child child;
  ASSERT_TRUE(StartChild(L"sleep", &child));
  Sleep(60000);
}

}  // namespace
