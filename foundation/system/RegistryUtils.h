// Registry values and keys in the program's default view. Stateless; any thread. A failed read,
// write or delete leaves the registry's error in GetLastError for the caller's log line.
#pragma once
#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

namespace Utils {
// A REG_SZ (or REG_EXPAND_SZ, expanded) value up to 10240 characters; <defaultValue> when the root
// is null, the sub key empty, the value missing, too long or of another type.
std::wstring ReadRegString(HKEY root, const std::wstring& subKey, const std::wstring& valueName,
                           const std::wstring& defaultValue);
// A REG_DWORD under HKEY_LOCAL_MACHINE; 0 when a name is empty or the read fails.
uint32_t ReadRegDword(const std::wstring& subKey, const std::wstring& valueName);
// Write a value, creating its key; refused (false) for a null root or an empty key or value name,
// so the key's default value is never written by accident.
bool WriteRegString(HKEY root, const std::wstring& subKey, const std::wstring& valueName,
                    const std::wstring& value);
bool WriteRegDword(HKEY root, const std::wstring& subKey, const std::wstring& valueName,
                   uint32_t value);
// Removes the key with its whole subtree.
bool DeleteRegNode(HKEY root, const std::wstring& subKey);
// Names of the open key's direct sub keys in enumeration order; a name that cannot be read is
// skipped.
std::vector<std::wstring> EnumRegSubKeys(HKEY key);
// Removes a value under HKEY_CURRENT_USER.
bool DeleteRegValue(const std::wstring& subKey, const std::wstring& valueName);
// Marks the own executable in the Compatibility Assistant's list (HKCU, key opened, not created).
bool AddAppCompatFlagsEntry();
}  // namespace Utils
