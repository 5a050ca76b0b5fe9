// Task 6: the uninstaller and the launcher in the install folder, from the package's "launcher"
// folder or else from the installer's own resources; replaced files are kept in a backup
// folder until both are in place.
#include <windows.h>

#include "foundation/files/FileUtils.h"
#include "foundation/files/FolderUtils.h"
#include "foundation/files/PathUtils.h"
#include "foundation/files/ResourceUtils.h"
#include "foundation/logging/Logger.h"
#include "foundation/product/InstallLayout.h"
#include "foundation/product/InstallStage.h"
#include "foundation/product/journal/SavedEntries.h"
#include "foundation/system/FolderTree.h"
#include "installer/package/PackageInstall.h"
#include "installer/pipeline/FileBackup.h"
#include "installer/pipeline/StopPoints.h"
#include "installer/pipeline/tasks/InstallTaskList.h"
#include "resources/ResourceIds.h"

namespace InstallUtils {

namespace {

// Puts two programs into the install folder through one shared routine, driven by a constant
// record for each that holds its failure code, stage, resource id and log texts.
// ReplaceLauncherAndUninstaller empties the backup folder, has the journal save both present
// files, then calls PlaceProgram for the uninstaller and after it for the launcher. The first
// failure ends the task, so a failed launcher step returns with the uninstaller already replaced;
// the way back is the journal's saved copies, which therefore have to be recorded before the first
// replacement.
struct PlacedProgram {
  InstallStateCode code;
  InstallStage stage;
  int resourceId;
  // Its two placeholders take the package file and then the target, in that order.
  const wchar_t* replaceLine;
  const wchar_t* replaceFailedLine;
  // Logged without arguments, so the text must hold no placeholder.
  const wchar_t* notFoundLine;
  const wchar_t* releaseFailedLine;
  const wchar_t* failureText;
};

// Its code and failure text also serve when the journal cannot save the files, a failure that
// concerns both programs.
const PlacedProgram kUninstaller = {kReleaseUninstallerFailed,
                                    kStageReleaseUninstaller,
                                    ORVIK_RES_UNINSTALLER,
                                    L"Replace uninstaller from '%s' -> '%s'",
                                    L"Replace uninstaller to '%s' failed, error=%d",
                                    L"Uninstaller not found in app folder, using resource file",
                                    L"Release uninstaller to '%s' failed, error=%d",
                                    L"Release uninstaller failed."};
// The task's loop recognises this record by its address, so a step has to refer to this object and
// not to a copy of it.
const PlacedProgram kLauncher = {kReleaseLauncherFailed,
                                 kStageReleaseLauncher,
                                 ORVIK_RES_LAUNCHER,
                                 L"Replace launcher from '%s' -> '%s'",
                                 L"Replace launcher to '%s' failed, error=%d",
                                 L"Launcher not found in app folder, using resource file",
                                 L"Release launcher to '%s' failed, error=%d",
                                 L"Release launcher failed."};

// The package's copy when it has one, else the installer's resource; false on failure.
bool PlaceProgram(const PlacedProgram& program, const std::wstring& packageFile, const std::wstring& target,
                  const std::wstring& backupDir) {
  // A file found in the package settles the source: if replacing from it fails, the resource is
  // not tried as a second choice.
  if (Utils::FileExists(packageFile)) {
    LogInfo(program.replaceLine, packageFile.c_str(), target.c_str());
    if (ReplaceFileWithBackup(packageFile, target, backupDir)) return true;
    LogError(program.replaceFailedLine, target.c_str(), static_cast<int>(GetLastError()));
    return false;
  }
  LogInfo(program.notFoundLine);
  // Zero means success here, unlike the bool of ReplaceFileWithBackup. The backup folder plays no
  // part on this path.
  if (Utils::ReleaseResourceToFile(program.resourceId, L"BIN", target) == 0) return true;
  LogError(program.releaseFailedLine, target.c_str(), static_cast<int>(GetLastError()));
  return false;
}

}  // namespace

InstallResult ReplaceLauncherAndUninstaller(const InstallContext& context, std::shared_ptr<CInstallConfig>,
                                            std::shared_ptr<InstallInfo> info, const ProgressCallback& progress, int,
                                            int to) {
  const ConfigInfo& product = context.config;
  const std::wstring packageDir = Utils::PathJoin(info->versionDir, L"launcher");
  const std::wstring backupDir = Utils::PathJoin(packageDir, L"launcher.bak");
  // Anything left by an earlier run goes first, so that the folder holds files of this run alone.
  if (Utils::IsDirectory(backupDir)) {
    LogInfo(L"InstallUtils::ReplaceLauncherAndUninstaller delete existing backup directory %s", backupDir.c_str());
    Utils::DeleteDirRecursive(backupDir);
  }
  Utils::EnsureDirectory(backupDir, true);
  // The programs as they were, for the runner to put back when a later task fails.
  ProjUtils::SavedInstallEntries before;
  // Both files are saved together before either is touched; saved after the loop, they would be
  // the new programs.
  before.files = {ProjUtils::SaveFile(info->uninstallerPath), ProjUtils::SaveFile(info->launcherPath)};
  // Without a saved record there would be nothing to go back to, so the task ends while both
  // programs are still unchanged.
  if (!info->journal->RecordSaved(L" launcher and uninstaller", before)) {
    context.reportFailure(kReleaseUninstallerFailed, static_cast<int>(GetLastError()), "");
    if (progress) progress(kReleaseUninstallerFailed, kUninstaller.failureText);
    return FailedResult(kReleaseUninstallerFailed);
  }

  // The package path is held by value because PathJoin returns a temporary; the target may be a
  // reference because info keeps its strings alive through the loop.
  const struct {
    const PlacedProgram& program;
    std::wstring packageFile;
    const std::wstring& target;
  } steps[] = {
      {kUninstaller, Utils::PathJoin(packageDir, ProjUtils::kUninstallerFileName), info->uninstallerPath},
      {kLauncher, Utils::PathJoin(packageDir, product.exeFileName), info->launcherPath},
  };
  for (const auto& step : steps) {
    // Reached once, with the new uninstaller in place and the launcher still the old one.
    if (&step.program == &kLauncher) StopPoint("task6-between-programs");
    context.setStage(step.program.stage);
    if (PlaceProgram(step.program, step.packageFile, step.target, backupDir)) continue;
    const int error = static_cast<int>(GetLastError());
    context.reportFailure(step.program.code, error, "");
    // The callback's number is the failure code here, but the task's end position on success.
    if (progress) progress(step.program.code, step.program.failureText);
    return FailedResult(step.program.code);
  }
  LogInfo(L"launcher/uninstaller extracted successfully.");
  // Failure returns skip this, so the backup folder stays behind with whatever it holds.
  Utils::DeleteDirRecursive(backupDir);
  if (progress) progress(to, L"");
  return {kInstallSuccess, L""};
}

}  // namespace InstallUtils
