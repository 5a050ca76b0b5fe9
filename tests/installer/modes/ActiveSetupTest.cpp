// The Active Setup modes as the installer program runs them: a component of its own per test
// (a fresh GUID) on the real machine node and on real per-user flags below HKEY_USERS, in the
// current user's hive and in hives of other users made for the test. The tests add profiles to
// ProfileList and hives under HKEY_USERS that every run of these modes sees, so the suite holds
// the profile lock and its tests run one at a time.
#include <gtest/gtest.h>
#include <windows.h>
#include <objbase.h>
#include <sddl.h>

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/base/ScopedHandle.h"
#include "foundation/system/RegistryUtils.h"
#include "installer/modes/InstallerExitCodes.h"
#include "installer/modes/UserProfiles.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/OwnLocalAppData.h"
#include "tests/support/ScratchFolder.h"
#include "tests/support/UtilsTestSupport.h"

namespace {

// Installer runs keep what they write below the local application data folder (the telemetry
// client's storage among it) in a folder of this test process's own.
const installer_test::OwnLocalAppData g_ownLocalAppData;

using testing_support::UniqueName;

constexpr wchar_t kComponents[] = L"Microsoft\\Active Setup\\Installed Components";
constexpr wchar_t kMachineComponents[] = L"Software\\Wow6432Node\\Microsoft\\Active Setup\\Installed Components";
constexpr wchar_t kProfileList[] = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList";
// Both branches of a user's flags.
constexpr const wchar_t* kFlagBranches[] = {L"Software\\Wow6432Node\\", L"Software\\"};

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }
std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

bool KeyExists(HKEY root, const std::wstring& path) {
  UniqueHKey key;
  return RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, key.put()) == ERROR_SUCCESS;
}

void CreateKey(HKEY root, const std::wstring& path) {
  UniqueHKey key;
  ASSERT_EQ(RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, key.put(), nullptr),
            ERROR_SUCCESS)
      << Narrow(path);
}

// The value, or -1 when it is missing or no REG_DWORD.
int64_t Dword(HKEY root, const std::wstring& path, const wchar_t* name) {
  DWORD value = 0;
  DWORD size = sizeof(value);
  if (RegGetValueW(root, path.c_str(), name, RRF_RT_REG_DWORD, nullptr, &value, &size) != ERROR_SUCCESS) return -1;
  return value;
}

std::wstring Text(HKEY root, const std::wstring& path, const wchar_t* name) {
  wchar_t buffer[256] = {};
  DWORD size = sizeof(buffer);
  if (RegGetValueW(root, path.c_str(), name, RRF_RT_REG_SZ, nullptr, buffer, &size) != ERROR_SUCCESS) return L"";
  return buffer;
}

std::wstring FreshGuid() {
  GUID guid = {};
  EXPECT_EQ(CoCreateGuid(&guid), S_OK);
  wchar_t text[64] = {};
  StringFromGUID2(guid, text, 64);
  return text;
}

std::wstring CurrentUserSid() {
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
      : sid_(sid.empty() ? UniqueName(L"S-1-5-21-1977") : std::move(sid)), folder_(L"active-setup-user") {
    InstallUtils::GrandProcessPrivilege();  // saving and loading hives needs backup and restore
    if (!withHive) return;
    const std::wstring source = L"Software\\OrvikTest\\" + UniqueName(L"hive");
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
ProgramRun RunInstaller(const std::wstring& args, const wchar_t* program = L"OrvikDownloader.exe") {
  ScratchFolder logs(L"active-setup-log");
  ProgramRun run;
  run.exitCode = testing_support::RunToEnd(testing_support::BinDir() + program,
                                           args + L" --disallow_encode_log --log_dir=\"" + logs.path() + L"\"");
  run.log = utils_test::ReadBytes(logs / L"KestroDesk-installer.log");
  return run;
}

ProgramRun RunMode(const wchar_t* command, const Component& component, const wchar_t* program = L"OrvikDownloader.exe") {
  return RunInstaller(std::wstring(L"--command=") + command + L" --msi_upgrade_guid=" + component.name(), program);
}

// Only the Active Setup mode ran: no window, no quiet install, no stub.
void ExpectOnlyActiveSetupMode(const ProgramRun& run, const std::string& name) {
  for (const char* other : {"_RunInstallUI", "_RunInstallQuiet", "mode not built"})
    EXPECT_FALSE(Contains(run.log, other)) << name << ": " << other;
}

TEST(ActiveSetup, InstallRaisesTheVersionSeedAndSpellsItAsFourBytes) {
  const struct {
    int64_t seed;  // -1: no "VersionSeed"
    uint32_t next;
    const wchar_t* version;
  } cases[] = {
      {-1, 1, L"0,0,0,1"},
      {255, 256, L"0,0,1,0"},
      {0x010203FF, 0x01020400, L"1,2,4,0"},
      {0xFFFFFFFE, 0xFFFFFFFF, L"255,255,255,255"},
      {0xFFFFFFFF, 0xFFFFFFFF, L"255,255,255,255"},  // never wraps to a lower version
  };
  for (const auto& c : cases) {
    const std::string name = "seed " + std::to_string(c.seed);
    Component component;
    if (c.seed >= 0) {
      ASSERT_TRUE(Utils::WriteRegDword(HKEY_LOCAL_MACHINE, component.MachineNode(), L"VersionSeed",
                                       static_cast<uint32_t>(c.seed)));
    }
    const ProgramRun run = RunMode(L"msi_install", component);
    EXPECT_EQ(run.exitCode, 0) << name;
    EXPECT_EQ(Dword(HKEY_LOCAL_MACHINE, component.MachineNode(), L"VersionSeed"), c.next) << name;
    EXPECT_EQ(Text(HKEY_LOCAL_MACHINE, component.MachineNode(), L"Version"), c.version) << name;
    EXPECT_TRUE(Contains(run.log, "CInstallApp::_IncreaseActiveSetupVersion, new version=" + Narrow(c.version)))
        << name;
    EXPECT_EQ(Contains(run.log, "CInstallApp::_IncreaseActiveSetupVersion, ReadRegDword value=0"), c.seed < 0)
        << name;
    ExpectOnlyActiveSetupMode(run, name);
  }
}

TEST(ActiveSetup, UninstallRemovesTheMachineNodeWithItsSubKeys) {
  Component component;
  Component neighbour;
  for (const Component* each : {&component, &neighbour}) {
    CreateKey(HKEY_LOCAL_MACHINE, each->MachineNode() + L"\\Sub\\Deeper");
    ASSERT_TRUE(Utils::WriteRegDword(HKEY_LOCAL_MACHINE, each->MachineNode(), L"VersionSeed", 3));
  }
  const ProgramRun run = RunMode(L"msi_uninstall", component);
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, component.MachineNode()));
  EXPECT_EQ(Dword(HKEY_LOCAL_MACHINE, neighbour.MachineNode(), L"VersionSeed"), 3);
  EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, neighbour.MachineNode() + L"\\Sub\\Deeper"));
  ExpectOnlyActiveSetupMode(run, "uninstall");

  // Nothing left to delete: logged, still 0.
  const ProgramRun again = RunMode(L"msi_uninstall", component);
  EXPECT_EQ(again.exitCode, 0);
  EXPECT_TRUE(Contains(again.log, "CInstallApp::_RunMsiUninstall, DeleteRegNode failed"));
}

// The current user's flags and those of another logged-on user go with both commands; a
// neighbouring component's flags stay. The logged-on user's profile cannot be loaded a second
// time: that is logged, and the run leaves the hive loaded, since it did not load it.
TEST(ActiveSetup, BothCommandsDeleteTheFlagsOfEveryLoadedUser) {
  const std::wstring self = CurrentUserSid();
  ASSERT_GT(self.size(), 8u);
  ASSERT_TRUE(KeyExists(HKEY_USERS, self));
  for (const wchar_t* command : {L"msi_install", L"msi_uninstall"}) {
    const std::string name = Narrow(command);
    Component component;
    Component neighbour;
    OtherUser other(component);
    other.AddProfile();
    other.LogOn();
    component.AddFlags(self);
    neighbour.AddFlags(self);
    neighbour.AddFlags(other.sid());
    ASSERT_EQ(component.FlagsLeft(other.sid()), 2) << name;

    const ProgramRun run = RunMode(command, component);
    EXPECT_EQ(run.exitCode, 0) << name;
    EXPECT_EQ(component.FlagsLeft(self), 0) << name;
    EXPECT_EQ(component.FlagsLeft(other.sid()), 0) << name;
    EXPECT_EQ(neighbour.FlagsLeft(self), 2) << name;
    EXPECT_EQ(neighbour.FlagsLeft(other.sid()), 2) << name;
    EXPECT_TRUE(KeyExists(HKEY_USERS, other.sid())) << name;
    EXPECT_TRUE(Contains(run.log, "CInstallApp::_DeleteAllUsersActiveSetupFlag, found ")) << name;
    EXPECT_TRUE(Contains(run.log, "CInstallApp::_DeleteAllUsersActiveSetupFlag, RegLoadKeyW('" + Narrow(other.sid())))
        << name;
    EXPECT_TRUE(Contains(run.log, "CInstallApp::_DeleteOtherUsersActiveSetupFlag, other user DeleteRegNode")) << name;
    EXPECT_TRUE(Contains(run.log, "CInstallApp::_DeleteAllUsersActiveSetupFlag, other user DeleteRegNode")) << name;
    ExpectOnlyActiveSetupMode(run, name);
  }
}

// Profiles of users who are not logged on: the run loads each hive it can and unloads it again
// before it ends; profiles without a hive or a folder are logged; short service SIDs are left.
TEST(ActiveSetup, HivesOfUsersNotLoggedOnAreLoadedForTheRunOnly) {
  Component component;
  OtherUser loggedOff(component);
  loggedOff.AddProfile();
  OtherUser noHive(component, false);
  noHive.AddProfile();
  OtherUser noFolder(component, false);
  noFolder.AddProfile(true);
  OtherUser service(component, true, L"S-1-5-99");
  service.AddProfile();

  const ProgramRun run = RunMode(L"msi_install", component);
  EXPECT_EQ(run.exitCode, 0);
  const std::string loadFailed = "CInstallApp::_DeleteAllUsersActiveSetupFlag, RegLoadKeyW('";
  EXPECT_FALSE(Contains(run.log, loadFailed + Narrow(loggedOff.sid()))) << run.log;
  EXPECT_FALSE(KeyExists(HKEY_USERS, loggedOff.sid()));  // unloaded again
  EXPECT_FALSE(Contains(run.log, "RegUnLoadKeyW("));
  EXPECT_TRUE(Contains(run.log, loadFailed + Narrow(noHive.sid())));
  EXPECT_TRUE(Contains(run.log, "EnumAllUsersRegistry, ReadRegString ProfileImagePath failed, sid=" +
                                    Narrow(noFolder.sid())));
  EXPECT_FALSE(Contains(run.log, loadFailed + Narrow(noFolder.sid())));
  EXPECT_FALSE(Contains(run.log, loadFailed + "S-1-5-99"));
  EXPECT_FALSE(KeyExists(HKEY_USERS, service.sid()));
  // The hive file is free again: the user could log on.
  const std::wstring moved = loggedOff.Hive() + L".moved";
  EXPECT_TRUE(MoveFileW(loggedOff.Hive().c_str(), moved.c_str()));
  EXPECT_TRUE(MoveFileW(moved.c_str(), loggedOff.Hive().c_str()));
}

// The option names one key below Installed Components. Anything else is no component: the run
// ends with -1001 before it touches a key, the machine node and flags of the component that a
// path would reach stay as they are.
TEST(ActiveSetup, AnOptionThatNamesNoSingleKeyTouchesNothing) {
  const std::wstring self = CurrentUserSid();
  Component victim;
  CreateKey(HKEY_LOCAL_MACHINE, victim.MachineNode() + L"\\Sub");
  ASSERT_TRUE(Utils::WriteRegDword(HKEY_LOCAL_MACHINE, victim.MachineNode(), L"VersionSeed", 7));
  victim.AddFlags(self);
  const std::wstring options[] = {
      L"",
      L"--msi_upgrade_guid",
      L"--msi_upgrade_guid=",
      L"--msi_upgrade_guid=.",
      L"--msi_upgrade_guid=..",
      L"--msi_upgrade_guid=" + victim.name() + L"\\Sub",
      L"--msi_upgrade_guid=" + victim.name() + L"/Sub",
      L"--msi_upgrade_guid=\"..\\Installed Components\\" + victim.name() + L"\"",
      L"--msi_upgrade_guid=\\" + victim.name(),
  };
  const struct {
    const wchar_t* command;
    const char* logLine;
  } commands[] = {
      {L"msi_install", "CInstallApp::_RunMsiInstall, MSI upgrade guid empty"},
      {L"msi_uninstall", "CInstallApp::_RunUninstallMsi, MSI upgrade guid empty"},
  };
  for (const auto& command : commands) {
    for (const std::wstring& option : options) {
      const std::string name = Narrow(command.command) + " " + Narrow(option);
      const ProgramRun run = RunInstaller(std::wstring(L"--command=") + command.command + L" " + option);
      EXPECT_EQ(run.exitCode, kExitNoActiveSetupComponent) << name;
      EXPECT_TRUE(Contains(run.log, command.logLine)) << name;
      EXPECT_FALSE(Contains(run.log, "_DeleteAllUsersActiveSetupFlag")) << name;
      EXPECT_FALSE(Contains(run.log, "_IncreaseActiveSetupVersion")) << name;
      EXPECT_EQ(Dword(HKEY_LOCAL_MACHINE, victim.MachineNode(), L"VersionSeed"), 7) << name;
      EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, victim.MachineNode() + L"\\Sub")) << name;
      EXPECT_EQ(Dword(HKEY_LOCAL_MACHINE, victim.MachineNode() + L"\\Sub", L"VersionSeed"), -1) << name;
      EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, std::wstring(kMachineComponents) + L"\\..")) << name;
      EXPECT_EQ(victim.FlagsLeft(self), 2) << name;
      ExpectOnlyActiveSetupMode(run, name);
    }
  }
}

// A caller without administrator rights leaves every user's flags, says so, and still ends
// with 0 (Wine grants the machine node's write all the same; Windows refuses it and logs it).
TEST(ActiveSetup, WithoutAdministratorRightsOtherUsersFlagsStay) {
  const std::wstring self = CurrentUserSid();
  for (const wchar_t* command : {L"msi_install", L"msi_uninstall"}) {
    const std::string name = Narrow(command);
    Component component;
    OtherUser other(component);
    other.AddProfile();
    other.LogOn();
    component.AddFlags(self);
    const ProgramRun run = RunMode(command, component, L"OrvikDownloader_notadmin.exe");
    EXPECT_EQ(run.exitCode, 0) << name;
    EXPECT_TRUE(Contains(run.log, "CInstallApp::_DeleteOtherUsersActiveSetupFlag, not admin user, wont delete "
                                  "other user's data"))
        << name;
    EXPECT_FALSE(Contains(run.log, "other user DeleteRegNode")) << name;
    EXPECT_EQ(component.FlagsLeft(self), 2) << name;
    EXPECT_EQ(component.FlagsLeft(other.sid()), 2) << name;
    ExpectOnlyActiveSetupMode(run, name);
  }
}

}  // namespace
