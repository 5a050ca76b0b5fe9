// The window of the process that holds a named mutex, with a real child holding one.
#include <gtest/gtest.h>
#include <windows.h>

#include "foundation/base/ScopedHandle.h"
#include "foundation/system/MutexUtils.h"
#include "tests/support/ChildProcess.h"

namespace {

using namespace testing_support;

bool MutexExists(const std::wstring& name) {
  UniqueHandle mutex(OpenMutexW(SYNCHRONIZE, FALSE, name.c_str()));
  return mutex.valid();
}

// Starts a child that holds the mutex and has a window; waits until both exist.
bool StartHolder(const std::wstring& mutexName, bool visible, Child* child) {
  const std::wstring eventName = UniqueName(L"OrvikTestReady");
  UniqueHandle ready(CreateEventW(nullptr, TRUE, FALSE, eventName.c_str()));
  if (!ready) return false;
  if (!StartChild(L"mutex-window " + mutexName + L" " + eventName + (visible ? L" visible" : L" hidden"), child))
    return false;
  HANDLE waits[] = {ready.get(), child->process.get()};
  if (WaitForMultipleObjects(2, waits, FALSE, 30000) == WAIT_OBJECT_0) return true;
  DWORD code = 0;
  GetExitCodeProcess(child->process.get(), &code);
  ADD_FAILURE() << "the holder did not get ready, exit code " << code;
  return false;
}

TEST(FindMutexOwnerWindow, FindsVisibleWindowOfTheHolder) {
  const std::wstring name = L"Global\\" + UniqueName(L"OrvikTestMutex");
  Child child;
  ASSERT_TRUE(StartHolder(name, true, &child));
  HWND window = Utils::FindMutexOwnerWindow(name.c_str());
  ASSERT_NE(window, nullptr);
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  EXPECT_EQ(pid, child.pid);
  EXPECT_TRUE(IsWindowVisible(window));
  // Another name with the same beginning is another mutex.
  EXPECT_EQ(Utils::FindMutexOwnerWindow((name + L"x").c_str()), nullptr);
  // Every handle the search opened is closed again: once the holder ends, the mutex is gone.
  TerminateProcess(child.process.get(), 0);
  child.WaitForExit();
  EXPECT_FALSE(MutexExists(name));
}

TEST(FindMutexOwnerWindow, NullWhenHolderShowsNoWindow) {
  const std::wstring name = L"Global\\" + UniqueName(L"OrvikTestMutex");
  Child child;
  ASSERT_TRUE(StartHolder(name, false, &child));
  EXPECT_EQ(Utils::FindMutexOwnerWindow(name.c_str()), nullptr);
}

TEST(FindMutexOwnerWindow, NeverCreatesTheMutex) {
  const std::wstring name = L"Global\\" + UniqueName(L"OrvikTestMutex");
  EXPECT_EQ(Utils::FindMutexOwnerWindow(name.c_str()), nullptr);
  EXPECT_FALSE(MutexExists(name));
  EXPECT_EQ(Utils::FindMutexOwnerWindow(nullptr), nullptr);
  EXPECT_EQ(Utils::FindMutexOwnerWindow(L"Global"), nullptr);
}

}  // namespace
