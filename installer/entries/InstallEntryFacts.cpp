/*
 * Collects the caller's values into one record by copying them unchecked, except the uninstall
 * title, which is built here.
 */
#include "installer/entries/InstallEntryFacts.h"

#include "foundation/text/FormatUtils.h"

// Eight of the parameters are plain wide strings, so two swapped arguments still compile and would
// put a wrong path or name into the record.
InstallEntryFacts MakeInstallEntryFacts(ProjUtils::InstallMode installMode, const std::wstring& displayName,
                                        const std::wstring& uninstallTitleFormat,
                                        const std::wstring& installDir, const std::wstring& versionDir,
                                        const std::wstring& exeFileName,
                                        const std::wstring& launcherPath, const std::wstring& iconPath,
                                        const std::wstring& uninstallerPath,
                                        const std::wstring& dataDir) {
  InstallEntryFacts facts;
  facts.installMode = installMode;
  facts.displayName = displayName;
  // The display name is the format's single argument, so the text must not ask for a second one.
  facts.uninstallTitle = Utils::Format(uninstallTitleFormat.c_str(), displayName.c_str());
  facts.installDir = installDir;
  facts.versionDir = versionDir;
  facts.exeFileName = exeFileName;
  facts.launcherPath = launcherPath;
  facts.iconPath = iconPath;
  facts.uninstallerPath = uninstallerPath;
  facts.dataDir = dataDir;
  return facts;
}
