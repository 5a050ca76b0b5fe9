// Task 9: the install and uninstall registry entries, the machine update task of an install for
// all users, and the invite code.
#include <windows.h>

#include "foundation/files/PathUtils.h"
#include "foundation/logging/Logger.h"
#include "foundation/product/InstallStage.h"
#include "foundation/product/ProjUtils.h"
#include "foundation/product/journal/SavedEntries.h"
#include "foundation/system/KnownFolderUtils.h"
#include "foundation/updatetask/MachineUpdateTask.h"
#include "installer/entries/InstallEntryFacts.h"
#include "installer/entries/InstallRegistry.h"
#include "installer/entries/InviteCode.h"
#include "installer/pipeline/StopPoints.h"
#include "installer/pipeline/tasks/InstallTaskList.h"
#include "installer/pipeline/tasks/EntryFactsOf.h"

namespace InstallUtils {

// Writes the product's registry entries, then looks after the machine update task and the invite
// code. One set of facts, taken from the context and info, feeds both registry writers, so the two
// entries agree with each other. The old keys go into the journal before anything is written. A
// failed save or write fails the task, while the results of the later steps do not change its
// outcome.
InstallResult UpdateRegistry(const InstallContext& context, std::shared_ptr<CInstallConfig> config,
                             std::shared_ptr<InstallInfo> info, const ProgressCallback& progress, int, int to) {
  StopPoint("task9");
  context.setStage(kStageUpdateRegistry);
  const ConfigInfo& product = context.config;
  const InstallEntryFacts facts = EntryFactsOf(context, *info);
  const ProjUtils::SavedInstallEntries before = ProjUtils::SaveProductKeys(product.productInfoKey, product.uninstallKey, facts.installMode);
  if (!info->journal->RecordSaved(L" registry entries", before)) {
    return context.Fail(kUpdateRegistryFailed, static_cast<int>(GetLastError()));
  }
  bool written = AddInstallReg(facts, product);
  // The call stands left of && so that it runs even when AddInstallReg has failed; the other way
  // round it would be skipped. One false from either is enough to leave written false.
  if (config->writeUninstallEntry) written = AddUninstallReg(facts, product) && written;
  // An install that Windows cannot list or remove, or that later installers cannot find, has
  // failed.
  if (!written) {
    // Read once before logging, so that the log and the failure report carry the same number.
    const int error = static_cast<int>(GetLastError());
    LogError(L"UpdateRegistry failed, error=%d", error);
    return context.Fail(kUpdateRegistryFailed, error);
  }
  // A machine install in another folder neither registers nor deletes the task.
  if (context.installMode == ProjUtils::kInstallModeMachine && Utils::IsUnderProgramFiles(info->installDir)) {
    if (config->registerUpdateTask) {
      ProjUtils::RegisterMachineUpdateTask(product.installDirName, info->launcherPath,
                                           context.text("Orvik_Installer_TaskScheduleDescription"),
                                           context.displayName);
    } else {
      // Switched off means removed: a task registered under this product's name by an earlier
      // install does not stay.
      ProjUtils::DeleteTaskSchedule(ProjUtils::GetMachineUpdateTaskName(product.installDirName), info->launcherPath);
    }
  }
  LogInfo(L"UpdateRegistry, save invite code");
  const bool saved = SaveInviteCodeFromExeName(product.dataDirName);
  // Called in both cases; the flag is true when the installer's own file name gave no code.
  SaveInviteCodeFromClipboard(product.dataDirName, !saved);
  if (progress) progress(to, L"");
  return {kInstallSuccess, L""};
}

}  // namespace InstallUtils
