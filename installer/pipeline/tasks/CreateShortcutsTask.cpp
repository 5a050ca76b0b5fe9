// Task 8: the product's shortcuts, saved first so that a failed run puts them back.
#include <windows.h>

#include "foundation/logging/Logger.h"
#include "foundation/product/InstallStage.h"
#include "foundation/product/journal/SavedEntries.h"
#include "installer/entries/InstallEntryFacts.h"
#include "installer/entries/Shortcuts.h"
#include "installer/pipeline/StopPoints.h"
#include "installer/pipeline/tasks/InstallTaskList.h"
#include "installer/pipeline/tasks/EntryFactsOf.h"

namespace InstallUtils {

// Records the present shortcuts and the icon file in the install journal, then turns the install
// config into a choice and hands it, with the run's entry facts, to RefreshShortcuts. The record
// has to come first: when the journal refuses it, the task fails before RefreshShortcuts is
// called. Both failures pass on the thread's last Windows error, so no other call may come between
// the failing one and GetLastError.
InstallResult CreateShortcuts(const InstallContext& context, std::shared_ptr<CInstallConfig> config,
                              std::shared_ptr<InstallInfo> info, const ProgressCallback& progress, int, int to) {
  StopPoint("task8");
  context.setStage(kStageCreateShortcut);
  ProjUtils::SavedInstallEntries before =
      ProjUtils::SaveProductShortcuts(context.displayName, context.text("Orvik_Browser_Suffix"), context.installMode);
  before.files.push_back(ProjUtils::SaveFile(info->iconPath));
  if (!info->journal->RecordSaved(L" shortcuts", before)) {
    return context.Fail(kCreateShortcutFailed, static_cast<int>(GetLastError()));
  }
  ShortcutChoice choice;
  choice.createStartMenuShortcut = config->createStartMenuShortcut;
  // Either source is enough: the flag in InstallInfo gives the folder even when the config leaves
  // it off.
  choice.createStartMenuFolder = config->createStartMenuFolder || info->startMenuFolderChannel;
  choice.createDesktopShortcut = config->createDesktopShortcut;
  if (RefreshShortcuts(choice, EntryFactsOf(context, *info), context.config) != 0) {
    return context.Fail(kCreateShortcutFailed, static_cast<int>(GetLastError()));
  }
  if (progress) progress(to, L"");
  return {kInstallSuccess, L""};
}

}  // namespace InstallUtils
