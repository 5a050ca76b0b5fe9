/*
 * Reads, writes and deletes registry values through the shell's one-call helpers, which open and
 * close the key themselves. Failures come back as the caller's default, 0 or false, without a
 * reason. The root differs: some functions take it from the caller, ReadRegDword is bound to
 * HKEY_LOCAL_MACHINE, and DeleteRegValue and AddAppCompatFlagsEntry to HKEY_CURRENT_USER.
 */
#include "foundation/utils/RegistryUtils.h"

#include <shlwapi.h>

#include <vector>

#include "foundation/ScopedHandle.h"

namespace Utils {
namespace {
constexpr DWORD kMaxStringChars = 10240;
}  // namespace

// An empty <valueName> is allowed and reads the key's unnamed value. A text too long for the
// buffer gives the default, not a cut text.
std::wstring ReadRegString(HKEY root, const std::wstring& subKey, const std::wstring& valueName,
                           const std::wstring& defaultValue) {
  if (!root || subKey.empty()) return defaultValue;
  // Room for the longest text with its NUL, and one character more that is never handed out, so
  // the text ends with a NUL even when the stored value lacks one.
  std::vector<wchar_t> buffer(kMaxStringChars + 2, L'\0');
  DWORD type = 0;
  // Counted in bytes: 10241 characters are 20482 bytes, one character less than the buffer holds.
  DWORD bytes = (kMaxStringChars + 1) * sizeof(wchar_t);
  if (SHGetValueW(root, subKey.c_str(), valueName.c_str(), &type, buffer.data(), &bytes) !=
      ERROR_SUCCESS)
    return defaultValue;
  // Another type's bytes read as text would be garbage taken for a value.
  if (type != REG_SZ && type != REG_EXPAND_SZ) return defaultValue;
  // Built from the pointer, so the text ends at the first NUL.
  return std::wstring(buffer.data());
}

// A missing value, another type and a stored 0 all give 0; callers cannot tell them apart.
uint32_t ReadRegDword(const std::wstring& subKey, const std::wstring& valueName) {
  if (subKey.empty() || valueName.empty()) return 0;
  DWORD type = 0;
  DWORD value = 0;
  DWORD bytes = sizeof(value);
  if (SHGetValueW(HKEY_LOCAL_MACHINE, subKey.c_str(), valueName.c_str(), &type, &value, &bytes) !=
          ERROR_SUCCESS ||
      type != REG_DWORD || bytes != sizeof(value))
    return 0;
  return value;
}

// SHSetValueW creates a missing key.
bool WriteRegString(HKEY root, const std::wstring& subKey, const std::wstring& valueName,
                    const std::wstring& value) {
  if (!root || subKey.empty() || valueName.empty()) return false;
  // The size of a REG_SZ includes its NUL: "ab" is written as 6 bytes.
  const DWORD bytes = static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t));
  return SHSetValueW(root, subKey.c_str(), valueName.c_str(), REG_SZ, value.c_str(), bytes) ==
         ERROR_SUCCESS;
}

bool WriteRegDword(HKEY root, const std::wstring& subKey, const std::wstring& valueName,
                   uint32_t value) {
  if (!root || subKey.empty() || valueName.empty()) return false;
  const DWORD data = value;
  return SHSetValueW(root, subKey.c_str(), valueName.c_str(), REG_DWORD, &data, sizeof(data)) ==
         ERROR_SUCCESS;
}

// Deletes the key with everything below it. The check for an empty <subKey> keeps a call from
// being aimed at the root itself.
bool DeleteRegNode(HKEY root, const std::wstring& subKey) {
  if (!root || subKey.empty()) return false;
  return SHDeleteKeyW(root, subKey.c_str()) == ERROR_SUCCESS;
}

// False also when the value was not there to delete.
bool DeleteRegValue(const std::wstring& subKey, const std::wstring& valueName) {
  if (subKey.empty() || valueName.empty()) return false;
  return SHDeleteValueW(HKEY_CURRENT_USER, subKey.c_str(), valueName.c_str()) == ERROR_SUCCESS;
}

bool AddAppCompatFlagsEntry() {
  wchar_t path[MAX_PATH] = {};
  if (GetModuleFileNameW(nullptr, path, MAX_PATH) == 0) return false;
  UniqueHKey key;
  if (RegOpenKeyExW(HKEY_CURRENT_USER,
                    L"Software\\Microsoft\\Windows NT\\CurrentVersion\\AppCompatFlags\\"
                    L"Compatibility Assistant\\Persisted",
                    0, KEY_SET_VALUE, key.put()) != ERROR_SUCCESS)
    return false;
  const DWORD one = 1;
  // The executable's full path is the value's name; the data is just 1.
  return RegSetValueExW(key.get(), path, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one),
                        sizeof(one)) == ERROR_SUCCESS;
}

}  // namespace Utils
