/*
 * Builds the install run from one fixed table: each row pairs a task function with its window
 * range, and the rows are queued in table order, which is the order the runner takes them.
 */
#include "installer/pipeline/InstallPipeline.h"

#include "installer/pipeline/tasks/DownloadPackageTask.h"
#include "installer/pipeline/tasks/FetchVersionSettingsTask.h"
#include "installer/pipeline/tasks/InstallTaskList.h"

namespace InstallUtils {

void AddInstallPipeline(CInstallTasks& tasks, const ProgressCallback& progress, bool windowRanges) {
  const struct {
    InstallTaskFn fn;
    int from;
    int to;
  } table[] = {
      {KillRunningProcesses, 2, 10},
      {FetchVersionSettings, 10, 15},
      {DownloadPackage, 16, 60},
      {BackupOldVersion, 61, 70},
      {UnzipPackage, 70, 96},
      {ReplaceLauncherAndUninstaller, 96, 97},
      {UpdateVersionIni, 97, 98},
      {CreateShortcuts, 98, 99},
      {UpdateRegistry, 99, 100},
  };
  for (const auto& task : table) {
    // AddTask swaps the null callback for one that does nothing, so a task can report progress in
    // either mode.
    if (windowRanges)
      tasks.AddTask(task.fn, progress, task.from, task.to);
    else
      tasks.AddTask(task.fn, nullptr, 0, 0);
  }
}

}  // namespace InstallUtils
