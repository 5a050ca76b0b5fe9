// Test support: waits until no thread of this process carries one of the client's thread names.
// A test program ends itself once its results are out; under Wine a thread that is just ending
// then can fault in the process's end, so a test that leaves client threads ending waits first.
#pragma once
#include <windows.h>
#include <tlhelp32.h>

#include <string>
#include <vector>

#include "foundation/base/ScopedHandle.h"
#include "telemetry/runtime/NamedThread.h"

namespace telemetry_test {

inline bool IsClientThreadName(const std::wstring& name) {
  return name.rfind(L"vintrel-", 0) == 0 || name.rfind(L"telemetry-", 0) == 0;
}

// The other threads of this process that carry a client name, each opened for waiting.
inline std::vector<UniqueHandle> OpenClientThreads() {
  std::vector<UniqueHandle> threads;
  UniqueHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0));
  if (!snapshot) return threads;
  THREADENTRY32 entry{};
  entry.dwSize = sizeof(entry);
  for (BOOL more = Thread32First(snapshot.get(), &entry); more; more = Thread32Next(snapshot.get(), &entry)) {
    if (entry.th32OwnerProcessID != GetCurrentProcessId() || entry.th32ThreadID == GetCurrentThreadId()) continue;
    UniqueHandle thread(OpenThread(SYNCHRONIZE | THREAD_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ThreadID));
    if (!thread) continue;  // it ended meanwhile
    if (IsClientThreadName(telemetry::thread_name(thread.get()))) threads.push_back(std::move(thread));
  }
  return threads;
}

// Bounded by the test's own time limit: a client thread that never ends is the fault to find.
inline void WaitForClientThreadsToEnd() {
  for (auto threads = OpenClientThreads(); !threads.empty(); threads = OpenClientThreads()) {
    for (const UniqueHandle& thread : threads) WaitForSingleObject(thread.get(), INFINITE);
  }
}

}  // namespace telemetry_test
