/*
 * Puts this version's link router into a shared store and decides which router handles the URL
 * scheme. InstallLinkRouter copies first and chooses afterwards: a problem with the store or the
 * copy leaves the target empty, and the router already registered then serves as the fallback.
 * Version text is used in two forms, normalized to name the store folder and as read from the file
 * to compare routers. The chosen router is written by RegisterUrlProtocol, and
 * GetRegisteredRouterPath reads that same command back on a later install.
 */
#include "installer/entries/LinkRouter.h"

#include <windows.h>
#include <shlobj.h>

#include <cstdint>
#include <vector>

#include "foundation/base/ScopedHandle.h"
#include "foundation/files/FileUtils.h"
#include "foundation/files/FolderUtils.h"
#include "foundation/files/PathUtils.h"
#include "foundation/logging/Logger.h"
#include "foundation/product/LinkRouterShare.h"
#include "foundation/switches/ApplicationSwitches.h"
#include "foundation/switches/CommonSwitches.h"
#include "foundation/system/KnownFolderUtils.h"
#include "foundation/system/RegistryUtils.h"
#include "foundation/system/VersionUtils.h"

namespace InstallUtils {

namespace {

constexpr const wchar_t* kRouterFileName = ProjUtils::kLinkRouterFileName;

// The default value when <valueName> is null. The text is stored with its terminating NUL.
bool WriteValue(const std::wstring& key, const wchar_t* valueName, const std::wstring& text) {
  UniqueHKey handle;
  LSTATUS status = RegCreateKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, nullptr,
                                   REG_OPTION_NON_VOLATILE, KEY_SET_VALUE, nullptr, handle.put(),
                                   nullptr);
  // The size is in bytes and includes the NUL: "URL:kestro" is stored as 22 bytes, an empty text
  // as 2.
  if (status == ERROR_SUCCESS)
    status = RegSetValueExW(handle.get(), valueName, 0, REG_SZ,
                            reinterpret_cast<const BYTE*>(text.c_str()),
                            static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
  if (status != ERROR_SUCCESS) {
    // The registry functions return their error instead of setting the thread's last error, so it
    // is passed on here for the caller's log line.
    SetLastError(static_cast<DWORD>(status));
    return false;
  }
  return true;
}

}  // namespace

LinkRouterPlaces DefaultLinkRouterPlaces() {
  return {Utils::PathJoin(ProjUtils::GetLinkRouterFolder(), L"bin"), kUrlProtocolKey};
}

std::wstring NormalizeVersion(const std::wstring& text) {
  std::vector<uint32_t> parts;
  size_t start = 0;
  while (true) {
    const size_t dot = text.find(L'.', start);
    const std::wstring part = text.substr(start, dot == std::wstring::npos ? dot : dot - start);
    // Refuses an empty text, a leading, doubled or trailing dot, and a fifth part.
    if (part.empty() || parts.size() == 4) return {};
    uint64_t value = 0;
    for (const wchar_t c : part) {
      if (c < L'0' || c > L'9') return {};
      value = value * 10 + static_cast<uint64_t>(c - L'0');
      // Checked after each digit, so the 64-bit value cannot overflow however long the part is.
      if (value > UINT32_MAX) return {};
    }
    parts.push_back(static_cast<uint32_t>(value));
    if (dot == std::wstring::npos) break;
    start = dot + 1;
  }
  if (parts.size() == 4 && parts[3] == 0) parts.pop_back();
  std::wstring normalized;
  for (const uint32_t part : parts) {
    if (!normalized.empty()) normalized += L'.';
    normalized += std::to_wstring(part);
  }
  return normalized;
}

std::wstring GetFileVersionString(const std::wstring& path) {
  Utils::FileVersionInfo info;
  if (!Utils::ReadFileVersionInfo(path, &info)) return {};
  return info.FileVersion;
}

std::wstring GetRegisteredRouterPath(const std::wstring& protocolKey) {
  return ProjUtils::RouterPathOfCommand(
      Utils::ReadRegString(HKEY_CURRENT_USER, protocolKey + L"\\shell\\open\\command", L"", L""));
}

bool RegisterUrlProtocol(const std::wstring& routerPath, const std::wstring& protocolKey) {
  const std::wstring quoted = L"\"" + routerPath + L"\"";
  // The chain takes nothing back when it stops. The command comes last, so a failure before it
  // leaves the earlier handler's command in place. The empty "URL Protocol" value is what marks
  // the key as a URL scheme for Windows.
  const bool written = WriteValue(protocolKey, nullptr, L"URL:kestro") &&
                       WriteValue(protocolKey, L"URL Protocol", L"") &&
                       WriteValue(protocolKey + L"\\DefaultIcon", nullptr, quoted + L",0") &&
                       WriteValue(protocolKey + L"\\shell\\open\\command", nullptr,
                                  quoted + L" " + CommonSwitches::SwitchArg(ApplicationSwitches::kSingleArgument) +
                                      L" %1");
  if (!written) return false;
  SHChangeNotify(SHCNE_ASSOCCHANGED, SHCNF_IDLIST, nullptr, nullptr);
  return true;
}

void InstallLinkRouter(ProductKind kind, const std::wstring& versionDir) {
  InstallLinkRouter(kind, versionDir, DefaultLinkRouterPlaces());
}

void InstallLinkRouter(ProductKind kind, const std::wstring& versionDir,
                       const LinkRouterPlaces& places) {
  if (kind != kProductKindKestro && kind != kProductKindKestroDesk) return;
  const std::wstring source = Utils::PathJoin(versionDir, kRouterFileName);
  if (!Utils::FileExists(source)) {
    LogWarn(L"Kestro Link Router source not found, skip: '%s'", source.c_str());
    return;
  }
  // The store lies in the user's folders: a run elevated for a caller makes and writes nothing
  // there through a link.
  const bool storeWithoutLinks = Utils::IsFolderReachedWithoutLinks(places.binDir);
  // Neither problem ends the function, because a router registered earlier may still be usable.
  if (!storeWithoutLinks)
    LogWarn(L"Kestro Link Router store '%s' is reached through a link, try existing Router", places.binDir.c_str());
  else if (!Utils::EnsureDirectory(places.binDir, true))
    LogWarn(L"Create Kestro Link Router bin directory failed, try existing Router: '%s', error=%d",
            places.binDir.c_str(), static_cast<int>(GetLastError()));

  const std::wstring sourceVersion = GetFileVersionString(source);
  const std::wstring normalized = NormalizeVersion(sourceVersion);
  const std::wstring registered = GetRegisteredRouterPath(places.protocolKey);

  // The copy: a version once in the store is never overwritten, so a router that a sibling
  // product registered from there is never replaced under it.
  std::wstring target;
  if (normalized.empty()) {
    LogWarn(L"Invalid Kestro Link Router version, try existing Router: '%s'", sourceVersion.c_str());
  } else {
    const std::wstring versionFolder = Utils::PathJoin(places.binDir, normalized);
    // The version folder is tested on its own, since it may be a link even when the store above it
    // is not.
    if (!storeWithoutLinks || !Utils::IsFolderReachedWithoutLinks(versionFolder)) {
      LogWarn(L"Kestro Link Router store '%s' is reached through a link, try existing Router", versionFolder.c_str());
    } else if (!Utils::EnsureDirectory(versionFolder, true)) {
      LogWarn(L"Create Kestro Link Router version directory failed, try existing Router: '%s', "
              L"error=%d",
              versionFolder.c_str(), static_cast<int>(GetLastError()));
    } else {
      target = Utils::PathJoin(versionFolder, kRouterFileName);
      // A file already in the version folder is used as it stands; its content is not compared
      // with the source.
      if (!Utils::FileExists(target) && !Utils::CopyToNewFileNoLinks(source, target)) {
        LogWarn(L"Copy Kestro Link Router failed, try existing Router: '%s' -> '%s', error=%d",
                source.c_str(), target.c_str(), static_cast<int>(GetLastError()));
        // An empty target sends the choice below to the registered router.
        target.clear();
      }
    }
  }

  std::wstring chosen;
  // With a source of 2.1.0, a registered 2.1.0 or 2.2.0 is kept, and a registered 2.0.5 gives way
  // to the target. A registered router whose version cannot be read gives way as well.
  if (Utils::FileExists(target)) {
    chosen = target;
    if (Utils::FileExists(registered)) {
      const std::wstring registeredVersion = GetFileVersionString(registered);
      // A sibling product's router that is newer or as new stays the scheme's handler.
      if (!registeredVersion.empty() && !sourceVersion.empty() &&
          Utils::CompareVersion(registeredVersion, sourceVersion) >= 0)
        chosen = registered;
    }
  } else if (Utils::FileExists(registered)) {
    chosen = registered;
  }

  if (chosen.empty()) {
    LogWarn(L"No usable Kestro Link Router found, skip protocol registration.");
    return;
  }
  // Runs even when the registered router was kept, so its icon and command values are written
  // anew.
  if (RegisterUrlProtocol(chosen, places.protocolKey))
    LogInfo(L"Kestro Link Router installed and registered: '%s'", chosen.c_str());
  else
    LogWarn(L"Register Kestro Link Router protocol failed, skip, error=%d",
            static_cast<int>(GetLastError()));
}

}  // namespace InstallUtils
