// Test support: a folder of its own under %TEMP% per test (tests run in parallel in one Wine
// prefix), removed with everything in it when the owner goes. One test thread owns it.
#pragma once
#include <windows.h>

#include <atomic>
#include <filesystem>
#include <string>
#include "tests/support/RemoveTree.h"

class ScratchFolder {
 public:
  explicit ScratchFolder(const std::wstring& tag) {
    static std::atomic<unsigned> counter{0};
    wchar_t temp[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, temp);
    path_ = std::wstring(temp) + L"orvik-" + tag + L"-" + std::to_wstring(GetCurrentProcessId()) +
            L"-" + std::to_wstring(GetTickCount64()) + L"-" + std::to_wstring(counter++);
    std::filesystem::create_directories(path_);
  }
  ~ScratchFolder() {
    testing_support::RemoveTree(path_);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  const std::wstring& path() const { return path_; }
  std::wstring operator/(const std::wstring& name) const { return path_ + L"\\" + name; }

 private:
  std::wstring path_;
};

// The folder of the running test program, with a trailing backslash.
inline std::wstring ExeFolder() {
  wchar_t self[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring dir(self);
  return dir.substr(0, dir.find_last_of(L'\\') + 1);
}
