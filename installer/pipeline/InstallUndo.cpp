/*
 * Keeps two lists of steps, of which a run uses one: undoing drops the steps kept for success, and
 * finishing drops the undo steps.
 */
#include "installer/pipeline/InstallUndo.h"

#include <utility>

#include "foundation/logging/Logger.h"

void CInstallUndo::Record(const std::wstring& what, std::function<void()> undo) {
  undo_.push_back({what, std::move(undo)});
}

void CInstallUndo::OnSuccess(const std::wstring& what, std::function<void()> step) {
  finish_.push_back({what, std::move(step)});
}

void CInstallUndo::UndoAll() {
  std::vector<Step> steps;
  // Emptied before the first step runs, so a step that records another cannot disturb this loop.
  steps.swap(undo_);
  finish_.clear();
  for (auto it = steps.rbegin(); it != steps.rend(); ++it) {
    LogInfo(L"Install failed, undo %s", it->what.c_str());
    it->run();
  }
}

void CInstallUndo::FinishAll() {
  std::vector<Step> steps;
  steps.swap(finish_);
  undo_.clear();
  for (const Step& step : steps) {
    LogInfo(L"Install done, %s", step.what.c_str());
    step.run();
  }
}
