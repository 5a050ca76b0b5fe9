// The machine update task: an on-demand task that runs the installed launcher elevated with one
// request, so that a non-elevated installer or uninstaller changes an all-users install without
// a UAC prompt. Each operation opens its own scheduler session on the calling thread; any thread.
#pragma once
#include <windows.h>

#include <string>

namespace ProjUtils {

// The launcher's command that serves one request; the task's action passes it with the run's
// TaskRunRequest as "$(Arg0)".
inline constexpr wchar_t kRunUpdateCommand[] = L"run_update";
inline constexpr wchar_t kMachineUpdateTaskArguments[] = L"--command=run_update $(Arg0)";

// The request's options, as the launcher reads them.
inline constexpr wchar_t kRunTypeOption[] = L"run-type";
inline constexpr wchar_t kRunExeOption[] = L"run-exe";
inline constexpr wchar_t kRunParamsOption[] = L"run-params";     // Base64 of the UTF-8 parameters
inline constexpr wchar_t kPipeNameOption[] = L"pipe-name";       // receives the started process id
inline constexpr wchar_t kStartHiddenOption[] = L"start-hidden";
inline constexpr wchar_t kWaitTimeMsOption[] = L"wait-time-ms";  // "-1" waits without limit

// The run types; the launcher refuses any other.
inline constexpr wchar_t kRunTypeUpdate[] = L"run_update";
inline constexpr wchar_t kRunTypeInstall[] = L"run_install";
inline constexpr wchar_t kRunTypeUninstall[] = L"run_uninstall";
inline constexpr wchar_t kRunTypeUnzip[] = L"run_unzip";
inline constexpr wchar_t kRunTypeComputerUse[] = L"run_computer_use";
inline constexpr const wchar_t* kRunTypes[] = {kRunTypeUpdate, kRunTypeInstall, kRunTypeUninstall, kRunTypeUnzip,
                                               kRunTypeComputerUse};

// The launcher's exit code for a request whose program it started (and did not wait for, or
// that ended with 0); its other exit codes are its own.
inline constexpr int kExitRunExeStarted = 1;
// Set in the environment of every program the launcher starts for a task request: that
// program runs elevated for another process and must not take its places from it. The
// variable only ever makes a run stricter, so a caller gains nothing by setting it.
inline constexpr wchar_t kStartedByUpdateTaskVariable[] = L"ORVIK_STARTED_BY_UPDATE_TASK";
// True when this process was started for a task request.
bool IsStartedByUpdateTask();

// "<installDirName>UpdateTaskMachineUA", in the root task folder.
std::wstring GetMachineUpdateTaskName(const std::wstring& installDirName);
// "<installDirName>RunTaskScheduleSuccessEvent", session-local, auto-reset.
std::wstring GetRunTaskSuccessEventName(const std::wstring& installDirName);
// The TaskRunRequest text: --run-type=<type> --run-exe="<exe>" --run-params="<Base64 UTF-8>".
// The Base64 text has line breaks but no blank, so the launcher sees three options.
std::wstring BuildTaskRunRequest(const std::wstring& runType, const std::wstring& exePath,
                                 const std::wstring& params);

// Registers (replacing any task of that name) one exec action running <exePath> <arguments>
// elevated, on demand only. 0 on success, else the failing status.
HRESULT CreateTaskSchedule(const std::wstring& taskName, const std::wstring& exePath,
                           const std::wstring& arguments, const std::wstring& description);
// Registers the install's task: GetMachineUpdateTaskName(<installDirName>) running
// <launcherPath> with kMachineUpdateTaskArguments, described by <descriptionTemplate> with
// <displayName> in both of its places. The result of CreateTaskSchedule.
HRESULT RegisterMachineUpdateTask(const std::wstring& installDirName, const std::wstring& launcherPath,
                                  const std::wstring& descriptionTemplate, const std::wstring& displayName);
// Runs the install's task with <request> and waits until the launcher reports the requested
// program started (the success event, or its exit code kExitRunExeStarted). 0 on success, else E_FAIL or the
// failing status. Blocks while the launcher runs.
HRESULT RunTaskSchedule(const std::wstring& installDirName, const std::wstring& request);
// Deletes the task only when its first action runs <exePath> (compared ignoring case).
HRESULT DeleteTaskSchedule(const std::wstring& taskName, const std::wstring& exePath);
// The launcher exists and its ProductVersion is "6.1.0" or later.
bool IsLauncherSupportTask(const std::wstring& launcherPath);
// True when the named event is signalled, or when the process ends with kExitRunExeStarted.
bool WaitForEventOrProcessExit(const std::wstring& eventName, DWORD processId);

}  // namespace ProjUtils
