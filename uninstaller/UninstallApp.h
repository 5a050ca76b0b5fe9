// The uninstaller's application object. Main thread.
#pragma once
#include "foundation/OrvikApp.h"

class CUninstallApp : public COrvikApp {
 public:
  int Run(const std::wstring& cmdLine) override;
};
