// The standard user's world of tests/support/scripts/standard-user-world, from inside: whether the test
// runs in one, the lock-down of the machine folders that root does on request, and a watch on
// the machine's registry hive (Wine keeps no access lists on keys, so a write that Windows would
// refuse to a standard user is caught here instead). Test thread only.
#pragma once
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "foundation/base/ScopedHandle.h"

namespace standard_user {

inline std::wstring Env(const wchar_t* name) {
  wchar_t value[1024] = {};
  const DWORD n = GetEnvironmentVariableW(name, value, 1024);
  return n > 0 && n < 1024 ? std::wstring(value, n) : std::wstring();
}

// True in a world of our own; a test outside one skips (only root can make the user).
inline bool InWorld() { return Env(L"ORVIK_STANDARD_USER_WORLD") == L"ready"; }

// Root takes "Program Files", "ProgramData" and "users\Public": from then on no process of the
// prefix may write there, administrator or not. False when root did not answer within a minute.
inline bool LockDownMachineFolders() {
  const std::wstring control = Env(L"ORVIK_STANDARD_USER_CONTROL");
  if (control.empty()) return false;
  const std::wstring request = control + L"\\lockdown";
  HANDLE file = CreateFileW(request.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  CloseHandle(file);
  for (int i = 0; i < 600; ++i) {
    if (GetFileAttributesW((request + L".done").c_str()) != INVALID_FILE_ATTRIBUTES) return true;
    Sleep(100);
  }
  return false;
}

// Any change below HKLM\SOFTWARE or HKLM\SYSTEM from the watch's start on.
class MachineHiveWatch {
 public:
  MachineHiveWatch() {
    for (int i = 0; i < 2; ++i) {
      const wchar_t* key = i == 0 ? L"SOFTWARE" : L"SYSTEM";
      if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key, 0, KEY_NOTIFY, &keys_[i]) != ERROR_SUCCESS) continue;
      events_[i].reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
      armed_[i] = RegNotifyChangeKeyValue(keys_[i], TRUE, REG_NOTIFY_CHANGE_NAME | REG_NOTIFY_CHANGE_LAST_SET,
                                          events_[i].get(), TRUE) == ERROR_SUCCESS;
    }
  }
  ~MachineHiveWatch() {
    for (HKEY key : keys_)
      if (key) RegCloseKey(key);
  }
  MachineHiveWatch(const MachineHiveWatch&) = delete;
  MachineHiveWatch& operator=(const MachineHiveWatch&) = delete;

  bool armed() const { return armed_[0] && armed_[1]; }
  bool changed() const {
    for (int i = 0; i < 2; ++i)
      if (events_[i] && WaitForSingleObject(events_[i].get(), 0) == WAIT_OBJECT_0) return true;
    return false;
  }

 private:
  HKEY keys_[2] = {};
  UniqueHandle events_[2];
  bool armed_[2] = {};
};

}  // namespace standard_user
