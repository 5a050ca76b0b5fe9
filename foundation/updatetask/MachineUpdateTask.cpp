/*
 * Registers, runs and deletes a scheduled task whose action is the launcher, and waits for the
 * launcher's answer. A run reads the registered action, checks that launcher's version, creates
 * the success event, starts the task and then watches both the event and the process. The order
 * matters: the event must exist before the launcher can signal it, and the process id is known
 * only after the start. The task and event names both derive from the install folder name, so the
 * two sides meet only if they use the same one.
 */
#include "foundation/updatetask/MachineUpdateTask.h"

#include <memory>

#include "foundation/base/ScopedHandle.h"
#include "foundation/logging/Logger.h"
#include "foundation/system/VersionUtils.h"
#include "foundation/text/Base64Utils.h"
#include "foundation/text/FormatUtils.h"
#include "foundation/updatetask/TaskSchedulerInterface.h"

namespace ProjUtils {

namespace {

constexpr wchar_t kMinimumLauncherVersion[] = L"6.1.0";
// A run that has not reached its process yet reports engine pid 0 for a moment; we ask again
// for about two seconds before taking it as a run that never started.
constexpr int kEnginePidTries = 10;
constexpr DWORD kEnginePidRetryMs = 200;
// Without the launcher's process to watch, the event alone is waited for this long.
constexpr DWORD kEventOnlyWaitMs = 3000;

// The lengths are passed explicitly, so the text need not end at a null. A failed comparison
// returns 0, which is not CSTR_EQUAL and counts as different.
bool EqualIgnoringCase(const std::wstring& a, const std::wstring& b) {
  return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                              static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

bool IsFile(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// The first try comes at once and the other nine each follow a 200 ms sleep, so giving up takes
// about 1.8 seconds. A failed query is treated like pid 0 and tried again.
DWORD QueryEnginePid(TaskScheduler& scheduler) {
  DWORD pid = 0;
  for (int attempt = 0; attempt < kEnginePidTries; ++attempt) {
    if (attempt > 0) Sleep(kEnginePidRetryMs);
    if (SUCCEEDED(scheduler.GetEnginePid(&pid)) && pid != 0) return pid;
  }
  return 0;
}

// The expected code is 1, not the usual 0: a launcher that ends with 0 without having signalled
// the event counts as a failure.
bool ExitedWithRunSuccess(HANDLE process) {
  DWORD exitCode = 0;
  if (!GetExitCodeProcess(process, &exitCode)) {
    LogError(L"GetExitCodeProcess failed: %d", static_cast<int>(GetLastError()));
    return false;
  }
  LogInfo(L"ExitCode:%d", static_cast<int>(exitCode));
  return exitCode == kExitRunExeStarted;
}

}  // namespace

std::wstring GetMachineUpdateTaskName(const std::wstring& installDirName) {
  return installDirName + L"UpdateTaskMachineUA";
}

bool IsStartedByUpdateTask() {
  wchar_t value[8] = {};
  // For a value too long for the buffer the function returns the size it needs, which is also
  // above 0, so the length of the value does not matter. An unset or empty variable gives 0.
  return GetEnvironmentVariableW(kStartedByUpdateTaskVariable, value, ARRAYSIZE(value)) > 0;
}

std::wstring GetRunTaskSuccessEventName(const std::wstring& installDirName) {
  return installDirName + L"RunTaskScheduleSuccessEvent";
}

std::wstring BuildTaskRunRequest(const std::wstring& runType, const std::wstring& exePath,
                                 const std::wstring& params) {
  // For type run_install and program C:\a.exe this yields --run-type=run_install
  // --run-exe="C:\a.exe" --run-params="...". The parameters are encoded because they may hold
  // quotes and blanks of their own, which would otherwise end the quoted value early.
  return std::wstring(L"--") + kRunTypeOption + L"=" + runType + L" --" + kRunExeOption + L"=\"" + exePath +
         L"\" --" + kRunParamsOption + L"=\"" + Utils::Base64EncodeUtf8(params) + L"\"";
}

HRESULT CreateTaskSchedule(const std::wstring& taskName, const std::wstring& exePath,
                           const std::wstring& arguments, const std::wstring& description) {
  std::unique_ptr<TaskScheduler> scheduler;
  HRESULT hr = OpenTaskScheduler(&scheduler);
  if (FAILED(hr)) return hr;
  // The result is ignored because on a first registration there is no old task to delete.
  scheduler->Delete(taskName);  // a fresh definition, whatever the old one held
  // The values go in by position, with the description second, unlike the parameter order of this
  // function.
  hr = scheduler->Register({taskName, description, exePath, arguments});
  if (FAILED(hr)) return hr;
  LogInfo(L"Success! Task successfully registered. ");
  return S_OK;
}

HRESULT RegisterMachineUpdateTask(const std::wstring& installDirName, const std::wstring& launcherPath,
                                  const std::wstring& descriptionTemplate, const std::wstring& displayName) {
  const std::wstring description = Utils::Format(descriptionTemplate.c_str(), displayName.c_str(), displayName.c_str());
  return CreateTaskSchedule(GetMachineUpdateTaskName(installDirName), launcherPath, kMachineUpdateTaskArguments,
                            description);
}

HRESULT RunTaskSchedule(const std::wstring& installDirName, const std::wstring& request) {
  std::unique_ptr<TaskScheduler> scheduler;
  HRESULT hr = OpenTaskScheduler(&scheduler);
  if (FAILED(hr)) return hr;
  const std::wstring taskName = GetMachineUpdateTaskName(installDirName);
  std::wstring launcherPath, arguments;
  // The path comes from the registered task and not from the caller, so the version check below
  // looks at the program the task will really run. A task without actions gives an empty path,
  // which that check refuses.
  hr = scheduler->GetFirstAction(taskName, &launcherPath, &arguments);
  if (FAILED(hr)) return hr;
  if (!IsLauncherSupportTask(launcherPath)) {
    LogError(L"launcher version not support task");
    LogError(L"Task run failed: %x", E_FAIL);
    return E_FAIL;
  }

  // Made before the run, so that a launcher that signals and exits at once is not missed: the
  // event lives on in our handle.
  const std::wstring eventName = GetRunTaskSuccessEventName(installDirName);
  // Auto-reset and unsignalled at first. The wait below opens the same event by name; a signal
  // sent before then stays set until that wait consumes it.
  const UniqueHandle successEvent(CreateEventW(nullptr, FALSE, FALSE, eventName.c_str()));

  hr = scheduler->Run(taskName, request);
  if (FAILED(hr)) {
    LogError(L"Task run failed: %x", hr);
    return hr;
  }
  const DWORD pid = QueryEnginePid(*scheduler);
  LogInfo(L"Success! Task successfully run. pid:%d", static_cast<int>(pid));
  // With no process to watch, the run is stopped so that it does not carry on after the caller has
  // been told of a failure and may have turned to another route.
  if (pid == 0) {
    scheduler->Stop();
    LogError(L"Task run failed: %x", E_FAIL);
    return E_FAIL;
  }
  if (!WaitForEventOrProcessExit(eventName, pid)) {
    LogError(L"Task run failed");
    return E_FAIL;
  }
  return S_OK;
}

HRESULT DeleteTaskSchedule(const std::wstring& taskName, const std::wstring& exePath) {
  std::unique_ptr<TaskScheduler> scheduler;
  HRESULT hr = OpenTaskScheduler(&scheduler);
  if (FAILED(hr)) return hr;
  std::wstring taskPath, arguments;
  hr = scheduler->GetFirstAction(taskName, &taskPath, &arguments);
  if (FAILED(hr)) {
    LogInfo(L"task %s not exist", taskName.c_str());
    return hr;
  }
  // A task of the same name that runs another program stays in place.
  if (!EqualIgnoringCase(taskPath, exePath)) {
    LogInfo(L"task path not match. %s - %s", exePath.c_str(), taskPath.c_str());
    return hr;
  }
  hr = scheduler->Delete(taskName);
  if (FAILED(hr)) {
    LogError(L"Failed to delete task: %x", hr);
    return hr;
  }
  LogInfo(L"Delete task successfully.");
  return hr;
}

bool IsLauncherSupportTask(const std::wstring& launcherPath) {
  // Checked before the version is read; an empty path, a missing file and a folder all count as no
  // support, as does a file without readable version information.
  if (launcherPath.empty() || !IsFile(launcherPath)) return false;
  Utils::FileVersionInfo info;
  if (!Utils::ReadFileVersionInfo(launcherPath, &info)) return false;
  LogInfo(L"launcher version is:%s", info.ProductVersion.c_str());
  return Utils::CompareVersion(info.ProductVersion, kMinimumLauncherVersion) >= 0;
}

// Waits in one of three ways, depending on which handles could be had: event and process together,
// process alone, or event alone. CreateEventW opens the event if it already exists, so this is a
// second handle to the one RunTaskSchedule holds.
bool WaitForEventOrProcessExit(const std::wstring& eventName, DWORD processId) {
  const UniqueHandle event(CreateEventW(nullptr, FALSE, FALSE, eventName.c_str()));
  // OpenProcess can fail when the launcher has already ended; the event alone then decides, and a
  // signal it left behind is still found.
  const UniqueHandle process(
      processId ? OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId)
                : nullptr);
  if (event && process) {
    // The event first: when both are signalled the launcher did report success.
    const HANDLE handles[] = {event.get(), process.get()};
    // When both are signalled the lowest index is returned, which is why the order of the array
    // matters. There is no time limit here, since the end of the process ends the wait too.
    const DWORD result = WaitForMultipleObjects(2, handles, FALSE, INFINITE);
    if (result == WAIT_OBJECT_0) {
      LogInfo(L"Trigger event");
      return true;
    }
    if (result == WAIT_OBJECT_0 + 1) return ExitedWithRunSuccess(process.get());
    LogError(L"wait event failed: %d", static_cast<int>(result));
    return false;
  }
  if (process) {
    if (WaitForSingleObject(process.get(), INFINITE) != WAIT_OBJECT_0) {
      LogError(L"wait event failed: %d", static_cast<int>(GetLastError()));
      return false;
    }
    return ExitedWithRunSuccess(process.get());
  }
  if (event) {
    // This wait needs a limit: without a process handle, nothing would end it if the launcher
    // stopped without signalling.
    const DWORD result = WaitForSingleObject(event.get(), kEventOnlyWaitMs);
    if (result == WAIT_OBJECT_0) {
      LogInfo(L"Trigger event");
      return true;
    }
    LogError(L"wait event failed: %d", static_cast<int>(result));
    return false;
  }
  LogError(L"invalid event and process.");
  return false;
}

}  // namespace ProjUtils
