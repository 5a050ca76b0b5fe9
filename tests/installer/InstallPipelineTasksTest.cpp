// Install tasks 5 to 9 on packages made by the real tools: a fresh per-user install of the
// shipped product into a folder of the test's own, and a damaged package over an existing
// install that must leave the old version in place. They touch the product's registry keys,
// shortcuts and data folder, so the suite holds the product lock.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "foundation/product/ProjUtils.h"
#include "foundation/utils/FolderUtils.h"
#include "foundation/utils/RegistryUtils.h"
#include "installer/pipeline/InstallPipelineTasks.h"
#include "tests/foundation/ChildProcess.h"
#include "tests/foundation/ScratchFolder.h"
#include "tests/installer/InstallTestApp.h"

namespace {

namespace fs = std::filesystem;

std::string ReadBytes(const std::wstring& path) {
  std::ifstream in{fs::path(path), std::ios::binary};
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::wstring Fixture(const wchar_t* name) { return testing_support::BinDir() + L"package_fixtures\\" + name; }

// Removes what an install of the shipped product leaves outside the test's folder.
struct ProductTraces {
  ~ProductTraces() {
    RegDeleteTreeW(HKEY_CURRENT_USER, ProjUtils::GetProductRegKey(L"KestroDesk").c_str());
    RegDeleteTreeW(HKEY_CURRENT_USER, ProjUtils::GetUninstallRegKey(L"KestroDesk").c_str());
    std::error_code ignored;
    for (const wchar_t* name : {L"KestroDesk", L"Uninstall KestroDesk"}) {
      fs::remove(ProjUtils::GetDesktopShortcutPath(name, ProjUtils::kInstallModeUser), ignored);
      fs::remove(ProjUtils::GetStartMenuShortcutPath(name, ProjUtils::kInstallModeUser), ignored);
    }
    fs::remove_all(ProjUtils::GetStartMenuFolderPath(L"KestroDesk", ProjUtils::kInstallModeUser), ignored);
  }
};

class PipelineTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(app_.loaded());
    app_.SetInstallMode(ProjUtils::kInstallModeUser);
  }
  // The packages hold paths beyond MAX_PATH, which only our own delete removes.
  void TearDown() override { Utils::DeleteDirRecursive(installDir_); }
  // Tasks 5 to 9 for one package; the result of the first failure, else of task 9.
  InstallResult Install(const std::wstring& package, std::wstring* backupDir = nullptr) {
    CInstallConfig options;
    options.installDir = installDir_;
    CInstallTasks tasks(options, nullptr, false);
    tasks.GetInfo()->packagePath = package;
    if (backupDir) *backupDir = tasks.GetInfo()->backupDir;
    if (backupDir && fs::exists(tasks.GetInfo()->versionDir))
      fs::rename(tasks.GetInfo()->versionDir, *backupDir);  // what task 4 does for a per-user upgrade
    tasks.AddTask(InstallUtils::UnzipPackage, nullptr, 70, 96);
    tasks.AddTask(InstallUtils::ReplaceLauncherAndUninstaller, nullptr, 96, 97);
    tasks.AddTask(InstallUtils::UpdateVersionIni, nullptr, 97, 98);
    tasks.AddTask(InstallUtils::CreateShortcuts, nullptr, 98, 99);
    tasks.AddTask(InstallUtils::UpdateRegistry, nullptr, 99, 100);
    return tasks.RunAllTasksSync();
  }

  ProductTraces traces_;
  install_test::TestApp app_;
  ScratchFolder scratch_{L"pipeline"};
  std::wstring installDir_ = scratch_ / L"KestroDesk";
};

TEST_F(PipelineTest, FreshInstallOfEachFormatPutsEverythingInPlace) {
  for (const wchar_t* package : {L"package.tar.zst", L"package.7z", L"package.zip"}) {
    SCOPED_TRACE(std::string(package, package + wcslen(package)));
    const InstallResult result = Install(Fixture(package));
    ASSERT_EQ(result.code, 0) << std::string(result.message.begin(), result.message.end());
    EXPECT_EQ(result.message, installDir_ + L"\\KestroDesk.exe");
    EXPECT_EQ(ReadBytes(installDir_ + L"\\KestroDesk.ini"), "app");
    EXPECT_TRUE(fs::exists(installDir_ + L"\\app\\KestroDesk.exe"));
    EXPECT_TRUE(fs::exists(installDir_ + L"\\app\\data\\random.bin"));
    EXPECT_EQ(ReadBytes(installDir_ + L"\\KestroDesk.exe"), ReadBytes(installDir_ + L"\\app\\launcher\\KestroDesk.exe"));
    EXPECT_EQ(ReadBytes(installDir_ + L"\\uninstall.exe"), ReadBytes(installDir_ + L"\\app\\launcher\\uninstall.exe"));
    EXPECT_FALSE(fs::exists(installDir_ + L"\\app\\launcher\\launcher.bak"));
    EXPECT_EQ(Utils::ReadRegString(HKEY_CURRENT_USER, L"Software\\KestroDesk", L"InstallDir", L""), installDir_);
    EXPECT_FALSE(Utils::ReadRegString(HKEY_CURRENT_USER, ProjUtils::GetUninstallRegKey(L"KestroDesk"),
                                      L"UninstallString", L"")
                     .empty());
    EXPECT_TRUE(fs::exists(ProjUtils::GetDesktopShortcutPath(L"KestroDesk", ProjUtils::kInstallModeUser)));
    Utils::DeleteDirRecursive(installDir_);
  }
}

TEST_F(PipelineTest, DamagedPackageOverAnInstallRestoresTheOldVersion) {
  ASSERT_EQ(Install(Fixture(L"package.tar.zst")).code, 0);
  std::ofstream(fs::path(installDir_ + L"\\app\\old-marker.txt")) << "old";
  std::wstring backupDir;
  const InstallResult result = Install(Fixture(L"zstd-truncated.tar.zst"), &backupDir);
  EXPECT_EQ(result.code, -9996);
  EXPECT_EQ(result.message, L"Unzip package failed.");
  EXPECT_EQ(ReadBytes(installDir_ + L"\\app\\old-marker.txt"), "old");
  EXPECT_TRUE(fs::exists(installDir_ + L"\\app\\KestroDesk.exe"));
  EXPECT_FALSE(fs::exists(backupDir));
  EXPECT_EQ(ReadBytes(installDir_ + L"\\KestroDesk.ini"), "app");
}

TEST_F(PipelineTest, PackageThatCannotLandAsItSaysOnANewInstallLeavesNoVersionFolder) {
  // Damaged, and well-formed packages whose tree Windows cannot hold as it is.
  for (const wchar_t* package : {L"7z-truncated.7z", L"7z-case.7z", L"zip-case.zip", L"tar-case.tar.zst",
                                 L"tar-sparse-0.1.tar.zst"}) {
    SCOPED_TRACE(std::string(package, package + wcslen(package)));
    const InstallResult result = Install(Fixture(package));
    EXPECT_EQ(result.code, -9996);
    EXPECT_EQ(result.message, L"Unzip package failed.");
    EXPECT_FALSE(fs::exists(installDir_ + L"\\app"));
    EXPECT_FALSE(fs::exists(installDir_ + L"\\KestroDesk.ini"));
  }
}

TEST(InstallChannels, OnlyTheListedChannelsGetAStartMenuFolder) {
  const struct {
    const wchar_t* channel;
    bool folder;
  } cases[] = {
      {L"1051", true},   {L"301", true},      {L"mf_ksdesk_store", true}, {L"kestro_marfel2026_pc_yz1", true},
      {L"3010", false},  {L"Mf_ksdesk_store", false}, {L"", false},        {L" 301", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(InstallUtils::IsStartMenuFolderChannel(c.channel), c.folder)
        << std::string(c.channel, c.channel + wcslen(c.channel));
  }
}

}  // namespace
