// The link router that the product family shares for the "kestro" URL scheme: copied from the
// version folder into a per-user store with one folder per router version, and registered as
// the scheme's handler unless a sibling product registered a router at least as new. Nothing
// here fails an install. Any thread (the install worker).
#pragma once
#include <string>

#include "foundation/product/ConfigInfo.h"
#include "foundation/product/LinkRouterShare.h"

namespace InstallUtils {

// "Software\Classes\kestro" under HKEY_CURRENT_USER.
inline constexpr const wchar_t* kUrlProtocolKey = ProjUtils::kLinkRouterProtocolKey;

// Where routers are kept and where the scheme is registered (below HKEY_CURRENT_USER).
struct LinkRouterPlaces {
  std::wstring binDir;       // "%LOCALAPPDATA%\KestroLinkRouter\bin"
  std::wstring protocolKey;  // kUrlProtocolKey
};
LinkRouterPlaces DefaultLinkRouterPlaces();

// Only product kinds 1 and 2 take part. Reads "<versionDir>\KestroLinkRouter.exe".
void InstallLinkRouter(ProductKind kind, const std::wstring& versionDir);
void InstallLinkRouter(ProductKind kind, const std::wstring& versionDir, const LinkRouterPlaces& places);

// Writes the scheme's four values, stopping at the first failure (its registry result becomes
// the thread's last error); true when all four were written, and the shell was told.
bool RegisterUrlProtocol(const std::wstring& routerPath,
                         const std::wstring& protocolKey = kUrlProtocolKey);
// The program of the registered "shell\open\command": the quoted part, else up to the first
// blank; empty when nothing is registered.
std::wstring GetRegisteredRouterPath(const std::wstring& protocolKey = kUrlProtocolKey);

// "1.02.3.0" -> "1.2.3": one to four decimal parts that fit in 32 bits, a fourth part of 0
// dropped, no leading zeros. Empty for anything else.
std::wstring NormalizeVersion(const std::wstring& text);
// The file's "FileVersion" string; empty when its version resource cannot be read.
std::wstring GetFileVersionString(const std::wstring& path);

}  // namespace InstallUtils
