// The Active Setup modes as the installer program runs them: a component of its own per test
// (a fresh GUID) on the real machine node and on real per-user flags below HKEY_USERS, in the
// current user's hive and in hives of other users made for the test. The tests add profiles to
// ProfileList and hives under HKEY_USERS that every run of these modes sees, so the suite holds
// the profile lock and its tests run one at a time.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <string>

#include "foundation/system/RegistryUtils.h"
#include "tests/installer/modes/ActiveSetupWorld.h"
#include "tests/support/OwnLocalAppData.h"

namespace {

// Installer runs keep what they write below the local application data folder (the telemetry
// client's storage among it) in a folder of this test process's own.
const installer_test::OwnLocalAppData g_ownLocalAppData;

using namespace active_setup_test;

// One installer run per test: a run takes seconds on a busy machine.
struct SeedCase {
  const char* name;
  int64_t seed;  // -1: no "VersionSeed"
  uint32_t next;
  const wchar_t* version;
};
constexpr SeedCase kSeedCases[] = {
    {"NoSeed", -1, 1, L"0,0,0,1"},
    {"ByteCarries", 255, 256, L"0,0,1,0"},
    {"EveryByte", 0x010203FF, 0x01020400, L"1,2,4,0"},
    {"ToTheTop", 0xFFFFFFFE, 0xFFFFFFFF, L"255,255,255,255"},
    {"AtTheTop", 0xFFFFFFFF, 0xFFFFFFFF, L"255,255,255,255"},  // never wraps to a lower version
};
void PrintTo(const SeedCase& c, std::ostream* out) { *out << c.name; }

class ActiveSetupSeed : public testing::TestWithParam<SeedCase> {};

TEST_P(ActiveSetupSeed, InstallRaisesTheVersionSeedAndSpellsItAsFourBytes) {
  const SeedCase& c = GetParam();
  Component component;
  if (c.seed >= 0) {
    ASSERT_TRUE(Utils::WriteRegDword(HKEY_LOCAL_MACHINE, component.MachineNode(), L"VersionSeed",
                                     static_cast<uint32_t>(c.seed)));
  }
  const ProgramRun run = RunMode(L"msi_install", component);
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(Dword(HKEY_LOCAL_MACHINE, component.MachineNode(), L"VersionSeed"), c.next);
  EXPECT_EQ(Text(HKEY_LOCAL_MACHINE, component.MachineNode(), L"Version"), c.version);
  EXPECT_TRUE(Contains(run.log, "CInstallApp::_IncreaseActiveSetupVersion, new version=" + Narrow(c.version)));
  EXPECT_EQ(Contains(run.log, "CInstallApp::_IncreaseActiveSetupVersion, ReadRegDword value=0"), c.seed < 0);
  ExpectOnlyActiveSetupMode(run, c.name);
}

INSTANTIATE_TEST_SUITE_P(Seeds, ActiveSetupSeed, testing::ValuesIn(kSeedCases),
                         [](const testing::TestParamInfo<SeedCase>& info) { return std::string(info.param.name); });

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
