/*
 * Reads, writes, deletes and lists registry values and keys, mostly through one shell call per
 * function. The read and write helpers share one path: they check their arguments, make the call,
 * and hand its status to Succeeded, which turns it into a bool and stores a failure for
 * GetLastError. Enumeration works on a key the caller has already opened and leaves it open.
 * Nothing is kept between calls, so they need no particular order.
 */
#include "foundation/system/RegistryUtils.h"

#include <shlwapi.h>

#include <vector>

#include "foundation/base/ScopedHandle.h"

namespace Utils {
namespace {
// Counted without the NUL; ReadRegString adds the extra room itself.
constexpr DWORD kMaxStringChars = 10240;

// The shell's registry calls answer with their error without setting it; callers log
// GetLastError after a failed helper.
bool Succeeded(LSTATUS status) {
  // Success leaves the last error as it was, so callers must go by the return value and read
  // GetLastError only after a failure.
  if (status == ERROR_SUCCESS) return true;
  SetLastError(static_cast<DWORD>(status));
  return false;
}
}  // namespace

std::wstring ReadRegString(HKEY root, const std::wstring& subKey, const std::wstring& valueName,
                           const std::wstring& defaultValue) {
  // An empty value name is let through here, unlike in the other helpers: it reads the key's
  // default value.
  if (!root || subKey.empty()) return defaultValue;
  // Room for the longest text with its NUL, and one character more that is never handed out, so
  // the text ends with a NUL even when the stored value lacks one.
  std::vector<wchar_t> buffer(kMaxStringChars + 2, L'\0');
  DWORD type = 0;
  // In bytes, not characters: 10241 * 2 = 20482 are offered out of the buffer's 20484, which keeps
  // the last character out of the call's reach.
  DWORD bytes = (kMaxStringChars + 1) * sizeof(wchar_t);
  if (!Succeeded(SHGetValueW(root, subKey.c_str(), valueName.c_str(), &type, buffer.data(), &bytes)))
    return defaultValue;
  // Another type's bytes read as text would be garbage taken for a value.
  if (type != REG_SZ && type != REG_EXPAND_SZ) {
    SetLastError(ERROR_DATATYPE_MISMATCH);
    return defaultValue;
  }
  // Built from the pointer, so the text ends at its first NUL. A stored empty string comes back
  // empty, not as the default.
  return std::wstring(buffer.data());
}

uint32_t ReadRegDword(const std::wstring& subKey, const std::wstring& valueName) {
  if (subKey.empty() || valueName.empty()) return 0;
  DWORD type = 0;
  DWORD value = 0;
  DWORD bytes = sizeof(value);
  if (!Succeeded(SHGetValueW(HKEY_LOCAL_MACHINE, subKey.c_str(), valueName.c_str(), &type, &value, &bytes)))
    return 0;
  // A REG_DWORD can be stored with fewer than four bytes, which would fill only part of the value,
  // so the size is checked as well as the type. A stored 0 and a failure both return 0.
  if (type != REG_DWORD || bytes != sizeof(value)) {
    SetLastError(ERROR_DATATYPE_MISMATCH);
    return 0;
  }
  return value;
}

bool WriteRegString(HKEY root, const std::wstring& subKey, const std::wstring& valueName,
                    const std::wstring& value) {
  if (!root || subKey.empty() || valueName.empty()) return false;
  // The size is in bytes and includes the NUL: "abc" is stored as (3 + 1) * 2 = 8 bytes.
  const DWORD bytes = static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t));
  return Succeeded(SHSetValueW(root, subKey.c_str(), valueName.c_str(), REG_SZ, value.c_str(), bytes));
}

bool WriteRegDword(HKEY root, const std::wstring& subKey, const std::wstring& valueName,
                   uint32_t value) {
  if (!root || subKey.empty() || valueName.empty()) return false;
  const DWORD data = value;
  return Succeeded(SHSetValueW(root, subKey.c_str(), valueName.c_str(), REG_DWORD, &data, sizeof(data)));
}

bool DeleteRegNode(HKEY root, const std::wstring& subKey) {
  if (!root || subKey.empty()) return false;
  // A key that does not exist counts as a failure, so a second delete of the same key returns
  // false.
  return Succeeded(SHDeleteKeyW(root, subKey.c_str()));
}

std::vector<std::wstring> EnumRegSubKeys(HKEY key) {
  std::vector<std::wstring> names;
  DWORD count = 0;
  // The handle needs query and enumerate rights. The count read here also fixes how many indexes
  // the loop tries.
  if (!key || RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &count, nullptr, nullptr, nullptr, nullptr,
                               nullptr, nullptr, nullptr) != ERROR_SUCCESS)
    return names;
  names.reserve(count);
  // The count is a snapshot: when keys vanish meanwhile, the last indexes fail and are skipped.
  for (DWORD index = 0; index < count; ++index) {
    wchar_t name[256] = {};  // a key name has at most 255 characters
    DWORD chars = 255;
    if (RegEnumKeyExW(key, index, name, &chars, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) continue;
    // The call has replaced chars with the name's length without its NUL.
    names.emplace_back(name, chars);
  }
  return names;
}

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
  // The executable's full path is the value's name, not its data; the data is the number 1.
  return RegSetValueExW(key.get(), path, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one),
                        sizeof(one)) == ERROR_SUCCESS;
}

}  // namespace Utils
