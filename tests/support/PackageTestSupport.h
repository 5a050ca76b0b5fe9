// Test support for the package suites: fixture paths, whole trees read back for comparison,
// progress recording, the log read back, and a program object with a configuration of the
// test's own. One test thread.
#pragma once
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <algorithm>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "foundation/app/OrvikApp.h"
#include "foundation/base/ProgressCallback.h"
#include "foundation/logging/Logger.h"
#include "foundation/text/StringUtils.h"
#include "tests/support/ScratchFolder.h"

namespace package_test {

namespace fs = std::filesystem;

inline std::wstring Fixture(const std::wstring& name) {
  return ExeFolder() + L"package_fixtures\\" + name;
}

inline std::string ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteBytes(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Bytes of a file given by an extended-length path.
inline std::string ReadLong(const std::wstring& path) {
  std::string bytes;
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return "<unreadable>";
  char buffer[65536];
  DWORD got = 0;
  while (ReadFile(file, buffer, sizeof(buffer), &got, nullptr) && got > 0) bytes.append(buffer, got);
  CloseHandle(file);
  return bytes;
}

// Every file and folder below <root> by its "/" separated name; folders end with "/". Walked
// with "\\?\" paths: packages hold paths past MAX_PATH.
inline void WalkTree(const std::wstring& folder, const std::wstring& prefix,
                     std::map<std::wstring, std::string>& tree) {
  WIN32_FIND_DATAW found = {};
  HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &found);
  if (find == INVALID_HANDLE_VALUE) return;
  do {
    const std::wstring name = found.cFileName;
    if (name == L"." || name == L"..") continue;
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      tree[prefix + name + L"/"] = std::string();
      WalkTree(folder + L"\\" + name, prefix + name + L"/", tree);
    } else {
      tree[prefix + name] = ReadLong(folder + L"\\" + name);
    }
  } while (FindNextFileW(find, &found));
  FindClose(find);
}
inline std::map<std::wstring, std::string> Tree(const fs::path& root) {
  std::map<std::wstring, std::string> tree;
  WalkTree(L"\\\\?\\" + fs::absolute(root).wstring(), L"", tree);
  return tree;
}

// Names directly in <folder>.
inline std::vector<std::wstring> Children(const fs::path& folder) {
  std::vector<std::wstring> names;
  std::error_code ignored;
  for (const auto& item : fs::directory_iterator(folder, ignored))
    names.push_back(item.path().filename().wstring());
  std::sort(names.begin(), names.end());
  return names;
}

struct Recorder {
  std::vector<std::pair<int, std::wstring>> calls;
  ProgressCallback callback() {
    return [this](int value, const std::wstring& message) { calls.emplace_back(value, message); };
  }
};

// The log of this test program, opened once in its own folder; lines read back by tests.
inline std::wstring TestLogPath() {
  static const std::wstring folder = [] {
    wchar_t temp[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, temp);
    const std::wstring path = std::wstring(temp) + L"orvik-package-log-" +
                              std::to_wstring(GetCurrentProcessId());
    DisallowEncodeLog();
    OpenLogFile(path, L"package.log");
    return path;
  }();
  return folder + L"\\package.log";
}
inline size_t LogSize() { return ReadBytes(TestLogPath()).size(); }
// The log written since <from> (a LogSize taken before).
inline std::string LogSince(size_t from) {
  const std::string all = ReadBytes(TestLogPath());
  return from < all.size() ? all.substr(from) : std::string();
}

class TestApp : public COrvikApp {
 public:
  int Run(const std::wstring&) override { return 0; }
};

inline std::string Narrow(const std::wstring& text) { return Utils::WideToUtf8(text); }

}  // namespace package_test
