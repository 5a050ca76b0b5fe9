// Test stand-in for the system's Task Scheduler, for Wine, whose scheduler keeps no actions and
// runs nothing. Definitions persist in HKCU\Software\OrvikTest\TaskStandIn\<task name> (values
// "Path", "Arguments", "Description"), so one process can register a task and another run it.
// Run starts the action's program itself, "$(Arg0)" replaced by the run's argument, as the
// scheduler would; the session holds the started process until it goes.
//
// A test program selects it in one of two ways, before any task operation:
//   - call InstallStandInTaskScheduler() (library orvik_task_standin), or
//   - link the object library orvik_task_standin_auto, whose static object installs it at start.
// Products never link either; nothing from outside a program selects the stand-in.
// The settings below are process-wide; set them on the test's thread between operations.
#pragma once
#include <windows.h>

#include "foundation/base/ScopedHandle.h"

void InstallStandInTaskScheduler();

// The first <count> engine pid answers of every run are 0, as for a run whose process has not
// started yet; -1 answers 0 always. Default 0.
void SetStandInZeroPidAnswers(int count);

// The process of the most recent run in this process (a duplicate handle), or none.
UniqueHandle TakeStandInLastRunProcess();

// The exit code a process ended by Stop gets.
constexpr DWORD kStandInStoppedExitCode = 0x41306;  // SCHED_S_TASK_TERMINATED
