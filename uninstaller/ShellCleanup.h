// What an install leaves in the Windows shell and the user's profile besides its own keys and
// files: the context-menu extension, the shared link router, MuiCache and error-reporting
// entries, toast activator keys, image associations, the autostart value and browser caches.
// Each helper logs what it removes and goes on after failures. Main thread of the uninstaller.
#pragma once
#include <string>

#include "foundation/product/ConfigInfo.h"
#include "foundation/product/ProductShellNames.h"

namespace UninstallUtils {

// Leaves another install's extension alone (its "app_path" lies elsewhere).
bool RemoveShellExtension(const ConfigInfo& config, const std::wstring& installDir);

// Where the link router lives and what it registered; tests point them at keys of their own.
struct LinkRouterRemoval {
  std::wstring protocolKey;  // below HKEY_CURRENT_USER
  std::wstring routerDir;
};
LinkRouterRemoval DefaultLinkRouterRemoval();
void RemoveLinkRouter(const ConfigInfo& config);
void RemoveLinkRouter(const ConfigInfo& config, const LinkRouterRemoval& places);
bool IsProductInstalled(const std::wstring& productKey, const std::wstring& exeName);
bool IsLinkRouterStillNeeded();

void DeleteApplinkReg(const std::wstring& installDir);
void DeleteWerReg(const std::wstring& installDir);
// Values of HKEY_CURRENT_USER <key> whose names contain the install folder, ignoring case.
void DeleteValuesNamingDir(const std::wstring& key, const std::wstring& installDir,
                           const wchar_t* openError, const wchar_t* removalLine);

// The toast activator keys of "<installDir>\<relativeExePath>".
bool DeleteWnsPushRegKey(const std::wstring& installDir, const std::wstring& relativeExePath);
bool DeleteRegKeyReadingValue(const std::wstring& key, const std::wstring& subKey,
                              const wchar_t* valueName, std::wstring* value);
std::wstring MakeDottedPath(const std::wstring& a, const std::wstring& b);

void DeleteImageProgIds(const ConfigInfo& config);
void DeleteOpenWithListEntries(const std::wstring& exeName);

bool DeleteAutoRunValue(const std::wstring& valueName);

}  // namespace UninstallUtils
