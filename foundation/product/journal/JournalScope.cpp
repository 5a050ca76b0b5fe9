#include "foundation/product/journal/JournalScope.h"

#include "foundation/system/KnownFolderUtils.h"

namespace ProjUtils {

std::wstring WithoutTrailingSlash(std::wstring path) {
  while (path.size() > 3 && (path.back() == L'\\' || path.back() == L'/')) path.pop_back();
  return path;
}

JournalScope MakeJournalScope(const ConfigInfo& config, const std::wstring& installDir) {
  return {config.productInfoKey,
          config.uninstallKey,
          WithoutTrailingSlash(installDir),
          config.versionDirName,
          config.productNameEn,
          config.exeFileName,
          Utils::GetLocalAppDataPath(config.dataDirName),  // already "<data_dir_name>\\User Data"
          InstallUtils::GetShellRegistrationPlaces(config, kInstallModeUser)};
}

}  // namespace ProjUtils
