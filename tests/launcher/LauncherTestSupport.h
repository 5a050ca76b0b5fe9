// What the launcher's program tests share: the signed fixtures and the stand-in application,
// an install folder of the launcher's own, the copies the task's requests leave, a Program Files
// folder, a served pipe, the trusted vendor and attacker CAs, and table rows' names as test names.
#pragma once
#include <gtest/gtest.h>
#include <windows.h>
#include <shlobj.h>
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>
#include "foundation/base/ScopedHandle.h"
#include "foundation/product/journal/InstallJournal.h"
#include "foundation/system/AdminOnlyFolder.h"
#include "foundation/system/KnownFolderUtils.h"
#include "foundation/system/ProcessUtils.h"
#include "foundation/text/FormatUtils.h"
#include "foundation/text/StringUtils.h"
#include "foundation/updatetask/MachineUpdateTask.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/MessageBoxCloser.h"
#include "tests/support/RemoveTree.h"
#include "tests/support/ScratchFolder.h"
#include "tests/support/SparseFile.h"
#include "tests/support/StandInRecord.h"
#include "tests/support/TrustedTestCa.h"
#include "tests/support/UtilsTestSupport.h"
#include "tests/support/WaitFor.h"
#include "tests/support/standins/StandInTaskScheduler.h"

namespace launcher_test {

namespace fs = std::filesystem;
using testing_support::BinDir;

inline constexpr wchar_t kLayersKey[] = L"Software\\Microsoft\\Windows NT\\CurrentVersion\\AppCompatFlags\\Layers";

inline std::wstring Signed(const wchar_t* name) { return BinDir() + L"launcher_signing\\" + name; }
inline std::wstring StandInApp() { return BinDir() + L"standin\\KestroDesk.exe"; }

inline std::string ReadFile(const std::wstring& path) {
  std::ifstream in{fs::path(path), std::ios::binary};
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

inline void WriteFile(const std::wstring& path, const std::string& bytes) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(fs::path(path), std::ios::binary) << bytes;
}

using testing_support::RunResult;

inline RunResult RunProgram(const std::wstring& program, const std::wstring& args) {
  return testing_support::RunClosingBoxes(program, args);
}

// An install folder: the signed launcher at its root, version folders with the stand-in
// application, and the stand-in's call log named through the environment.
class LauncherInstall {
 public:
  LauncherInstall() : scratch_(L"launcher") {
    dir_ = scratch_ / L"KestroDesk";
    fs::create_directories(dir_);
    fs::copy_file(Signed(L"KestroDesk.exe"), Launcher());
    callLog_ = scratch_ / L"calls.txt";
    SetEnvironmentVariableW(L"ORVIK_STANDIN_LOG", callLog_.c_str());
  }
  ~LauncherInstall() {
    SetEnvironmentVariableW(L"ORVIK_STANDIN_LOG", nullptr);
    RegDeleteKeyValueW(HKEY_CURRENT_USER, kLayersKey, Launcher().c_str());
  }
  std::wstring Launcher() const { return dir_ + L"\\KestroDesk.exe"; }
  std::wstring Path(const std::wstring& sub) const { return dir_ + L"\\" + sub; }
  void AddVersion(const std::wstring& name) const {
    fs::create_directories(Path(name));
    fs::copy_file(StandInApp(), Path(name + L"\\KestroDesk.exe"));
  }
  void SetVersionFile(const std::string& text) const { WriteFile(Path(L"KestroDesk.ini"), text); }
  // The stand-in's recorded command lines, waiting for the first when <wait>.
  std::vector<std::string> Calls(bool wait = true) const {
    if (wait) testing_support::WaitFor([&] { return !testing_support::StandInCalls(callLog_).empty(); });
    return testing_support::StandInCalls(callLog_);
  }
  std::vector<std::wstring> Entries() const {
    std::vector<std::wstring> names;
    for (const auto& entry : fs::directory_iterator(dir_)) names.push_back(entry.path().filename().wstring());
    std::sort(names.begin(), names.end());
    return names;
  }

 private:
  ScratchFolder scratch_;
  std::wstring dir_;
  std::wstring callLog_;
};

// A program the launcher copied for a task request: in a folder of its own below the machine's
// temp folder, "KestroDeskRun-<16 hex digits>".
inline bool IsTaskProgramCopy(const std::wstring& path) {
  const std::wstring prefix = Utils::GetMachineTempDir() + L"KestroDeskRun-";
  if (path.size() < prefix.size() + 17 || _wcsnicmp(path.c_str(), prefix.c_str(), prefix.size()) != 0) return false;
  return path[prefix.size() + 16] == L'\\';
}

inline std::vector<std::wstring> TaskProgramFolders() {
  std::vector<std::wstring> folders;
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator(Utils::GetMachineTempDir(), ignored)) {
    if (IsTaskProgramCopy(entry.path().wstring() + L"\\")) folders.push_back(entry.path().wstring());
  }
  return folders;
}

// Test clean-up: the copies' folders, once their programs have ended (up to 5 s).
inline void RemoveTaskProgramFolders() {
  std::vector<CFoundProcess> running;
  for (int i = 0; i < 50; ++i, Sleep(100)) {
    running.clear();
    Utils::FindProcessesUnderDir(Utils::GetMachineTempDir(), &running);
    if (std::none_of(running.begin(), running.end(),
                     [](const CFoundProcess& p) { return IsTaskProgramCopy(p.imagePath); }))
      break;
  }
  for (const std::wstring& folder : TaskProgramFolders()) testing_support::RemoveTree(folder);
}

inline std::wstring UpdateMarkerPath() { return Utils::GetLocalAppDataPath(L"KestroDesk\\User Data\\update\\update.task"); }

// A folder of its own below Program Files, the one place the task may run a launcher from.
class ProgramFilesFolder {
 public:
  ProgramFilesFolder()
      : path_(Utils::GetProgramFilesPath(testing_support::UniqueName(L"OrvikTest"))) {
    fs::create_directories(path_);
  }
  ~ProgramFilesFolder() {
    testing_support::RemoveTree(path_);
  }
  std::wstring operator/(const std::wstring& name) const { return path_ + L"\\" + name; }

 private:
  std::wstring path_;
};


// A message-mode pipe that the test serves; Receive waits for the launcher's one message.
class PidPipe {
 public:
  PidPipe() : name_(L"\\\\.\\pipe\\" + testing_support::UniqueName(L"orvik-pid")) {
    pipe_.reset(CreateNamedPipeW(name_.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED,
                                 PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT, 1, 64, 64, 0, nullptr));
    connected_.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    overlapped_.hEvent = connected_.get();
    ConnectNamedPipe(pipe_.get(), &overlapped_);
  }
  const std::wstring& name() const { return name_; }
  // Whether a client has connected so far.
  bool Connected() const { return WaitForSingleObject(connected_.get(), 0) == WAIT_OBJECT_0; }
  bool Receive(uint32_t* pid) {
    if (WaitForSingleObject(connected_.get(), 5000) != WAIT_OBJECT_0 && GetLastError() != ERROR_PIPE_CONNECTED)
      return false;
    DWORD read = 0;
    OVERLAPPED overlapped = {};
    UniqueHandle done(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    overlapped.hEvent = done.get();
    if (!ReadFile(pipe_.get(), pid, sizeof(*pid), &read, &overlapped) && GetLastError() != ERROR_IO_PENDING)
      return false;
    return GetOverlappedResult(pipe_.get(), &overlapped, &read, TRUE) && read == sizeof(*pid);
  }

 private:
  std::wstring name_;
  UniqueHandle pipe_;
  UniqueHandle connected_;
  OVERLAPPED overlapped_ = {};
};

// The SHA-256 thumbprint of the test publisher's certificate, made with the fixtures.
inline std::wstring AllowedThumbprint() {
  std::string text = ReadFile(Signed(L"allowed.sha256"));
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return Utils::Utf8ToWide(text);
}

// The vendor CA in the machine's Root store, an attacker's CA in the user's own Root store.
class TrustedVendorAndUserCa {
 public:
  TrustedVendorAndUserCa()
      : vendor_(Signed(L"ca.der")), attacker_(Signed(L"attacker-ca.der"), TrustedTestCa::Store::kUserOwn) {}
  bool added() const { return vendor_.added() && attacker_.added(); }

 private:
  TrustedTestCa vendor_;
  TrustedTestCa attacker_;
};

// A table row's words as its test's name: "the same subject, no usage" -> "TheSameSubjectNoUsage".
inline std::string CaseName(const char* words) {
  std::string name;
  bool upper = true;
  for (const char* at = words; *at; ++at) {
    const unsigned char c = static_cast<unsigned char>(*at);
    if (std::isalnum(c)) {
      name += upper ? static_cast<char>(std::toupper(c)) : static_cast<char>(c);
      upper = false;
    } else if (c != '\'') {
      upper = true;
    }
  }
  return name;
}
template <typename Case>
inline std::string CaseNameOf(const testing::TestParamInfo<Case>& info) {
  return CaseName(info.param.name);
}


}  // namespace launcher_test
