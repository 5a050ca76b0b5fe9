// Elevated run requests of the machine update task: the checks, the start of the requested
// program, its process id sent to the caller's pipe, the optional wait and the success event.
#include <windows.h>

#include <cerrno>
#include <cwchar>
#include <cwctype>

#include "foundation/base/ScopedHandle.h"
#include "foundation/logging/Logger.h"
#include "foundation/product/OwnPrograms.h"
#include "foundation/system/AdminOnlyFolder.h"
#include "foundation/system/ModuleUtils.h"
#include "foundation/system/OwnedProcess.h"
#include "foundation/system/ProcessUtils.h"
#include "foundation/system/VersionUtils.h"
#include "foundation/text/Base64Utils.h"
#include "foundation/text/StringUtils.h"
#include "foundation/trust/CheckedProgram.h"
#include "foundation/trust/SignatureUtils.h"
#include "foundation/updatetask/MachineUpdateTask.h"
#include "foundation/updatetask/TaskProgramCopy.h"
#include "launcher/LauncherApp.h"
#include "launcher/LauncherExitCodes.h"

#ifndef ORVIK_ALLOWED_SIGNER_1
#define ORVIK_ALLOWED_SIGNER_1 L""
#endif
#ifndef ORVIK_ALLOWED_SIGNER_2
#define ORVIK_ALLOWED_SIGNER_2 L""
#endif

namespace {

using ProjUtils::OwnProgram;
using ProjUtils::OwnProgramOf;

// A thumbprint setting in the form SignerCertificate gives: hexadecimal digits only, upper case
// (blanks and colons as certificate viewers show them go).
std::wstring NormalizedThumbprint(const std::wstring& text) {
  std::wstring digits;
  for (wchar_t c : text) {
    if (c == L' ' || c == L':') continue;
    digits += static_cast<wchar_t>(std::towupper(c));
  }
  return digits;
}

std::wstring g_allowedSignerForTest;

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

bool CLauncherApp::_IsAllowedSigner(const Utils::SignerCertificate& signer) {
  // Empty settings never match: an unnamed certificate is no publisher.
  const std::wstring allowed[] = {ORVIK_ALLOWED_SIGNER_1, ORVIK_ALLOWED_SIGNER_2, g_allowedSignerForTest};
  for (const std::wstring& thumbprint : allowed) {
    const std::wstring wanted = NormalizedThumbprint(thumbprint);
    if (!wanted.empty() && !signer.thumbprint.empty() && signer.thumbprint == wanted) return true;
  }
  return false;
}

void CLauncherApp::AllowSignerForTest(const std::wstring& thumbprint) { g_allowedSignerForTest = thumbprint; }

int CLauncherApp::_CheckOwnProgram(const std::wstring& runType, const std::wstring& path) const {
  Utils::FileVersionInfo own;
  if (!Utils::ReadFileVersionInfo(launcherPath_, &own) || own.ProductName.empty() || own.FileVersion.empty()) {
    LogError(L"run exe refused, the launcher's own version block cannot be read");
    return kExitNotOurProgram;
  }
  // The version block decides before the run type does: every older signed build of this
  // product, whatever it accepted from a caller then, stays out of every run type.
  Utils::FileVersionInfo program;
  const bool described = Utils::ReadFileVersionInfo(path, &program);
  const bool ourProduct = described && Utils::EqualsNoCase(program.ProductName, own.ProductName);
  if (ourProduct && (program.FileVersion.empty() || Utils::CompareVersion(program.FileVersion, own.FileVersion) < 0)) {
    LogError(L"run exe refused, its version %s is below the launcher's %s", program.FileVersion.c_str(),
             own.FileVersion.c_str());
    return kExitProgramTooOld;
  }
  // Our installer and uninstaller start only through their own run types, the launcher through
  // none; the other types are the application's helpers', but for "run_unzip", through which the
  // application also has our offline installer unpack its next version.
  const OwnProgram kind = described ? OwnProgramOf(program) : OwnProgram::kNone;
  const OwnProgram wanted = runType == ProjUtils::kRunTypeInstall     ? OwnProgram::kInstaller
                            : runType == ProjUtils::kRunTypeUninstall ? OwnProgram::kUninstaller
                                                                      : OwnProgram::kNone;
  const bool named = ourProduct && Utils::EqualsNoCase(program.OriginalFilename, program.InternalName);
  const bool fits = wanted == OwnProgram::kNone
                        ? kind == OwnProgram::kNone ||
                              (runType == ProjUtils::kRunTypeUnzip && kind == OwnProgram::kInstaller && named)
                        : kind == wanted && named;
  if (!fits) {
    LogError(L"run exe refused, %s does not start %s of %s (the launcher is of %s)", runType.c_str(),
             program.InternalName.c_str(), program.ProductName.c_str(), own.ProductName.c_str());
    return kExitNotOurProgram;
  }
  return 0;
}

int CLauncherApp::RunUpdate() {
  // What starts is the checked copy; its folder goes when the run ends unless the program may
  // still be running.
  Utils::AdminOnlyFolder folder;
  Utils::CheckedProgram program;
  if (const int refused = _CheckRunRequest(&folder, &program)) return refused;
  return _StartCheckedProgram(folder, program);
}

int CLauncherApp::_CheckRunRequest(Utils::AdminOnlyFolder* folder, Utils::CheckedProgram* program) {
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
  const std::wstring folderPrefix = ProjUtils::GetTaskProgramFolderPrefix(configInfo_.installDirName);
  ProjUtils::RemoveStaleTaskProgramFolders(folderPrefix);
  // The caller's file is opened once and held without write or delete sharing while its bytes
  // are copied; what is checked and started is the copy in a folder that only administrators
  // can change, so no neighbour of the caller's file and no later change of it plays a part.
  Utils::CheckedProgram original;
  if (!original.Open(runExe)) {
    const DWORD error = GetLastError();
    LogError(L"run exe refused, path=%s, error=%d", runExe.c_str(), static_cast<int>(error));
    if (error == ERROR_BAD_PATHNAME) return kRunUpdatePathRefused;
  }
  Utils::SignerCertificate selfSigner;
  const int32_t selfStatus = Utils::VerifyFileSignatureMachineTrust(launcherPath_, nullptr, &selfSigner);
  if (selfStatus != 0 || original.finalPath().empty()) {
    LogError(L"signatures error");
    return kExitSignatureInvalid;
  }
  if (!ProjUtils::CopyIntoAdminOnlyFolder(original, folderPrefix, folder, program)) return kExitProgramCopyFailed;
  original.Close();
  Utils::SignerCertificate exeSigner;
  if (program->VerifySignature(&exeSigner) != 0) {
    LogError(L"signatures error");
    return kExitSignatureInvalid;
  }
  // The publisher as its CA verified it, so that a renewed certificate serves on; a new
  // subject needs a build that allows it by its thumbprint first.
  if (!Utils::IsSamePublisher(selfSigner, exeSigner) && !_IsAllowedSigner(exeSigner)) {
    LogError(L"signatures is not match. cur is:%s (%s), exe is:%s (%s)", selfSigner.name.c_str(),
             selfSigner.thumbprint.c_str(), exeSigner.name.c_str(), exeSigner.thumbprint.c_str());
    return kExitSignerMismatch;
  }
  return _CheckOwnProgram(runType, program->finalPath());
}

int CLauncherApp::_StartCheckedProgram(Utils::AdminOnlyFolder& folder, Utils::CheckedProgram& program) {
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
  const bool started = program.Start(params, &startup, &info, folder.path().c_str());
  SetEnvironmentVariableW(ProjUtils::kStartedByUpdateTaskVariable, nullptr);
  if (!started) {
    LogError(L"CreateProcess failed, error=%d", static_cast<int>(GetLastError()));
    return kExitRunExeFailed;
  }
  const Utils::OwnedProcess child = Utils::OwnedProcess::Adopt(info);
  const HANDLE process = child.process.get();
  program.Close();
  LogInfo(L"CreateProcess pid=%d", static_cast<int>(info.dwProcessId));
  if (!pipeName.empty()) _WritePidToPipe(pipeName, info.dwProcessId);

  int result = 0;
  bool childEnded = false;
  const std::wstring waitText = GetOption(ProjUtils::kWaitTimeMsOption);
  if (!waitText.empty()) {
    int waitMs = 0;
    if (!ParseWaitTime(waitText, &waitMs)) {
      // The program runs already: do not wait for it and report the start as done.
      LogError(L"invalid wait-time-ms %s, not waiting", waitText.c_str());
    } else {
      LogInfo(L"run exe wait=%d", waitMs);
      WaitForSingleObject(process, static_cast<DWORD>(waitMs));
      DWORD exitCode = 0;
      if (GetExitCodeProcess(process, &exitCode)) {
        LogInfo(L"ExitCode:%d", static_cast<int>(exitCode));
        result = static_cast<int>(exitCode);
      }
      childEnded = WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
    }
  }
  if (result == 0) {
    const std::wstring eventName = ProjUtils::GetRunTaskSuccessEventName(configInfo_.installDirName);
    successEvent_.reset(CreateEventW(nullptr, FALSE, FALSE, eventName.c_str()));
    if (successEvent_) SetEvent(successEvent_.get());
    result = ProjUtils::kExitRunExeStarted;
  }
  // The copy's folder stays while the program runs, for a later request to remove (see
  // RemoveStaleTaskProgramFolders); the folder of one that ended while waited for goes now.
  if (!childEnded) folder.Keep();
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
    // The caller's server may identify this client but never act as it (an administrator).
    pipe.reset(CreateFileW(pipeName.c_str(), GENERIC_WRITE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, 0,
                           nullptr, OPEN_EXISTING, SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr));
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
