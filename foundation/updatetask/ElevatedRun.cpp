/*
 * Decides whether this process may start itself again with administrator rights, and carries out
 * that restart. The scheduled task is tried first and the shell's "runas" verb second, both with
 * the same program path and the same parameter text. The two predicates exclude each other: one
 * needs administrator rights, the other their absence. What was tried and how it ended is gathered
 * in one outcome value, so a caller can tell a refusal from a failed attempt.
 */
#include "foundation/updatetask/ElevatedRun.h"

#include <shellapi.h>

#include "foundation/files/PathUtils.h"
#include "foundation/logging/Logger.h"
#include "foundation/product/ConfigInfo.h"
#include "foundation/product/ProjUtils.h"
#include "foundation/system/KnownFolderUtils.h"
#include "foundation/system/ModuleUtils.h"
#include "foundation/system/ProcessUtils.h"
#include "foundation/system/SystemUtils.h"
#include "foundation/updatetask/MachineUpdateTask.h"

namespace ProjUtils {

bool IsElevatedForCaller(bool relaunched) {
  return Utils::IsAdmin() && (relaunched || IsStartedByUpdateTask());
}

bool MayRelaunchElevated(bool relaunched) { return !relaunched && Utils::IsVistaOrLater() && !Utils::IsAdmin(); }

RelaunchOutcome RelaunchElevated(const std::wstring& rawCmdLine, const std::wstring& installDirName, bool relaunched,
                                 const std::wstring& taskRunType, bool allowPrompt) {
  RelaunchOutcome outcome;
  if (!MayRelaunchElevated(relaunched)) {
    outcome.refused = true;
    return outcome;
  }
  const std::wstring self = Utils::GetModulePath();
  // The marker goes first: no caller text before it (an open quote, say) can swallow it.
  const std::wstring params = std::wstring(L"--") + kTriedAdminOption + L" " + rawCmdLine;
  if (!taskRunType.empty()) {
    LogInfo(L"Try launch from task schedule");
    outcome.taskTried = true;
    // The call blocks until the launcher signals or ends, so success here means that a start was
    // reported, not merely that the task was accepted.
    outcome.taskResult = RunTaskSchedule(installDirName, BuildTaskRunRequest(taskRunType, self, params));
    if (SUCCEEDED(outcome.taskResult)) {
      LogInfo(L"run as admin by TaskSchedule success");
      outcome.started = true;
      return outcome;
    }
    LogWarn(L"Task schedule failed, path=%s, cmd=%s, error=%d", self.c_str(), params.c_str(),
            static_cast<int>(outcome.taskResult));
  }
  // The caller then gets refused and started both false, with the task's failing status if the
  // task was tried.
  if (!allowPrompt) return outcome;
  LogInfo(L"Try launch by admin prompt");
  outcome.promptTried = true;
  const std::wstring currentDir = Utils::GetCurrentDir();
  outcome.promptResult = static_cast<int>(reinterpret_cast<INT_PTR>(
      ShellExecuteW(nullptr, L"runas", self.c_str(), params.c_str(), currentDir.c_str(), SW_SHOW)));
  // ShellExecuteW returns a value above 32 on success and an error code otherwise, for example 5
  // for access denied.
  if (outcome.promptResult > 32) {
    LogInfo(L"run as admin success");
    outcome.started = true;
  } else {
    LogError(L"Runas admin failed, path=%s, cmd=%s, error=%d", self.c_str(), params.c_str(), outcome.promptResult);
  }
  return outcome;
}

}  // namespace ProjUtils
