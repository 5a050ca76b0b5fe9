// The temporary copy of the uninstaller: an uninstaller cannot delete the folder it runs from,
// so it starts a copy of itself from %TEMP% and ends.
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include "foundation/logging/Logger.h"
#include "foundation/utils/FormatUtils.h"
#include "foundation/utils/KnownFolderUtils.h"
#include "foundation/utils/ModuleUtils.h"
#include "foundation/utils/PathUtils.h"
#include "foundation/utils/StringUtils.h"
#include "uninstaller/UninstallApp.h"

namespace ProjUtils {

namespace {

constexpr wchar_t kCopySuffix[] = L"-copied.exe";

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
  return Utils::FormatLong(L"%s --source_path=\"%s\"", joined.c_str(), ownPath.c_str());
}

std::wstring EnsureRunAsTempUninstaller(const std::wstring& namePrefix, bool quiet) {
  const std::wstring ownPath = Utils::GetModulePath();
  const std::wstring ownDir = Utils::GetDirPath(ownPath);
  if (EndsWith(ownPath, kCopySuffix)) return {};
  const std::wstring tempPath = Utils::GetTempPath(namePrefix + kCopySuffix);
  if (!CopyFileW(ownPath.c_str(), tempPath.c_str(), FALSE)) {
    const int error = static_cast<int>(GetLastError());
    ReportFailure(Utils::Format(L"copy %s -> %s failed, error = %d", ownPath.c_str(), tempPath.c_str(), error), quiet);
    return {};
  }
  const std::wstring params = BuildTempCopyParams(OwnArguments(), ownPath);
  const INT_PTR result = reinterpret_cast<INT_PTR>(
      ShellExecuteW(nullptr, L"open", tempPath.c_str(), params.c_str(), ownDir.c_str(), SW_SHOW));
  if (result > 32) return ownPath;
  const int error = static_cast<int>(GetLastError());
  ReportFailure(Utils::FormatLong(L"ShellExecuteW(%s '%s') failed, error=%d", tempPath.c_str(), params.c_str(), error),
                quiet);
  return {};
}

}  // namespace ProjUtils
