// Task 1: every process running from the install folder or the user-data folder is ended on a
// kill thread that gets 15 s; then the installer tag becomes the data folder's channel file.
#include <windows.h>

#include <atomic>
#include <memory>
#include <vector>

#include "foundation/base/ScopedHandle.h"
#include "foundation/files/FileUtils.h"
#include "foundation/files/FolderUtils.h"
#include "foundation/files/PathUtils.h"
#include "foundation/logging/Logger.h"
#include "foundation/product/InstallLayout.h"
#include "foundation/product/InstallStage.h"
#include "foundation/product/ProjUtils.h"
#include "foundation/product/journal/InstallJournal.h"
#include "foundation/system/FolderTree.h"
#include "foundation/system/KnownFolderUtils.h"
#include "foundation/system/ProcessUtils.h"
#include "installer/entries/InstallerTag.h"
#include "installer/pipeline/tasks/InstallTaskList.h"

namespace InstallUtils {

namespace {
constexpr DWORD kKillTimeoutMs = 15000;

// Appends the processes under the folder; the finder matches whole folders, so
// "...\KestroDesk2\" is not taken for "...\KestroDesk\".
void CollectUnder(const std::wstring& folder, std::vector<CFoundProcess>& all) {
  std::vector<CFoundProcess> found;
  Utils::FindProcessesUnderDir(folder, &found);
  all.insert(all.end(), found.begin(), found.end());
}

// What the kill thread works on. It is shared with the task, which may stop waiting while the
// thread still runs: the thread holds its own reference.
struct KillWork {
  std::wstring folder;
  std::wstring dataDirName;
  // Set when the task gave up at its time limit: the thread kills nothing more from then on.
  std::atomic<bool> stopped{false};
};

DWORD WINAPI KillProcessesThreadProc(LPVOID parameter) {
  const std::unique_ptr<std::shared_ptr<KillWork>> held(static_cast<std::shared_ptr<KillWork>*>(parameter));
  const KillWork& work = **held;
  std::vector<CFoundProcess> processes;
  const std::wstring real = Utils::GetSymlinkRealPath(work.folder);
  CollectUnder(work.folder, processes);
  if (!real.empty() && Utils::FileExists(Utils::PathJoin(real, ProjUtils::kVersionIniName)))
    CollectUnder(real, processes);
  const std::wstring data = Utils::EnsureTrailingSlash(Utils::GetLocalAppDataPath(work.dataDirName));
  CollectUnder(data, processes);
  const std::wstring realData = Utils::GetSymlinkRealPath(data);
  // "sdk_storage" is the folder the programs keep their logs in.
  const std::wstring storage = Utils::PathJoin(realData, L"sdk_storage");
  if (!realData.empty() && (Utils::IsDirectory(storage) || Utils::FileExists(storage)))
    CollectUnder(realData, processes);
  if (work.stopped) return 0;
  if (processes.empty()) {
    LogInfo(L"process empty");
    return 0;
  }
  for (const CFoundProcess& process : processes) {
    if (work.stopped) return 0;
    if (process.pid == GetCurrentProcessId()) continue;
    Utils::ForceKillProcess(process);
    LogInfo(L"kill process pid=%d, %s'", static_cast<int>(process.pid), process.imagePath.c_str());
  }
  // Lets the ended processes release their files before the next tasks touch them.
  Sleep(1000);
  return 0;
}
}  // namespace

InstallResult KillRunningProcesses(const InstallContext& context, std::shared_ptr<CInstallConfig>,
                                   std::shared_ptr<InstallInfo> info, const ProgressCallback& progress, int from,
                                   int to) {
  CComInitializer com;
  context.setStage(kStageKillProcess);
  auto work = std::make_shared<KillWork>();
  work->folder = info->installDir;
  work->dataDirName = context.config.dataDirName;
  auto* held = new std::shared_ptr<KillWork>(work);
  UniqueHandle thread(CreateThread(nullptr, 0, KillProcessesThreadProc, held, 0, nullptr));
  if (!thread) {
    delete held;  // a thread that cannot start counts as finished
  } else if (WaitForSingleObject(thread.get(), kKillTimeoutMs) == WAIT_TIMEOUT) {
    // The thread may hang inside a process query. It is stopped, not terminated: a thread ended
    // from outside may hold the heap or loader lock for good, and the next allocation of the
    // install would hang on it. From now on it kills nothing; processes killed so far stay
    // killed, and the thread goes with the process.
    work->stopped = true;
    LogError(L"kill process timeout");
    return context.Fail(kKillProcessTimeout, 0);
  }
  LogInfo(L"kill process successfully");
  thread.reset();
  // The install folder is this run's from now on. Launchers started from here on say that the
  // product updates at once, rather than wait for the folder's lock and start a version that the
  // backup must then move. An upgrade that was ended half-way is taken back now that its
  // programs are stopped, before anything else of this run.
  info->TakeUpdatingName(context.config.GetProductKind());
  // Until its journal begins, the install changes nothing there: starts meanwhile do not wait.
  if (info->folderLock->TakeAsFolderOwner(info->installDir, context.installMode == ProjUtils::kInstallModeMachine,
                                          ProjUtils::LockUse::kChangeLater))
    ProjUtils::ResolveInterruptedInstall(ProjUtils::MakeJournalScope(context.config, info->installDir),
                                         ProjUtils::FindInstallModeOfFolder(context.config, info->installDir),
                                         *info->folderLock);
  progress((from + to) / 2, L"");
  std::wstring tagText;
  if (GetPeTag(context.config.dataDirName, tagText)) context.config.installerTag = tagText;
  progress(to, L"");
  return {kInstallSuccess, L""};
}

}  // namespace InstallUtils
