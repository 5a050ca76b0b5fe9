// What the install tasks changed on the machine, each change with the step that takes it back.
// A task records the undo right after its change; when a later task fails, the runner takes the
// recorded changes back newest first, and when every task succeeded it runs the steps kept for
// the end (deleting a set-aside folder). Tasks run one at a time, so the journal needs no lock.
#pragma once
#include <functional>
#include <string>
#include <vector>

class CInstallUndo {
 public:
  // <what> names the change in the log.
  void Record(const std::wstring& what, std::function<void()> undo);
  void OnSuccess(const std::wstring& what, std::function<void()> step);
  // Newest change first; the journal is empty afterwards.
  void UndoAll();
  // In the order recorded; the journal is empty afterwards.
  void FinishAll();
  bool Empty() const { return undo_.empty() && finish_.empty(); }

 private:
  struct Step {
    std::wstring what;
    std::function<void()> run;
  };
  std::vector<Step> undo_;
  std::vector<Step> finish_;
};
