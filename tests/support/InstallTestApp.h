// Test support for installer units: an application object with the shipped configuration (the
// tasks' context is made from it) and a log file of the test's own, read back as lines. One per
// test, on the test thread.
#pragma once
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/logging/Logger.h"
#include "foundation/app/OrvikApp.h"
#include "tests/support/HttpsService.h"

namespace install_test {

class TestApp : public COrvikApp {
 public:
  int Run(const std::wstring& cmdLine) override {
    _ParseCmdLine(cmdLine);
    return _InitConfigInfo() ? 0 : -1;
  }
  explicit TestApp(const std::wstring& cmdLine = L"") { loaded_ = Run(cmdLine) == 0; }
  bool loaded() const { return loaded_; }

 private:
  bool loaded_ = false;
};

// Opens "<folder>\test.log" as the program's log for the object's lifetime, path tokens in clear.
class LogCapture {
 public:
  explicit LogCapture(const std::wstring& folder) : path_(folder + L"\\test.log") {
    Close();
    DisallowEncodeLog();
    SetLogTag(L"install");
    OpenLogFile(folder, L"test.log");
  }
  ~LogCapture() { Close(); }
  std::vector<std::string> Lines() const {
    if (g_logFile) fflush(g_logFile);
    std::vector<std::string> lines;
    std::istringstream in(https_test::ReadText(path_));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  size_t Count(const std::string& text) const {
    size_t n = 0;
    for (const std::string& line : Lines()) n += line.find(text) != std::string::npos;
    return n;
  }

 private:
  static void Close() {
    if (g_logFile) fclose(g_logFile);
    g_logFile = nullptr;
  }
  std::wstring path_;
};

}  // namespace install_test
