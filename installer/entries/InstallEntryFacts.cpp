#include "installer/entries/InstallEntryFacts.h"

#include "foundation/app/OrvikApp.h"
#include "foundation/utils/FormatUtils.h"

InstallEntryFacts MakeInstallEntryFacts(const std::wstring& installDir, const std::wstring& versionDir,
                                        const std::wstring& exeFileName,
                                        const std::wstring& launcherPath, const std::wstring& iconPath,
                                        const std::wstring& uninstallerPath,
                                        const std::wstring& dataDir) {
  InstallEntryFacts facts;
  if (g_app) {
    facts.installMode = g_app->GetInstallMode();
    facts.displayName = g_app->GetProductDisplayName();
    facts.uninstallTitle =
        Utils::Format(g_app->GetLocaleText("Orvik_Installer_UninstallTitle").c_str(),
                      facts.displayName.c_str());
  }
  facts.installDir = installDir;
  facts.versionDir = versionDir;
  facts.exeFileName = exeFileName;
  facts.launcherPath = launcherPath;
  facts.iconPath = iconPath;
  facts.uninstallerPath = uninstallerPath;
  facts.dataDir = dataDir;
  return facts;
}
