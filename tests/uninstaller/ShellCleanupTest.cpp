// Shell traces of an install on real keys and shortcut files: MuiCache values by folder,
// OpenWithList entries by program name, toast activator keys, the invalid-shortcut sweep, and
// the temporary copy's command line.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "foundation/product/ConfigInfo.h"
#include "foundation/product/journal/UserCaches.h"
#include "foundation/system/RegistryUtils.h"
#include "foundation/system/ShortcutUtils.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/InstallTestSupport.h"
#include "tests/support/RemoveTree.h"
#include "tests/support/UtilsTestSupport.h"
#include "uninstaller/ShellCleanup.h"
#include "uninstaller/ShortcutFinder.h"
#include "uninstaller/TempUninstallerCopy.h"
#include "uninstaller/UninstallApp.h"

namespace fs = std::filesystem;
using install_test::KeyExists;
using install_test::ReadValue;

namespace {

// StringFromGUID2 writes the braced form, 38 characters and a terminator, so 64 is ample. The
// braces matter, because the result is used directly as a CLSID key name.
std::wstring NewGuid() {
  GUID guid = {};
  CoCreateGuid(&guid);
  wchar_t text[64] = {};
  StringFromGUID2(guid, text, 64);
  return text;
}

}  // namespace

TEST(ShellCleanup, MuiCacheValuesBelowTheInstallFolderGoWhateverTheirCase) {
  const std::wstring key = L"Software\\Classes\\Local Settings\\Software\\Microsoft\\Windows\\Shell\\MuiCache";
  const std::wstring install = L"C:\\OrvikMui\\" + testing_support::UniqueName(L"mui") + L"\\";
  // "C:\OrvikMui" is 11 characters, so substr(11) starts at the backslash and the second name is
  // the same folder in capitals. The third name drops the closing backslash and goes on with
  // "-other": a sibling folder that a prefix match without the separator would wrongly take.
  const struct {
    std::wstring name;
    bool gone;
  } cases[] = {{install + L"KestroDesk.exe.FriendlyAppName", true},
               {L"C:\\ORVIKMUI" + install.substr(11) + L"APP\\X.EXE.ApplicationCompany", true},
               {install.substr(0, install.size() - 1) + L"-other\\KestroDesk.exe.FriendlyAppName", false}};
  for (const auto& c : cases) ASSERT_TRUE(Utils::WriteRegString(HKEY_CURRENT_USER, key, c.name, L"v"));
  UninstallUtils::DeleteApplinkReg(install);
  for (const auto& c : cases) {
    EXPECT_EQ(ReadValue(HKEY_CURRENT_USER, key, c.name.c_str()).present, !c.gone) << testing::PrintToString(c.name);
    // The key is the user's real MuiCache, so only the values written here are removed, among them
    // the one that was meant to stay.
    Utils::DeleteRegValue(key, c.name);
  }
}

// The context-menu extension goes when it belongs to this install (or names none), and stays
// when its "app_path" lies in another install. The Kestro kind's class id: no other test uses it.
TEST(ShellCleanup, ShellExtensionGoesOnlyWhenItIsThisInstalls) {
  ConfigInfo config;
  config.productNameEn = L"Kestro";
  const std::wstring clsid = L"{1F6D8B3A-4E92-4C75-9D08-B7A2E5C13F69}";
  // Registered through the classes root; its install records "app_path" for the current user.
  const std::wstring classKey = L"CLSID\\" + clsid;
  const std::wstring handlerKey = L"*\\shellex\\ContextMenuHandlers\\" + clsid;
  const std::wstring userClassKey = L"Software\\Classes\\CLSID\\" + clsid;
  const std::wstring install = L"C:\\OrvikExt\\" + testing_support::UniqueName(L"ext") + L"\\Kestro";
  // The second path again joins at index 11, the backslash after "OrvikExt". The neighbour's
  // folder is "Kestro2", which begins with the install path but is not inside it, so the
  // comparison has to end at a folder boundary.
  const struct {
    const char* name;
    std::wstring appPath;  // empty: no "app_path"
    bool removed;
  } cases[] = {
      {"this install", install + L"\\app\\kestro_ext.dll", true},
      {"this install in other letter case", L"c:\\orvikext" + install.substr(11) + L"\\APP\\X.DLL", true},
      {"no app_path", L"", true},
      {"a neighbour whose name begins alike", install + L"2\\app\\kestro_ext.dll", false},
      {"another install", L"D:\\Elsewhere\\Kestro\\app\\kestro_ext.dll", false},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(Utils::WriteRegString(HKEY_CLASSES_ROOT, classKey, L"description", L"Kestro shell extension"));
    ASSERT_TRUE(Utils::WriteRegString(HKEY_CLASSES_ROOT, handlerKey, L"clsid", clsid));
    // HKEY_CLASSES_ROOT is a merged view of the machine's and the user's classes. Clearing the
    // user's part first ensures that no "app_path" from an earlier run is found in the case that
    // has none.
    RegDeleteTreeW(HKEY_CURRENT_USER, userClassKey.c_str());
    if (!c.appPath.empty()) {
      ASSERT_TRUE(Utils::WriteRegString(HKEY_CURRENT_USER, userClassKey, L"app_path", c.appPath));
    }
    EXPECT_EQ(UninstallUtils::RemoveShellExtension(config, install), c.removed) << c.name;
    // Through the merged view the class is gone only when neither the machine nor the user part is
    // left, so a removal must also have taken the user key that holds "app_path".
    EXPECT_EQ(KeyExists(HKEY_CLASSES_ROOT, classKey), !c.removed) << c.name;
    EXPECT_EQ(KeyExists(HKEY_CLASSES_ROOT, handlerKey), !c.removed) << c.name;
    // The kept cases leave their keys behind, and the next case must not inherit them. Where the
    // keys are already gone these calls simply fail, and their results are ignored.
    RegDeleteTreeW(HKEY_CLASSES_ROOT, classKey.c_str());
    RegDeleteTreeW(HKEY_CLASSES_ROOT, handlerKey.c_str());
    RegDeleteTreeW(HKEY_CURRENT_USER, userClassKey.c_str());
  }
}

// "Local State" is any user's file: a profile name that is no plain folder name reaches nothing
// outside the data folder; the listed plain profiles lose their caches, other folders stay.
TEST(ShellCleanup, BrowserCachesGoOnlyInsideTheDataFolder) {
  const fs::path root = fs::temp_directory_path() / testing_support::UniqueName(L"caches");
  const fs::path data = root / L"User Data";
  const fs::path victim = root / L"victim";
  // "victim" lies beside "User Data", so the profile name "..\victim" joined to the data folder
  // would lead straight to its Cache. "Unlisted" has a cache too but is missing from the profile
  // list, and "Bookmarks.d" is an ordinary folder inside a listed profile.
  for (const fs::path& folder : {data / L"Default" / L"Cache", data / L"Profile 1" / L"GPUCache",
                                 data / L"Default" / L"Bookmarks.d", data / L"GrShaderCache", victim / L"Cache",
                                 data / L"Unlisted" / L"Cache"})
    fs::create_directories(folder);
  // The raw string leaves the backslashes to JSON, where "..\\victim" means "..\victim". The
  // stream is a temporary, so the file is flushed and closed at the end of the statement, before
  // the cleanup reads it.
  std::ofstream(data / L"Local State")
      << R"({"profile":{"info_cache":{"Default":{},"Profile 1":{},"..\\victim":{},"../victim":{},)"
      << R"("C:\\Windows":{},"..":{},"":{}}}})";
  ProjUtils::ClearUserCaches(data.wstring());
  EXPECT_FALSE(fs::exists(data / L"Default" / L"Cache"));
  EXPECT_FALSE(fs::exists(data / L"Profile 1" / L"GPUCache"));
  // This folder lies directly in the data folder and not in a profile, so it goes independently of
  // the list.
  EXPECT_FALSE(fs::exists(data / L"GrShaderCache"));
  EXPECT_TRUE(fs::exists(data / L"Default" / L"Bookmarks.d")) << "not a cache";
  EXPECT_TRUE(fs::exists(data / L"Unlisted" / L"Cache")) << "not a listed profile";
  EXPECT_TRUE(fs::exists(victim / L"Cache")) << "outside the data folder";
  testing_support::RemoveTree(root);
}

// The link router is shared by the family: it stays while Kestro or KestroDesk is installed
// (its registered folder holds the program), and goes with the last of them.
TEST(ShellCleanup, LinkRouterStaysWhileAnotherProductNeedsIt) {
  ConfigInfo config;
  config.productNameEn = L"Kestro";
  const fs::path root = fs::temp_directory_path() / testing_support::UniqueName(L"router");
  // The protocol key and the router folder are passed in, which keeps the removal on a test key
  // and a temporary folder.
  const UninstallUtils::LinkRouterRemoval places = {
      L"Software\\OrvikTest\\" + testing_support::UniqueName(L"protocol"), (root / L"KestroLinkRouter").wstring()};
  const fs::path other = root / L"KestroDesk";
  // Both conditions must hold for the router to stay: a registered "InstallDir" and the program in
  // its "app" folder. In the second case the registration is there but "app" is empty, as after an
  // install deleted by hand.
  const struct {
    const char* name;
    const wchar_t* exe;  // what the other product's "app" folder holds, or null
    bool registered;
    bool stays;
  } cases[] = {
      {"KestroDesk installed", L"KestroDesk.exe", true, true},
      {"registered but its program is gone", nullptr, true, false},
      {"nothing installed", nullptr, false, false},
  };
  for (const auto& c : cases) {
    // The router folder and its key are created anew for each case, because the removal may have
    // deleted them in the one before.
    fs::create_directories(places.routerDir);
    fs::create_directories(other / L"app");
    if (c.exe) std::ofstream(other / L"app" / c.exe) << "exe";
    ASSERT_TRUE(Utils::WriteRegString(HKEY_CURRENT_USER, places.protocolKey, L"URL Protocol", L""));
    if (c.registered) {
      ASSERT_TRUE(Utils::WriteRegString(HKEY_CURRENT_USER, L"Software\\KestroDesk", L"InstallDir", other.wstring()));
    }
    UninstallUtils::RemoveLinkRouter(config, places);
    EXPECT_EQ(KeyExists(HKEY_CURRENT_USER, places.protocolKey), c.stays) << c.name;
    EXPECT_EQ(fs::exists(places.routerDir), c.stays) << c.name;
    RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\KestroDesk");
    RegDeleteTreeW(HKEY_CURRENT_USER, places.protocolKey.c_str());
    // The program written for the first case must not survive into the second, which expects it to
    // be missing.
    testing_support::RemoveTree(other);
  }
  testing_support::RemoveTree(root);
}

TEST(ShellCleanup, OpenWithListEntryOfTheProgramGoesInAnyCase) {
  // Only the program's name is passed to the cleanup, so it has to find this extension's list by
  // itself.
  const std::wstring key = L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\FileExts\\.png\\OpenWithList";
  const std::wstring exe = testing_support::UniqueName(L"viewer") + L".exe";
  const std::wstring upper = testing_support::UniqueName(L"u");
  const std::wstring other = testing_support::UniqueName(L"o");
  std::wstring exeUpper = exe;
  for (wchar_t& ch : exeUpper) ch = static_cast<wchar_t>(towupper(ch));
  // The value's name is arbitrary and its data is the program name, here in capitals. Entries must
  // therefore be matched by data, without regard to case.
  ASSERT_TRUE(Utils::WriteRegString(HKEY_CURRENT_USER, key, upper, exeUpper));
  ASSERT_TRUE(Utils::WriteRegString(HKEY_CURRENT_USER, key, other, L"other.exe"));
  UninstallUtils::DeleteOpenWithListEntries(exe);
  EXPECT_FALSE(ReadValue(HKEY_CURRENT_USER, key, upper.c_str()).present);
  EXPECT_TRUE(ReadValue(HKEY_CURRENT_USER, key, other.c_str()).present);
  Utils::DeleteRegValue(key, other);
}

TEST(ShellCleanup, ToastActivatorGoesOnlyWhenItsServerIsInTheInstall) {
  // The cleanup follows a chain: the dotted path's key names a notification GUID, that GUID's key
  // names an activator, and the activator's class names its server program. The class may go only
  // if the activator is a GUID and the server lies in the install.
  const struct {
    const char* label;
    bool serverInInstall;
    bool activatorIsGuid;
    bool classGone;
  } cases[] = {{"our activator", true, true, true},
               {"activator of another program", false, true, false},
               {"activator text that is no GUID", true, false, false}};
  for (const auto& c : cases) {
    const std::wstring install = L"C:\\OrvikWns\\" + testing_support::UniqueName(L"wns");
    const std::wstring dotted = UninstallUtils::MakeDottedPath(install, L"app\\KestroDesk.exe");
    const std::wstring guid = NewGuid();
    // The bad activator is "..\" before a GUID, which would step out of the CLSID key if it were
    // used as a key name. Its case gets an unrelated class whose server is in the install, and
    // that class must stay because nothing valid points to it.
    const std::wstring activator = c.activatorIsGuid ? NewGuid() : L"..\\" + NewGuid();
    const std::wstring aumi = L"Software\\Classes\\AppUserModelId\\";
    const std::wstring classKey = L"Software\\Classes\\CLSID\\" + (c.activatorIsGuid ? activator : NewGuid());
    ASSERT_TRUE(Utils::WriteRegString(HKEY_CURRENT_USER, aumi + dotted, L"NotificationGUID", guid)) << c.label;
    ASSERT_TRUE(Utils::WriteRegString(HKEY_CURRENT_USER, aumi + guid, L"CustomActivator", activator)) << c.label;
    // Our server is a quoted path followed by an argument, so the path has to be taken out of the
    // command line before it can be compared with the install folder.
    const std::wstring server = c.serverInInstall ? L"\"" + install + L"\\app\\KestroDesk.exe\" -toast" : L"C:\\Else\\x.exe";
    HKEY serverKey = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, (classKey + L"\\LocalServer32").c_str(), 0, nullptr, 0, KEY_WRITE,
                              nullptr, &serverKey, nullptr), ERROR_SUCCESS);
    // The null name writes the key's default value, where COM looks for the server command. The
    // size is in bytes and includes the terminator.
    RegSetValueExW(serverKey, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(server.c_str()),
                   static_cast<DWORD>((server.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(serverKey);

    EXPECT_EQ(UninstallUtils::DeleteWnsPushRegKey(install, L"app\\KestroDesk.exe"), c.classGone) << c.label;
    // The product's own key goes in every case, even when the class is left alone, so the return
    // value reports the class only.
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, aumi + dotted)) << c.label;
    EXPECT_EQ(KeyExists(HKEY_CURRENT_USER, classKey), !c.classGone) << c.label;
    RegDeleteTreeW(HKEY_CURRENT_USER, classKey.c_str());
    RegDeleteTreeW(HKEY_CURRENT_USER, (aumi + guid).c_str());
  }
}

TEST(ShortcutSweep, DeletesOnlyProductShortcutsWhoseTargetIsGone) {
  utils_test::TempFolder folder;
  install_test::TestProduct product;
  const std::wstring name = product.config.productNameEn;
  const std::wstring alive = folder / L"alive.exe";
  const std::wstring gone = folder / L"gone.exe";
  utils_test::WriteBytes(alive, "x");
  utils_test::WriteBytes(gone, "x");
  const std::wstring links = folder / L"links";
  fs::create_directories(links + L"\\sub");
  // All five links point at the same missing program, so only name and place decide. The product's
  // exact name and "KestroDesk" qualify; a " (2)" suffix or a foreign name does not, and
  // subfolders are not entered.
  const struct {
    std::wstring file;
    std::wstring target;
    bool deleted;
  } cases[] = {{name + L".lnk", gone, true},
               {L"KestroDesk.lnk", gone, true},
               {name + L" (2).lnk", gone, false},
               {L"Other.lnk", gone, false},
               {L"sub\\" + name + L".lnk", gone, false}};
  const std::wstring aliveLink = links + L"\\" + name + L".lnk";
  for (const auto& c : cases) ASSERT_TRUE(Utils::CreateShortcut(c.target, L"", links + L"\\" + c.file, nullptr, nullptr));
  // The same name in the second folder, pointing at a program that is still there.
  const std::wstring second = folder / L"second";
  fs::create_directories(second);
  ASSERT_TRUE(Utils::CreateShortcut(alive, L"", second + L"\\" + name + L".lnk", nullptr, nullptr));
  // The name qualifies, but the file cannot be read as a shortcut. Having no known target is not
  // the same as a missing one, so it stays.
  utils_test::WriteBytes(second + L"\\KestroDesk.lnk", "not a shortcut");
  // The target exists while the links are made and vanishes only now, which leaves them as
  // ordinary shortcuts with a dead target.
  DeleteFileW(gone.c_str());

  std::vector<CShortcutInfo> deleted;
  EXPECT_EQ(COrvikShortcutFinder::SweepInvalid(product.config, {links, second}, &deleted), 2);
  for (const auto& c : cases)
    EXPECT_EQ(utils_test::Exists(links + L"\\" + c.file), !c.deleted) << testing::PrintToString(c.file);
  EXPECT_TRUE(utils_test::Exists(second + L"\\" + name + L".lnk"));
  EXPECT_TRUE(utils_test::Exists(second + L"\\KestroDesk.lnk"));
  // The size is asserted first because the next line indexes the list.
  ASSERT_EQ(deleted.size(), 2u);
  EXPECT_EQ(deleted[0].target, gone);
  (void)aliveLink;
}

TEST(TempUninstallerCopy, ParametersKeepTheArgumentsAndNameTheSource) {
  const std::wstring own = L"C:\\Program Files\\KestroDesk\\uninstall.exe";
  // The first argument is dropped when its file name equals that of the source in any letter case,
  // with or without a folder; "other.exe" is kept as a real argument. The source path is quoted
  // because it contains a space. With no arguments left, the result still begins with the
  // separating space.
  const struct {
    std::vector<std::wstring> args;
    std::wstring params;
  } cases[] = {
      {{L"C:\\Program Files\\KestroDesk\\uninstall.exe"}, L" --source_path=\"" + own + L"\""},
      {{L"UNINSTALL.EXE", L"--quiet"}, L"--quiet --source_path=\"" + own + L"\""},
      {{L"other.exe", L"--quiet", L"a b"}, L"other.exe --quiet a b --source_path=\"" + own + L"\""},
  };
  for (const auto& c : cases) EXPECT_EQ(ProjUtils::BuildTempCopyParams(c.args, own), c.params);
}
