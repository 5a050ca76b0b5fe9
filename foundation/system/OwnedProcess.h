// A started process's handles with one owner, and the start of a program in a job of its own that
// ends it, and everything it starts, when the job's handle goes. Move-only owners of one caller at a
// time; any thread.
#pragma once
#include <windows.h>

#include "foundation/base/ScopedHandle.h"

namespace Utils {

// What CreateProcess hands back, closed on every path.
struct OwnedProcess {
  UniqueHandle process;
  UniqueHandle thread;
  DWORD id = 0;

  static OwnedProcess Adopt(const PROCESS_INFORMATION& info);
};

// A process that lives in a kill-on-close job: closing <job> ends the process tree.
struct JobProcess {
  UniqueHandle job;
  OwnedProcess started;
};

// Takes over <info>, a process created with CREATE_SUSPENDED, puts it into a new job limited by
// JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE and <extraLimits>, and lets it run: created suspended, it can
// start nothing outside the job. On failure the process is ended, false returned and the Windows
// error left in <error>.
bool RunInKillOnCloseJob(const PROCESS_INFORMATION& info, DWORD extraLimits, JobProcess* out,
                         DWORD* error);

}  // namespace Utils
