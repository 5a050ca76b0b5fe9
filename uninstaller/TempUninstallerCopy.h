// The uninstaller's hand-over to a temporary copy of itself, so that the install folder holding
// the original can be removed: the copy's place and its command line. Main thread.
#pragma once
#include <string>
#include <vector>

namespace ProjUtils {
// Starts "%TEMP%\<namePrefix>-copied.exe" (an administrator's: in a fresh admin-only folder), a
// copy of this program, with its arguments and "--source_path"; returns the own path when it did
// (the caller ends), else empty.
std::wstring EnsureRunAsTempUninstaller(const std::wstring& namePrefix, bool quiet);
// The copy's parameters: <args> without a first element naming this program, joined by one
// blank, then --source_path="<ownPath>".
std::wstring BuildTempCopyParams(const std::vector<std::wstring>& args, const std::wstring& ownPath);
}  // namespace ProjUtils
