// The processes that hold a named object, with real children holding a mutex or an event.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cwchar>
#include <string>
#include <vector>

#include "foundation/base/ScopedHandle.h"
#include "foundation/system/NamedObjectHolders.h"
#include "tests/support/ChildProcess.h"

namespace {

using namespace testing_support;

bool StartHolder(const wchar_t* kind, const std::wstring& name, Child* child) {
  const std::wstring readyName = UniqueName(L"OrvikTestReady");
  UniqueHandle ready(CreateEventW(nullptr, TRUE, FALSE, readyName.c_str()));
  if (!ready || !StartChild(std::wstring(L"hold ") + kind + L" " + name + L" " + readyName, child)) return false;
  HANDLE waits[] = {ready.get(), child->process.get()};
  if (WaitForMultipleObjects(2, waits, FALSE, 30000) == WAIT_OBJECT_0) return true;
  ADD_FAILURE() << "the holder did not get ready, exit code " << child->WaitForExit();
  return false;
}

// Whatever kind the object is, its holders are found, each once, and only they: not this process
// (which opens it to look), not a holder of a name that merely begins the same. Every handle
// the search opened is closed again: once the holders end, the object is gone.
TEST(FindNamedObjectHolders, FindsTheProcessesHoldingAMutexOrAnEventOfTheName) {
  for (const wchar_t* kind : {L"mutex", L"event"}) {
    SCOPED_TRACE(std::string(kind, kind + wcslen(kind)));
    const std::wstring name = L"Global\\" + UniqueName(L"OrvikTestHeld");
    Child first, second, lookalike;
    ASSERT_TRUE(StartHolder(kind, name, &first));
    ASSERT_TRUE(StartHolder(kind, name, &second));
    ASSERT_TRUE(StartHolder(kind, name + L"Updater", &lookalike));
    UniqueHandle own(wcscmp(kind, L"mutex") == 0 ? OpenMutexW(SYNCHRONIZE, FALSE, name.c_str())
                                                 : OpenEventW(SYNCHRONIZE, FALSE, name.c_str()));
    ASSERT_TRUE(own);
    Utils::NamedObjectHolders found = Utils::FindNamedObjectHolders(name);
    EXPECT_TRUE(found.searched);
    std::sort(found.processIds.begin(), found.processIds.end());
    std::vector<uint32_t> expected = {first.pid, second.pid};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(found.processIds, expected);

    own.reset();
    for (Child* holder : {&first, &second}) {
      TerminateProcess(holder->process.get(), 0);
      holder->WaitForExit();
    }
    found = Utils::FindNamedObjectHolders(name);
    EXPECT_FALSE(found.searched) << "no object has the name any more";
    EXPECT_TRUE(found.processIds.empty());
  }
}

}  // namespace
