// The world of the Active Setup modes' tests: a component of its own per test (a fresh GUID) on
// the real machine node and on real per-user flags below HKEY_USERS, other users' profiles and
// hives made for the test, and runs of the installer program with their logs.
#pragma once
#include <gtest/gtest.h>
#include <windows.h>
#include <objbase.h>
#include <sddl.h>

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/base/ScopedHandle.h"
#include "foundation/system/RegistryUtils.h"
#include "installer/modes/UserProfiles.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ScratchFolder.h"
#include "tests/support/UtilsTestSupport.h"

namespace active_setup_test {

inline constexpr wchar_t kComponents[] = L"Microsoft\\Active Setup\\Installed Components";
inline constexpr wchar_t kMachineComponents[] = L"Software\\Wow6432Node\\Microsoft\\Active Setup\\Installed Components";
inline constexpr wchar_t kProfileList[] = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList";
// Both branches of a user's flags.
inline constexpr const wchar_t* kFlagBranches[] = {L"Software\\Wow6432Node\\", L"Software\\"};

inline bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }
inline std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

inline bool KeyExists(HKEY root, const std::wstring& path) {
  UniqueHKey key;
  return RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, key.put()) == ERROR_SUCCESS;
}

inline void CreateKey(HKEY root, const std::wstring& path) {
  UniqueHKey key;
  ASSERT_EQ(RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, key.put(), nullptr),
            ERROR_SUCCESS)
      << Narrow(path);
}

// The value, or -1 when it is missing or no REG_DWORD.
inline int64_t Dword(HKEY root, const std::wstring& path, const wchar_t* name) {
  DWORD value = 0;
  DWORD size = sizeof(value);
  if (RegGetValueW(root, path.c_str(), name, RRF_RT_REG_DWORD, nullptr, &value, &size) != ERROR_SUCCESS) return -1;
  return value;
}

inline std::wstring Text(HKEY root, const std::wstring& path, const wchar_t* name) {
  wchar_t buffer[256] = {};
  DWORD size = sizeof(buffer);
  if (RegGetValueW(root, path.c_str(), name, RRF_RT_REG_SZ, nullptr, buffer, &size) != ERROR_SUCCESS) return L"";
  return buffer;
}

inline std::wstring FreshGuid() {
  GUID guid = {};
  EXPECT_EQ(CoCreateGuid(&guid), S_OK);
  wchar_t text[64] = {};
  StringFromGUID2(guid, text, 64);
  return text;
}

inline std::wstring CurrentUserSid() {
  UniqueHandle token;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.put())) return L"";
  BYTE buffer[256] = {};
  DWORD size = 0;
  if (!GetTokenInformation(token.get(), TokenUser, buffer, sizeof(buffer), &size)) return L"";
  wchar_t* text = nullptr;
  if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, &text)) return L"";
  std::wstring sid(text);
  LocalFree(text);
  return sid;
}

// A component's machine node and flags, removed before and after the test.
class Component {
 public:
  Component() : name_(FreshGuid()) { Clean(); }
  ~Component() { Clean(); }
  const std::wstring& name() const { return name_; }
  std::wstring MachineNode() const { return std::wstring(kMachineComponents) + L"\\" + name_; }
  // The flag of this component in one branch of a key under HKEY_USERS.
  std::wstring Flag(const std::wstring& user, const wchar_t* branch) const {
    return user + L"\\" + branch + kComponents + L"\\" + name_;
  }
  // Flags in both branches, each with a value and a sub key, as Windows leaves them.
  void AddFlags(const std::wstring& user) const {
    for (const wchar_t* branch : kFlagBranches) {
      CreateKey(HKEY_USERS, Flag(user, branch) + L"\\Sub");
      ASSERT_TRUE(Utils::WriteRegString(HKEY_USERS, Flag(user, branch), L"Version", L"0,0,0,1"));
    }
  }
  // 0, 1 or 2 branches that still hold the flag.
  int FlagsLeft(const std::wstring& user) const {
    int left = 0;
    for (const wchar_t* branch : kFlagBranches) left += KeyExists(HKEY_USERS, Flag(user, branch));
    return left;
  }

 private:
  void Clean() const {
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, MachineNode().c_str());
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, (std::wstring(L"Software\\") + kComponents + L"\\" + name_).c_str());
    UniqueHKey users;
    if (RegOpenKeyExW(HKEY_USERS, nullptr, 0, KEY_READ, users.put()) != ERROR_SUCCESS) return;
    for (const std::wstring& user : Utils::EnumRegSubKeys(users.get())) {
      for (const wchar_t* branch : kFlagBranches) RegDeleteTreeW(HKEY_USERS, Flag(user, branch).c_str());
    }
  }
  std::wstring name_;
};

// Another user of the machine: a ProfileList entry whose profile folder holds a hive file made
// with RegSaveKeyW (in the format this Windows loads), optionally loaded under HKEY_USERS as if
// the user were logged on. Everything goes again when the object does.
class OtherUser {
 public:
  // <sid> empty: a fresh long SID. <withHive> false: the profile folder has no ntuser.dat.
  explicit OtherUser(const Component& component, bool withHive = true, std::wstring sid = L"")
      : sid_(sid.empty() ? testing_support::UniqueName(L"S-1-5-21-1977") : std::move(sid)), folder_(L"active-setup-user") {
    InstallUtils::GrandProcessPrivilege();  // saving and loading hives needs backup and restore
    if (!withHive) return;
    const std::wstring source = L"Software\\OrvikTest\\" + testing_support::UniqueName(L"hive");
    for (const wchar_t* branch : kFlagBranches)
      CreateKey(HKEY_CURRENT_USER, source + L"\\" + branch + kComponents + L"\\" + component.name() + L"\\Sub");
    UniqueHKey key;
    EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, source.c_str(), 0, KEY_READ, key.put()), ERROR_SUCCESS);
    EXPECT_EQ(RegSaveKeyW(key.get(), Hive().c_str(), nullptr), ERROR_SUCCESS);
    key.reset();
    RegDeleteTreeW(HKEY_CURRENT_USER, source.c_str());
  }
  ~OtherUser() {
    if (KeyExists(HKEY_USERS, sid_)) RegUnLoadKeyW(HKEY_USERS, sid_.c_str());
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, ProfileKey().c_str());
  }
  const std::wstring& sid() const { return sid_; }
  std::wstring Hive() const { return folder_ / L"ntuser.dat"; }

  // Logged on: the hive is loaded before the run.
  void LogOn() const { ASSERT_EQ(RegLoadKeyW(HKEY_USERS, sid_.c_str(), Hive().c_str()), ERROR_SUCCESS); }
  // The ProfileList entry; the folder as an environment reference, as Windows writes it.
  void AddProfile(bool emptyPath = false) const {
    wchar_t temp[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, temp);
    std::wstring path = L"%TEMP%\\" + folder_.path().substr(wcslen(temp));
    if (emptyPath) path.clear();
    UniqueHKey key;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, ProfileKey().c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                              key.put(), nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExW(key.get(), L"ProfileImagePath", 0, REG_EXPAND_SZ,
                             reinterpret_cast<const BYTE*>(path.c_str()),
                             static_cast<DWORD>((path.size() + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);
  }

 private:
  std::wstring ProfileKey() const { return std::wstring(kProfileList) + L"\\" + sid_; }
  std::wstring sid_;
  ScratchFolder folder_;
};

struct ProgramRun {
  int exitCode = 0;
  std::string log;
};

// The installer program with the command line, its log in a folder of its own.
inline ProgramRun RunInstaller(const std::wstring& args, const wchar_t* program = L"OrvikDownloader.exe") {
  ScratchFolder logs(L"active-setup-log");
  ProgramRun run;
  run.exitCode = testing_support::RunToEnd(testing_support::BinDir() + program,
                                           args + L" --disallow_encode_log --log_dir=\"" + logs.path() + L"\"");
  run.log = utils_test::ReadBytes(logs / L"KestroDesk-installer.log");
  return run;
}

inline ProgramRun RunMode(const wchar_t* command, const Component& component, const wchar_t* program = L"OrvikDownloader.exe") {
  return RunInstaller(std::wstring(L"--command=") + command + L" --msi_upgrade_guid=" + component.name(), program);
}

// Only the Active Setup mode ran: no window, no quiet install, no stub.
inline void ExpectOnlyActiveSetupMode(const ProgramRun& run, const std::string& name) {
  for (const char* other : {"_RunInstallUI", "_RunInstallQuiet", "mode not built"})
    EXPECT_FALSE(Contains(run.log, other)) << name << ": " << other;
}

}  // namespace active_setup_test
