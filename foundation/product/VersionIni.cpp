/*
 * Reads and replaces the one-name version file, with the same name check both ways, so neither
 * side passes on a name the other refuses.
 */
#include "foundation/product/VersionIni.h"

#include <windows.h>

#include "foundation/files/FileUtils.h"
#include "foundation/files/PathUtils.h"
#include "foundation/text/StringUtils.h"

namespace ProjUtils {

std::wstring ReadVersionIni(const std::wstring& installDir) {
  std::string bytes;
  // Zero or less covers both an empty file and a failed read, which callers cannot tell apart.
  if (Utils::ReadWholeFile(Utils::PathJoin(installDir, kVersionIniName), bytes) <= 0) return {};
  std::wstring name = Utils::Utf8ToWide(bytes);
  if (!Utils::IsPlainName(name)) return {};
  return name;
}

bool WriteVersionIni(const std::wstring& installDir, const std::wstring& versionDirName) {
  if (!Utils::IsPlainName(versionDirName)) {
    // The name check stops before the file is touched; without this, GetLastError() could give a
    // stale code.
    SetLastError(ERROR_INVALID_NAME);
    return false;
  }
  return Utils::ReplaceFileWhole(Utils::PathJoin(installDir, kVersionIniName), Utils::WideToUtf8(versionDirName));
}

}  // namespace ProjUtils
