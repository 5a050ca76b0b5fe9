// Test support: the local application data folder of this test process and of every installer
// it starts (the environment is inherited) moved to a scratch folder of its own, so that what
// an installer run keeps there (the telemetry client's storage below "User Data\Installer",
// the product's data folder) never meets the folders that other tests check. Made once per
// process, before the first run; removed with the process.
#pragma once
#include <windows.h>

#include <string>

#include "tests/support/ScratchFolder.h"

namespace installer_test {

class OwnLocalAppData {
 public:
  OwnLocalAppData() : folder_(L"localappdata") {
    wchar_t old[MAX_PATH] = {};
    if (GetEnvironmentVariableW(L"LOCALAPPDATA", old, MAX_PATH)) old_ = old;
    SetEnvironmentVariableW(L"LOCALAPPDATA", folder_.path().c_str());
  }
  ~OwnLocalAppData() { SetEnvironmentVariableW(L"LOCALAPPDATA", old_.empty() ? nullptr : old_.c_str()); }
  OwnLocalAppData(const OwnLocalAppData&) = delete;
  OwnLocalAppData& operator=(const OwnLocalAppData&) = delete;

  const std::wstring& path() const { return folder_.path(); }
  // The telemetry client's storage folder of the shipped product's installer.
  std::wstring ClientStorage() const { return folder_ / L"KestroDesk\\User Data\\Installer"; }

 private:
  ScratchFolder folder_;
  std::wstring old_;
};

}  // namespace installer_test
