// Tasks 7 to 9: the version file that makes the new folder current, the shortcuts, and the
// registry entries with the machine update task and the invite code.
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
#include "foundation/text/FormatUtils.h"
#include "foundation/text/StringUtils.h"
#include "foundation/updatetask/MachineUpdateTask.h"
#include "installer/entries/InstallEntryFacts.h"
#include "installer/entries/InstallRegistry.h"
#include "installer/entries/InviteCode.h"
#include "installer/entries/Shortcuts.h"
#include "installer/pipeline/InstallPipelineTasks.h"
#include "installer/pipeline/StopPoints.h"

namespace InstallUtils {

namespace {
// Tasks 8 and 9 both take their facts from here, so shortcuts and registry entries describe the
// same install. The designated initializers must follow the order in which InstallEntryFacts
// declares its fields, or the code does not compile.
InstallEntryFacts FactsOf(const InstallContext& context, const InstallInfo& info) {
  const std::wstring titleFormat = context.text("Orvik_Installer_UninstallTitle");
  return {.installMode = context.installMode,
          .displayName = context.displayName,
          .uninstallTitle = Utils::Format(titleFormat.c_str(), context.displayName.c_str()),
          .installDir = info.installDir,
          .versionDir = info.versionDir,
          .exeFileName = info.exeFileName,
          .launcherPath = info.launcherPath,
          .iconPath = info.iconPath,
          .uninstallerPath = info.uninstallerPath,
          .dataDir = info.dataDir};
}
}  // namespace

// Compares the whole name, case included: "301" matches, "3010" does not.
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
  // Both files are saved and recorded in the journal before either is touched; when recording
  // fails, the task ends with the old version files still in place.
  ProjUtils::SavedInstallEntries before;
  before.files = {ProjUtils::SaveFile(info->versionIniPath), ProjUtils::SaveFile(olderIni)};
  if (!info->journal->RecordSaved(L" version file", before)) {
    return context.Fail(kUpdateLauncherIniFailed, static_cast<int>(GetLastError()));
  }
  // When both names give the same path, apart from case, deleting the older file would remove the
  // current version file, so it is skipped. The result of the delete is not checked: a file that
  // is absent or stays does not stop the task.
  if (!Utils::EqualsNoCase(olderIni, info->versionIniPath)) DeleteFileW(olderIni.c_str());
  LogInfo(L"InstallUtils::Install write version to '%s'", info->versionIniPath.c_str());
  if (!ProjUtils::WriteVersionIni(info->installDir, info->versionDirName)) {
    // Read before the log call, which could change the thread's last error.
    const int error = static_cast<int>(GetLastError());
    LogWarn(L"write version to '%s' failed, error=%d", info->versionIniPath.c_str(), error);
    return context.Fail(kUpdateLauncherIniFailed, error);
  }
  // The running installer's module name goes into the data folder as UTF-8. An empty folder path
  // skips the write, which would otherwise use a relative path, and a failure here is only logged:
  // the install goes on.
  const std::wstring dataDir = Utils::GetLocalAppDataDir(product.dataDirName, true);
  const std::wstring namePath = Utils::PathJoin(dataDir, L"installer_name");
  if (dataDir.empty() || Utils::WriteWholeFile(namePath, Utils::WideToUtf8(Utils::GetModuleName()), false) <= 0)
    LogWarn(L"write installer_name to '%s' failed, error=%d", namePath.c_str(), static_cast<int>(GetLastError()));
  if (progress) progress(to, L"");
  const std::wstring channel = ProjUtils::ReadInstallChannel(product);
  // The flag travels in the shared InstallInfo to CreateShortcuts, so this task has to run before
  // that one.
  if (IsStartMenuFolderChannel(channel)) {
    LogInfo(L"Special channel %s, add start menu directory", channel.c_str());
    info->startMenuFolderChannel = true;
  }
  return {kInstallSuccess, L""};
}

InstallResult CreateShortcuts(const InstallContext& context, std::shared_ptr<CInstallConfig> config,
                              std::shared_ptr<InstallInfo> info, const ProgressCallback& progress, int, int to) {
  StopPoint("task8");
  context.setStage(kStageCreateShortcut);
  // The state from before the change is the product's shortcuts plus the icon file, which is added
  // by hand. It must be in the journal before RefreshShortcuts runs, since a later save would hold
  // the new entries instead of the old ones.
  ProjUtils::SavedInstallEntries before =
      ProjUtils::SaveProductShortcuts(context.displayName, context.text("Orvik_Browser_Suffix"), context.installMode);
  before.files.push_back(ProjUtils::SaveFile(info->iconPath));
  if (!info->journal->RecordSaved(L" shortcuts", before)) {
    return context.Fail(kCreateShortcutFailed, static_cast<int>(GetLastError()));
  }
  ShortcutChoice choice;
  choice.createStartMenuShortcut = config->createStartMenuShortcut;
  // Either source is enough: with the option at its default of false, a channel such as "301"
  // still gives the Start menu folder.
  choice.createStartMenuFolder = config->createStartMenuFolder || info->startMenuFolderChannel;
  choice.createDesktopShortcut = config->createDesktopShortcut;
  if (RefreshShortcuts(choice, FactsOf(context, *info), context.config) != 0) {
    return context.Fail(kCreateShortcutFailed, static_cast<int>(GetLastError()));
  }
  if (progress) progress(to, L"");
  return {kInstallSuccess, L""};
}

InstallResult UpdateRegistry(const InstallContext& context, std::shared_ptr<CInstallConfig> config,
                             std::shared_ptr<InstallInfo> info, const ProgressCallback& progress, int, int to) {
  StopPoint("task9");
  context.setStage(kStageUpdateRegistry);
  const ConfigInfo& product = context.config;
  const InstallEntryFacts facts = FactsOf(context, *info);
  // Saved and recorded ahead of the first registry write, for the same reason as the shortcuts in
  // task 8.
  const ProjUtils::SavedInstallEntries before = ProjUtils::SaveProductKeys(product.productInfoKey, product.uninstallKey, facts.installMode);
  if (!info->journal->RecordSaved(L" registry entries", before)) {
    return context.Fail(kUpdateRegistryFailed, static_cast<int>(GetLastError()));
  }
  bool written = AddInstallReg(facts, product);
  // The call stands left of && so that it runs even when AddInstallReg failed; the other way round
  // it would be skipped. One failure is enough for the whole: false from the first and true from
  // the second gives false. Without the uninstall option the first result alone decides.
  if (config->writeUninstallEntry) written = AddUninstallReg(facts, product) && written;
  // An install that Windows cannot list or remove, or that later installers cannot find, has
  // failed.
  if (!written) {
    const int error = static_cast<int>(GetLastError());
    LogError(L"UpdateRegistry failed, error=%d", error);
    return context.Fail(kUpdateRegistryFailed, error);
  }
  // The update task is touched only for a machine install whose folder lies under Program Files;
  // otherwise it is neither registered nor deleted. The results of both calls are ignored, so
  // trouble with the scheduler does not fail the install.
  if (context.installMode == ProjUtils::kInstallModeMachine && Utils::IsUnderProgramFiles(info->installDir)) {
    if (config->registerUpdateTask) {
      ProjUtils::RegisterMachineUpdateTask(product.installDirName, info->launcherPath,
                                           context.text("Orvik_Installer_TaskScheduleDescription"),
                                           context.displayName);
    } else {
      // Turning the option off also deletes a task of this name that an earlier install may have
      // left behind.
      ProjUtils::DeleteTaskSchedule(ProjUtils::GetMachineUpdateTaskName(product.installDirName), info->launcherPath);
    }
  }
  LogInfo(L"UpdateRegistry, save invite code");
  // Both sources are tried in this order, and the second call is told through its flag whether the
  // first one saved a code: saved true passes false, saved false passes true. Neither outcome
  // changes the task's result.
  const bool saved = SaveInviteCodeFromExeName(product.dataDirName);
  SaveInviteCodeFromClipboard(product.dataDirName, !saved);
  if (progress) progress(to, L"");
  return {kInstallSuccess, L""};
}

}  // namespace InstallUtils
