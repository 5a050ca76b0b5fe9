// Task 7: the version file that makes the new folder current, the installer's name beside the
// user data, and whether the channel gets a start-menu folder.
#include <windows.h>

#include "foundation/files/FileUtils.h"
#include "foundation/files/PathUtils.h"
#include "foundation/logging/Logger.h"
#include "foundation/product/InstallStage.h"
#include "foundation/product/ProjUtils.h"
#include "foundation/product/VersionIni.h"
#include "foundation/product/journal/SavedEntries.h"
#include "foundation/system/KnownFolderUtils.h"
#include "foundation/system/ModuleUtils.h"
#include "foundation/text/StringUtils.h"
#include "installer/pipeline/StopPoints.h"
#include "installer/pipeline/tasks/InstallTaskList.h"

namespace InstallUtils {

bool IsStartMenuFolderChannel(const std::wstring& channel) {
  for (const wchar_t* special : {L"1051", L"301", L"mf_ksdesk_store", L"kestro_marfel2026_pc_yz1"}) {
    if (channel == special) return true;
  }
  return false;
}

InstallResult UpdateVersionIni(const InstallContext& context, std::shared_ptr<CInstallConfig>,
                               std::shared_ptr<InstallInfo> info, const ProgressCallback& progress, int, int to) {
  StopPoint("task7");
  context.setStage(kStageUpdateIni);
  const ConfigInfo& product = context.config;
  // A version file under the older naming goes; the current one is replaced in one step below,
  // so a failed write never leaves the install without a current version.
  const std::wstring olderIni = Utils::PathJoin(info->installDir, product.productNameEn + L".ini");
  ProjUtils::SavedInstallEntries before;
  before.files = {ProjUtils::SaveFile(info->versionIniPath), ProjUtils::SaveFile(olderIni)};
  if (!info->journal->RecordSaved(L" version file", before)) {
    return context.Fail(kUpdateLauncherIniFailed, static_cast<int>(GetLastError()));
  }
  if (!Utils::EqualsNoCase(olderIni, info->versionIniPath)) DeleteFileW(olderIni.c_str());
  LogInfo(L"InstallUtils::Install write version to '%s'", info->versionIniPath.c_str());
  if (!ProjUtils::WriteVersionIni(info->installDir, info->versionDirName)) {
    const int error = static_cast<int>(GetLastError());
    LogWarn(L"write version to '%s' failed, error=%d", info->versionIniPath.c_str(), error);
    return context.Fail(kUpdateLauncherIniFailed, error);
  }
  const std::wstring dataDir = Utils::GetLocalAppDataDir(product.dataDirName, true);
  const std::wstring namePath = Utils::PathJoin(dataDir, L"installer_name");
  if (dataDir.empty() || Utils::WriteWholeFile(namePath, Utils::WideToUtf8(Utils::GetModuleName()), false) <= 0)
    LogWarn(L"write installer_name to '%s' failed, error=%d", namePath.c_str(), static_cast<int>(GetLastError()));
  if (progress) progress(to, L"");
  const std::wstring channel = ProjUtils::ReadInstallChannel(product);
  if (IsStartMenuFolderChannel(channel)) {
    LogInfo(L"Special channel %s, add start menu directory", channel.c_str());
    info->startMenuFolderChannel = true;
  }
  return {kInstallSuccess, L""};
}

}  // namespace InstallUtils
