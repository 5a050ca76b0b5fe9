/*
 * Builds the set of names and places a journal is checked against from the configuration, and
 * compares folder paths in one spelling.
 */
#include "foundation/product/journal/JournalScope.h"

#include "foundation/files/FileUtils.h"
#include "foundation/system/KnownFolderUtils.h"
#include "foundation/text/StringUtils.h"

namespace ProjUtils {

std::wstring WithoutTrailingSlash(std::wstring path) {
  while (path.size() > 3 && (path.back() == L'\\' || path.back() == L'/')) path.pop_back();
  return path;
}

bool IsSameFolder(const std::wstring& a, const std::wstring& b) {
  // The text comparison comes first, so equal spellings match even when no such folder exists.
  return Utils::EqualsNoCase(WithoutTrailingSlash(a), WithoutTrailingSlash(b)) || Utils::IsSameFileObject(a, b);
}

JournalScope MakeJournalScope(const ConfigInfo& config, const std::wstring& installDir) {
  return {config.productInfoKey,
          config.uninstallKey,
          WithoutTrailingSlash(installDir),
          config.versionDirName,
          config.productNameEn,
          config.exeFileName,
          {config.productNameEn, config.productNameCn, config.productNameJp},
          Utils::GetLocalAppDataPath(config.dataDirName),  // already "<data_dir_name>\\User Data"
          GetShellRegistrationPlaces(config, kInstallModeUser)};
}

}  // namespace ProjUtils
