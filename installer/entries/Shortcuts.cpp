/*
 * Replaces the icon file and the shortcuts an install leaves for the user, and starts the
 * installed application. RefreshShortcuts puts the icon in place, deletes the items under the
 * earlier display name, creates the new ones and clears the icon cache last. The start-menu item
 * it makes depends on both the caller's choice and what the deletion found. It has to run before
 * AddInstallReg stores the new LocaleName, or the earlier name is lost and its shortcuts stay
 * behind. Start-menu errors are only logged, while a desktop failure is kept aside and returned at
 * the end.
 */
#include "installer/entries/Shortcuts.h"

#include <windows.h>
#include <shellapi.h>

#include "foundation/base/ScopedHandle.h"
#include "foundation/files/FileUtils.h"
#include "foundation/files/FolderUtils.h"
#include "foundation/files/PathUtils.h"
#include "foundation/logging/Logger.h"
#include "foundation/product/InstallLayout.h"
#include "foundation/product/ProjUtils.h"
#include "foundation/switches/ApplicationSwitches.h"
#include "foundation/switches/CommonSwitches.h"
#include "foundation/switches/LauncherSwitches.h"
#include "foundation/system/FolderTree.h"
#include "foundation/system/OwnedProcess.h"
#include "foundation/system/ProcessUtils.h"
#include "foundation/system/RegistryUtils.h"
#include "foundation/system/ShortcutUtils.h"
#include "foundation/text/Md5.h"

namespace {

// True when the installed icon was replaced by a different one.
bool PlaceIconFile(const std::wstring& versionDir, const std::wstring& iconPath) {
  // Only a replaced file calls for clearing the icon cache, so an unchanged icon, a first one and
  // a failed copy all give false.
  const std::wstring source = Utils::PathJoin(versionDir, ProjUtils::kIconFileName);
  bool replacing = false;
  if (Utils::FileExists(iconPath)) {
    // Compared by content, so an install that brings the same icon leaves the file alone.
    if (Utils::GetFileMd5(source) == Utils::GetFileMd5(iconPath)) return false;
    replacing = true;
  }
  if (!CopyFileW(source.c_str(), iconPath.c_str(), FALSE)) {
    LogError(L"copy failed, '%s' -> '%s', error=%d", source.c_str(), iconPath.c_str(),
             static_cast<int>(GetLastError()));
    return false;
  }
  return replacing;
}

// What the earlier install had in the Start menu, so that RefreshShortcuts can make the same kind
// of item again even when the choice does not ask for it.
struct OldShortcuts {
  bool hadStartMenuShortcut = false;
  bool hadStartMenuFolder = false;
};

// The flags record what was found, not whether its deletion worked. A desktop shortcut leaves no
// flag, so a deleted one comes back only when the choice asks for it. The name must have passed
// IsPlainName, since it becomes part of the paths deleted here.
OldShortcuts RemoveOldShortcuts(const std::wstring& oldName, ProjUtils::InstallMode mode) {
  OldShortcuts old;
  const std::wstring desktop = ProjUtils::GetDesktopShortcutPath(oldName, mode);
  if (Utils::FileExists(desktop)) {
    DeleteFileW(desktop.c_str());
    LogInfo(L"InstallUtils::Install, delete old Desktop %s", oldName.c_str());
  }
  const std::wstring startMenu = ProjUtils::GetStartMenuShortcutPath(oldName, mode);
  if (Utils::FileExists(startMenu)) {
    DeleteFileW(startMenu.c_str());
    LogInfo(L"InstallUtils::Install, delete old StartMenu %s", oldName.c_str());
    old.hadStartMenuShortcut = true;
  }
  const std::wstring folder = ProjUtils::GetStartMenuFolderPath(oldName, mode);
  if (Utils::IsDirectory(folder)) {
    Utils::DeleteDirRecursive(folder);
    LogInfo(L"InstallUtils::Install, delete old StartMenu dir %s", oldName.c_str());
    old.hadStartMenuFolder = true;
  }
  return old;
}

}  // namespace

int RefreshShortcuts(const ShortcutChoice& choice, const InstallEntryFacts& facts,
                     const ConfigInfo& config) {
  const bool iconChanged = PlaceIconFile(facts.versionDir, facts.iconPath);
  const ProjUtils::InstallMode mode = facts.installMode;

  // The previous install's display name, so a renamed product leaves no stale shortcuts. It is
  // registry text: only a plain name may pick what we delete, never a path that climbs out of
  // the desktop or the Start menu (the folder is deleted with everything in it).
  const std::wstring oldName = Utils::ReadRegString(
      ProjUtils::GetRegRoot(mode), ProjUtils::GetProductRegKey(config.productInfoKey),
      L"LocaleName", L"");
  OldShortcuts old;
  // A name equal to the new one takes the same way: its items are deleted here and made again
  // below.
  if (Utils::IsPlainName(oldName)) {
    old = RemoveOldShortcuts(oldName, mode);
  } else if (!oldName.empty()) {
    LogWarn(L"RefreshShortcuts, old LocaleName '%s' is no plain name, old shortcuts kept",
            oldName.c_str());
  }

  // Windows groups shortcuts and windows with the same id as one application on the taskbar. The
  // uninstall shortcut below passes null instead of this id.
  const std::wstring appUserModelId = config.productInfoKey + L".ChatApp";
  // Kept in variables because the start-menu calls that follow can overwrite the thread's last
  // error.
  DWORD desktopError = ERROR_SUCCESS;
  bool desktopFailed = false;
  if (choice.createDesktopShortcut) {
    const std::wstring lnk = ProjUtils::GetDesktopShortcutPath(facts.displayName, mode);
    LogInfo(L"InstallUtils::Install create desktop icon %s", lnk.c_str());
    if (!Utils::CreateShortcut(facts.launcherPath, L"", lnk, facts.iconPath.c_str(),
                               appUserModelId.c_str())) {
      desktopError = GetLastError();
      desktopFailed = true;
      LogError(L"RefreshShortcuts failed, create desktop icon '%s'  failed, error=%d", lnk.c_str(),
               static_cast<int>(desktopError));
      // The old start-menu items are gone already: make the new ones before reporting the
      // failure, so the user is never left with no way to start the product.
    }
  }

  // A folder wins over the single shortcut, and an earlier folder is enough for that: with the
  // default choice and an old folder found, the folder is made again and the single shortcut is
  // not.
  if (choice.createStartMenuFolder || old.hadStartMenuFolder) {
    const std::wstring folder = ProjUtils::GetStartMenuFolderPath(facts.displayName, mode);
    LogInfo(L"InstallUtils::Install create start menu dir %s", folder.c_str());
    // A failure here does not keep the two shortcuts from being tried.
    if (!Utils::EnsureDirectory(folder, true))
      LogWarn(L"RefreshShortcuts warn, create start menu dir '%s' failed, error=%d", folder.c_str(),
              static_cast<int>(GetLastError()));
    const std::wstring agentLnk = Utils::PathJoin(folder, facts.displayName + L".lnk");
    if (!Utils::CreateShortcut(facts.launcherPath, L"", agentLnk, facts.iconPath.c_str(),
                               appUserModelId.c_str()))
      LogWarn(L"RefreshShortcuts warn, create start menu agent lnk '%s' failed, error=%d",
              agentLnk.c_str(), static_cast<int>(GetLastError()));
    const std::wstring uninstallLnk = Utils::PathJoin(folder, facts.uninstallTitle + L".lnk");
    const std::wstring uninstallArgs =
        CommonSwitches::SwitchArg(CommonSwitches::kCommand, LauncherSwitches::kRunUninstallCommand);
    // This shortcut also starts the launcher, with the uninstall command as its argument; the
    // uninstaller's path is passed only for the icon.
    if (!Utils::CreateShortcut(facts.launcherPath, uninstallArgs, uninstallLnk, facts.uninstallerPath.c_str(),
                               nullptr))
      LogWarn(L"RefreshShortcuts warn, create start menu uninst icon '%s' failed, error=%d",
              facts.uninstallerPath.c_str(), static_cast<int>(GetLastError()));
  } else if (choice.createStartMenuShortcut || old.hadStartMenuShortcut) {
    const std::wstring lnk = ProjUtils::GetStartMenuShortcutPath(facts.displayName, mode);
    LogInfo(L"InstallUtils::Install create start menu %s", lnk.c_str());
    if (!Utils::CreateShortcut(facts.launcherPath, L"", lnk, facts.iconPath.c_str(),
                               appUserModelId.c_str()))
      LogWarn(L"RefreshShortcuts warn, create start menu '%s' failed, error=%d", lnk.c_str(),
              static_cast<int>(GetLastError()));
  }

  // Done before the last error is set below, because this call could change it.
  if (iconChanged) Utils::ClearIconCache();
  if (desktopFailed) {
    SetLastError(desktopError);
    return -1;
  }
  return 0;
}

bool _LaunchAgent(const std::wstring& launcherPath) {
  LogInfo(L"_LaunchAgent, launch '%s'", launcherPath.c_str());
  const std::wstring parameters = CommonSwitches::SwitchArg(ApplicationSwitches::kRegistryWebBrowser);
  if (Utils::IsAdmin()) {
    // The application must not inherit our elevated token: it starts as the desktop's user or
    // not at all.
    LogInfo(L"Launch desktop user --registry-web-browser");
    // This start takes a single command line, so the path is quoted to hold together at blanks;
    // the shell call further down takes path and parameters separately.
    const std::wstring commandLine = L"\"" + launcherPath + L"\" " + parameters;
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process = {};
    if (!Utils::CreateProcessAsDesktopUser(commandLine, L"", &startup, &process)) {
      // Taken before the log call, which may change the last error, and put back after it for the
      // caller.
      const DWORD error = GetLastError();
      LogError(L"_LaunchAgent, the application was not started: no start as the desktop user, error=%d",
               static_cast<int>(error));
      SetLastError(error);
      return false;
    }
    Utils::OwnedProcess::Adopt(process);  // the application runs on by itself
    return true;
  }
  LogInfo(L"open launch --registry-web-browser");
  const HINSTANCE result =
      ShellExecuteW(nullptr, L"open", launcherPath.c_str(), parameters.c_str(), nullptr, SW_SHOWNORMAL);
  // ShellExecuteW returns a number rather than a real handle: above 32 means success, and 32 or
  // less is an error.
  if (reinterpret_cast<INT_PTR>(result) > 32) return true;
  const DWORD error = GetLastError();
  LogError(L"_LaunchAgent, the application was not started: the shell did not open the launcher, error=%d",
           static_cast<int>(error));
  SetLastError(error);
  return false;
}
