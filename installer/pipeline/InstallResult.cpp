/*
 * Turns a failure code into the result a task returns, with the log text looked up in a fixed
 * table.
 */
#include "installer/pipeline/InstallResult.h"

InstallResult FailedResult(InstallStateCode code) {
  static const struct {
    InstallStateCode code;
    const wchar_t* text;
  } kTexts[] = {
      {kDownloadPackageFailed, L"Download package failed."},
      {kCheckPackageMd5Failed, L"Check package md5 failed."},
      {kUnzipPackageFailed, L"Unzip package failed."},
      {kBackupOldAppDirFailed, L"Backup old dir failed."},
      {kUpdateLauncherIniFailed, L"Update ini failed."},
      {kCreateShortcutFailed, L"Refresh shortcut failed."},
      {kUpdateRegistryFailed, L"Update registry failed."},
  };
  for (const auto& known : kTexts) {
    if (known.code == code) return {code, known.text};
  }
  // A code with no row still comes back as that failure, so callers must test the code, not the
  // message.
  return {code, L""};
}
