// Install stages and failure codes shared by every install step, with the names reported for
// them. The names go to stored files and the event-log service as they are, misspellings too.
#pragma once
#include <string>

enum InstallStage : int {
  kStageLaunchDownloader = 0,
  kStageClickInstall = 1,
  kStageKillProcess = 2,
  kStageFetchVersion = 3,
  kStageDownloadPackage = 4,
  kStageCheckPackageMd5 = 5,
  kStageUnzipPackage = 6,
  kStageBackupOldDir = 7,
  kStageReleaseUninstaller = 8,
  kStageReleaseLauncher = 9,
  kStageUpdateIni = 10,
  kStageCreateShortcut = 11,
  kStageUpdateRegistry = 12,
  kStageInstallSuccess = 13,
  kStageInstallCanceled = 14,
};

enum InstallStateCode : int {
  kInstallSuccess = 0,
  kKillProcessTimeout = -10000,
  kFetchVersionFailed = -9999,
  kDownloadPackageFailed = -9998,
  kCheckPackageMd5Failed = -9997,
  kUnzipPackageFailed = -9996,
  kBackupOldAppDirFailed = -9995,
  kReleaseUninstallerFailed = -9994,
  kReleaseLauncherFailed = -9993,
  kUpdateLauncherIniFailed = -9992,
  kCreateShortcutFailed = -9991,
  kUpdateRegistryFailed = -9990,  // the install or uninstall key could not be written
  // The journal's end could not be written, so the run was taken back: the service has always
  // received it under the registry's number.
  kInstallJournalEndFailed = kUpdateRegistryFailed,
  // RunAllTasksSync asked of the tasks that a window's worker runs: nothing ran.
  kTasksRunByTheWindow = -1,
  // Refused before any task: a program of an install in that folder would not start.
  kInstallDirTooDeep = -9980,
  // Refused before any task: the folder holds files and no install of the product (an install
  // and its uninstall would remove files of the user's by the product's names).
  kInstallDirHoldsOtherFiles = -9979,
  // Refused before any task: Windows cannot make or use a folder of that name (a character it
  // does not allow, a device name, a name ending in a dot or a blank).
  kInstallDirNameInvalid = -9978,
};

std::string GetInstallStageName(int stage);
std::string GetInstallStateCodeName(int code);
