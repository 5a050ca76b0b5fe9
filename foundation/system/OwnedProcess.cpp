/*
 * Moves the raw handles of a started process into owners, and runs a suspended process inside a
 * job that ends it on close. The order matters: handles are adopted first so that each failure
 * path closes them, the job is limited and assigned next, and the thread is resumed last.
 */
#include "foundation/system/OwnedProcess.h"

namespace Utils {

OwnedProcess OwnedProcess::Adopt(const PROCESS_INFORMATION& info) {
  OwnedProcess owned;
  owned.process.reset(info.hProcess);
  owned.thread.reset(info.hThread);
  owned.id = info.dwProcessId;
  return owned;
}

bool RunInKillOnCloseJob(const PROCESS_INFORMATION& info, DWORD extraLimits, JobProcess* out,
                         DWORD* error) {
  JobProcess run;
  run.started = OwnedProcess::Adopt(info);
  // Reads the error before TerminateProcess, which could overwrite it.
  const auto refuse = [&]() {
    *error = GetLastError();
    TerminateProcess(run.started.process.get(), 1);
    return false;
  };
  run.job.reset(CreateJobObjectW(nullptr, nullptr));
  if (!run.job) return refuse();
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | extraLimits;
  if (!SetInformationJobObject(run.job.get(), JobObjectExtendedLimitInformation, &limits,
                               sizeof(limits)) ||
      !AssignProcessToJobObject(run.job.get(), run.started.process.get()))
    return refuse();
  // In the job now: ending the job ends it.
  if (ResumeThread(run.started.thread.get()) == static_cast<DWORD>(-1)) {
    *error = GetLastError();
    TerminateJobObject(run.job.get(), 1);
    return false;
  }
  *out = std::move(run);
  // The caller's out is written only on success.
  return true;
}

}  // namespace Utils
