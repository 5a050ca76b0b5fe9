// The Active Setup modes' option that names the component: only one plain key below Installed
// Components is one. Each case is one run of the installer program (seconds on a busy machine),
// a test of its own; the runs end before they touch a key and add no profile, so these tests
// need no profile lock and run beside each other.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "foundation/system/RegistryUtils.h"
#include "installer/modes/InstallerExitCodes.h"
#include "tests/installer/modes/ActiveSetupWorld.h"
#include "tests/support/OwnLocalAppData.h"

namespace {

// Installer runs keep what they write below the local application data folder (the telemetry
// client's storage among it) in a folder of this test process's own.
const installer_test::OwnLocalAppData g_ownLocalAppData;

using namespace active_setup_test;

struct Command {
  const char* name;
  const wchar_t* command;
  const char* logLine;
};
constexpr Command kCommands[] = {
    {"Install", L"msi_install", "CInstallApp::_RunMsiInstall, MSI upgrade guid empty"},
    {"Uninstall", L"msi_uninstall", "CInstallApp::_RunUninstallMsi, MSI upgrade guid empty"},
};
void PrintTo(const Command& c, std::ostream* out) { *out << c.name; }

// An option that names no single key; <victim> is the component whose keys a path would reach.
struct Option {
  const char* name;
  std::wstring (*text)(const std::wstring& victim);
};
const Option kOptions[] = {
    {"None", [](const std::wstring&) { return std::wstring(); }},
    {"NoValue", [](const std::wstring&) { return std::wstring(L"--msi_upgrade_guid"); }},
    {"EmptyValue", [](const std::wstring&) { return std::wstring(L"--msi_upgrade_guid="); }},
    {"Dot", [](const std::wstring&) { return std::wstring(L"--msi_upgrade_guid=."); }},
    {"DotDot", [](const std::wstring&) { return std::wstring(L"--msi_upgrade_guid=.."); }},
    {"SubKey", [](const std::wstring& victim) { return L"--msi_upgrade_guid=" + victim + L"\\Sub"; }},
    {"SubKeyBySlash", [](const std::wstring& victim) { return L"--msi_upgrade_guid=" + victim + L"/Sub"; }},
    {"UpAndDown",
     [](const std::wstring& victim) {
       return L"--msi_upgrade_guid=\"..\\Installed Components\\" + victim + L"\"";
     }},
    {"LeadingBackslash", [](const std::wstring& victim) { return L"--msi_upgrade_guid=\\" + victim; }},
};
void PrintTo(const Option& o, std::ostream* out) { *out << o.name; }

class ActiveSetupOption : public testing::TestWithParam<std::tuple<Command, Option>> {};

std::string CaseName(const testing::TestParamInfo<std::tuple<Command, Option>>& info) {
  return std::string(std::get<0>(info.param).name) + std::get<1>(info.param).name;
}

// Anything but one plain key name is no component: the run ends with -1001 before it touches a
// key, the machine node and flags of the component that a path would reach stay as they are.
TEST_P(ActiveSetupOption, AnOptionThatNamesNoSingleKeyTouchesNothing) {
  const auto& [command, option] = GetParam();
  const std::wstring self = CurrentUserSid();
  Component victim;
  CreateKey(HKEY_LOCAL_MACHINE, victim.MachineNode() + L"\\Sub");
  ASSERT_TRUE(Utils::WriteRegDword(HKEY_LOCAL_MACHINE, victim.MachineNode(), L"VersionSeed", 7));
  victim.AddFlags(self);
  const ProgramRun run =
      RunInstaller(std::wstring(L"--command=") + command.command + L" " + option.text(victim.name()));
  EXPECT_EQ(run.exitCode, kExitNoActiveSetupComponent);
  EXPECT_TRUE(Contains(run.log, command.logLine));
  EXPECT_FALSE(Contains(run.log, "_DeleteAllUsersActiveSetupFlag"));
  EXPECT_FALSE(Contains(run.log, "_IncreaseActiveSetupVersion"));
  EXPECT_EQ(Dword(HKEY_LOCAL_MACHINE, victim.MachineNode(), L"VersionSeed"), 7);
  EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, victim.MachineNode() + L"\\Sub"));
  EXPECT_EQ(Dword(HKEY_LOCAL_MACHINE, victim.MachineNode() + L"\\Sub", L"VersionSeed"), -1);
  EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, std::wstring(kMachineComponents) + L"\\.."));
  EXPECT_EQ(victim.FlagsLeft(self), 2);
  ExpectOnlyActiveSetupMode(run, CaseName({GetParam(), 0}));
}

INSTANTIATE_TEST_SUITE_P(Options, ActiveSetupOption,
                         testing::Combine(testing::ValuesIn(kCommands), testing::ValuesIn(kOptions)), CaseName);

}  // namespace
