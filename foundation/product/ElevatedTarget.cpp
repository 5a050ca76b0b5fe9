/*
 * Decides which install folder an elevated run may act on, and whether an unzip target belongs to
 * that install. ChooseElevatedInstall applies separate rules to all-users and current-user
 * installs and gives back either a folder or a refusal code. CheckElevatedUnzipTarget takes the
 * recorded mode through that choice first, then compares the target with the folder chosen.
 * Callers must look at the refusal before using the folder.
 */
#include "foundation/product/ElevatedTarget.h"

#include <windows.h>

#include "foundation/files/PathUtils.h"
#include "foundation/logging/Logger.h"
#include "foundation/product/ProjUtils.h"
#include "foundation/product/StartupExitCodes.h"
#include "foundation/system/AdminOnlyFolder.h"
#include "foundation/system/KnownFolderUtils.h"
#include "foundation/text/StringUtils.h"

namespace ProjUtils {

namespace {

ElevatedInstall Refused(int code) {
  ElevatedInstall none;
  none.refusal = code;
  return none;
}

std::wstring WindowsDir() {
  wchar_t buffer[MAX_PATH] = {};
  const UINT length = GetSystemWindowsDirectoryW(buffer, MAX_PATH);
  // When the buffer is too small the call returns the size needed, so a length of MAX_PATH or more
  // is a failure. The empty string then makes ForCurrentUser refuse.
  return length > 0 && length < MAX_PATH ? std::wstring(buffer, length) : std::wstring();
}

ElevatedInstall ForAllUsers(const ConfigInfo& config, bool forNewInstall) {
  const std::wstring registered = GetInstalledDir(config, kInstallModeMachine);
  if (!registered.empty()) {
    if (IsAdminOnlyPlace(registered)) return {registered, 0};
    LogError(L"elevated run refused, the all-users install in '%s' lies outside Program Files in a folder that "
             L"others than administrators can change",
             registered.c_str());
    // A new install is refused here too; it does not fall back to the default folder while another
    // one is registered.
    return Refused(kExitElevatedFolderNotAdminOnly);
  }
  if (!forNewInstall) return {};
  return {Utils::EnsureTrailingSlash(Utils::GetProgramFilesDir(config.installDirName)), 0};
}

ElevatedInstall ForCurrentUser(const ConfigInfo& config, bool confirmedAtPrompt, bool forNewInstall) {
  if (!confirmedAtPrompt) {
    LogError(L"elevated run refused, an install for the current user lies in folders the caller can change");
    return Refused(kExitElevatedPlaceRefused);
  }
  std::wstring dir = GetInstalledDir(config, kInstallModeUser);
  // The default folder serves only a new install without a recorded one, and it still has to pass
  // the place check below.
  if (dir.empty() && forNewInstall) dir = Utils::EnsureTrailingSlash(GetDefaultInstallDir(config, kInstallModeUser));
  if (dir.empty()) return {};
  // The user's own records may name any folder: the places of the machine are none of them.
  const std::wstring windows = WindowsDir();
  // An unknown Windows folder counts as a refusal, since the comparison with it could not be made.
  if (Utils::IsUnderProgramFiles(dir) || windows.empty() || Utils::IsPathBelow(dir, windows)) {
    LogError(L"elevated run refused, the current user's install folder '%s' lies below Program Files or Windows",
             dir.c_str());
    return Refused(kExitElevatedPlaceRefused);
  }
  return {dir, 0};
}

}  // namespace

ElevatedInstall ChooseElevatedInstall(const ConfigInfo& config, InstallMode mode, bool confirmedAtPrompt,
                                      bool forNewInstall) {
  if (mode == kInstallModeMachine) return ForAllUsers(config, forNewInstall);
  if (mode == kInstallModeUser) return ForCurrentUser(config, confirmedAtPrompt, forNewInstall);
  LogError(L"elevated run refused, no install mode to act on");
  return Refused(kExitElevatedNotRecordedInstall);
}

bool IsAdminOnlyPlace(const std::wstring& dir) {
  // The second test gets the final path, so that a folder reached through a link is judged by
  // where it leads.
  return Utils::IsUnderProgramFiles(dir) || Utils::IsAdminOnlyFolder(Utils::GetFinalPath(dir));
}

bool IsVersionFolderPlaceOf(const std::wstring& folder, const std::wstring& installDir) {
  if (installDir.empty()) return false;
  const std::wstring final = Utils::GetFinalPath(folder);
  const std::wstring parent = Utils::GetFinalPath(installDir);
  if (final.empty() || parent.empty() || !Utils::IsPathBelow(folder, installDir)) return false;
  const std::wstring name = Utils::GetFileName(final, true);
  // Joining the parent and the last name must give the target again, which admits direct children
  // only. For an install in C:\P\App, C:\P\App\app passes, while C:\P\App\app\sub is rebuilt as
  // C:\P\App\sub and fails.
  return Utils::IsPlainName(name) && Utils::EqualsNoCase(Utils::PathJoin(parent, name), final);
}

int CheckElevatedUnzipTarget(const ConfigInfo& config, bool confirmedAtPrompt, const std::wstring& target) {
  const InstallMode installed = GetInstalledMode(config.productInfoKey);
  std::wstring installDir;
  // Without a recorded install installDir stays empty, no target can match it, and the run ends in
  // one of the refusals below.
  if (installed != kInstallModeNone) {
    const ElevatedInstall install = ChooseElevatedInstall(config, installed, confirmedAtPrompt, false);
    if (install.refusal != 0) return install.refusal;
    installDir = install.dir;
  }
  // This must come before the admin-only test: a current user's version folder can match here
  // although that test would turn it down.
  if (IsVersionFolderPlaceOf(target, installDir)) return 0;
  // A folder the caller can change is refused as ever; one that only administrators change, as
  // another product's folder is, as not ours.
  if (!IsAdminOnlyPlace(target)) {
    LogError(L"elevated run refused, unzip target '%s' lies outside Program Files", target.c_str());
    return kExitElevatedPlaceRefused;
  }
  LogError(L"elevated run refused, unzip target '%s' is no version folder of the install in '%s'", target.c_str(),
           installDir.c_str());
  return kExitElevatedNotOwnFolder;
}

}  // namespace ProjUtils
