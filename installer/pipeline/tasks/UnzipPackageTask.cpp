// Task 5: the checked package (or the embedded one) is unpacked beside the version folder and
// then takes its place, the old version set aside; a failed extraction removes the half-written
// folder and leaves the old version where it was.
#include <windows.h>

#include "foundation/files/FileUtils.h"
#include "foundation/files/FolderUtils.h"
#include "foundation/files/PathUtils.h"
#include "foundation/logging/Logger.h"
#include "foundation/product/InstallLayout.h"
#include "foundation/product/InstallStage.h"
#include "foundation/product/ProjUtils.h"
#include "foundation/product/journal/SavedEntries.h"
#include "foundation/system/FolderTree.h"
#include "foundation/system/KnownFolderUtils.h"
#include "foundation/text/StringUtils.h"
#include "installer/entries/CompanionApp.h"
#include "installer/entries/LinkRouter.h"
#include "installer/package/PackageInstall.h"
#include "installer/pipeline/StopPoints.h"
#include "installer/pipeline/tasks/InstallTaskList.h"

namespace InstallUtils {

namespace {

// The unpack's number, as the failure event carries it, when the file at the package's path is no
// longer the one checked.
constexpr int kPackageReplacedAfterCheck = -1;

void Report(const ProgressCallback& progress, int value, const std::wstring& text) {
  if (progress) progress(value, text);
}

// The package unpacked into <staging>, its main program under the configured name.
InstallResult UnpackIntoStaging(const InstallContext& context, InstallInfo& info, const std::wstring& staging,
                                const ProgressCallback& progress, int from, int to) {
  const ConfigInfo& product = context.config;
  if (Utils::IsDirectory(staging)) {
    LogWarn(L"delete target directory '%s'", staging.c_str());
    Utils::DeleteDirRecursive(staging);
  }
  if (!info.journal->Record(ProjUtils::JournalStep::kStaging)) {
    return context.Fail(kUnzipPackageFailed, static_cast<int>(GetLastError()), "install journal not written");
  }
  std::string errorText;
  // The path must still name the file checked and held since the download task.
  const bool stillChecked = info.packagePath.empty() || !info.packageLock ||
                            Utils::IsSameFile(info.packageLock.get(), info.packagePath);
  if (!stillChecked) {
    LogError(L"package '%s' is not the file that was checked", info.packagePath.c_str());
    errorText = "package replaced after its check";
  }
  const int r = !stillChecked ? kPackageReplacedAfterCheck
                : info.packagePath.empty()
                    ? InstallEmbedded(staging, progress, from, to - 1, &errorText)
                    : InstallPackage(info.packagePath, staging, progress, from, to, &errorText);
  info.packageLock.reset();
  if (r != 0) {
    if (Utils::IsDirectory(staging)) {
      LogWarn(L"delete target directory '%s'", staging.c_str());
      Utils::DeleteDirRecursive(staging);
    }
    return context.Fail(kUnzipPackageFailed, r, errorText);
  }

  if (product.GetProductKind() != kProductKindMabeTilo)
    UnzipDoctorAppInto(staging, Utils::GetLocalAppDataPath(product.dataDirName));
  if (!Utils::EqualsNoCase(product.exeFileName, ProjUtils::kPackageMainExeName)) {
    const std::wstring packaged = Utils::PathJoin(staging, ProjUtils::kPackageMainExeName);
    const std::wstring wanted = Utils::PathJoin(staging, info.exeFileName);
    LogInfo(L"InstallUtils::Install rename main exe '%s' to '%s", packaged.c_str(), info.mainExePath.c_str());
    if (!MoveFileExW(packaged.c_str(), wanted.c_str(), MOVEFILE_WRITE_THROUGH))
      LogError(L"MoveFileExW '%s'->'%s' failed,  error=%d", packaged.c_str(), info.mainExePath.c_str(),
               static_cast<int>(GetLastError()));
  }
  return {kInstallSuccess, L""};
}

// <staging> takes the version folder's place, the old version set aside in one move before it;
// then the end steps of a run that succeeds are recorded.
InstallResult PutInPlace(const InstallContext& context, const CInstallConfig& config, InstallInfo& info,
                         const std::wstring& staging) {
  const ConfigInfo& product = context.config;
  // Only now does the old version make way: until here it stayed whole where every launcher
  // and uninstaller looks for it.
  const bool upgrade = Utils::IsDirectory(info.versionDir);
  if (!info.journal->Record(upgrade ? ProjUtils::JournalStep::kOldVersionAside : ProjUtils::JournalStep::kNewVersion) ||
      (upgrade && context.installMode == ProjUtils::kInstallModeMachine &&
       !info.journal->RecordForEnd(ProjUtils::JournalEndStep::kDeleteOldVersion))) {
    const DWORD error = GetLastError();
    Utils::DeleteDirRecursive(staging);
    return context.Fail(kUnzipPackageFailed, static_cast<int>(error), "install journal not written");
  }
  if (upgrade) {
    LogInfo(L"InstallUtils::Install move %s to %s", info.versionDir.c_str(), info.backupDir.c_str());
    // A program of the old version that started meanwhile holds the folder for a moment.
    if (!Utils::MoveFileWithRetry(info.versionDir, info.backupDir)) {
      const DWORD error = GetLastError();
      LogError(L"Install failed, remove old version failed, error=%d", static_cast<int>(error));
      Utils::DeleteDirRecursive(staging);
      return context.Fail(kBackupOldAppDirFailed, static_cast<int>(error));
    }
    StopPoint("between-moves");
  }
  if (!MoveFileW(staging.c_str(), info.versionDir.c_str())) {
    const DWORD error = GetLastError();
    LogError(L"Install failed, move '%s' to '%s' failed, error=%d", staging.c_str(), info.versionDir.c_str(),
             static_cast<int>(error));
    Utils::DeleteDirRecursive(staging);
    return context.Fail(kUnzipPackageFailed, static_cast<int>(error));
  }
  // The user's data is reset only once the whole install has succeeded.
  if (!info.journal->RecordSaved(L" link router", ProjUtils::SaveLinkRouter(context.installMode)) ||
      !info.journal->RecordForEnd(ProjUtils::JournalEndStep::kDeleteUpdateFiles) ||
      (config.clearUserData && !info.journal->RecordForEnd(ProjUtils::JournalEndStep::kClearUserData)) ||
      (upgrade && !info.journal->RecordForEnd(ProjUtils::JournalEndStep::kClearUserCaches))) {
    return context.Fail(kUnzipPackageFailed, static_cast<int>(GetLastError()), "install journal not written");
  }
  InstallLinkRouter(product.GetProductKind(), info.versionDir);
  const std::wstring oldAgent = Utils::PathJoin(info.installDir, ProjUtils::kPackageMainExeName);
  if (!Utils::EqualsNoCase(product.exeFileName, ProjUtils::kPackageMainExeName) && Utils::FileExists(oldAgent)) {
    if (DeleteFileW(oldAgent.c_str())) {
      LogInfo(L"InstallUtils::Install delete old agent exe %s", ProjUtils::kPackageMainExeName);
    } else {
      LogWarn(L"InstallUtils::Install delete old agent exe %s, error=%d", ProjUtils::kPackageMainExeName,
              static_cast<int>(GetLastError()));
    }
  }
  return {kInstallSuccess, L""};
}

}  // namespace

InstallResult UnzipPackage(const InstallContext& context, std::shared_ptr<CInstallConfig> config,
                           std::shared_ptr<InstallInfo> info, const ProgressCallback& progress, int from, int to) {
  context.setStage(kStageUnzipPackage);
  // The package goes into "<version folder>.tmp" first and takes the version folder's place only
  // whole, so that an install ended half-way never leaves a half-written version where the
  // launcher looks for one.
  const std::wstring staging = info->versionDir + ProjUtils::kStagingSuffix;
  InstallResult result = UnpackIntoStaging(context, *info, staging, progress, from, to);
  if (result.code != kInstallSuccess) return result;
  StopPoint("unpacked");
  result = PutInPlace(context, *config, *info, staging);
  if (result.code == kInstallSuccess) Report(progress, to, L"");
  return result;
}

}  // namespace InstallUtils
