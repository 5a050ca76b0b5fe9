// Elevated run requests of the machine update task: the checks, the start of the requested
// program, its process id sent to the caller's pipe, the optional wait and the success event.
#include <windows.h>

#include <cerrno>
#include <cwchar>

#include "foundation/logging/Logger.h"
#include "foundation/utils/ScopedHandle.h"
#include "foundation/utils/Base64Utils.h"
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

constexpr size_t kCmdLineBufferChars = 10240;
const wchar_t* const kRunTypes[] = {L"run_update", L"run_install", L"run_uninstall", L"run_unzip",
                                    L"run_computer_use"};

bool IsKnownRunType(const std::wstring& runType) {
  for (const wchar_t* known : kRunTypes) {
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
  const std::wstring runType = GetOption(L"run-type");
  if (!IsKnownRunType(runType)) {
    LogError(L"unknown run type:%s", runType.c_str());
    return kExitUnknownRunType;
  }
  const std::wstring runExe = GetOption(L"run-exe");
  // Held without write or delete sharing from before the signature check until the program
  // has started, so the checked file is the one that runs.
  UniqueHandle exeLock(CreateFileW(runExe.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                   FILE_ATTRIBUTE_NORMAL, nullptr));
  std::wstring selfSigner;
  std::wstring exeSigner;
  const int32_t selfStatus = Utils::VerifyFileSignature(launcherPath_, &selfSigner);
  const int32_t exeStatus = exeLock ? Utils::VerifyFileSignature(runExe, &exeSigner) : -1;
  if (selfStatus != 0 || exeStatus != 0) {
    LogError(L"signatures error");
    return kExitSignatureInvalid;
  }
  if (selfSigner.empty() || (exeSigner != selfSigner && !_IsAllowedSigner(exeSigner))) {
    LogError(L"signatures is not match. cur is:%s, exe is:%s", selfSigner.c_str(), exeSigner.c_str());
    return kExitSignerMismatch;
  }
  std::wstring params = GetOption(L"run-params");
  if (!params.empty()) params = Utils::Base64DecodeUtf8(params);
  std::wstring commandLine = L"\"" + runExe + L"\" " + params;
  if (commandLine.size() >= kCmdLineBufferChars) commandLine.resize(kCmdLineBufferChars - 1);

  const std::wstring pipeName = GetOption(L"pipe-name");
  const std::wstring startHidden = GetOption(L"start-hidden");
  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  if (!startHidden.empty() && startHidden != L"0") {
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_HIDE;
  }
  LogInfo(L"run exe pipe-name=%s, start-hidden=%s, cmdline=%s", pipeName.c_str(), startHidden.c_str(),
          commandLine.c_str());
  PROCESS_INFORMATION info = {};
  if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info)) {
    LogError(L"CreateProcess failed, error=%d", static_cast<int>(GetLastError()));
    return kExitRunExeFailed;
  }
  UniqueHandle process(info.hProcess);
  UniqueHandle thread(info.hThread);
  exeLock.reset();
  LogInfo(L"CreateProcess pid=%d", static_cast<int>(info.dwProcessId));
  if (!pipeName.empty()) _WritePidToPipe(pipeName, info.dwProcessId);

  int result = 0;
  const std::wstring waitText = GetOption(L"wait-time-ms");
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
    const std::wstring eventName = configInfo_.installDirName + L"RunTaskScheduleSuccessEvent";
    successEvent_.reset(CreateEventW(nullptr, FALSE, FALSE, eventName.c_str()));
    if (successEvent_) SetEvent(successEvent_.get());
    result = kExitRunExeStarted;
  }
  return result;
}

void CLauncherApp::_WritePidToPipe(const std::wstring& pipeName, DWORD pid) {
  // The name comes from the caller's command line: only a local pipe may receive the id, never
  // a file that an administrator would overwrite.
  if (!Utils::StartsWithNoCase(pipeName, L"\\\\.\\pipe\\") || pipeName.size() <= 9) {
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
