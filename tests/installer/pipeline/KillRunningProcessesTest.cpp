// Install task 1 on real processes: a program started through the target of a linked install or
// data folder, and a kill thread that cannot run because another thread holds the loader lock (what
// a DLL busy in its DllMain, such as an injected scanner's, does to every thread that starts).
// The task searches the product's data folder too, so the suite holds the product lock.
#include <gtest/gtest.h>
#include <windows.h>

#include <tlhelp32.h>

#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "foundation/app/EventReporter.h"
#include "foundation/base/ScopedHandle.h"
#include "installer/pipeline/InstallConfig.h"
#include "installer/pipeline/InstallInfo.h"
#include "installer/pipeline/tasks/InstallTaskList.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/InstallTestApp.h"
#include "tests/support/RecordingDelegate.h"
#include "tests/support/ScratchFolder.h"
#include "tests/support/UtilsTestSupport.h"

namespace {

namespace fs = std::filesystem;
using testing_support::Child;

// Puts the recording delegate in for one test and the doing-nothing one back after it.
struct RecordedEvents {
  RecordedEvents() { EventReporter::Instance().SetDelegate(std::make_unique<RecordingDelegate>(events)); }
  ~RecordedEvents() { EventReporter::Instance().SetDelegate(std::make_unique<EventReporterDelegate>()); }
  bool Has(const std::string& key, const std::string& value) const {
    for (const EventParams& event : events) {
      const auto found = event.find(key);
      if (found != event.end() && found->second == value) return true;
    }
    return false;
  }
  std::vector<EventParams> events;
};

// The test child copied into <folder>\app and started there; it sleeps until it is ended.
bool StartSleeperIn(const std::wstring& folder, Child* child) {
  const std::wstring app = folder + L"\\app";
  fs::create_directories(app);
  const std::wstring program = app + L"\\KestroDesk.exe";
  if (!CopyFileW(testing_support::ChildPath().c_str(), program.c_str(), FALSE)) return false;
  return testing_support::StartProgram(program, L"sleep", child);
}

std::set<DWORD> OwnThreads() {
  std::set<DWORD> ids;
  UniqueHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0));
  THREADENTRY32 entry = {};
  entry.dwSize = sizeof(entry);
  if (!snapshot || !Thread32First(snapshot.get(), &entry)) return ids;
  do {
    if (entry.th32OwnerProcessID == GetCurrentProcessId()) ids.insert(entry.th32ThreadID);
  } while (Thread32Next(snapshot.get(), &entry));
  return ids;
}

// The process's loader lock, held by the owning thread: no thread of the process gets past its
// start (nor out at its end) until it is released.
class HeldLoaderLock {
 public:
  HeldLoaderLock() {
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    lock_ = reinterpret_cast<LockFn>(reinterpret_cast<void*>(GetProcAddress(ntdll, "LdrLockLoaderLock")));
    unlock_ = reinterpret_cast<UnlockFn>(reinterpret_cast<void*>(GetProcAddress(ntdll, "LdrUnlockLoaderLock")));
    held_ = lock_ && unlock_ && lock_(0, nullptr, &cookie_) == 0;
  }
  ~HeldLoaderLock() { Release(); }
  bool held() const { return held_; }
  void Release() {
    if (held_) unlock_(0, cookie_);
    held_ = false;
  }

 private:
  using LockFn = LONG(NTAPI*)(ULONG flags, ULONG* state, ULONG_PTR* cookie);
  using UnlockFn = LONG(NTAPI*)(ULONG flags, ULONG_PTR cookie);
  LockFn lock_ = nullptr;
  UnlockFn unlock_ = nullptr;
  ULONG_PTR cookie_ = 0;
  bool held_ = false;
};

class KillRunningProcessesTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(app_.loaded()); }

  InstallResult Run(const std::wstring& installDir) {
    auto info = std::make_shared<InstallInfo>();
    info->installDir = installDir;
    return InstallUtils::KillRunningProcesses(MakeInstallContext(app_), std::make_shared<CInstallConfig>(), info,
                                              [this](int value, const std::wstring&) { progress_.push_back(value); },
                                              2, 10);
  }

  install_test::TestApp app_;
  ScratchFolder scratch_{L"kill"};
  std::vector<int> progress_;
};

// The install folder or the data folder ("<local app data>\\KestroDesk\\User Data") is a link, and
// the application runs from the link's target.
TEST_F(KillRunningProcessesTest, TheTargetOfALinkedFolderIsSearchedWhenItHoldsItsMarker) {
  enum class Linked { kInstall, kData };
  const struct {
    const char* name;
    Linked linked;
    const wchar_t* marker;  // made in the link's target; a name ending in "\\" is a folder
    bool killed;
  } cases[] = {
      {"install target holds the version file", Linked::kInstall, L"KestroDesk.ini", true},
      {"install target without the version file", Linked::kInstall, nullptr, false},
      {"install target holds only a storage folder", Linked::kInstall, L"sdk_storage\\", false},
      {"data target holds the storage folder", Linked::kData, L"sdk_storage\\", true},
      {"data target without the storage folder", Linked::kData, nullptr, false},
      {"data target holds only a version file", Linked::kData, L"KestroDesk.ini", false},
  };
  // Removed with rm under Wine: a recursive delete from the Windows side walks through the link.
  utils_test::TempFolder temp;
  int round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::wstring n = std::to_wstring(round++);
    const std::wstring target = temp / (L"elsewhere" + n);
    const std::wstring installDir = temp / (L"KestroDesk" + n);
    const std::wstring localAppData = temp / (L"local" + n);
    const std::wstring logs = temp / (L"log" + n);
    for (const std::wstring& folder : {target, logs, localAppData + L"\\KestroDesk"}) fs::create_directories(folder);
    if (c.linked == Linked::kData) fs::create_directories(installDir);
    if (c.marker) {
      const std::wstring marker = target + L"\\" + c.marker;
      if (marker.back() == L'\\')
        fs::create_directories(marker);
      else
        utils_test::WriteBytes(marker, "app");
    }
    const std::wstring link =
        c.linked == Linked::kInstall ? installDir : localAppData + L"\\KestroDesk\\User Data";
    const utils_test::LinkKind kind = utils_test::MakeFolderLink(link, target);
    ASSERT_NE(kind, utils_test::LinkKind::kNone);
    RecordProperty("link_kind", utils_test::LinkKindName(kind));
    Child child;
    ASSERT_TRUE(StartSleeperIn(target, &child));  // through the target, not through the link
    install_test::LogCapture log(logs);
    wchar_t ownLocalAppData[MAX_PATH] = {};
    GetEnvironmentVariableW(L"LOCALAPPDATA", ownLocalAppData, MAX_PATH);
    SetEnvironmentVariableW(L"LOCALAPPDATA", localAppData.c_str());

    const InstallResult result = Run(installDir);
    SetEnvironmentVariableW(L"LOCALAPPDATA", ownLocalAppData);

    EXPECT_EQ(result.code, 0);
    EXPECT_EQ(progress_, (std::vector<int>{6, 10}));
    const std::string killedLine = "kill process pid=" + std::to_string(child.pid) + ",";
    if (c.killed) {
      EXPECT_EQ(WaitForSingleObject(child.process.get(), 10000), WAIT_OBJECT_0);
      EXPECT_EQ(log.Count(killedLine), 1u);
    } else {
      EXPECT_EQ(WaitForSingleObject(child.process.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT));
      EXPECT_EQ(log.Count(killedLine), 0u);
      EXPECT_EQ(log.Count("process empty"), 1u);
    }
    EXPECT_EQ(log.Count("kill process successfully"), 1u);
    progress_.clear();
  }
}

// The kill thread cannot start: the task gives up after its 15 s, fails with -10000 and leaves
// the thread alive but stopped: once it can run it ends by itself and kills nothing.
TEST_F(KillRunningProcessesTest, AKillThreadThatCannotFinishIn15SecondsFailsTheTaskAndIsStopped) {
  Child child;
  ASSERT_TRUE(StartSleeperIn(scratch_ / L"KestroDesk", &child));
  RecordedEvents events;
  install_test::LogCapture log(scratch_.path());

  UniqueHandle go(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  UniqueHandle done(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  UniqueHandle ready(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  InstallResult result{static_cast<InstallStateCode>(1), L"not run"};
  ULONGLONG elapsed = 0;
  // The task runs on a thread started before the lock is taken; COM is set up there beforehand
  // so that the task's own COM scope loads nothing while the lock is held.
  std::thread worker([&] {
    CoInitialize(nullptr);
    SetEvent(ready.get());
    WaitForSingleObject(go.get(), INFINITE);
    const ULONGLONG start = GetTickCount64();
    result = Run(scratch_ / L"KestroDesk");
    elapsed = GetTickCount64() - start;
    SetEvent(done.get());
    CoUninitialize();
  });
  if (WaitForSingleObject(ready.get(), 30000) != WAIT_OBJECT_0) {
    SetEvent(go.get());
    worker.join();
    FAIL() << "the task's thread did not start";
  }
  const std::set<DWORD> before = OwnThreads();
  HeldLoaderLock lock;
  const bool locked = lock.held();
  SetEvent(go.get());
  // Bounded so that a task that waits for its thread without a limit fails here instead of hanging.
  const bool returned = WaitForSingleObject(done.get(), 40000) == WAIT_OBJECT_0;
  UniqueHandle killThread;
  for (DWORD id : OwnThreads()) {
    if (!before.count(id)) killThread.reset(OpenThread(SYNCHRONIZE | THREAD_QUERY_INFORMATION, FALSE, id));
  }
  const bool killThreadAlive = killThread && WaitForSingleObject(killThread.get(), 0) == WAIT_TIMEOUT;
  lock.Release();
  worker.join();

  ASSERT_TRUE(locked) << "the loader lock could not be taken";
  ASSERT_TRUE(returned) << "the task did not give up on its kill thread";
  EXPECT_EQ(result.code, -10000);
  EXPECT_EQ(result.message, L"");
  EXPECT_GE(elapsed, 15000u);
  EXPECT_LT(elapsed, 30000u);
  EXPECT_TRUE(progress_.empty());
  EXPECT_EQ(log.Count("kill process timeout"), 1u);
  EXPECT_EQ(log.Count("kill process successfully"), 0u);
  EXPECT_TRUE(events.Has("error", "KillProecessTimeout"));
  // Not terminated from outside: it was still there when the task returned, and ends by itself.
  ASSERT_TRUE(killThreadAlive);
  ASSERT_EQ(WaitForSingleObject(killThread.get(), 30000), WAIT_OBJECT_0);
  DWORD exitCode = 1;
  EXPECT_TRUE(GetExitCodeThread(killThread.get(), &exitCode));
  EXPECT_EQ(exitCode, 0u);
  // Stopped: what it found after the time limit is left running.
  EXPECT_EQ(WaitForSingleObject(child.process.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT));
  EXPECT_EQ(log.Count("kill process pid="), 0u);
}

}  // namespace
