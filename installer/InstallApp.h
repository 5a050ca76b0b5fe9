// The online installer's application object: start-up, then the mode named by "command".
// Main thread.
#pragma once
#include "foundation/OrvikApp.h"

class CInstallApp : public COrvikApp {
 public:
  int Run(const std::wstring& cmdLine) override;
};
