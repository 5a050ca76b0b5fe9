#include "foundation/product/VersionIni.h"

#include <windows.h>

#include "foundation/utils/LastErrorKeeper.h"
#include "foundation/utils/ScopedHandle.h"
#include "foundation/utils/FileUtils.h"
#include "foundation/utils/PathUtils.h"
#include "foundation/utils/PathUtils.h"
#include "foundation/utils/StringUtils.h"

namespace ProjUtils {

std::wstring ReadVersionIni(const std::wstring& installDir) {
  std::string bytes;
  if (Utils::ReadWholeFile(Utils::PathJoin(installDir, kVersionIniName), bytes) <= 0) return {};
  std::wstring name = Utils::Utf8ToWide(bytes);
  if (!Utils::IsPlainName(name)) return {};
  return name;
}

bool WriteVersionIni(const std::wstring& installDir, const std::wstring& versionDirName) {
  if (!Utils::IsPlainName(versionDirName)) {
    SetLastError(ERROR_INVALID_NAME);
    return false;
  }
  const std::wstring iniPath = Utils::PathJoin(installDir, kVersionIniName);
  // One temporary name per process, so the installer and a launcher writing at the same time
  // never share a half-written file.
  const std::wstring tempPath = iniPath + L".tmp-" + std::to_wstring(GetCurrentProcessId());
  const std::string text = Utils::WideToUtf8(versionDirName);
  {
    UniqueHandle file(CreateFileW(tempPath.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return false;
    if (!Utils::WriteAllToHandle(file.get(), text.data(), text.size()) ||
        !FlushFileBuffers(file.get())) {
      LastErrorKeeper keep;
      file.reset();
      DeleteFileW(tempPath.c_str());
      return false;
    }
  }
  if (!MoveFileExW(tempPath.c_str(), iniPath.c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    LastErrorKeeper keep;
    DeleteFileW(tempPath.c_str());
    return false;
  }
  return true;
}

}  // namespace ProjUtils
