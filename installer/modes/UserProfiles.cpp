#include "installer/modes/UserProfiles.h"

#include <windows.h>

#include <cstddef>

#include "foundation/base/ScopedHandle.h"
#include "foundation/logging/Logger.h"
#include "foundation/system/RegistryUtils.h"

namespace InstallUtils {
namespace {
constexpr wchar_t kProfileListKey[] = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList";
}  // namespace

std::vector<UserProfile> EnumAllUsersRegistry() {
  std::vector<UserProfile> profiles;
  UniqueHKey list;
  const LSTATUS status = RegOpenKeyExW(HKEY_LOCAL_MACHINE, kProfileListKey, 0, KEY_READ, list.put());
  if (status != ERROR_SUCCESS) {
    LogError(L"EnumAllUsersRegistry, RegOpenKeyExW failed, error=%d", static_cast<int>(status));
    return profiles;
  }
  for (const std::wstring& sid : Utils::EnumRegSubKeys(list.get())) {
    const std::wstring dir =
        Utils::ReadRegString(HKEY_LOCAL_MACHINE, std::wstring(kProfileListKey) + L"\\" + sid, L"ProfileImagePath", L"");
    if (dir.empty()) {
      LogWarn(L"EnumAllUsersRegistry, ReadRegString ProfileImagePath failed, sid=%s, error=%d", sid.c_str(),
              static_cast<int>(GetLastError()));
      continue;
    }
    profiles.push_back({sid, dir, false});
  }
  return profiles;
}

void GrandProcessPrivilege() {
  UniqueHandle token;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, token.put())) {
    LogError(L"GrandProcessPrivilege, OpenProcessToken failed, error=%d", static_cast<int>(GetLastError()));
    return;
  }
  // TOKEN_PRIVILEGES declares one entry; the other two follow it in the same block.
  alignas(TOKEN_PRIVILEGES) BYTE block[offsetof(TOKEN_PRIVILEGES, Privileges) + 3 * sizeof(LUID_AND_ATTRIBUTES)] = {};
  auto* privileges = reinterpret_cast<TOKEN_PRIVILEGES*>(block);
  LUID_AND_ATTRIBUTES* entries = privileges->Privileges;
  DWORD count = 0;
  for (const wchar_t* name : {SE_DEBUG_NAME, SE_BACKUP_NAME, SE_RESTORE_NAME}) {
    // A name that does not resolve is left out; enabling a zero LUID would fail the whole call.
    if (!LookupPrivilegeValueW(nullptr, name, &entries[count].Luid)) {
      LogError(L"GrandProcessPrivilege, LookupPrivilegeValue failed, error=%d", static_cast<int>(GetLastError()));
      continue;
    }
    entries[count++].Attributes = SE_PRIVILEGE_ENABLED;
  }
  if (count == 0) return;
  privileges->PrivilegeCount = count;
  // The call succeeds also when the token holds only some of the privileges; the error then
  // says so.
  if (!AdjustTokenPrivileges(token.get(), FALSE, privileges, 0, nullptr, nullptr) ||
      GetLastError() == ERROR_NOT_ALL_ASSIGNED)
    LogError(L"GrandProcessPrivilege, AdjustTokenPrivileges failed, error=%d", static_cast<int>(GetLastError()));
}
}  // namespace InstallUtils
