// Task 5: the checked package (or the embedded one) becomes the version folder; a failed
// extraction removes the half-written folder and puts the old version back.
#include <windows.h>

#include "foundation/logging/Logger.h"
#include "foundation/app/OrvikApp.h"
#include "foundation/product/ProjUtils.h"
#include "foundation/utils/FileUtils.h"
#include "foundation/utils/FolderUtils.h"
#include "foundation/utils/KnownFolderUtils.h"
#include "foundation/utils/PathUtils.h"
#include "foundation/utils/StringUtils.h"
#include "installer/entries/CompanionApp.h"
#include "installer/pipeline/InstallPipelineTasks.h"
#include "installer/pipeline/InstallPrepareTasks.h"
#include "installer/entries/LinkRouter.h"
#include "installer/archive/PackageInstall.h"
#include "installer/entries/UserDataReset.h"

namespace InstallUtils {

namespace {
const wchar_t kPackageExeName[] = L"KestroDesk.exe";

// Accepts an empty progress function, which a direct call would answer with an exception.
void Report(const ProgressCallback& progress, int value, const std::wstring& text) {
  if (progress) progress(value, text);
}
}  // namespace

// Extracts into the version folder first and does the rest only after that succeeded. A failed
// extraction puts the set-aside version back and returns early, so user data and the old program
// files are not touched.
InstallResult UnzipPackage(std::shared_ptr<CInstallConfig> config, std::shared_ptr<InstallInfo> info,
                           const ProgressCallback& progress, int from, int to) {
  g_app->SetInstallStage(6);
  const ConfigInfo& product = g_app->GetConfigInfo();
  std::string errorText;
  // The path must still name the file checked and held since task 4.
  const bool stillChecked = info->packagePath.empty() || !info->packageLock ||
                            Utils::IsSameFile(info->packageLock.get(), info->packagePath);
  if (!stillChecked) {
    LogError(L"package '%s' is not the file that was checked", info->packagePath.c_str());
    errorText = "package replaced after its check";
  }
  // A replaced package gets -1 without any extraction and so takes the failure branch below. An
  // empty path selects the embedded package, which gets one step less: with the range 70 to 96 it
  // ends at 95, and the last Report brings 96.
  const int r = !stillChecked ? -1
                : info->packagePath.empty()
                    ? InstallEmbedded(info->versionDir, progress, from, to - 1, &errorText)
                    : InstallPackage(info->packagePath, info->versionDir, progress, from, to, &errorText);
  // Let go on success and failure alike, since the file is not read again after the extraction.
  info->packageLock.reset();
  if (r != 0) {
    // The half-written folder has to go first: MoveFileW cannot rename the backup to a name that
    // still exists.
    if (Utils::IsDirectory(info->versionDir)) {
      LogWarn(L"delete target directory '%s'", info->versionDir.c_str());
      Utils::DeleteDirRecursive(info->versionDir);
    }
    // The backup folder is there only when an old version was set aside; a first install has
    // nothing to move back.
    if (!info->backupDir.empty() && Utils::IsDirectory(info->backupDir) &&
        !MoveFileW(info->backupDir.c_str(), info->versionDir.c_str()))
      LogError(L"Install failed, restore old version failed, error=%d", static_cast<int>(GetLastError()));
    RestoreSetAsideInstallFiles(*info);
    // Reports -1 for a replaced package, otherwise the code the extraction returned, along with
    // its error text.
    COrvikApp::ReportInstallError(-9996, r, errorText);
    return {-9996, L"Unzip package failed."};
  }

  // An install for all users keeps no old version once the new one is in place.
  if (g_app->GetInstallMode() == ProjUtils::kInstallModeMachine && Utils::IsDirectory(info->backupDir)) {
    LogInfo(L"InstallUtils::Install delete target directory '%s'", info->backupDir.c_str());
    Utils::DeleteDirRecursive(info->backupDir);
  }
  if (product.GetProductKind() != kProductKindMabeTilo) UnzipDoctorApp(info->versionDir);
  // Comes after the extraction, so an install that fails there keeps the user's data. A failed
  // clearing is logged and does not fail the task.
  if (config->clearUserData) {
    LogInfo(L"InstallUtils::Install clear user data dir: %s", product.dataDirName.c_str());
    if (!ClearUserData(Utils::GetLocalAppDataPath(product.dataDirName)))
      LogError(L"Clear user data failed, error=%ld", static_cast<long>(GetLastError()));
  }
  // The package carries its main program under one fixed name; a product with another name gets it
  // renamed to mainExePath. Case is ignored, as in Windows file names.
  if (!Utils::EqualsNoCase(product.exeFileName, kPackageExeName)) {
    const std::wstring packaged = Utils::PathJoin(info->versionDir, kPackageExeName);
    LogInfo(L"InstallUtils::Install rename main exe '%s' to '%s", packaged.c_str(), info->mainExePath.c_str());
    if (!MoveFileExW(packaged.c_str(), info->mainExePath.c_str(), MOVEFILE_WRITE_THROUGH))
      LogError(L"MoveFileExW '%s'->'%s' failed,  error=%d", packaged.c_str(), info->mainExePath.c_str(),
               static_cast<int>(GetLastError()));
  }
  InstallLinkRouter(product.GetProductKind(), info->versionDir);
  const std::wstring oldAgent = Utils::PathJoin(info->installDir, kPackageExeName);
  // The name test protects the launcher: when the product's own program has the packaged name,
  // this path in the install folder is launcherPath itself.
  if (!Utils::EqualsNoCase(product.exeFileName, kPackageExeName) && Utils::FileExists(oldAgent)) {
    if (DeleteFileW(oldAgent.c_str())) {
      LogInfo(L"InstallUtils::Install delete old agent exe %s", kPackageExeName);
    } else {
      LogWarn(L"InstallUtils::Install delete old agent exe %s, error=%d", kPackageExeName,
              static_cast<int>(GetLastError()));
    }
  }
  Report(progress, to, L"");
  return {0, L""};
}

}  // namespace InstallUtils
