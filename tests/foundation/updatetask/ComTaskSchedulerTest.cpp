// The system's Task Scheduler behind the seam, smoke-tested for what the scheduler under test
// does. Wine's connects, registers, finds and deletes, but takes no principal settings, keeps no
// actions and runs nothing; on Windows the same steps store and read back the whole action.
#include <gtest/gtest.h>
#include <windows.h>
#include <oleauto.h>
#include <taskschd.h>

#include <string>

#include "foundation/base/ScopedHandle.h"
#include "foundation/updatetask/MachineUpdateTask.h"
#include "foundation/updatetask/TaskSchedulerCom.h"
#include "tests/support/ChildProcess.h"

namespace {

// Tasks are registered here through direct COM calls, then found, read, run and deleted through
// the TaskScheduler interface, so a mistake in the tested code cannot be hidden by its own setup.
// The fixture hands out unique task names and deletes them after each test. Expected results split
// on whether the process runs under Wine, and both branches end by checking that the task is gone,
// which lookups report as kTaskMissing.
const HRESULT kTaskMissing = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);

// Wine's ntdll exports this extra function and the Windows one does not, so a null lookup means
// real Windows.
bool RunningUnderWine() {
  return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

// Plain Task Scheduler calls of the test's own, independent of the class under test: a task
// with a description and one action, and its description read back.
class RawScheduler {
 public:
  // A constructor returns no result, so a failed step just leaves folder_ empty. Check ok() first:
  // Register and Description use the pointers without testing them.
  RawScheduler() {
    // S_FALSE, meaning COM was already initialised on this thread, counts as success and also
    // needs its CoUninitialize. A failed call must not be balanced, hence the flag.
    initialized_ = SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
    // Empty variants make Connect use the local computer and the current user.
    VARIANT none;
    VariantInit(&none);
    BSTR root = SysAllocString(L"\\");
    if (SUCCEEDED(CoCreateInstance(CLSID_TaskScheduler, nullptr, CLSCTX_INPROC_SERVER, IID_ITaskService,
                                   service_.put_void())) &&
        SUCCEEDED(service_->Connect(none, none, none, none)))
      service_->GetFolder(root, folder_.put());
    SysFreeString(root);
  }
  ~RawScheduler() {
    // Members are destroyed after this body, which would release the interfaces after COM is
    // closed, so they are reset by hand first.
    folder_.reset();
    service_.reset();
    if (initialized_) CoUninitialize();
  }
  bool ok() const { return static_cast<bool>(folder_); }

  // The first failure stays in hr and skips the later steps, while every path still reaches the
  // frees at the end.
  HRESULT Register(const std::wstring& name, const std::wstring& description, const std::wstring& exe) {
    ComPtr<ITaskDefinition> task;
    ComPtr<IRegistrationInfo> info;
    ComPtr<IActionCollection> actions;
    ComPtr<IAction> action;
    ComPtr<IExecAction> exec;
    HRESULT hr = service_->NewTask(0, task.put());
    BSTR text = SysAllocString(description.c_str());
    BSTR path = SysAllocString(exe.c_str());
    BSTR taskName = SysAllocString(name.c_str());
    if (SUCCEEDED(hr) && SUCCEEDED(hr = task->get_RegistrationInfo(info.put()))) hr = info->put_Description(text);
    if (SUCCEEDED(hr) && SUCCEEDED(hr = task->get_Actions(actions.put())) &&
        SUCCEEDED(hr = actions->Create(TASK_ACTION_EXEC, action.put())) && SUCCEEDED(hr = action.As(exec)))
      hr = exec->put_Path(path);
    if (SUCCEEDED(hr)) {
      VARIANT none;
      VariantInit(&none);
      ComPtr<IRegisteredTask> registered;
      // An existing task of the same name is replaced. The interactive token needs no password, so
      // the credentials stay empty.
      hr = folder_->RegisterTaskDefinition(taskName, task.get(), TASK_CREATE_OR_UPDATE, none, none,
                                           TASK_LOGON_INTERACTIVE_TOKEN, none, registered.put());
    }
    SysFreeString(text);
    SysFreeString(path);
    SysFreeString(taskName);
    return hr;
  }

  // A missing task, a failed step and an empty description all give an empty string.
  std::wstring Description(const std::wstring& name) {
    ComPtr<IRegisteredTask> registered;
    ComPtr<ITaskDefinition> task;
    ComPtr<IRegistrationInfo> info;
    BSTR taskName = SysAllocString(name.c_str());
    BSTR text = nullptr;
    if (SUCCEEDED(folder_->GetTask(taskName, registered.put())) &&
        SUCCEEDED(registered->get_Definition(task.put())) &&
        SUCCEEDED(task->get_RegistrationInfo(info.put())))
      info->get_Description(&text);
    SysFreeString(taskName);
    // The pointer is null after a failed step, and a wstring must not be built from null.
    // SysFreeString accepts null.
    std::wstring result = text ? text : L"";
    SysFreeString(text);
    return result;
  }

 private:
  bool initialized_ = false;
  ComPtr<ITaskService> service_;
  ComPtr<ITaskFolder> folder_;
};

class ComTaskSchedulerTest : public ::testing::Test {
 protected:
  void SetUp() override { ProjUtils::SetTaskSchedulerFactory(nullptr); }
  // Results are ignored because a test that passed has already deleted its task; this matters when
  // an ASSERT ended the test early.
  void TearDown() override {
    std::unique_ptr<TaskScheduler> scheduler;
    if (SUCCEEDED(OpenComTaskScheduler(&scheduler)))
      for (const std::wstring& name : names_) scheduler->Delete(name);
  }
  std::wstring NewTaskName() {
    // Recorded before any registration, so a task left by a half-finished test is still deleted.
    names_.push_back(testing_support::UniqueName(L"OrvikComTask"));
    return names_.back();
  }

 private:
  std::vector<std::wstring> names_;
};

TEST_F(ComTaskSchedulerTest, FindsReadsAndDeletesARegisteredTask) {
  RawScheduler raw;
  ASSERT_TRUE(raw.ok());
  const std::wstring name = NewTaskName();
  const std::wstring exe = L"C:\\Program Files\\KestroDesk\\OrvikLauncher.exe";
  ASSERT_EQ(raw.Register(name, L"smoke \u00e9", exe), S_OK);
  EXPECT_EQ(raw.Description(name), L"smoke \u00e9");  // what every scheduler keeps

  std::unique_ptr<TaskScheduler> scheduler;
  ASSERT_EQ(ProjUtils::OpenTaskScheduler(&scheduler), S_OK);
  std::wstring path, arguments;
  const HRESULT found = scheduler->GetFirstAction(name, &path, &arguments);
  if (RunningUnderWine()) {
    EXPECT_EQ(found, E_NOTIMPL);  // found, but its actions cannot be read
    EXPECT_EQ(scheduler->Run(name, L"--run-type=run_install"), E_NOTIMPL);
  } else {
    EXPECT_EQ(found, S_OK);
    EXPECT_EQ(path, exe);
  }
  // Only the first delete succeeds; after it, reading, deleting and running must all report the
  // task as missing.
  EXPECT_EQ(scheduler->Delete(name), S_OK);
  EXPECT_EQ(scheduler->GetFirstAction(name, &path, &arguments), kTaskMissing);
  EXPECT_EQ(scheduler->Delete(name), kTaskMissing);
  EXPECT_EQ(scheduler->Run(name, L"x"), kTaskMissing);
}

TEST_F(ComTaskSchedulerTest, CreateRegistersTheElevatedTaskOrFailsWhole) {
  const std::wstring name = NewTaskName();
  const std::wstring exe = testing_support::BinDir() + L"OrvikLauncher.exe";
  // Not asserted yet, since the expected result depends on the platform.
  const HRESULT created = ProjUtils::CreateTaskSchedule(name, exe, ProjUtils::kMachineUpdateTaskArguments, L"d");
  std::unique_ptr<TaskScheduler> scheduler;
  ASSERT_EQ(ProjUtils::OpenTaskScheduler(&scheduler), S_OK);
  std::wstring path, arguments;
  if (RunningUnderWine()) {
    // The run level cannot be set, and a task without it would be of no use: nothing is left.
    EXPECT_EQ(created, E_NOTIMPL);
    EXPECT_EQ(scheduler->GetFirstAction(name, &path, &arguments), kTaskMissing);
    EXPECT_EQ(ProjUtils::DeleteTaskSchedule(name, exe), kTaskMissing);
    return;
  }
  ASSERT_EQ(created, S_OK);
  ASSERT_EQ(scheduler->GetFirstAction(name, &path, &arguments), S_OK);
  EXPECT_EQ(path, exe);
  // The scheduler replaces $(Arg0) with the first run parameter, so it must be stored literally: a
  // run given "x" starts the program with "--command=run_update x".
  EXPECT_EQ(arguments, L"--command=run_update $(Arg0)");
  EXPECT_EQ(ProjUtils::DeleteTaskSchedule(name, exe), S_OK);
  EXPECT_EQ(scheduler->GetFirstAction(name, &path, &arguments), kTaskMissing);
}

}  // namespace
