// How an install task, and the run of the tasks, ended: the failure code the run reports
// (kInstallSuccess while it goes on) and the failure's text for the log. Any thread.
#pragma once
#include <string>

#include "foundation/product/InstallStage.h"

struct InstallResult {
  InstallStateCode code = kInstallSuccess;
  std::wstring message;  // a failure's text for the log
};

// A failed task's result: <code> with its one text for the log (none where the task's own log
// lines already tell it).
InstallResult FailedResult(InstallStateCode code);
