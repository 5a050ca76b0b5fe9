// The uninstall routine on installs laid out as the installer leaves them: registry entries and
// shortcuts written by the installer's code, a running application process, user data with
// caches, and a folder link inside the install whose target must survive.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <string>
#include <vector>

#include "foundation/files/PathUtils.h"
#include "foundation/product/ProjUtils.h"
#include "foundation/system/KnownFolderUtils.h"
#include "installer/entries/InstallRegistry.h"
#include "installer/entries/Shortcuts.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/InstallTestSupport.h"
#include "tests/support/RemoveTree.h"
#include "tests/support/UtilsTestSupport.h"
#include "uninstaller/UninstallRoutine.h"

namespace fs = std::filesystem;
using install_test::KeyExists;
using ProjUtils::kInstallModeNone;
using ProjUtils::kInstallModeUser;
using utils_test::Exists;
using utils_test::WriteBytes;

namespace {

// One product installed for the current user in a folder of its own, with a data folder of its
// own below %LOCALAPPDATA%.
class InstalledProduct {
 public:
  // Builds the install in the order files, registry entries and shortcuts, user data. Passing
  // false leaves out only KestroDesk.ini, which is what the routine takes as the sign of a real
  // install.
  explicit InstalledProduct(bool withVersionFile = true) {
    // The unique part goes into both the install folder's and the data folder's name, so fixtures
    // do not meet each other's files.
    const std::wstring unique = testing_support::UniqueName(L"unst");
    product.config.installDirName = L"OrvikTest" + unique;
    product.config.dataDirName = L"OrvikTest\\" + unique + L"\\User Data";
    product.displayName = product.config.productNameEn;
    product.browserSuffix = L" Browser";
    // Both install and data end in a backslash, so file names are appended to them directly.
    install = folder.path() + L"\\" + product.config.installDirName + L"\\";
    data = Utils::EnsureTrailingSlash(Utils::GetLocalAppDataPath(product.config.dataDirName));
    // One level above the data folder and without a trailing backslash; the destructor removes
    // this level, so the unique parent folder goes as well.
    dataRoot = Utils::GetLocalAppDataPath(L"OrvikTest\\" + unique);

    fs::create_directories(install + L"app");
    // The test child program takes the place of all three executables, so the app can really be
    // started from the install folder and keep running.
    fs::copy_file(testing_support::ChildPath(), install + L"app\\KestroDesk.exe");
    fs::copy_file(testing_support::ChildPath(), install + L"KestroDesk.exe");
    fs::copy_file(testing_support::ChildPath(), install + L"uninstall.exe");
    WriteBytes(install + L"app\\icon.ico", "ico");
    WriteBytes(install + L"app\\resources.pak", "pak");
    // The version file's content is the name of the version folder, here the "app" folder created
    // above.
    if (withVersionFile) WriteBytes(install + L"KestroDesk.ini", "app");

    InstallEntryFacts facts;
    facts.installMode = kInstallModeUser;
    facts.displayName = product.displayName;
    facts.uninstallTitle = L"Uninstall " + product.displayName;
    facts.installDir = install;
    facts.versionDir = install + L"app\\";
    facts.exeFileName = L"KestroDesk.exe";
    facts.launcherPath = install + L"KestroDesk.exe";
    facts.iconPath = install + L"icon.ico";
    facts.uninstallerPath = install + L"uninstall.exe";
    facts.dataDir = data;
    // Runs after the names in product.config were changed, and with the same config that Uninstall
    // passes on, so the entries written here are the ones the routine looks for.
    InstallUtils::AddInstallReg(facts, product.config);
    InstallUtils::AddUninstallReg(facts, product.config);
    RefreshShortcuts(ShortcutChoice{true, false, true}, facts, product.config);

    // A mix of what must survive (sdk_storage, Bookmarks, Local State) and caches that must go,
    // both at the top level and inside a profile.
    fs::create_directories(data + L"sdk_storage\\log");
    fs::create_directories(data + L"ShaderCache");
    fs::create_directories(data + L"Default\\Cache");
    fs::create_directories(data + L"Default\\GPUCache");
    WriteBytes(data + L"ShaderCache\\blob", "x");
    WriteBytes(data + L"Default\\Cache\\data_0", "x");
    WriteBytes(data + L"Default\\Bookmarks", "{}");
    // Lists Default as the one profile, matching the folder whose caches were just written.
    WriteBytes(data + L"Local State", R"({"profile":{"info_cache":{"Default":{}}}})");
  }
  // Clears what lies outside the temp folder: the data below %LOCALAPPDATA% and the two shortcuts.
  // After a successful uninstall the shortcuts are already gone, and the failed deletes are
  // ignored.
  ~InstalledProduct() {
    testing_support::RemoveTree(dataRoot);
    for (const std::wstring& path : {DesktopLink(), StartMenuLink()}) DeleteFileW(path.c_str());
  }

  std::wstring DesktopLink() const { return ProjUtils::GetDesktopShortcutPath(product.displayName, kInstallModeUser); }
  std::wstring StartMenuLink() const {
    return ProjUtils::GetStartMenuShortcutPath(product.displayName, kInstallModeUser);
  }
  // Runs quietly and without a progress callback. The mode is passed in by the caller, so a test
  // can give kInstallModeNone although the registry entries exist.
  int Uninstall(bool deleteUserData, ProjUtils::InstallMode mode = kInstallModeUser) {
    UninstallOptions options;
    options.installMode = mode;
    options.quiet = true;
    options.deleteUserData = deleteUserData;
    return UninstallUtils::Uninstall(product, install, ProgressCallback(), options);
  }

  install_test::TestProduct registered;  // keys removed again by its destructor
  // Initialised from registered.config, so registered has to stay declared above it.
  UninstallUtils::UninstallProduct product{registered.config, {}, {}, {}, {}, {}};
  utils_test::TempFolder folder;
  std::wstring install, data, dataRoot;
};

bool StartApp(const std::wstring& exe, testing_support::Child* child) {
  return testing_support::StartProgram(exe, L"sleep", child);
}

// What is left in a folder, for failure messages.
std::string Listing(const std::wstring& folder) {
  std::string text;
  std::error_code ignored;
  // With the error code, a missing folder yields an empty listing instead of an exception, which
  // is the normal case once the install is gone.
  for (const auto& entry : fs::recursive_directory_iterator(folder, ignored)) text += entry.path().string() + " ";
  return text;
}

}  // namespace

TEST(Uninstall, RemovesTheInstallAndKeepsOnlyWhatTheUserAskedToKeep) {
  const struct {
    const char* label;
    bool deleteUserData;
  } cases[] = {{"keep user data", false}, {"delete user data", true}};
  for (const auto& c : cases) {
    // Setting the product object up copies the registered config, so the keys match.
    InstalledProduct installed;
    const std::wstring productKey = installed.registered.ProductKey();
    ASSERT_TRUE(KeyExists(HKEY_CURRENT_USER, productKey)) << c.label;
    ASSERT_TRUE(Exists(installed.DesktopLink())) << c.label;
    testing_support::Child app;
    // Windows does not delete the file of a running program, so the folder can only vanish below
    // if the routine ends this process first.
    ASSERT_TRUE(StartApp(installed.install + L"app\\KestroDesk.exe", &app)) << c.label;

    EXPECT_EQ(installed.Uninstall(c.deleteUserData), 0) << c.label;

    // The process handle is signalled once the process has ended; ten seconds allow for a slow
    // exit.
    EXPECT_EQ(WaitForSingleObject(app.process.get(), 10000), WAIT_OBJECT_0) << c.label << ": app still runs";
    EXPECT_FALSE(Exists(installed.install)) << c.label << ": left " << Listing(installed.install);
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, productKey)) << c.label;
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, installed.registered.UninstallKey())) << c.label;
    EXPECT_FALSE(Exists(installed.DesktopLink())) << c.label;
    EXPECT_FALSE(Exists(installed.StartMenuLink())) << c.label;
    if (c.deleteUserData) {
      EXPECT_FALSE(Exists(installed.data)) << c.label;
    } else {
      EXPECT_TRUE(Exists(installed.data + L"sdk_storage")) << c.label;
      EXPECT_TRUE(Exists(installed.data + L"Default\\Bookmarks")) << c.label;
      EXPECT_TRUE(Exists(installed.data + L"Local State")) << c.label;
      for (const wchar_t* cache : {L"ShaderCache", L"Default\\Cache", L"Default\\GPUCache"})
        EXPECT_FALSE(Exists(installed.data + cache)) << c.label << ": " << testing::PrintToString(cache);
    }
  }
}

TEST(Uninstall, WithoutVersionFileRemovesOnlyRegistryAndShortcuts) {
  InstalledProduct installed(false);
  testing_support::Child app;
  ASSERT_TRUE(StartApp(installed.install + L"app\\KestroDesk.exe", &app));

  // Asks for the user data to be deleted too, so the cache check at the end proves that a missing
  // version file overrides even that request.
  installed.Uninstall(true);

  EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, installed.registered.ProductKey()));
  EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, installed.registered.UninstallKey()));
  EXPECT_FALSE(Exists(installed.DesktopLink()));
  EXPECT_FALSE(Exists(installed.StartMenuLink()));
  // A wait of zero only samples the state: WAIT_TIMEOUT means the process is still running.
  EXPECT_EQ(WaitForSingleObject(app.process.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT)) << "app was stopped";
  for (const wchar_t* file : {L"KestroDesk.exe", L"uninstall.exe", L"app\\KestroDesk.exe", L"app\\resources.pak"})
    EXPECT_TRUE(Exists(installed.install + file)) << testing::PrintToString(file);
  EXPECT_TRUE(Exists(installed.data + L"ShaderCache\\blob"));
}

TEST(Uninstall, UnregisteredFolderKeepsRegistryShortcutsAndUserData) {
  InstalledProduct installed;
  // Without an install mode the program files still go, but nothing registered for the user is
  // touched, even though deletion of the user data was asked for.
  installed.Uninstall(true, kInstallModeNone);
  EXPECT_FALSE(Exists(installed.install + L"app"));
  EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, installed.registered.ProductKey()));
  EXPECT_TRUE(Exists(installed.DesktopLink()));
  EXPECT_TRUE(Exists(installed.data + L"ShaderCache\\blob"));
}

TEST(Uninstall, LinkedFolderInsideTheInstallGoesAsALinkOnly) {
  InstalledProduct installed;
  // Beside the install folder but within the same temp folder, so uninstalling must spare it.
  const std::wstring target = installed.folder / L"outside";
  fs::create_directories(target);
  WriteBytes(target + L"\\keep.txt", "keep");
  const utils_test::LinkKind kind = utils_test::MakeFolderLink(installed.install + L"app\\linked", target);
  // Without a link the checks below would pass without testing anything.
  ASSERT_NE(kind, utils_test::LinkKind::kNone);

  installed.Uninstall(false);

  // Wine removes no Unix link through the Windows calls (it acts on the target, which is not
  // empty): there the link, and so the install folder, stay behind.
  if (kind != utils_test::LinkKind::kUnixSymlink) {
    EXPECT_FALSE(Exists(installed.install)) << utils_test::LinkKindName(kind) << ": left " << Listing(installed.install);
  }
  // Checked for every kind of link: the content, not just the folder, has to survive.
  EXPECT_EQ(utils_test::ReadBytes(target + L"\\keep.txt"), "keep") << utils_test::LinkKindName(kind);
}

// What earlier installs, launcher starts or uninstalls left set aside never blocks an uninstall:
// every such folder goes with the install, whatever it still holds.
TEST(Uninstall, LeftoverSetAsideFoldersGoWithTheInstall) {
  // Covers a plain and a numbered set-aside name, a half-written app.tmp, and a folder named after
  // another version.
  for (const wchar_t* leftover : {L"app.todelete\\left", L"app.todelete-1700000000\\left", L"app.tmp\\half",
                                  L"2.0.0.todelete\\KestroDesk.exe"}) {
    SCOPED_TRACE(testing::PrintToString(leftover));
    InstalledProduct installed;
    // Present in every round beside the leftover under test, so the routine meets two such folders
    // at once.
    fs::create_directories(installed.install + L"app.todelete-5");
    WriteBytes(installed.install + L"app.todelete-5\\KestroDesk.exe", "exe");
    // Creates only the folder part: for app.tmp\half that is app.tmp, and half then becomes a file
    // in it.
    fs::create_directories(fs::path(installed.install + leftover).parent_path());
    WriteBytes(installed.install + leftover, "x");
    installed.Uninstall(false);
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, installed.registered.ProductKey()));
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, installed.registered.UninstallKey()));
    EXPECT_FALSE(Exists(installed.install)) << Listing(installed.install);
  }
}

// "Delete user data" where the data folder is a link to a folder elsewhere: the link goes, the
// folder it points to and its data stay, and the run says so in the uninstaller's own box.
TEST(Uninstall, UserDataBehindALinkLosesOnlyTheLink) {
  InstalledProduct installed;
  const std::wstring elsewhere = installed.folder / L"elsewhere";
  fs::create_directories(elsewhere);
  // The real data moves away first, because the link made next takes over its old path.
  fs::rename(installed.data, elsewhere + L"\\User Data");
  // Built again from the config because installed.data ends in a backslash, while the link needs
  // the bare name.
  const std::wstring link = Utils::GetLocalAppDataPath(installed.product.config.dataDirName);
  const utils_test::LinkKind kind = utils_test::MakeFolderLink(link, elsewhere + L"\\User Data");
  ASSERT_NE(kind, utils_test::LinkKind::kNone);
  std::vector<std::wstring> shown;
  installed.product.userDataLinkKept = L"link to %s kept";
  installed.product.showMessage = [&](const std::wstring& text) { shown.push_back(text); };
  // Calls the routine directly instead of through the helper, which sets quiet; here the message
  // has to be shown so that it can be captured.
  UninstallOptions options;
  options.installMode = ProjUtils::kInstallModeUser;
  options.deleteUserData = true;
  UninstallUtils::Uninstall(installed.product, installed.install, ProgressCallback(), options);

  EXPECT_FALSE(Exists(installed.install));
  // Wine removes no Unix link through the Windows calls: there the link stays too.
  if (kind != utils_test::LinkKind::kUnixSymlink) {
    EXPECT_FALSE(Exists(link));
  }
  EXPECT_EQ(utils_test::ReadBytes(elsewhere + L"\\User Data\\Default\\Bookmarks"), "{}");
  // Exactly one message is expected, and the assertion stops the test before shown[0] is read from
  // an empty list.
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_NE(shown[0].find(L"link to "), std::wstring::npos);
  // The link's own path does not contain this word, so finding it shows that the message names the
  // folder the link points to.
  EXPECT_NE(shown[0].find(L"elsewhere"), std::wstring::npos);
}

TEST(Uninstall, VersionFileNamingAFolderOutsideTheInstallIsIgnored) {
  InstalledProduct installed;
  const std::wstring outside = installed.folder / L"victim";
  fs::create_directories(outside);
  WriteBytes(outside + L"\\keep.txt", "keep");
  // Replaces "app" with a path that climbs out of the install folder: from there, ..\victim is the
  // folder created above. Following it would delete keep.txt.
  WriteBytes(installed.install + L"KestroDesk.ini", "..\\victim");
  installed.Uninstall(false);
  EXPECT_EQ(utils_test::ReadBytes(outside + L"\\keep.txt"), "keep");
}
