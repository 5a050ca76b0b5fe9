/*
 * Runs queued install tasks one at a time over one shared InstallInfo. Both modes follow the same
 * path: a task is taken from the queue, _Run calls it, and _Settle decides whether the run goes
 * on, is taken back or is finished. In window mode a worker thread does this and stops after each
 * task until RunNext clears hold_; otherwise the calling thread does it. The mutex guards the
 * queue and the wake-ups and is not held while a task runs.
 */
#include "installer/pipeline/InstallTasks.h"

#include <string>
#include <utility>

#include "foundation/files/FolderUtils.h"
#include "foundation/files/PathUtils.h"
#include "foundation/logging/Logger.h"
#include "foundation/product/InstallLayout.h"
#include "foundation/product/InstallStage.h"
#include "foundation/product/ProjUtils.h"
#include "foundation/system/KnownFolderUtils.h"
#include "installer/pipeline/StopPoints.h"

CInstallTasks::CInstallTasks(const InstallContext& context, const CInstallConfig& options, InstallDoneCallback done,
                             bool windowMode)
    : context_(std::make_shared<const InstallContext>(context)),
      config_(std::make_shared<CInstallConfig>(options)),
      done_(std::move(done)),
      windowMode_(windowMode) {
  if (!done_) LogError(L"CInstallTasks: done_callback is nullptr!");
  _BuildInstallInfo();
  // Started in the body, not in the initializer list: worker_ is declared before stop_ and hold_,
  // which the loop reads at once.
  if (windowMode_ && done_) worker_ = std::thread([this] { _WorkerLoop(); });
}

CInstallTasks::~CInstallTasks() {
  // Destroying a std::thread that is still joinable would end the program.
  if (worker_.joinable()) Stop();
}

void CInstallTasks::_BuildInstallInfo() {
  info_ = std::make_shared<InstallInfo>();
  const ConfigInfo& app = context_->config;
  const ProjUtils::InstallMode mode = context_->installMode;
  InstallInfo& info = *info_;
  info.installDir = config_->installDir.empty() ? ProjUtils::GetDefaultInstallDir(app, mode) : config_->installDir;
  if (!Utils::IsDirectory(info.installDir)) Utils::EnsureDirectory(info.installDir, false);
  info.versionDirName = app.versionDirName;
  info.versionDir = Utils::PathJoin(info.installDir, info.versionDirName);
  info.versionIniPath = Utils::PathJoin(info.installDir, ProjUtils::kVersionIniName);
  info.dataDir = Utils::GetLocalAppDataPath(app.dataDirName);
  info.exeFileName = app.exeFileName;
  info.launcherPath = Utils::PathJoin(info.installDir, info.exeFileName);
  info.iconPath = Utils::PathJoin(info.installDir, ProjUtils::kIconFileName);
  info.uninstallerPath = Utils::PathJoin(info.installDir, ProjUtils::kUninstallerFileName);
  info.mainExePath = Utils::PathJoin(info.versionDir, info.exeFileName);
  // A sibling of the version folder, so moving one to the other's name is a rename within one
  // parent folder.
  info.backupDir = info.versionDir + ProjUtils::kSetAsideSuffix;
  info.journal = std::make_shared<ProjUtils::InstallJournal>(ProjUtils::MakeJournalScope(app, info.installDir), mode);
  info.journal->BeatOn(info.folderLock.get());
  info.journal->SetAfterWrite(
      [](int count) { InstallUtils::StopPoint(("journal-write-" + std::to_string(count)).c_str()); });
  // Tested while the runner is made, before a task can create or move the version folder. A
  // machine-wide install that finds the folder is "install_all_cover"; one that does not is
  // "install_all_new".
  const bool cover = Utils::IsDirectory(info.versionDir);
  if (mode == ProjUtils::kInstallModeMachine)
    info.installKind = cover ? "install_all_cover" : "install_all_new";
  else
    info.installKind = cover ? "install_cur_cover" : "install_cur_new";
}

void CInstallTasks::AddTask(InstallTaskFn fn, ProgressCallback progress, int from, int to) {
  // Tasks call their progress function unconditionally.
  if (!progress) progress = [](int, const std::wstring&) {};
  std::lock_guard<std::mutex> lock(mutex_);
  // Queuing wakes nobody. The worker looks at the queue again when RunNext or Stop notifies it, so
  // queue tasks before the RunNext that should start them.
  queue_.push_back(InstallTask{std::move(fn), context_, config_, info_, std::move(progress), from, to});
}

InstallResult CInstallTasks::_Run(const InstallTask& task) {
  // Once the journal has begun, every step a task reports is progress that starts waiting for
  // the folder see.
  const ProjUtils::InstallFolderLock& lock = *task.info->folderLock;
  // Captures references that last just for this call, so a task must not keep the progress
  // function after it returns.
  const ProgressCallback progress = [&lock, &task](int value, const std::wstring& text) {
    if (lock.changing()) lock.Beat();
    task.progress(value, text);
  };
  return task.fn(*task.context, task.config, task.info, progress, task.from, task.to);
}

// Must be called without mutex_ held, because HasTasks locks it and the mutex is not recursive.
InstallResult CInstallTasks::_Settle(InstallResult result) {
  if (result.code != kInstallSuccess) {
    info_->journal->TakeBack();
  } else if (HasTasks()) {
    // More tasks follow: the journal stays open and both locks stay held until the next task has
    // been settled.
    return result;
  } else {
    InstallUtils::StopPoint("before-finish");
    if (!info_->journal->Finish()) {
      // Taken back: the previous version is what stays, and the run says it failed.
      context_->reportFailure(kInstallJournalEndFailed, static_cast<int>(GetLastError()), "install_journal_end");
      result = InstallResult{kInstallJournalEndFailed, L"Install journal end failed."};
    }
  }
  // The run has ended: the launcher that the caller starts next must not find it updating.
  info_->updatingLock.reset();
  info_->folderLock->Release();
  return result;
}

void CInstallTasks::RunNext() {
  if (windowMode_) {
    {
      // Under the mutex, so that the worker cannot miss the wake-up between its test and its wait.
      std::lock_guard<std::mutex> lock(mutex_);
      hold_.exchange(false);
    }
    wake_.notify_all();
    return;
  }
  InstallTask task;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // With nothing queued the completion function is not called, so a caller must not wait for it.
    if (queue_.empty()) return;
    task = std::move(queue_.front());
    queue_.pop_front();
  }
  const InstallResult result = _Settle(_Run(task));
  if (done_) done_(result.code, result.message);
}

bool CInstallTasks::HasTasks() {
  std::lock_guard<std::mutex> lock(mutex_);
  return !queue_.empty();
}

void CInstallTasks::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_.exchange(true);
  }
  wake_.notify_all();
  // Waits for the running task to end, however long that takes; tasks still queued are not
  // started.
  if (worker_.joinable()) worker_.join();
}

void CInstallTasks::_WorkerLoop() {
  while (!stop_) {
    InstallTask task;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      // The predicate lets stop_ win over a queued task, and the check below then leaves without
      // taking one.
      wake_.wait(lock, [this] { return stop_ || (!queue_.empty() && !hold_); });
      if (stop_) return;
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    const InstallResult result = _Settle(_Run(task));
    // Set before the completion function, which may itself call RunNext; in the other order this
    // line would cancel that release and the worker would wait on.
    hold_.exchange(true);  // the next task waits for the next RunNext
    done_(result.code, std::wstring(result.message));
  }
}

InstallResult CInstallTasks::RunAllTasksSync() {
  if (windowMode_) {
    LogError(L"CInstallTasks::RunAllTasksSync: run sync task while ui enabled");
    return {kTasksRunByTheWindow, L""};
  }
  // Stays kInstallSuccess when the queue is empty; _Settle is then not called and the journal is
  // left as it is.
  InstallResult result;
  while (!queue_.empty()) {
    InstallTask task = std::move(queue_.front());
    queue_.pop_front();
    result = _Settle(_Run(task));
    // _Settle has already taken the changes back; the remaining tasks stay queued and unrun.
    if (result.code != kInstallSuccess) return result;
  }
  return result;
}
