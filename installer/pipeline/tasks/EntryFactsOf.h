// The facts of the install entries (shortcuts, registry) that tasks 8 and 9 write, from the run's
// context and what the earlier tasks found.
#pragma once
#include "foundation/text/FormatUtils.h"
#include "installer/entries/InstallEntryFacts.h"
#include "installer/pipeline/InstallContext.h"
#include "installer/pipeline/InstallInfo.h"

namespace InstallUtils {

inline InstallEntryFacts EntryFactsOf(const InstallContext& context, const InstallInfo& info) {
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

}  // namespace InstallUtils
