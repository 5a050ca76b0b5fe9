/*
 * Keeps task definitions as string values in the current user's registry and runs a task by
 * starting its stored program directly. Register writes a definition, and Run reads it back
 * through GetFirstAction, fills in the argument and keeps the started process in the session for
 * GetEnginePid and Stop. Those two return E_UNEXPECTED until a Run on the same session has
 * succeeded. Definitions outlive a session, while the zero-answer setting and the last run's
 * handle are shared by all sessions of the process.
 */
#include "tests/support/standins/StandInTaskScheduler.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "foundation/updatetask/TaskSchedulerInterface.h"

namespace {

constexpr wchar_t kStoreKey[] = L"Software\\OrvikTest\\TaskStandIn\\";
constexpr wchar_t kArgumentToken[] = L"$(Arg0)";

std::atomic<int> g_zeroPidAnswers{0};
std::mutex g_lastRunLock;
UniqueHandle g_lastRun;

HRESULT FromWin32(LSTATUS status) { return HRESULT_FROM_WIN32(static_cast<DWORD>(status)); }

bool ReadString(HKEY key, const wchar_t* name, std::wstring* value) {
  DWORD type = 0, bytes = 0;
  if (RegQueryValueExW(key, name, nullptr, &type, nullptr, &bytes) != ERROR_SUCCESS || type != REG_SZ)
    return false;
  // The spare character guarantees a terminator even if the value was stored without one. "abc"
  // stored with its terminator is 8 bytes, giving 5 characters here, and the resize below cuts
  // them to 3.
  std::wstring text(bytes / sizeof(wchar_t) + 1, L'\0');
  bytes = static_cast<DWORD>(text.size() * sizeof(wchar_t));
  if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(text.data()), &bytes) !=
      ERROR_SUCCESS)
    return false;
  text.resize(wcsnlen(text.c_str(), text.size()));
  *value = text;
  return true;
}

LSTATUS WriteString(HKEY key, const wchar_t* name, const std::wstring& value) {
  return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                        static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
}

std::wstring ReplaceAll(std::wstring text, const std::wstring& token, const std::wstring& value) {
  // The search resumes behind the inserted text, so a value that itself contains the token is not
  // expanded again and the loop ends: with "<$(Arg0)>" inserted at 0, it goes on from 9.
  for (size_t at = text.find(token); at != std::wstring::npos; at = text.find(token, at + value.size()))
    text.replace(at, token.size(), value);
  return text;
}

class StandInTaskScheduler final : public TaskScheduler {
 public:
  ~StandInTaskScheduler() override = default;

  HRESULT Register(const TaskDefinition& definition) override {
    // With an empty name the path would be the store's root instead of one task's key, and the
    // delete below would aim at every definition.
    if (definition.name.empty()) return E_INVALIDARG;
    const std::wstring keyPath = kStoreKey + definition.name;
    RegDeleteTreeW(HKEY_CURRENT_USER, keyPath.c_str());  // the whole definition is replaced
    UniqueHKey key;
    LSTATUS status = RegCreateKeyExW(HKEY_CURRENT_USER, keyPath.c_str(), 0, nullptr, 0,
                                     KEY_SET_VALUE, nullptr, key.put(), nullptr);
    // The first failure skips the remaining writes and is the status returned.
    if (status == ERROR_SUCCESS) status = WriteString(key.get(), L"Path", definition.exePath);
    if (status == ERROR_SUCCESS) status = WriteString(key.get(), L"Arguments", definition.arguments);
    if (status == ERROR_SUCCESS) status = WriteString(key.get(), L"Description", definition.description);
    return status == ERROR_SUCCESS ? S_OK : FromWin32(status);
  }

  HRESULT GetFirstAction(const std::wstring& taskName, std::wstring* exePath,
                         std::wstring* arguments) override {
    exePath->clear();
    arguments->clear();
    UniqueHKey key;
    const LSTATUS status = RegOpenKeyExW(HKEY_CURRENT_USER, (kStoreKey + taskName).c_str(), 0,
                                         KEY_QUERY_VALUE, key.put());
    // Any failure to open the key is reported as a missing task. An empty name counts as missing
    // too, since it would open the store's root.
    if (status != ERROR_SUCCESS || taskName.empty()) return FromWin32(ERROR_FILE_NOT_FOUND);
    // A value that is absent or not REG_SZ leaves its string empty, and the call still succeeds.
    ReadString(key.get(), L"Path", exePath);
    ReadString(key.get(), L"Arguments", arguments);
    return S_OK;
  }

  HRESULT Run(const std::wstring& taskName, const std::wstring& argument) override {
    // The previous run is dropped first, so after a failed Run the session has no process rather
    // than an old one.
    run_.reset();
    pid_ = 0;
    std::wstring exePath, arguments;
    HRESULT hr = GetFirstAction(taskName, &exePath, &arguments);
    if (FAILED(hr)) return hr;
    // The quotes keep a path with spaces together as the program's first argument. CreateProcessW
    // may write to the command line, hence a modifiable string.
    std::wstring commandLine = L"\"" + exePath + L"\" " + ReplaceAll(arguments, kArgumentToken, argument);
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION started = {};
    if (!CreateProcessW(exePath.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        nullptr, &startup, &started))
      return HRESULT_FROM_WIN32(GetLastError());
    CloseHandle(started.hThread);
    run_.reset(started.hProcess);
    pid_ = started.dwProcessId;
    // Taken once per run: a later change of the setting affects the next Run, not this one.
    zeroAnswersLeft_ = g_zeroPidAnswers.load();
    HANDLE copy = nullptr;
    // The duplicate stays usable after this session closes its own handle, so a test can still
    // wait on the process or read its exit code.
    if (DuplicateHandle(GetCurrentProcess(), run_.get(), GetCurrentProcess(), &copy, 0, FALSE,
                        DUPLICATE_SAME_ACCESS)) {
      const std::lock_guard<std::mutex> hold(g_lastRunLock);
      g_lastRun.reset(copy);
    }
    return S_OK;
  }

  HRESULT GetEnginePid(DWORD* pid) override {
    *pid = 0;
    if (!run_) return E_UNEXPECTED;
    // A negative count is never used up, so the pid stays 0. A count of 2 gives 0, 0, then the
    // pid.
    if (zeroAnswersLeft_ < 0) return S_OK;
    if (zeroAnswersLeft_ > 0) {
      --zeroAnswersLeft_;
      return S_OK;
    }
    *pid = pid_;
    return S_OK;
  }

  HRESULT Stop() override {
    if (!run_) return E_UNEXPECTED;
    // The zero timeout only polls: a process that has already ended keeps its own exit code.
    if (WaitForSingleObject(run_.get(), 0) == WAIT_TIMEOUT) {
      TerminateProcess(run_.get(), kStandInStoppedExitCode);
      // TerminateProcess only starts the ending; the wait makes sure the process is gone when Stop
      // returns.
      WaitForSingleObject(run_.get(), INFINITE);
    }
    return S_OK;
  }

  HRESULT Delete(const std::wstring& taskName) override {
    // Without this check an empty name would direct the tree delete at the whole store.
    if (taskName.empty()) return FromWin32(ERROR_FILE_NOT_FOUND);
    const LSTATUS status = RegDeleteTreeW(HKEY_CURRENT_USER, (kStoreKey + taskName).c_str());
    return status == ERROR_SUCCESS ? S_OK : FromWin32(status);
  }

 private:
  UniqueHandle run_;
  DWORD pid_ = 0;
  int zeroAnswersLeft_ = 0;
};

HRESULT OpenStandIn(std::unique_ptr<TaskScheduler>* session) {
  *session = std::make_unique<StandInTaskScheduler>();
  return S_OK;
}

}  // namespace

void InstallStandInTaskScheduler() { ProjUtils::SetTaskSchedulerFactory(&OpenStandIn); }

void SetStandInZeroPidAnswers(int count) { g_zeroPidAnswers.store(count); }

// Ownership moves to the caller, so a second call yields nothing until another Run stores a
// handle.
UniqueHandle TakeStandInLastRunProcess() {
  const std::lock_guard<std::mutex> hold(g_lastRunLock);
  return std::move(g_lastRun);
}
