// The one seam between the machine update task and the system's Task Scheduler: a session
// connected to the root task folder that registers, reads, runs, stops and deletes on-demand
// tasks. A session belongs to the thread that opened it; the backend is chosen once at start-up.
#pragma once
#include <windows.h>

#include <memory>
#include <string>

// What the machine update task registers: one exec action, no triggers.
struct TaskDefinition {
  std::wstring name;         // in the root folder "\"
  std::wstring description;
  std::wstring exePath;      // the action's program
  std::wstring arguments;    // the action's arguments; "$(Arg0)" takes the run's one parameter
};

class TaskScheduler {
 public:
  virtual ~TaskScheduler() = default;
  // Creates or replaces the whole definition of the task of that name.
  virtual HRESULT Register(const TaskDefinition& definition) = 0;
  // The program and arguments of the task's first action; a failure when the task is missing.
  // A task without actions gives S_OK and empty texts.
  virtual HRESULT GetFirstAction(const std::wstring& taskName, std::wstring* exePath,
                                 std::wstring* arguments) = 0;
  // Starts one run with <argument> in place of "$(Arg0)". The session keeps that run.
  virtual HRESULT Run(const std::wstring& taskName, const std::wstring& argument) = 0;
  // The process id of the kept run, asked afresh each time; 0 while it has none yet.
  virtual HRESULT GetEnginePid(DWORD* pid) = 0;
  // Ends the kept run.
  virtual HRESULT Stop() = 0;
  virtual HRESULT Delete(const std::wstring& taskName) = 0;
};

// Opens a session; a failure is logged by the backend and returned.
using TaskSchedulerFactory = HRESULT (*)(std::unique_ptr<TaskScheduler>* session);

namespace ProjUtils {
// The system's Task Scheduler unless a test program installed its stand-in. Programs never set
// it from outside input. Set on the main thread before any task operation runs.
void SetTaskSchedulerFactory(TaskSchedulerFactory factory);  // null restores the system's
HRESULT OpenTaskScheduler(std::unique_ptr<TaskScheduler>* session);
}  // namespace ProjUtils
