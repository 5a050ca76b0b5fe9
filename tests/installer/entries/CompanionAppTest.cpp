// The companion app with its backup and restore, and file replacement with backups.
#include <gtest/gtest.h>

#include "foundation/base/CallerRunPolicy.h"
#include "installer/entries/CompanionApp.h"
#include "installer/pipeline/FileBackup.h"
#include "tests/support/PackageTestSupport.h"
#include "tests/support/UtilsTestSupport.h"

using namespace package_test;

namespace {

TEST(UnzipDoctorApp, NewCopyReplacesOldOneAndBrokenZipRestoresIt) {
  struct Case {
    const char* name;
    const wchar_t* zip;  // fixture copied in as Doctor.zip, or none
    bool staleBackup;
    std::vector<std::wstring> doctorAfter;
  };
  const Case cases[] = {
      {"no zip", nullptr, false, {L"old.txt"}},
      {"good zip", L"tree-zip\\Doctor.zip", true, {L"Doctor.exe", L"readme.txt"}},
      {"corrupt zip", L"Doctor-corrupt.zip", true, {L"old.txt"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchFolder scratch(L"doctor");
    const std::wstring version = scratch / L"app";
    const std::wstring data = scratch / L"User Data";
    fs::create_directories(version);
    WriteBytes(data + L"\\Doctor\\old.txt", "old\n");
    if (c.staleBackup) WriteBytes(data + L"\\Doctor.bak\\stale.txt", "stale\n");
    if (c.zip) fs::copy_file(Fixture(c.zip), version + L"\\Doctor.zip");
    const size_t before = LogSize();
    InstallUtils::UnzipDoctorAppInto(version, data);
    EXPECT_EQ(Children(data + L"\\Doctor"), c.doctorAfter);
    if (c.zip) {
      EXPECT_FALSE(fs::exists(data + L"\\Doctor.bak"));
      EXPECT_TRUE(fs::exists(version + L"\\Doctor.zip"));  // the zip stays
    } else {
      EXPECT_NE(LogSince(before).find("InstallUtils::UnzipDoctorApp not found Doctor.zip"), std::string::npos);
    }
  }
}

TEST(ReplaceFileWithBackup, FailedSecondCopyRestoresEveryBackedUpFile) {
  ScratchFolder scratch(L"backup");
  const std::wstring install = scratch / L"install";
  const std::wstring backup = scratch / L"backup";
  WriteBytes(scratch / L"new\\launcher.exe", "new launcher");
  WriteBytes(scratch / L"new\\uninstall.exe", "new uninstaller");
  WriteBytes(install + L"\\launcher.exe", "old launcher");
  // A folder in the uninstaller's place makes its copy fail.
  fs::create_directories(install + L"\\uninstall.exe");
  EXPECT_TRUE(InstallUtils::ReplaceFileWithBackup(scratch / L"new\\launcher.exe", install + L"\\launcher.exe", backup));
  EXPECT_EQ(ReadBytes(install + L"\\launcher.exe"), "new launcher");
  EXPECT_FALSE(
      InstallUtils::ReplaceFileWithBackup(scratch / L"new\\uninstall.exe", install + L"\\uninstall.exe", backup));
  EXPECT_EQ(ReadBytes(install + L"\\launcher.exe"), "old launcher");
  EXPECT_TRUE(Children(backup).empty());
  // A target that does not exist yet: no backup copy, and success.
  EXPECT_TRUE(InstallUtils::ReplaceFileWithBackup(scratch / L"new\\launcher.exe", install + L"\\fresh.exe", backup));
  EXPECT_EQ(ReadBytes(install + L"\\fresh.exe"), "new launcher");
  EXPECT_TRUE(Children(backup).empty());
  EXPECT_FALSE(InstallUtils::ReplaceFileWithBackup(scratch / L"missing.exe", install + L"\\x.exe", backup));
}

}  // namespace

namespace {

// The machine install's per-user step in a run elevated for a caller: a data folder that a link
// leads somewhere else receives no companion app; the user's own run unpacks where it leads.
TEST(UnzipDoctorApp, ElevatedForACallerUnpacksNothingThroughALink) {
  for (const bool elevatedForCaller : {true, false}) {
    SCOPED_TRACE(elevatedForCaller ? "elevated for a caller" : "the user's own run");
    ScratchFolder scratch(L"doctorlink");
    const std::wstring version = scratch / L"app";
    const std::wstring victim = scratch / L"victim";
    const std::wstring data = scratch / L"User Data";
    fs::create_directories(version);
    fs::create_directories(victim);
    fs::copy_file(Fixture(L"tree-zip\\Doctor.zip"), version + L"\\Doctor.zip");
    ASSERT_NE(utils_test::MakeFolderLink(data, victim), utils_test::LinkKind::kNone);
    Utils::SetElevatedForCallerRun(elevatedForCaller);
    InstallUtils::UnzipDoctorAppInto(version, data);
    Utils::SetElevatedForCallerRun(false);
    if (elevatedForCaller) {
      EXPECT_TRUE(fs::is_empty(victim));
    } else {
      EXPECT_EQ(Children(victim + L"\\Doctor"), (std::vector<std::wstring>{L"Doctor.exe", L"readme.txt"}));
    }
    RemoveDirectoryW(data.c_str());
    DeleteFileW(data.c_str());
  }
}

}  // namespace
