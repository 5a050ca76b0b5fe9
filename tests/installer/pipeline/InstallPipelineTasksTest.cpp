// Install tasks 5 to 9 (and task 4 where an old version was left set aside) on packages made
// by the real tools: fresh per-user installs of the shipped product into a folder of the
// test's own, and upgrades that fail at the unpack or after it and must leave the old install
// in place. They touch the product's registry keys, shortcuts and data folder, so the suite
// holds the product lock.
#include <gtest/gtest.h>
#include <windows.h>

#include <sddl.h>

#include <filesystem>
#include <memory>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "foundation/base/ScopedHandle.h"
#include "foundation/product/LinkRouterShare.h"
#include "foundation/product/ProjUtils.h"
#include "foundation/product/journal/InstallJournal.h"
#include "foundation/product/journal/JournalLimits.h"
#include "foundation/product/journal/UpdatingLock.h"
#include "foundation/system/FolderTree.h"
#include "foundation/system/KnownFolderUtils.h"
#include "foundation/system/ProcessUtils.h"
#include "foundation/system/RegistryUtils.h"
#include "installer/entries/LinkRouter.h"
#include "installer/pipeline/StopPoints.h"
#include "installer/pipeline/tasks/InstallTaskList.h"
#include "resources/ResourceIds.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/InstallTestApp.h"
#include "tests/support/RemoveTree.h"
#include "tests/support/ScratchFolder.h"
#include "tests/support/SparseFile.h"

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
    for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
      RegDeleteTreeW(root, ProjUtils::GetProductRegKey(L"KestroDesk").c_str());
      RegDeleteTreeW(root, ProjUtils::GetUninstallRegKey(L"KestroDesk").c_str());
    }
    std::error_code ignored;
    for (ProjUtils::InstallMode mode : {ProjUtils::kInstallModeUser, ProjUtils::kInstallModeMachine}) {
      for (const wchar_t* name : {L"KestroDesk", L"Uninstall KestroDesk"}) {
        fs::remove(ProjUtils::GetDesktopShortcutPath(name, mode), ignored);
        fs::remove(ProjUtils::GetStartMenuShortcutPath(name, mode), ignored);
      }
      testing_support::RemoveTree(ProjUtils::GetStartMenuFolderPath(L"KestroDesk", mode));
    }
  }
};

// A file that another program (a backup or sync tool) opens without delete sharing from a stop
// point on, so that it can be neither replaced nor renamed.
std::string g_holdAt;
std::wstring g_heldPath;
HANDLE g_held = INVALID_HANDLE_VALUE;
void HoldTheFileFromTheStopPoint(const char* name) {
  if (name != g_holdAt || g_heldPath.empty()) return;
  g_held = CreateFileW(g_heldPath.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

class PipelineTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(app_.loaded());
    app_.SetInstallMode(ProjUtils::kInstallModeUser);
  }
  // The packages hold paths beyond MAX_PATH, which only our own delete removes.
  void TearDown() override { Utils::DeleteDirRecursive(installDir_); }
  // Tasks 5 to 9 for one package; the result of the first failure, else of task 9.
  InstallResult Install(const std::wstring& package, std::wstring* backupDir = nullptr, bool withTask4 = false) {
    CInstallConfig options;
    options.installDir = installDir_;
    options.clearUserData = clearUserData_;
    CInstallTasks tasks(MakeInstallContext(app_), options, nullptr, false);
    tasks.GetInfo()->packagePath = package;
    if (backupDir) *backupDir = tasks.GetInfo()->backupDir;
    if (withTask4) tasks.AddTask(InstallUtils::BackupOldVersion, nullptr, 61, 70);
    tasks.AddTask(InstallUtils::UnzipPackage, nullptr, 70, 96);
    tasks.AddTask(InstallUtils::ReplaceLauncherAndUninstaller, nullptr, 96, 97);
    tasks.AddTask(InstallUtils::UpdateVersionIni, nullptr, 97, 98);
    tasks.AddTask(InstallUtils::CreateShortcuts, nullptr, 98, 99);
    tasks.AddTask(InstallUtils::UpdateRegistry, nullptr, 99, 100);
    launcherPath_ = tasks.GetInfo()->launcherPath;
    return tasks.RunAllTasksSync();
  }

  ProductTraces traces_;
  install_test::TestApp app_;
  ScratchFolder scratch_{L"pipeline"};
  std::wstring installDir_ = scratch_ / L"KestroDesk";
  std::wstring launcherPath_;  // where the caller starts the installed launcher
  bool clearUserData_ = false;
};

TEST_F(PipelineTest, FreshInstallOfEachFormatPutsEverythingInPlace) {
  for (const wchar_t* package : {L"package.tar.zst", L"package.7z", L"package.zip"}) {
    SCOPED_TRACE(std::string(package, package + wcslen(package)));
    const InstallResult result = Install(Fixture(package));
    ASSERT_EQ(result.code, 0) << std::string(result.message.begin(), result.message.end());
    EXPECT_TRUE(result.message.empty());
    EXPECT_EQ(launcherPath_, installDir_ + L"\\KestroDesk.exe");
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
  EXPECT_FALSE(fs::exists(installDir_ + L"\\app.tmp"));
  EXPECT_EQ(ReadBytes(installDir_ + L"\\KestroDesk.ini"), "app");
}

// Denies writing values to a registry key (reading stays allowed) while it lives.
class ReadOnlyKey {
 public:
  explicit ReadOnlyKey(const std::wstring& key) : key_(key) { Set(L"D:(D;;0x6;;;WD)(A;;KA;;;WD)"); }
  ~ReadOnlyKey() { Set(L"D:(A;;KA;;;WD)"); }

 private:
  void Set(const wchar_t* sddl) {
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, key_.c_str(), 0, WRITE_DAC, &key), ERROR_SUCCESS);
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &descriptor, nullptr));
    EXPECT_EQ(RegSetKeySecurity(key, DACL_SECURITY_INFORMATION, descriptor), ERROR_SUCCESS);
    LocalFree(descriptor);
    RegCloseKey(key);
  }
  std::wstring key_;
};

// A task after the unpack fails, or the journal's end cannot be written (another program holds
// it open): the runner takes back what tasks 5 on changed, so the old version folder, launcher,
// uninstaller, version file and registry entries are those of before.
TEST_F(PipelineTest, AFailureAfterTheUnpackPutsTheOldInstallBack) {
  enum class Fault { kLockedLauncher, kVersionFileBlocked, kUninstallEntryReadOnly, kJournalHeldAtTheEnd };
  const struct {
    const char* name;
    Fault fault;
    int code;
  } cases[] = {
      {"launcher locked", Fault::kLockedLauncher, -9993},
      {"version file cannot be written", Fault::kVersionFileBlocked, -9992},
      {"uninstall entry cannot be written", Fault::kUninstallEntryReadOnly, -9990},
      {"the journal's end cannot be written", Fault::kJournalHeldAtTheEnd, -9990},
  };
  const std::wstring productKey = ProjUtils::GetProductRegKey(L"KestroDesk");
  const std::wstring uninstallKey = ProjUtils::GetUninstallRegKey(L"KestroDesk");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(Install(Fixture(L"package.tar.zst")).code, 0);
    // Marks that the new install would change.
    std::ofstream(fs::path(installDir_ + L"\\app\\old-marker.txt")) << "old";
    std::ofstream(fs::path(installDir_ + L"\\KestroDesk.exe"), std::ios::binary) << "old launcher";
    std::ofstream(fs::path(installDir_ + L"\\uninstall.exe"), std::ios::binary) << "old uninstaller";
    ASSERT_TRUE(Utils::WriteRegString(HKEY_CURRENT_USER, productKey, L"Version", L"0.0.1"));
    HANDLE lock = INVALID_HANDLE_VALUE;
    std::unique_ptr<ReadOnlyKey> readOnly;
    if (c.fault == Fault::kLockedLauncher)
      lock = CreateFileW((installDir_ + L"\\KestroDesk.exe").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (c.fault == Fault::kVersionFileBlocked || c.fault == Fault::kJournalHeldAtTheEnd) {
      const bool journal = c.fault == Fault::kJournalHeldAtTheEnd;
      g_holdAt = journal ? "before-finish" : "task7";
      g_heldPath = installDir_ + (journal ? L"\\install.journal" : L"\\KestroDesk.ini");
      InstallUtils::SetStopPointHook(&HoldTheFileFromTheStopPoint);
    }
    if (c.fault == Fault::kUninstallEntryReadOnly) readOnly = std::make_unique<ReadOnlyKey>(uninstallKey);

    std::wstring backupDir;
    const InstallResult result = Install(Fixture(L"package.zip"), &backupDir);
    EXPECT_EQ(result.code, c.code);
    if (lock != INVALID_HANDLE_VALUE) CloseHandle(lock);
    readOnly.reset();
    InstallUtils::SetStopPointHook(nullptr);
    const bool heldAtTheStop = g_held != INVALID_HANDLE_VALUE;
    g_heldPath.clear();
    if (heldAtTheStop) CloseHandle(g_held);
    g_held = INVALID_HANDLE_VALUE;
    if (c.fault == Fault::kVersionFileBlocked || c.fault == Fault::kJournalHeldAtTheEnd) {
      EXPECT_TRUE(heldAtTheStop);
    }

    EXPECT_EQ(ReadBytes(installDir_ + L"\\app\\old-marker.txt"), "old");
    EXPECT_FALSE(fs::exists(backupDir));
    EXPECT_FALSE(fs::exists(installDir_ + L"\\app.tmp"));
    EXPECT_EQ(ReadBytes(installDir_ + L"\\KestroDesk.exe"), "old launcher");
    EXPECT_EQ(ReadBytes(installDir_ + L"\\uninstall.exe"), "old uninstaller");
    EXPECT_EQ(ReadBytes(installDir_ + L"\\KestroDesk.ini"), "app");
    EXPECT_EQ(Utils::ReadRegString(HKEY_CURRENT_USER, productKey, L"Version", L""), L"0.0.1");
    Utils::DeleteDirRecursive(installDir_);
  }
}

void Touch(const std::wstring& path, const std::string& bytes = "x") {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(fs::path(path), std::ios::binary) << bytes;
}

// The user's data is reset only by an install that succeeded: one that fails after the unpack
// leaves it whole, and the next one, which succeeds, resets it and keeps the profiles. Run as the
// user's own install; a run with administrator rights leaves the user's data folder alone.
TEST_F(PipelineTest, TheUserDataIsResetOnlyOnceTheInstallSucceeded) {
  const std::wstring data = Utils::GetLocalAppDataPath(MakeInstallContext(app_).config.dataDirName);
  ASSERT_EQ(Install(Fixture(L"package.tar.zst")).code, 0);
  Touch(data + L"\\GrShaderCache\\a");
  Touch(data + L"\\Default\\Bookmarks");
  Touch(data + L"\\Local State", R"({"profile":{"info_cache":{"Default":{}}}})");
  clearUserData_ = true;
  const struct {
    const char* name;
    bool elevated;
    bool launcherLocked;  // task 6 fails
    bool reset;
  } cases[] = {
      {"a run that fails after the unpack", false, true, false},
      {"a run with administrator rights", true, false, false},
      {"the user's own run that succeeds", false, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Utils::OverrideAdminRightsForTest(c.elevated);
    HANDLE lock = c.launcherLocked ? CreateFileW((installDir_ + L"\\KestroDesk.exe").c_str(), GENERIC_READ,
                                                 FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)
                                   : INVALID_HANDLE_VALUE;
    const InstallResult result = Install(Fixture(L"package.zip"));
    EXPECT_EQ(result.code == 0, !c.launcherLocked) << result.code << " " << std::string(result.message.begin(), result.message.end());
    if (lock != INVALID_HANDLE_VALUE) CloseHandle(lock);
    Utils::OverrideAdminRightsForTest(true);  // what Wine answers for every process
    EXPECT_EQ(fs::exists(data + L"\\GrShaderCache"), !c.reset);
    EXPECT_TRUE(fs::exists(data + L"\\Default\\Bookmarks"));
    // What the launcher's next start would remove: a per-user upgrade leaves it set aside.
    Utils::DeleteDirRecursive(installDir_ + L"\\app.todelete");
  }
  clearUserData_ = false;
  std::error_code ignored;
  fs::remove_all(data, ignored);
}

// An install for all users keeps no set-aside version once the whole install succeeded; a
// per-user one keeps it for the launcher's next start. A failed one of either kind keeps the old.
TEST_F(PipelineTest, TheSetAsideVersionGoesAtOnceOnlyForAllUsersAndOnlyOnSuccess) {
  const struct {
    ProjUtils::InstallMode mode;
    const wchar_t* package;
    bool oldStays;       // in the version folder
    bool setAsideStays;  // as "<version folder>.todelete"
  } cases[] = {
      {ProjUtils::kInstallModeUser, L"package.zip", false, true},
      {ProjUtils::kInstallModeMachine, L"package.zip", false, false},
      {ProjUtils::kInstallModeMachine, L"zip-truncated.zip", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << c.mode << ", " << std::string(c.package, c.package + wcslen(c.package)));
    app_.SetInstallMode(c.mode);
    ASSERT_EQ(Install(Fixture(L"package.tar.zst")).code, 0);
    std::ofstream(fs::path(installDir_ + L"\\app\\old-marker.txt")) << "old";
    std::wstring backupDir;
    const InstallResult result = Install(Fixture(c.package), &backupDir);
    EXPECT_EQ(result.code == 0, !c.oldStays);
    EXPECT_EQ(fs::exists(installDir_ + L"\\app\\old-marker.txt"), c.oldStays);
    EXPECT_TRUE(fs::exists(installDir_ + L"\\app\\KestroDesk.exe"));
    EXPECT_EQ(fs::exists(backupDir + L"\\old-marker.txt"), c.setAsideStays);
    EXPECT_EQ(fs::exists(backupDir), c.setAsideStays);
    Utils::DeleteDirRecursive(installDir_);
  }
  app_.SetInstallMode(ProjUtils::kInstallModeUser);
}

// An upgrade ended between setting the old version aside and putting the new one in place left
// the old version only as "app.todelete": the next install takes it for the install, not for a
// leftover, so a failing package still leaves it in place.
TEST_F(PipelineTest, AnOldVersionLeftOnlySetAsideIsTheInstall) {
  ASSERT_EQ(Install(Fixture(L"package.tar.zst")).code, 0);
  std::ofstream(fs::path(installDir_ + L"\\app\\old-marker.txt")) << "old";
  fs::rename(installDir_ + L"\\app", installDir_ + L"\\app.todelete");
  EXPECT_EQ(Install(Fixture(L"zstd-truncated.tar.zst"), nullptr, true).code, -9996);
  EXPECT_EQ(ReadBytes(installDir_ + L"\\app\\old-marker.txt"), "old");
  EXPECT_FALSE(fs::exists(installDir_ + L"\\app.todelete"));
}

// Nothing another program does wedges an upgrade: an object of the product's updating name (an
// event, which no mutex can then take) stops no install, and a journal whose saved copy went (a
// scanner's quarantine) is set aside with its saved folder, after which the upgrade writes every
// entry anew and succeeds.
TEST_F(PipelineTest, NeitherAHeldUpdatingNameNorAJournalThatCannotBeSettledWedgesAnUpgrade) {
  const ProjUtils::JournalScope scope = ProjUtils::MakeJournalScope(MakeInstallContext(app_).config, installDir_);
  const struct {
    const char* name;
    bool nameHeld;
    bool journalWithoutItsCopy;
  } cases[] = {
      {"the updating name held by another program", true, false},
      {"a journal whose saved copy is gone", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(Install(Fixture(L"package.tar.zst")).code, 0);
    UniqueHandle squatter;
    if (c.nameHeld) {
      squatter.reset(CreateEventW(nullptr, TRUE, FALSE, ProjUtils::UpdatingMutexName(kProductKindKestroDesk)));
      ASSERT_TRUE(squatter);
    }
    if (c.journalWithoutItsCopy) {
      ProjUtils::InstallJournal planted(scope, ProjUtils::kInstallModeUser);
      ProjUtils::SavedInstallEntries versionFile;
      versionFile.files = {ProjUtils::SaveFile(installDir_ + L"\\KestroDesk.ini")};
      ASSERT_TRUE(planted.RecordSaved(L" version file", versionFile));
      ASSERT_TRUE(planted.Record(ProjUtils::JournalStep::kStaging));
      ASSERT_TRUE(DeleteFileW((installDir_ + L"\\install.journal.saved\\1.bin").c_str()));
    }
    Utils::OverrideAdminRightsForTest(false);  // the user's own upgrade, which may follow the journal
    EXPECT_EQ(Install(Fixture(L"package.zip"), nullptr, true).code, 0);
    Utils::OverrideAdminRightsForTest(true);
    EXPECT_FALSE(fs::exists(installDir_ + L"\\install.journal"));
    bool setAside = false;
    for (const auto& entry : fs::directory_iterator(installDir_))
      setAside = setAside || entry.path().filename().wstring().rfind(L"install.journal.unsettled-", 0) == 0;
    EXPECT_EQ(setAside, c.journalWithoutItsCopy);
    EXPECT_TRUE(fs::exists(installDir_ + L"\\app\\KestroDesk.exe"));
    Utils::DeleteDirRecursive(installDir_);
  }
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

// The bytes this program carries as resource <id> of type "BIN", as the installer carries its
// launcher and uninstaller.
std::string OwnResource(int id) {
  HRSRC found = FindResourceW(nullptr, MAKEINTRESOURCEW(id), L"BIN");
  if (!found) return {};
  HGLOBAL loaded = LoadResource(nullptr, found);
  return std::string(static_cast<const char*>(LockResource(loaded)), SizeofResource(nullptr, found));
}

// Task 6 alone on an install: each program comes from the package's "launcher" folder when it
// has one, else from the installer's own resources; when either cannot be placed, the task fails
// with its code and both programs are those of before.
TEST_F(PipelineTest, TheLauncherAndUninstallerComeFromThePackageElseFromTheInstaller) {
  enum Source { kPackage, kResource, kOld };
  const struct {
    const char* name;
    bool packageLauncher;     // the package's folder holds a launcher
    bool packageUninstaller;  // ... and an uninstaller
    const wchar_t* locked;    // program in the install folder held open without write sharing
    int code;
    Source launcher;
    Source uninstaller;
  } cases[] = {
      {"both in the package", true, true, nullptr, 0, kPackage, kPackage},
      {"no launcher folder", false, false, nullptr, 0, kResource, kResource},
      {"only the uninstaller in the package", false, true, nullptr, 0, kResource, kPackage},
      {"only the launcher in the package", true, false, nullptr, 0, kPackage, kResource},
      {"launcher locked, from the package", true, true, L"KestroDesk.exe", -9993, kOld, kOld},
      {"launcher locked, from the installer", false, false, L"KestroDesk.exe", -9993, kOld, kOld},
      {"uninstaller locked, from the package", true, true, L"uninstall.exe", -9994, kOld, kOld},
      {"uninstaller locked, from the installer", false, false, L"uninstall.exe", -9994, kOld, kOld},
  };
  const std::string resourceLauncher = OwnResource(ORVIK_RES_LAUNCHER);
  const std::string resourceUninstaller = OwnResource(ORVIK_RES_UNINSTALLER);
  ASSERT_FALSE(resourceLauncher.empty());
  ASSERT_FALSE(resourceUninstaller.empty());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(Install(Fixture(L"package.zip")).code, 0);
    const std::wstring packageDir = installDir_ + L"\\app\\launcher";
    const std::string packageLauncher = ReadBytes(packageDir + L"\\KestroDesk.exe");
    const std::string packageUninstaller = ReadBytes(packageDir + L"\\uninstall.exe");
    ASSERT_FALSE(packageLauncher.empty());
    ASSERT_NE(packageLauncher, resourceLauncher);
    ASSERT_NE(packageUninstaller, resourceUninstaller);
    if (!c.packageLauncher) fs::remove(packageDir + L"\\KestroDesk.exe");
    if (!c.packageUninstaller) fs::remove(packageDir + L"\\uninstall.exe");
    if (!c.packageLauncher && !c.packageUninstaller) testing_support::RemoveTree(packageDir);
    std::ofstream(fs::path(installDir_ + L"\\KestroDesk.exe"), std::ios::binary) << "old launcher";
    std::ofstream(fs::path(installDir_ + L"\\uninstall.exe"), std::ios::binary) << "old uninstaller";
    HANDLE lock = INVALID_HANDLE_VALUE;
    if (c.locked)
      lock = CreateFileW((installDir_ + L"\\" + c.locked).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);

    CInstallConfig options;
    options.installDir = installDir_;
    CInstallTasks tasks(MakeInstallContext(app_), options, nullptr, false);
    tasks.AddTask(InstallUtils::ReplaceLauncherAndUninstaller, nullptr, 96, 97);
    const InstallResult result = tasks.RunAllTasksSync();
    if (lock != INVALID_HANDLE_VALUE) CloseHandle(lock);

    EXPECT_EQ(result.code, c.code);
    const std::string expectLauncher[] = {packageLauncher, resourceLauncher, "old launcher"};
    const std::string expectUninstaller[] = {packageUninstaller, resourceUninstaller, "old uninstaller"};
    EXPECT_TRUE(ReadBytes(installDir_ + L"\\KestroDesk.exe") == expectLauncher[c.launcher]);
    EXPECT_TRUE(ReadBytes(installDir_ + L"\\uninstall.exe") == expectUninstaller[c.uninstaller]);
    if (c.code == 0) {
      EXPECT_FALSE(fs::exists(packageDir + L"\\launcher.bak"));
    }
    Utils::DeleteDirRecursive(installDir_);
  }
}

// While the upgrade runs, a sibling product puts its own router into the shared store and
// registers it (here at task 7, which then fails).
std::wstring g_siblingRouter;
void RegisterASiblingRouterAtTask7(const char* name) {
  if (std::string(name) != "task7") return;
  HoldTheFileFromTheStopPoint(name);
  if (g_siblingRouter.empty()) return;
  fs::create_directories(fs::path(g_siblingRouter).parent_path());
  CopyFileW((testing_support::BinDir() + L"router_fixtures\\v1_10.exe").c_str(), g_siblingRouter.c_str(), FALSE);
  InstallUtils::RegisterUrlProtocol(g_siblingRouter);
}

// The link router is shared with the sibling products: a failed upgrade puts it back only as far
// as this install changed it. Its own copy and registration go; a sibling's router registered
// meanwhile stays registered, and the store keeps what it held before.
TEST_F(PipelineTest, AFailedUpgradePutsTheSharedLinkRouterBackOnlyAsFarAsItChangedIt) {
  const std::wstring store = ProjUtils::GetLinkRouterFolder();
  const std::wstring ours = store + L"\\bin\\2.3.4\\KestroLinkRouter.exe";
  const struct {
    const char* name;
    bool storeBefore;  // the first install's router is in the store and registered
    bool sibling;      // a sibling registers its router during the upgrade
  } cases[] = {
      {"this install's own copy and registration", false, false},
      {"a sibling's router registered meanwhile", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(Install(Fixture(L"package.tar.zst")).code, 0);
    ASSERT_EQ(InstallUtils::GetRegisteredRouterPath(), ours);
    if (!c.storeBefore) {
      Utils::DeleteDirRecursive(store);
      RegDeleteTreeW(HKEY_CURRENT_USER, ProjUtils::kLinkRouterProtocolKey);
    }
    g_siblingRouter = c.sibling ? store + L"\\bin\\1.10\\KestroLinkRouter.exe" : L"";
    g_holdAt = "task7";
    g_heldPath = installDir_ + L"\\KestroDesk.ini";
    InstallUtils::SetStopPointHook(&RegisterASiblingRouterAtTask7);
    EXPECT_EQ(Install(Fixture(L"package.zip")).code, -9992);
    InstallUtils::SetStopPointHook(nullptr);
    g_heldPath.clear();
    if (g_held != INVALID_HANDLE_VALUE) CloseHandle(g_held);
    g_held = INVALID_HANDLE_VALUE;

    EXPECT_EQ(fs::exists(ours), c.storeBefore);
    if (c.sibling) {
      EXPECT_EQ(InstallUtils::GetRegisteredRouterPath(), g_siblingRouter);
      EXPECT_TRUE(fs::exists(g_siblingRouter));
    } else {
      EXPECT_EQ(InstallUtils::GetRegisteredRouterPath(), L"");
    }
    g_siblingRouter.clear();
    Utils::DeleteDirRecursive(installDir_);
  }
  Utils::DeleteDirRecursive(store);
  RegDeleteTreeW(HKEY_CURRENT_USER, ProjUtils::kLinkRouterProtocolKey);
}

// The product key nested 120 deep below HKCU, as any same-user program can nest it: what lies
// below the saved levels is not the product's. The upgrade (task 4 with the real old uninstaller)
// and a later install of the same version succeed, and the deeper levels keep the values the
// program wrote there. (The upgrade stop tests plant 60 and 120 levels before the real programs.)
TEST_F(PipelineTest, AProductKeyNestedDeeperThanTheSavedLevelsStopsNoUpgradeAndKeepsItsDeepPart) {
  ASSERT_EQ(Install(Fixture(L"package.tar.zst")).code, 0);
  const std::wstring productKey = ProjUtils::GetProductRegKey(L"KestroDesk");
  std::vector<std::wstring> deep;  // the keys below the saved levels
  std::wstring at = productKey;
  for (int level = 1; level <= 120; ++level) {
    at += L"\\k";
    if (level > ProjUtils::kMaxSavedKeyDepth) deep.push_back(at);
  }
  for (const std::wstring& key : deep) ASSERT_TRUE(Utils::WriteRegString(HKEY_CURRENT_USER, key, L"planted", key));

  for (const char* run : {"the upgrade", "a later install"}) {
    SCOPED_TRACE(run);
    const InstallResult result = Install(Fixture(L"package.zip"), nullptr, true);
    EXPECT_EQ(result.code, 0) << std::string(result.message.begin(), result.message.end());
    EXPECT_TRUE(fs::exists(installDir_ + L"\\app\\KestroDesk.exe"));
    EXPECT_FALSE(fs::exists(installDir_ + L"\\install.journal"));
    EXPECT_EQ(Utils::ReadRegString(HKEY_CURRENT_USER, productKey, L"InstallDir", L""), installDir_);
    for (const std::wstring& key : deep) ASSERT_EQ(Utils::ReadRegString(HKEY_CURRENT_USER, key, L"planted", L""), key);
  }
}

// A file larger than a saved copy may be (sparse, 64 GB), put by a same-user program into the
// product's Start-menu folder, which the old uninstaller removes whole: it could never come back,
// so task 4 fails with its code before it runs the old uninstaller, reads none of it, and the
// install, the folder and the file stay as they were.
TEST_F(PipelineTest, AFileTooLargeToSaveWhereTheOldUninstallerRemovesFailsTask4BeforeAnyChange) {
  ASSERT_EQ(Install(Fixture(L"package.tar.zst")).code, 0);
  std::ofstream(fs::path(installDir_ + L"\\app\\old-marker.txt")) << "old";
  const std::wstring folder = ProjUtils::GetStartMenuFolderPath(L"KestroDesk", ProjUtils::kInstallModeUser);
  fs::create_directories(folder);
  const std::wstring big = folder + L"\\planted.bin";
  ASSERT_TRUE(testing_support::MakeSparseFile(big, 64LL << 30));

  const InstallResult result = Install(Fixture(L"package.zip"), nullptr, true);
  EXPECT_EQ(result.code, -9995);
  EXPECT_EQ(ReadBytes(installDir_ + L"\\app\\old-marker.txt"), "old");
  EXPECT_EQ(ReadBytes(installDir_ + L"\\KestroDesk.ini"), "app");
  EXPECT_FALSE(fs::exists(installDir_ + L"\\install.journal"));
  EXPECT_FALSE(fs::exists(installDir_ + L"\\KestroDesk.ini.aside"));
  EXPECT_EQ(fs::file_size(big), 64ULL << 30);
  EXPECT_EQ(Utils::ReadRegString(HKEY_CURRENT_USER, ProjUtils::GetProductRegKey(L"KestroDesk"), L"InstallDir", L""),
            installDir_);
}

// Task 4 on an install whose old uninstaller and its "-copied" copy never end: after its
// passes of waiting the task ends both (exit code 1) and goes on with the old version in place.
TEST_F(PipelineTest, AnOldUninstallerThatHangsIsEndedWithItsCopy) {
  ASSERT_EQ(Install(Fixture(L"package.zip")).code, 0);
  std::ofstream(fs::path(installDir_ + L"\\app\\old-marker.txt")) << "old";
  fs::copy_file(testing_support::BinDir() + L"orvik_hanging_uninstaller.exe", installDir_ + L"\\uninstall.exe",
                fs::copy_options::overwrite_existing);
  const std::wstring pidFile = scratch_ / L"pids.txt";
  SetEnvironmentVariableW(L"ORVIK_HANG_PIDS", pidFile.c_str());

  CInstallConfig options;
  options.installDir = installDir_;
  CInstallTasks tasks(MakeInstallContext(app_), options, nullptr, false);
  tasks.AddTask(InstallUtils::BackupOldVersion, nullptr, 61, 70);
  // The processes are opened while they hang, to read how they ended.
  std::vector<UniqueHandle> processes;
  std::thread watcher([&] {
    for (int i = 0; i < 200 && processes.size() < 2; ++i, Sleep(100)) {
      std::ifstream in{fs::path(pidFile)};
      std::vector<DWORD> ids;
      for (DWORD id = 0; in >> id;) ids.push_back(id);
      for (size_t k = processes.size(); k < ids.size(); ++k)
        processes.emplace_back(OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, ids[k]));
    }
  });
  const InstallResult result = tasks.RunAllTasksSync();
  watcher.join();
  SetEnvironmentVariableW(L"ORVIK_HANG_PIDS", nullptr);

  EXPECT_EQ(result.code, 0);
  ASSERT_EQ(processes.size(), 2u);  // the uninstaller and its copy
  for (size_t k = 0; k < processes.size(); ++k) {
    SCOPED_TRACE(k == 0 ? "the uninstaller" : "its copy");
    const UniqueHandle& process = processes[k];
    ASSERT_TRUE(process);
    EXPECT_EQ(WaitForSingleObject(process.get(), 0), WAIT_OBJECT_0);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeProcess(process.get(), &code));
    EXPECT_EQ(code, 1u);
  }
  EXPECT_EQ(ReadBytes(installDir_ + L"\\app\\old-marker.txt"), "old");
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
