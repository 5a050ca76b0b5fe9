// The link router that the product family shares for the "kestro" URL scheme, as every program
// of the family names it: the per-user store it is copied into, the key that registers it, and
// the router a registration's command names. Stateless; any thread.
#pragma once
#include <string>

namespace ProjUtils {

// The router's name in a version folder and in the store.
inline constexpr wchar_t kLinkRouterFileName[] = L"KestroLinkRouter.exe";
// Below HKEY_CURRENT_USER.
inline constexpr wchar_t kLinkRouterProtocolKey[] = L"Software\\Classes\\kestro";
// "%LOCALAPPDATA%\KestroLinkRouter" (the run's own user folders); its "bin" holds a folder per
// router version.
std::wstring GetLinkRouterFolder();
// The program of a "shell\open\command" value: the quoted part, else up to the first blank.
std::wstring RouterPathOfCommand(const std::wstring& command);

}  // namespace ProjUtils
