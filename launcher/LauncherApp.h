// The launcher's application object: starts the current application version, serves the
// machine update task, starts the uninstaller. Main thread.
#pragma once
#include "foundation/OrvikApp.h"

class CLauncherApp : public COrvikApp {
 public:
  int Run(const std::wstring& cmdLine) override;

 private:
  void _InitSelfPath();

  std::wstring selfPath_;
  std::wstring selfDir_;
  std::wstring selfFileName_;
};
