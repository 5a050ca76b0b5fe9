// Shell shortcuts with an application user model id, and the shell's icon cache. Stateless; any
// thread: each call initialises COM for itself.
#pragma once
#include <string>

namespace Utils {
// Writes a new shortcut at <shortcutPath> (an existing one is replaced, not merged) to <target>,
// working folder = the target's folder, icon = <iconPath> or the target, index 0. <appUserModelId>
// null or empty: none set.
bool CreateShortcut(const std::wstring& target, const std::wstring& arguments,
                    const std::wstring& shortcutPath, const wchar_t* iconPath,
                    const wchar_t* appUserModelId);
// Deletes the shell's icon cache files and tells the shell that file associations changed.
bool ClearIconCache();
}  // namespace Utils
