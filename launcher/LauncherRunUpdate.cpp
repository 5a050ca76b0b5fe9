// Elevated run requests of the machine update task: the checks, the start of the requested
// program, its process id sent to the caller's pipe, the optional wait and the success event.
#include <windows.h>

#include <cerrno>
#include <cwchar>

#include "foundation/logging/Logger.h"
#include "foundation/utils/ScopedHandle.h"
#include "foundation/updatetask/MachineUpdateTask.h"
#include "foundation/utils/Base64Utils.h"
#include "foundation/utils/CheckedProgram.h"
#include "foundation/utils/ModuleUtils.h"
#include "foundation/utils/ProcessUtils.h"
#include "foundation/utils/SignatureUtils.h"
#include "foundation/utils/StringUtils.h"
#include "launcher/LauncherApp.h"
#include "launcher/LauncherExitCodes.h"

#ifndef ORVIK_ALLOWED_SIGNER_1
#define ORVIK_ALLOWED_SIGNER_1 L""
#endif
#ifndef ORVIK_ALLOWED_SIGNER_2
#define ORVIK_ALLOWED_SIGNER_2 L""
#endif

namespace {

bool IsKnownRunType(const std::wstring& runType) {
  for (const wchar_t* known : ProjUtils::kRunTypes) {
    if (runType == known) return true;
  }
  return false;
}

// "-1" waits without limit; false for a text that is no decimal number in the 32-bit range.
bool ParseWaitTime(const std::wstring& text, int* value) {
  const wchar_t* begin = text.c_str();
  wchar_t* end = nullptr;
  errno = 0;
  const long parsed = std::wcstol(begin, &end, 10);
  if (end == begin || errno == ERANGE || parsed < INT32_MIN || parsed > INT32_MAX) return false;
  *value = static_cast<int>(parsed);
  return true;
}

}  // namespace

bool CLauncherApp::_IsAllowedSigner(const std::wstring& signerName) {
  // Empty settings never match: an unnamed signer is no publisher.
  const std::wstring allowed[] = {ORVIK_ALLOWED_SIGNER_1, ORVIK_ALLOWED_SIGNER_2};
  for (const std::wstring& name : allowed) {
    if (!name.empty() && signerName == name) return true;
  }
  return false;
}

int CLauncherApp::RunUpdate() {
  if (!Utils::IsAdmin()) {
    LogError(L"RunUpdate cur is not admin.");
    return kExitNotAdmin;
  }
  const std::wstring runType = GetOption(ProjUtils::kRunTypeOption);
  if (!IsKnownRunType(runType)) {
    LogError(L"unknown run type:%s", runType.c_str());
    return kExitUnknownRunType;
  }
  const std::wstring runExe = GetOption(ProjUtils::kRunExeOption);
  // Everything from here on acts on the one file opened now: held without write or delete
  // sharing until the program runs, checked through the handle, started by its final path.
  Utils::CheckedProgram program;
  if (!program.Open(runExe)) {
    const DWORD error = GetLastError();
    LogError(L"run exe refused, path=%s, error=%d", runExe.c_str(), static_cast<int>(error));
    if (error == ERROR_BAD_PATHNAME) return kRunUpdatePathRefused;
  }
  std::wstring selfSigner;
  std::wstring exeSigner;
  const int32_t selfStatus = Utils::VerifyFileSignature(launcherPath_, &selfSigner);
  const int32_t exeStatus = program.finalPath().empty() ? -1 : program.VerifySignature(&exeSigner);
  if (selfStatus != 0 || exeStatus != 0) {
    LogError(L"signatures error");
    return kExitSignatureInvalid;
  }
  if (selfSigner.empty() || (exeSigner != selfSigner && !_IsAllowedSigner(exeSigner))) {
    LogError(L"signatures is not match. cur is:%s, exe is:%s", selfSigner.c_str(), exeSigner.c_str());
    return kExitSignerMismatch;
  }
  std::wstring params = GetOption(ProjUtils::kRunParamsOption);
  if (!params.empty()) params = Utils::Base64DecodeUtf8(params);

  const std::wstring pipeName = GetOption(ProjUtils::kPipeNameOption);
  const std::wstring startHidden = GetOption(ProjUtils::kStartHiddenOption);
  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  if (!startHidden.empty() && startHidden != L"0") {
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_HIDE;
  }
  LogInfo(L"run exe pipe-name=%s, start-hidden=%s, cmdline=\"%s\" %s", pipeName.c_str(), startHidden.c_str(),
          program.finalPath().c_str(), params.c_str());
  // Our programs started here know that they work for another process and decide their
  // places themselves.
  SetEnvironmentVariableW(ProjUtils::kStartedByUpdateTaskVariable, L"1");
  PROCESS_INFORMATION info = {};
  const bool started = program.Start(params, &startup, &info);
  SetEnvironmentVariableW(ProjUtils::kStartedByUpdateTaskVariable, nullptr);
  if (!started) {
    LogError(L"CreateProcess failed, error=%d", static_cast<int>(GetLastError()));
    return kExitRunExeFailed;
  }
  UniqueHandle process(info.hProcess);
  UniqueHandle thread(info.hThread);
  program.Close();
  LogInfo(L"CreateProcess pid=%d", static_cast<int>(info.dwProcessId));
  if (!pipeName.empty()) _WritePidToPipe(pipeName, info.dwProcessId);

  int result = 0;
  const std::wstring waitText = GetOption(ProjUtils::kWaitTimeMsOption);
  if (!waitText.empty()) {
    int waitMs = 0;
    if (!ParseWaitTime(waitText, &waitMs)) {
      // The program runs already: do not wait for it and report the start as done.
      LogError(L"invalid wait-time-ms %s, not waiting", waitText.c_str());
    } else {
      LogInfo(L"run exe wait=%d", waitMs);
      WaitForSingleObject(process.get(), static_cast<DWORD>(waitMs));
      DWORD exitCode = 0;
      if (GetExitCodeProcess(process.get(), &exitCode)) {
        LogInfo(L"ExitCode:%d", static_cast<int>(exitCode));
        result = static_cast<int>(exitCode);
      }
    }
  }
  if (result == 0) {
    const std::wstring eventName = ProjUtils::GetRunTaskSuccessEventName(configInfo_.installDirName);
    successEvent_.reset(CreateEventW(nullptr, FALSE, FALSE, eventName.c_str()));
    if (successEvent_) SetEvent(successEvent_.get());
    result = ProjUtils::kExitRunExeStarted;
  }
  return result;
}

bool CLauncherApp::IsLocalPipeName(const std::wstring& pipeName) {
  // Checked on the canonical form: "\\.\pipe\..\" would otherwise lead to any device or file.
  static const std::wstring kPrefix = L"\\\\.\\pipe\\";
  if (pipeName.size() <= kPrefix.size() || !Utils::StartsWithNoCase(pipeName, kPrefix)) return false;
  const std::wstring name = pipeName.substr(kPrefix.size());
  if (name.find_first_of(L"/:") != std::wstring::npos) return false;
  const std::wstring parts = L"\\" + name + L"\\";
  if (parts.find(L"\\.\\") != std::wstring::npos || parts.find(L"\\..\\") != std::wstring::npos ||
      parts.find(L"\\\\") != std::wstring::npos)
    return false;
  wchar_t full[1024] = {};
  const DWORD n = GetFullPathNameW(pipeName.c_str(), ARRAYSIZE(full), full, nullptr);
  return n > 0 && n < ARRAYSIZE(full) && Utils::EqualsNoCase(std::wstring(full, n), pipeName);
}

void CLauncherApp::_WritePidToPipe(const std::wstring& pipeName, DWORD pid) {
  // The name comes from the caller's command line: only a local pipe may receive the id, never
  // a file that an administrator would overwrite.
  if (!IsLocalPipeName(pipeName)) {
    LogError(L"connect named pipe failed, pipe=%s, error=%d, attempts=%d", pipeName.c_str(),
             static_cast<int>(ERROR_INVALID_NAME), 0);
    return;
  }
  UniqueHandle pipe;
  int retries = 0;
  for (;;) {
    pipe.reset(CreateFileW(pipeName.c_str(), GENERIC_WRITE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, 0,
                           nullptr, OPEN_EXISTING, 0, nullptr));
    if (pipe) break;
    const DWORD error = GetLastError();
    if (error == ERROR_PIPE_BUSY) {
      if (!WaitNamedPipeW(pipeName.c_str(), 5000)) {
        LogError(L"wait named pipe failed, pipe=%s, error=%d", pipeName.c_str(), static_cast<int>(GetLastError()));
        return;
      }
      continue;
    }
    if (error == ERROR_FILE_NOT_FOUND && retries < 10) {
      ++retries;
      Sleep(1000);
      continue;
    }
    LogError(L"connect named pipe failed, pipe=%s, error=%d, attempts=%d", pipeName.c_str(),
             static_cast<int>(error), retries);
    return;
  }
  DWORD mode = PIPE_READMODE_MESSAGE;
  if (!SetNamedPipeHandleState(pipe.get(), &mode, nullptr, nullptr)) {
    LogError(L"set named pipe message mode failed, pipe=%s, error=%d", pipeName.c_str(),
             static_cast<int>(GetLastError()));
    return;
  }
  const uint32_t message = pid;
  DWORD written = 0;
  if (WriteFile(pipe.get(), &message, sizeof(message), &written, nullptr)) {
    LogInfo(L"success write pipe %d bytes", static_cast<int>(written));
  } else {
    LogError(L"write pid to named pipe failed, error code::%d", static_cast<int>(GetLastError()));
  }
}
