// The install pipeline runner: a queue of task functions run one at a time, either on its own
// worker thread (window mode: each task waits for RunNext, results go to the completion
// function on the worker) or in a row on the caller's thread (RunAllTasksSync, quiet install).
// Every task gets the mode's InstallContext and the shared CInstallConfig and InstallInfo; a failure
// takes back the changes recorded in InstallInfo's undo journal, newest first. AddTask, RunNext and
// HasTasks lock the queue and may run on any thread, the completion function on the worker included;
// Stop and the destructor belong to the thread that made the runner, never to the worker.
#pragma once
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "foundation/base/ProgressCallback.h"
#include "installer/pipeline/InstallConfig.h"
#include "installer/pipeline/InstallContext.h"
#include "installer/pipeline/InstallInfo.h"
#include "installer/pipeline/InstallResult.h"


using InstallTaskFn =
    std::function<InstallResult(const InstallContext& context, std::shared_ptr<CInstallConfig> config,
                                std::shared_ptr<InstallInfo> info, const ProgressCallback& progress, int from, int to)>;
using InstallDoneCallback = std::function<void(InstallStateCode code, const std::wstring& message)>;

struct InstallTask {
  InstallTaskFn fn;
  std::shared_ptr<const InstallContext> context;
  std::shared_ptr<CInstallConfig> config;
  std::shared_ptr<InstallInfo> info;
  ProgressCallback progress;
  int from = 0;
  int to = 0;
};

class CInstallTasks {
 public:
  CInstallTasks(const InstallContext& context, const CInstallConfig& options, InstallDoneCallback done,
                bool windowMode);
  ~CInstallTasks();
  CInstallTasks(const CInstallTasks&) = delete;
  CInstallTasks& operator=(const CInstallTasks&) = delete;

  void AddTask(InstallTaskFn fn, ProgressCallback progress, int from, int to);
  // Window mode: lets the worker start the next queued task. Synchronous mode: runs the next
  // task on this thread and hands its result to the completion function.
  void RunNext();
  bool HasTasks();
  // Ends the worker after its current task and joins it. Never on the worker thread.
  void Stop();
  // Synchronous mode only: runs the queued tasks in order; the first failure ends the run.
  InstallResult RunAllTasksSync();

  std::shared_ptr<CInstallConfig> GetConfig() const { return config_; }
  std::shared_ptr<InstallInfo> GetInfo() const { return info_; }

 private:
  void _BuildInstallInfo();
  void _WorkerLoop();
  static InstallResult _Run(const InstallTask& task);
  // After each task, on the thread that ran it: a failure takes back every change recorded so
  // far, the last success (HasTasks false) runs the steps kept for the end.
  // Takes back or finishes the journal once a task failed or the last succeeded; the result
  // the run reports.
  InstallResult _Settle(InstallResult result);

  std::shared_ptr<const InstallContext> context_;
  std::shared_ptr<CInstallConfig> config_;
  std::shared_ptr<InstallInfo> info_;
  InstallDoneCallback done_;
  bool windowMode_;
  std::deque<InstallTask> queue_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::thread worker_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> hold_{true};
};
