#include "foundation/utils/RegistryUtils.h"

#include <windows.h>

namespace Utils {

bool AddAppCompatFlagsEntry() {
  wchar_t path[MAX_PATH] = {};
  if (GetModuleFileNameW(nullptr, path, MAX_PATH) == 0) return false;
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER,
                    L"Software\\Microsoft\\Windows NT\\CurrentVersion\\AppCompatFlags\\"
                    L"Compatibility Assistant\\Persisted",
                    0, KEY_SET_VALUE, &key) != ERROR_SUCCESS)
    return false;
  const DWORD one = 1;
  const bool ok = RegSetValueExW(key, path, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one),
                                 sizeof(one)) == ERROR_SUCCESS;
  RegCloseKey(key);
  return ok;
}

}  // namespace Utils
