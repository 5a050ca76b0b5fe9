/*
 * Implements a scheduler session on top of the Task Scheduler's COM interfaces. Open must succeed
 * before any other method is called, because they work through the service and root folder
 * pointers it fills. A task is built as a definition in memory, piece by piece, and reaches the
 * system only when it is registered. Run keeps the started instance, which the process id query
 * and Stop then use. Small owning wrappers free the strings and variants passed to COM on every
 * return path.
 */
#include "foundation/updatetask/TaskSchedulerCom.h"

#include <oleauto.h>
#include <taskschd.h>

#include "foundation/base/ScopedHandle.h"
#include "foundation/logging/Logger.h"

namespace {

// A BSTR or a BSTR variant that frees itself; the Task Scheduler takes both as in-parameters.
class ScopedBstr {
 public:
  // The length is given explicitly, so nulls inside the text are kept. A failed allocation leaves
  // a null pointer, which SysFreeString accepts.
  explicit ScopedBstr(const std::wstring& text) : b_(SysAllocStringLen(text.data(), static_cast<UINT>(text.size()))) {}
  ScopedBstr() = default;
  ~ScopedBstr() { SysFreeString(b_); }
  ScopedBstr(const ScopedBstr&) = delete;
  ScopedBstr& operator=(const ScopedBstr&) = delete;
  BSTR get() const { return b_; }
  // For use as an out-parameter: the callee overwrites the pointer without freeing it, so the old
  // string has to go first.
  BSTR* put() {
    SysFreeString(b_);
    b_ = nullptr;
    return &b_;
  }
  // COM treats a null BSTR as an empty string, so both give an empty result here.
  std::wstring text() const { return b_ ? std::wstring(b_, SysStringLen(b_)) : std::wstring(); }

 private:
  BSTR b_ = nullptr;
};

class ScopedVariant {
 public:
  // VariantInit leaves the type VT_EMPTY, which is how an optional argument is passed as absent.
  ScopedVariant() { VariantInit(&v_); }
  explicit ScopedVariant(const std::wstring& text) {
    VariantInit(&v_);
    v_.vt = VT_BSTR;
    v_.bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  }
  // VariantClear frees the string when the variant holds one and does nothing for an empty
  // variant.
  ~ScopedVariant() { VariantClear(&v_); }
  // A copy would hold the same string pointer, and both destructors would free it.
  ScopedVariant(const ScopedVariant&) = delete;
  ScopedVariant& operator=(const ScopedVariant&) = delete;
  const VARIANT& get() const { return v_; }

 private:
  VARIANT v_;
};

// Gives an empty string when the name cannot be read; the caller does not treat that as an error
// of its own.
std::wstring CurrentUserName() {
  wchar_t name[256 + 1] = {};
  DWORD size = ARRAYSIZE(name);
  return GetUserNameW(name, &size) ? std::wstring(name) : std::wstring();
}

// One session belongs to the thread that opened it, since COM is initialised and uninitialised per
// thread.
class ComTaskScheduler final : public TaskScheduler {
 public:
  ~ComTaskScheduler() override {
    // Every interface goes before COM is uninitialised for this thread.
    run_.reset();
    root_.reset();
    service_.reset();
    if (uninitialize_) CoUninitialize();
  }

  HRESULT Open() {
    HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    if (hr == RPC_E_CHANGED_MODE) {
      // The thread already runs COM in the other model; use it as it is and leave it so.
    } else if (FAILED(hr)) {
      LogError(L"CoInitializeEx failed: %x", hr);
      return hr;
    } else {
      // S_FALSE, for a thread already initialised in this model, arrives here too; it also needs
      // its own matching CoUninitialize.
      uninitialize_ = true;
    }
    hr = CoInitializeSecurity(nullptr, -1, nullptr, nullptr, RPC_C_AUTHN_LEVEL_PKT_PRIVACY,
                              RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, 0, nullptr);
    // Security can be set just once per process. A second session, or a host that has already set
    // it, gets RPC_E_TOO_LATE and goes on with the settings in force.
    if (FAILED(hr) && hr != RPC_E_TOO_LATE) {
      LogError(L"CoInitializeSecurity failed: %x", hr);
      return hr;
    }
    hr = CoCreateInstance(CLSID_TaskScheduler, nullptr, CLSCTX_INPROC_SERVER, IID_ITaskService,
                          service_.put_void());
    if (FAILED(hr)) {
      LogError(L"Failed to create an instance of ITaskService: %x", hr);
      return hr;
    }
    const ScopedVariant none;
    // Four absent arguments stand for the local computer and the current user's own token.
    hr = service_->Connect(none.get(), none.get(), none.get(), none.get());
    if (FAILED(hr)) {
      LogError(L"ITaskService::Connect failed: %x", hr);
      return hr;
    }
    const ScopedBstr rootName(L"\\");
    hr = service_->GetFolder(rootName.get(), root_.put());
    if (FAILED(hr)) {
      LogError(L"Cannot get Root Folder pointer: %x", hr);
      return hr;
    }
    return S_OK;
  }

  HRESULT Register(const TaskDefinition& definition) override {
    ComPtr<ITaskDefinition> task;
    HRESULT hr = service_->NewTask(0, task.put());
    if (FAILED(hr)) {
      LogError(L"Failed to create a task definition: %x", hr);
      return hr;
    }
    // The steps run from left to right and the first failure ends the chain with its status in hr.
    // Nothing has been stored in the system by then, so there is nothing to undo.
    if (FAILED(hr = PutRegistrationInfo(task.get(), definition.description)) ||
        FAILED(hr = PutPrincipal(task.get())) || FAILED(hr = PutSettings(task.get())) ||
        FAILED(hr = PutExecAction(task.get(), definition.exePath, definition.arguments)))
      return hr;

    const ScopedBstr name(definition.name);
    const ScopedVariant user(CurrentUserName());
    const ScopedVariant noPassword;
    const ScopedVariant noSecurityDescriptor(L"");
    ComPtr<IRegisteredTask> registered;
    // The interactive token logon needs no password, but the task can then run only while that
    // user is logged on. TASK_CREATE_OR_UPDATE also replaces a task of that name that is still
    // there, for instance when an earlier delete failed.
    hr = root_->RegisterTaskDefinition(name.get(), task.get(), TASK_CREATE_OR_UPDATE, user.get(),
                                       noPassword.get(), TASK_LOGON_INTERACTIVE_TOKEN,
                                       noSecurityDescriptor.get(), registered.put());
    if (FAILED(hr)) {
      LogError(L"Error saving the Task : %x", hr);
      return hr;
    }
    return S_OK;
  }

  // Both outputs are cleared first, so they are empty after any failure.
  HRESULT GetFirstAction(const std::wstring& taskName, std::wstring* exePath,
                         std::wstring* arguments) override {
    exePath->clear();
    arguments->clear();
    ComPtr<IRegisteredTask> registered;
    HRESULT hr = GetTask(taskName, &registered);
    if (FAILED(hr)) return hr;
    ComPtr<ITaskDefinition> task;
    ComPtr<IActionCollection> actions;
    LONG count = 0;
    if (FAILED(hr = registered->get_Definition(task.put())) ||
        FAILED(hr = task->get_Actions(actions.put())) || FAILED(hr = actions->get_Count(&count)))
      return hr;
    // A task without actions is a success with empty outputs, so callers must be ready for an
    // empty path.
    if (count < 1) return S_OK;
    ComPtr<IAction> action;
    ComPtr<IExecAction> exec;
    // The collection counts from 1, so item 1 is the first action. The conversion fails for an
    // action that does not start a program, such as one that sends a message.
    if (FAILED(hr = actions->get_Item(1, action.put())) || FAILED(hr = action.As(exec))) return hr;
    // Both strings are fetched before either output is written, so the caller does not get a path
    // without its arguments.
    ScopedBstr path, args;
    if (FAILED(hr = exec->get_Path(path.put())) || FAILED(hr = exec->get_Arguments(args.put())))
      return hr;
    *exePath = path.text();
    *arguments = args.text();
    return S_OK;
  }

  HRESULT Run(const std::wstring& taskName, const std::wstring& argument) override {
    // Dropped before anything can fail; otherwise the process id query and Stop would act on the
    // instance of an earlier run.
    run_.reset();
    ComPtr<IRegisteredTask> registered;
    HRESULT hr = GetTask(taskName, &registered);
    if (FAILED(hr)) return hr;
    const ScopedVariant parameter(argument);
    // The argument takes the place of $(Arg0) in the registered action's arguments. Success means
    // that the scheduler accepted the run; the process may not exist yet.
    return registered->Run(parameter.get(), run_.put());
  }

  HRESULT GetEnginePid(DWORD* pid) override {
    *pid = 0;
    // Without a successful Run before it there is no instance to ask, and the pid stays 0.
    if (!run_) return E_UNEXPECTED;
    run_->Refresh();  // a stale answer only costs one more try
    return run_->get_EnginePID(pid);
  }

  // Keeps the instance, so its state can still be queried afterwards.
  HRESULT Stop() override { return run_ ? run_->Stop() : E_UNEXPECTED; }

  HRESULT Delete(const std::wstring& taskName) override {
    const ScopedBstr name(taskName);
    return root_->DeleteTask(name.get(), 0);
  }

 private:
  // The name is resolved against the root folder. The status for a missing task goes back
  // unlogged, since for some callers that is an ordinary case.
  HRESULT GetTask(const std::wstring& taskName, ComPtr<IRegisteredTask>* registered) {
    const ScopedBstr name(taskName);
    return root_->GetTask(name.get(), registered->put());
  }

  static HRESULT PutRegistrationInfo(ITaskDefinition* task, const std::wstring& description) {
    ComPtr<IRegistrationInfo> info;
    HRESULT hr = task->get_RegistrationInfo(info.put());
    if (FAILED(hr)) {
      LogError(L"Cannot get identification pointer: %x", hr);
      return hr;
    }
    const ScopedBstr text(description);
    hr = info->put_Description(text.get());
    if (FAILED(hr)) LogError(L"Cannot put identification info: %x", hr);
    return hr;
  }

  static HRESULT PutPrincipal(ITaskDefinition* task) {
    ComPtr<IPrincipal> principal;
    HRESULT hr = task->get_Principal(principal.put());
    if (FAILED(hr)) {
      LogError(L"Cannot get principal pointer: %x", hr);
      return hr;
    }
    // Without the highest run level the task would be of no use to its callers: stop here.
    hr = principal->put_LogonType(TASK_LOGON_INTERACTIVE_TOKEN);
    // Set only if the logon type was accepted, so hr holds the first failure. The logon type
    // matches the one given at registration.
    if (SUCCEEDED(hr)) hr = principal->put_RunLevel(TASK_RUNLEVEL_HIGHEST);
    if (FAILED(hr)) LogError(L"Cannot put principal info: %x", hr);
    return hr;
  }

  static HRESULT PutSettings(ITaskDefinition* task) {
    ComPtr<ITaskSettings> settings;
    HRESULT hr = task->get_Settings(settings.put());
    if (FAILED(hr)) {
      LogError(L"Cannot get settings pointer: %x", hr);
      return hr;
    }
    hr = settings->put_StartWhenAvailable(VARIANT_TRUE);
    // By default the scheduler does not start a task on battery power, so without this a request
    // on an unplugged laptop would not run.
    if (SUCCEEDED(hr)) hr = settings->put_DisallowStartIfOnBatteries(VARIANT_FALSE);
    if (FAILED(hr)) LogError(L"Cannot put setting info: %x", hr);
    return hr;
  }

  // The definition is new and has no actions yet, so the one added here becomes item 1, which
  // GetFirstAction reads back.
  static HRESULT PutExecAction(ITaskDefinition* task, const std::wstring& exePath,
                               const std::wstring& arguments) {
    ComPtr<IActionCollection> actions;
    HRESULT hr = task->get_Actions(actions.put());
    if (FAILED(hr)) {
      LogError(L"Cannot get Task collection pointer: %x", hr);
      return hr;
    }
    ComPtr<IAction> action;
    hr = actions->Create(TASK_ACTION_EXEC, action.put());
    if (FAILED(hr)) {
      LogError(L"Cannot create the action: %x", hr);
      return hr;
    }
    ComPtr<IExecAction> exec;
    // Create returns the general action interface, which has no path or arguments; those belong to
    // IExecAction.
    hr = action.As(exec);
    if (FAILED(hr)) {
      LogError(L"QueryInterface call failed for IExecAction: %x", hr);
      return hr;
    }
    const ScopedBstr path(exePath);
    hr = exec->put_Path(path.get());
    if (FAILED(hr)) {
      LogError(L"Cannot set path of executable: %x", hr);
      return hr;
    }
    const ScopedBstr args(arguments);
    hr = exec->put_Arguments(args.get());
    if (FAILED(hr)) LogError(L"Cannot set arguments of executable: %x", hr);
    return hr;
  }

  // True only when this session's own CoInitializeEx call succeeded, so the destructor does not
  // undo an initialisation made by someone else.
  bool uninitialize_ = false;
  ComPtr<ITaskService> service_;
  ComPtr<ITaskFolder> root_;
  ComPtr<IRunningTask> run_;
};

}  // namespace

// The caller's pointer is cleared first and set only once the session is fully open. If Open fails
// halfway, the local object's destructor releases whatever was acquired, including the COM
// initialisation.
HRESULT OpenComTaskScheduler(std::unique_ptr<TaskScheduler>* session) {
  session->reset();
  auto scheduler = std::make_unique<ComTaskScheduler>();
  const HRESULT hr = scheduler->Open();
  if (FAILED(hr)) return hr;
  *session = std::move(scheduler);
  return S_OK;
}
