/*
 * Turns stage numbers and failure codes into the names that are reported, stages by a table lookup
 * and codes by a switch. A number without a name gives a fixed fallback text, so both functions
 * accept any int.
 */
#include "foundation/product/InstallStage.h"

std::string GetInstallStageName(int stage) {
  // The stage number is the index, so this order must follow enum InstallStage: kStageUnzipPackage
  // is 6 and finds "unzip_package" in the seventh place.
  static const char* const kNames[] = {
      "launch_downloader", "click_install",       "kill_process",    "fetch_version",
      "download_package",  "check_package_md5",   "unzip_package",   "backup_old_dir",
      "release_uninstaller", "release_launcher",  "update_ini",      "create_shortcut",
      "update_registry",   "install_success",     "install_canceled"};
  if (stage < 0 || stage >= static_cast<int>(sizeof(kNames) / sizeof(kNames[0]))) return "unknown_stage";
  return kNames[stage];
}

std::string GetInstallStateCodeName(int code) {
  switch (code) {
    case kKillProcessTimeout: return "KillProecessTimeout";
    case kFetchVersionFailed: return "FetchVersionFailed";
    case kDownloadPackageFailed: return "DownloadPackageFailed";
    case kCheckPackageMd5Failed: return "CheckPackageMd5Failed";
    case kUnzipPackageFailed: return "UnzipPackageFailed";
    case kBackupOldAppDirFailed: return "BackupOldAppDirFailed";
    case kReleaseUninstallerFailed: return "ReleaseUninstallerFailed";
    case kReleaseLauncherFailed: return "ReleaseLauncherFailed";
    case kUpdateLauncherIniFailed: return "UpdateLauncherIniFailed";
    case kCreateShortcutFailed: return "CreateShortcutFailed";
    case kUpdateRegistryFailed: return "UpdateRegistryFailed";
    case kInstallDirTooDeep: return "InstallDirTooDeep";
    case kInstallDirHoldsOtherFiles: return "InstallDirHoldsOtherFiles";
    case kInstallDirNameInvalid: return "InstallDirNameInvalid";
    // kInstallSuccess (0) and kTasksRunByTheWindow (-1) have no case and end here.
    // kInstallJournalEndFailed shares -9990 and so gives "UpdateRegistryFailed".
    default: return "Unknown error";
  }
}
