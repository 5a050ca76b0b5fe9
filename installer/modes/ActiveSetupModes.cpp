// The Active Setup modes "msi_install" and "msi_uninstall": the machine-wide deployment package
// registers an Active Setup component, and these modes make Windows run its per-user step again
// at every user's next logon (a higher version, no per-user flags) or remove it.
#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/base/ScopedHandle.h"
#include "foundation/files/PathUtils.h"
#include "foundation/logging/Logger.h"
#include "foundation/switches/InstallerSwitches.h"
#include "foundation/system/ProcessUtils.h"
#include "foundation/system/RegistryUtils.h"
#include "foundation/system/SystemUtils.h"
#include "foundation/text/FormatUtils.h"
#include "installer/modes/InstallApp.h"
#include "installer/modes/InstallerExitCodes.h"
#include "installer/modes/UserProfiles.h"

namespace {
constexpr wchar_t kComponentsKey[] = L"Microsoft\\Active Setup\\Installed Components\\";

// Keys of HKEY_USERS with names of 8 characters or less are the well-known service accounts and
// ".Default"; only real users have longer SIDs.
constexpr size_t kServiceSidChars = 8;

// The option is glued into registry paths below the Installed Components key: a path of several
// keys or a "." or ".." step would point the writes and the subtree deletes at any key below that
// parent or above it, so only one plain key name is a component. Empty (and logged for <mode>)
// when there is none.
std::wstring ComponentOption(const CInstallApp& app, const wchar_t* mode) {
  const std::wstring value = app.GetOption(InstallerSwitches::kMsiUpgradeGuid);
  if (value.empty() || value == L"." || value == L".." || value.find_first_of(L"\\/") != std::wstring::npos) {
    LogError(L"CInstallApp::%s, MSI upgrade guid empty", mode);
    return L"";
  }
  return value;
}

std::wstring MachineNode(const std::wstring& component) {
  return std::wstring(Utils::Is64BitOS() ? L"Software\\Wow6432Node\\" : L"Software\\") + kComponentsKey +
         component;
}

int LastError() { return static_cast<int>(GetLastError()); }

// The product has no Active Setup component of its own to name: these modes serve the
// administrator's deployment package, which runs them itself, never a caller through our elevation.
bool RefusedForCaller(const CInstallApp& app, const wchar_t* mode) {
  if (!app.IsElevatedForCaller()) return false;
  LogError(L"CInstallApp::%s, elevated run refused, Active Setup components are changed only by an administrator's "
           L"own run",
           mode);
  return true;
}
}  // namespace

int CInstallApp::_RunMsiInstall() {
  if (RefusedForCaller(*this, L"_RunMsiInstall")) return kExitElevatedActiveSetupRefused;
  const std::wstring component = ComponentOption(*this, L"_RunMsiInstall");
  if (component.empty()) return kExitNoActiveSetupComponent;
  _DeleteAllUsersActiveSetupFlag(component);
  _IncreaseActiveSetupVersion(component);
  return 0;
}

int CInstallApp::_RunUninstallMsi() {
  if (RefusedForCaller(*this, L"_RunUninstallMsi")) return kExitElevatedActiveSetupRefused;
  const std::wstring component = ComponentOption(*this, L"_RunUninstallMsi");
  if (component.empty()) return kExitNoActiveSetupComponent;
  _RunMsiUninstall(component);
  _DeleteAllUsersActiveSetupFlag(component);
  return 0;
}

// Windows compares the machine "Version" with the one in each user's flag; a higher one runs
// the per-user step again. The seed keeps the count, the text spells it as four numbers.
void CInstallApp::_IncreaseActiveSetupVersion(const std::wstring& component) {
  const std::wstring node = MachineNode(component);
  const uint32_t seed = Utils::ReadRegDword(node, L"VersionSeed");
  if (seed == 0) {
    LogWarn(L"CInstallApp::_IncreaseActiveSetupVersion, ReadRegDword value=0, node=%s, error=%d", node.c_str(),
            LastError());
  }
  // A seed at its highest value stays there: wrapping to 0 would spell a version below every
  // user's flag, and the per-user step would never run again.
  const uint32_t next = seed == UINT32_MAX ? seed : seed + 1;
  if (seed == UINT32_MAX)
    LogWarn(L"CInstallApp::_IncreaseActiveSetupVersion, VersionSeed at its highest value, node=%s", node.c_str());
  if (!Utils::WriteRegDword(HKEY_LOCAL_MACHINE, node, L"VersionSeed", next)) {
    LogError(L"CInstallApp::_IncreaseActiveSetupVersion, WriteRegDword failed, node=%s, error=%d", node.c_str(),
             LastError());
  }
  const std::wstring version = Utils::Format(L"%d,%d,%d,%d", static_cast<int>((next >> 24) & 0xFF),
                                             static_cast<int>((next >> 16) & 0xFF),
                                             static_cast<int>((next >> 8) & 0xFF), static_cast<int>(next & 0xFF));
  LogError(L"CInstallApp::_IncreaseActiveSetupVersion, new version=%s", version.c_str());
  if (!Utils::WriteRegString(HKEY_LOCAL_MACHINE, node, L"Version", version)) {
    LogError(L"CInstallApp::_IncreaseActiveSetupVersion, WriteRegString failed, node=%s, error=%d", node.c_str(),
             LastError());
  }
}

void CInstallApp::_RunMsiUninstall(const std::wstring& component) {
  const std::wstring node = MachineNode(component);
  if (!Utils::DeleteRegNode(HKEY_LOCAL_MACHINE, node)) {
    LogError(L"CInstallApp::_RunMsiUninstall, DeleteRegNode failed, node=%s, error=%d", node.c_str(), LastError());
  }
}

// Users who are not logged on have no key under HKEY_USERS: their hives are loaded for the run,
// so that their flags can be deleted too.
void CInstallApp::_DeleteAllUsersActiveSetupFlag(const std::wstring& component) {
  std::vector<InstallUtils::UserProfile> profiles = InstallUtils::EnumAllUsersRegistry();
  if (!profiles.empty()) {
    LogInfo(L"CInstallApp::_DeleteAllUsersActiveSetupFlag, found %d users", static_cast<int>(profiles.size()));
    InstallUtils::GrandProcessPrivilege();
    for (InstallUtils::UserProfile& profile : profiles) {
      if (profile.sid.size() <= kServiceSidChars) continue;
      const std::wstring hive = Utils::PathJoin(profile.profileDir, L"ntuser.dat");
      // A logged-on user's hive is loaded already and refuses a second load; its key is
      // reached under HKEY_USERS all the same.
      const LSTATUS status = RegLoadKeyW(HKEY_USERS, profile.sid.c_str(), hive.c_str());
      if (status != ERROR_SUCCESS) {
        LogError(L"CInstallApp::_DeleteAllUsersActiveSetupFlag, RegLoadKeyW('%s', '%s') failed, error=%d",
                 profile.sid.c_str(), hive.c_str(), static_cast<int>(status));
        continue;
      }
      profile.loaded = true;
    }
  }
  _DeleteOtherUsersActiveSetupFlag(component);
  // A hive left loaded keeps the user's ntuser.dat open until the machine restarts, and the
  // user's next logon would meet a hive it did not load. Only the hives of this run go.
  for (const InstallUtils::UserProfile& profile : profiles) {
    if (!profile.loaded) continue;
    const LSTATUS status = RegUnLoadKeyW(HKEY_USERS, profile.sid.c_str());
    if (status != ERROR_SUCCESS) {
      LogError(L"CInstallApp::_DeleteAllUsersActiveSetupFlag, RegUnLoadKeyW('%s') failed, error=%d",
               profile.sid.c_str(), static_cast<int>(status));
    }
  }
}

void CInstallApp::_DeleteOtherUsersActiveSetupFlag(const std::wstring& component) {
  if (Utils::IsVistaOrLater() && !Utils::IsAdmin()) {
    LogError(L"CInstallApp::_DeleteOtherUsersActiveSetupFlag, not admin user, wont delete other user's data");
    return;
  }
  UniqueHKey users;
  const LSTATUS status = RegOpenKeyExW(HKEY_USERS, nullptr, 0, KEY_READ, users.put());
  if (status != ERROR_SUCCESS) {
    LogError(L"CInstallApp::_DeleteOtherUsersActiveSetupFlag, RegOpenKeyEx failed, error=%d", static_cast<int>(status));
    return;
  }
  // A 64-bit Windows keeps the flags of 32-bit and 64-bit components apart; both go.
  const struct {
    const wchar_t* branch;
    const wchar_t* logLine;
  } flags[] = {
      {L"\\Software\\Wow6432Node\\", L"CInstallApp::_DeleteOtherUsersActiveSetupFlag, other user DeleteRegNode '%s'"},
      {L"\\Software\\", L"CInstallApp::_DeleteAllUsersActiveSetupFlag, other user DeleteRegNode '%s'"},
  };
  for (const std::wstring& user : Utils::EnumRegSubKeys(users.get())) {
    if (user.size() <= kServiceSidChars) continue;
    for (const auto& flag : flags) {
      const std::wstring node = user + flag.branch + kComponentsKey + component;
      LogInfo(flag.logLine, node.c_str());
      // Most users have no flag of the component: a missing node is the usual answer.
      if (!Utils::DeleteRegNode(users.get(), node)) {
        LogWarn(L"CInstallApp::_DeleteOtherUsersActiveSetupFlag,  other user DeleteRegNode('%s') failed, error=%d",
                node.c_str(), LastError());
      }
    }
  }
}
