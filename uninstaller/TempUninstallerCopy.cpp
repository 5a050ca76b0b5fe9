// The temporary copy of the uninstaller: an uninstaller cannot delete the folder it runs from,
// so it starts a copy of itself from %TEMP% (an administrator's run: from a fresh folder only
// administrators can change) and ends.
#include "uninstaller/TempUninstallerCopy.h"

#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <vector>

#include "foundation/base/ScopedHandle.h"
#include "foundation/files/FileUtils.h"
#include "foundation/files/PathUtils.h"
#include "foundation/logging/Logger.h"
#include "foundation/product/InstallLayout.h"
#include "foundation/switches/UninstallerSwitches.h"
#include "foundation/system/AdminOnlyFolder.h"
#include "foundation/system/KnownFolderUtils.h"
#include "foundation/system/ModuleUtils.h"
#include "foundation/system/OwnedProcess.h"
#include "foundation/system/ProcessUtils.h"
#include "foundation/text/FormatUtils.h"
#include "foundation/text/StringUtils.h"
#include "foundation/trust/CheckedProgram.h"
#include "uninstaller/UninstallApp.h"

namespace ProjUtils {

namespace {

// "-copied.exe"
std::wstring CopySuffix() { return std::wstring(kUninstallerCopySuffix) + L".exe"; }

bool EndsWith(const std::wstring& text, const std::wstring& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

std::vector<std::wstring> OwnArguments() {
  std::vector<std::wstring> args;
  int count = 0;
  LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &count);
  if (!argv) return args;
  for (int i = 0; i < count; ++i) args.emplace_back(argv[i]);
  LocalFree(argv);
  return args;
}

// The copy of <from> written to <to> (which must not exist yet) and held; see WriteAndHoldFile.
UniqueHandle WriteHeldCopy(const std::wstring& from, const std::wstring& to) {
  UniqueHandle source(CreateFileW(from.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!source) return {};
  std::string bytes;
  std::vector<char> buffer(1 << 16);
  for (;;) {
    DWORD read = 0;
    if (!ReadFile(source.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &read, nullptr)) return {};
    if (read == 0) break;
    bytes.append(buffer.data(), read);
  }
  return UniqueHandle(Utils::WriteAndHoldFile(to, bytes));
}

void ReportFailure(const std::wstring& message, bool quiet) {
  LogError(L"ProjUtils::EnsureRunAsTempUninstaller, %s", message.c_str());
  if (!quiet) ShowUninstallerMessage(message);
}

}  // namespace

std::wstring BuildTempCopyParams(const std::vector<std::wstring>& args, const std::wstring& ownPath) {
  std::wstring joined;
  for (size_t i = 0; i < args.size(); ++i) {
    if (i == 0 && Utils::EqualsNoCase(Utils::GetFileName(args[0], true), Utils::GetFileName(ownPath, true)))
      continue;
    if (!joined.empty()) joined += L' ';
    joined += args[i];
  }
  return Utils::FormatLong(L"%s --%s=\"%s\"", joined.c_str(), UninstallerSwitches::kSourcePath, ownPath.c_str());
}

std::wstring EnsureRunAsTempUninstaller(const std::wstring& namePrefix, bool quiet) {
  const std::wstring ownPath = Utils::GetModulePath();
  const std::wstring ownDir = Utils::GetDirPath(ownPath);
  if (EndsWith(ownPath, CopySuffix())) return {};
  // %TEMP% is the user's: an elevated copy there would start beside whatever a same-user program
  // plants, so an administrator's copy goes into an admin-only folder of its own. Either way the
  // copy is written as a new file and held without write or delete sharing until it runs, so
  // the run starts exactly the bytes it wrote.
  Utils::AdminOnlyFolder adminFolder;
  const bool admin = Utils::IsAdmin();
  if (admin && !adminFolder.Create(L"orvikunst")) {
    ReportFailure(Utils::Format(L"create admin-only folder failed, error = %d", static_cast<int>(GetLastError())),
                  quiet);
    return {};
  }
  const std::wstring tempPath =
      admin ? adminFolder.path() + namePrefix + CopySuffix() : Utils::GetTempPath(namePrefix + CopySuffix());
  Utils::CheckedProgram copy;
  if (!copy.Adopt(WriteHeldCopy(ownPath, tempPath))) {
    const int error = static_cast<int>(GetLastError());
    ReportFailure(Utils::Format(L"copy %s -> %s failed, error = %d", ownPath.c_str(), tempPath.c_str(), error), quiet);
    return {};
  }
  const std::wstring params = BuildTempCopyParams(OwnArguments(), ownPath);
  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION started = {};
  if (copy.Start(params, &startup, &started, ownDir.c_str())) {
    Utils::OwnedProcess::Adopt(started);  // the copy runs on by itself
    if (admin) {
      // The running copy cannot be deleted now: it and its folder go at the next restart.
      adminFolder.Keep();
      MoveFileExW(tempPath.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
      const std::wstring folder = adminFolder.path().substr(0, adminFolder.path().size() - 1);
      MoveFileExW(folder.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
    }
    return ownPath;
  }
  const int error = static_cast<int>(GetLastError());
  ReportFailure(Utils::FormatLong(L"CreateProcess(%s '%s') failed, error=%d", copy.finalPath().c_str(), params.c_str(),
                                  error),
                quiet);
  return {};
}

}  // namespace ProjUtils
