// The install's shortcuts on the prefix's real desktop and Start menu, read back through the
// shell's link object, with the previous install found through its "LocaleName" value.
#include <gtest/gtest.h>
#include <windows.h>
#include <objbase.h>
#include <propidl.h>
#include <propsys.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <filesystem>
#include <string>
#include <vector>

#include "foundation/base/ScopedHandle.h"
#include "foundation/product/ProjUtils.h"
#include "installer/entries/Shortcuts.h"
#include "tests/support/InstallTestSupport.h"
#include "tests/support/RemoveTree.h"
#include "tests/support/UtilsTestSupport.h"

namespace fs = std::filesystem;
using install_test::TestProduct;
using ProjUtils::kInstallModeUser;
using utils_test::ReadBytes;
using utils_test::TempFolder;
using utils_test::WriteBytes;

namespace {

// ReadLink asks the link's property store for the model id under this key.
const PROPERTYKEY kAppUserModelId = {
    {0x9F4C2855, 0x9F79, 0x4B39, {0xA8, 0xD0, 0xE1, 0xD4, 0x2D, 0xE1, 0xD5, 0xF3}}, 5};

// While loaded is false the other fields carry no information. hasAppId tells a link without a
// model id from one whose id is empty.
struct Link {
  bool loaded = false;
  std::wstring target, arguments, workingFolder, icon;
  bool hasAppId = false;
  std::wstring appId;
};

// Loads the .lnk file into a fresh shell link object and copies out the fields the tests compare.
// CoCreateInstance needs COM initialized on the calling thread; without it, as with an unreadable
// file, the result comes back with loaded false.
Link ReadLink(const std::wstring& path) {
  Link link;
  ComPtr<IShellLinkW> shell;
  if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                              shell.put_void())))
    return link;
  ComPtr<IPersistFile> file;
  if (FAILED(shell->QueryInterface(IID_IPersistFile, file.put_void())) ||
      FAILED(file->Load(path.c_str(), STGM_READ)))
    return link;
  link.loaded = true;
  wchar_t text[1024] = {};
  // SLGP_RAWPATH gives the target as stored, with environment variables unexpanded, so the
  // comparison is with what was written into the link.
  shell->GetPath(text, 1024, nullptr, SLGP_RAWPATH);
  link.target = text;
  // The buffer is shared by all getters. Emptying it first means that one which fails leaves an
  // empty field and not the text of the field before it.
  text[0] = 0;
  shell->GetArguments(text, 1024);
  link.arguments = text;
  text[0] = 0;
  shell->GetWorkingDirectory(text, 1024);
  link.workingFolder = text;
  text[0] = 0;
  // GetIconLocation needs a place for the icon index; the index is not kept, so the tests compare
  // the icon file alone.
  int index = 0;
  shell->GetIconLocation(text, 1024, &index);
  link.icon = text;
  ComPtr<IPropertyStore> store;
  if (SUCCEEDED(shell->QueryInterface(IID_IPropertyStore, store.put_void()))) {
    PROPVARIANT value;
    PropVariantInit(&value);
    // A successful GetValue is not enough: a property that is not set comes back as VT_EMPTY, and
    // pwszVal is valid only for VT_LPWSTR.
    if (SUCCEEDED(store->GetValue(kAppUserModelId, &value)) && value.vt == VT_LPWSTR) {
      link.hasAppId = true;
      link.appId = value.pwszVal;
    }
    // Frees the string GetValue allocated, which is why appId takes its copy first. Clearing an
    // empty value does no harm.
    PropVariantClear(&value);
  }
  return link;
}

bool IsFile(const std::wstring& path) {
  const DWORD a = GetFileAttributesW(path.c_str());
  return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}
// The check for INVALID_FILE_ATTRIBUTES matters here: that value has all bits set, the directory
// bit included, so a missing path would otherwise pass for a folder.
bool IsFolder(const std::wstring& path) {
  const DWORD a = GetFileAttributesW(path.c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

// An install folder with launcher, uninstaller and a version folder carrying "icon.ico", and
// the shortcut places of the names this test uses, cleared before and after.
class ShortcutFixture {
 public:
  // The icon lies only in the version folder at first. Its installed place, icon.ico directly in
  // the install folder, stays empty so that a test can see the copy happen.
  ShortcutFixture() {
    fs::create_directories(folder_ / L"app");
    WriteBytes(folder_ / L"KestroDesk.exe", "MZ launcher");
    WriteBytes(folder_ / L"uninstall.exe", "MZ uninstaller");
    WriteBytes(folder_ / L"app\\icon.ico", "icon of the package");
  }
  ~ShortcutFixture() {
    for (const std::wstring& name : names_) Clear(name);
  }

  // Clears whatever lies under displayName, so call it before putting anything at that name's
  // shortcut places. versionDir is where the package's icon comes from, iconPath where the
  // installed one goes.
  InstallEntryFacts Facts(const std::wstring& displayName) {
    Use(displayName);
    InstallEntryFacts facts;
    facts.installMode = kInstallModeUser;
    facts.displayName = displayName;
    facts.uninstallTitle = L"Uninstall " + displayName;
    facts.installDir = folder_.path();
    facts.versionDir = folder_ / L"app";
    facts.exeFileName = L"KestroDesk.exe";
    facts.launcherPath = folder_ / L"KestroDesk.exe";
    facts.iconPath = folder_ / L"icon.ico";
    facts.uninstallerPath = folder_ / L"uninstall.exe";
    return facts;
  }
  // Leaves shortcuts as a previous install under <name> would have.
  void MakeOldShortcuts(const std::wstring& name, bool desktop, bool startMenu, bool folder) {
    // The old items are plain text, not real links, so the install has to find and remove them by
    // path. It learns the name from the registry, so a test pairs this call with SetOldLocaleName.
    Use(name);
    const std::wstring target = folder_ / L"KestroDesk.exe";
    if (desktop) WriteBytes(ProjUtils::GetDesktopShortcutPath(name, kInstallModeUser), "old lnk");
    if (startMenu) WriteBytes(ProjUtils::GetStartMenuShortcutPath(name, kInstallModeUser), "old lnk");
    if (folder) {
      fs::create_directories(ProjUtils::GetStartMenuFolderPath(name, kInstallModeUser));
      WriteBytes(ProjUtils::GetStartMenuFolderPath(name, kInstallModeUser) + L"\\" + name + L".lnk", "old lnk");
    }
  }
  // The name is recorded before it is cleared, so the destructor clears it again whatever the test
  // leaves there.
  void Use(const std::wstring& name) {
    names_.push_back(name);
    Clear(name);
  }
  const TempFolder& folder() const { return folder_; }

 private:
  // RemoveTree is used for the .lnk paths too, because a test may put a folder where the desktop
  // shortcut belongs.
  static void Clear(const std::wstring& name) {
    testing_support::RemoveTree(ProjUtils::GetDesktopShortcutPath(name, kInstallModeUser));
    testing_support::RemoveTree(ProjUtils::GetStartMenuShortcutPath(name, kInstallModeUser));
    testing_support::RemoveTree(ProjUtils::GetStartMenuFolderPath(name, kInstallModeUser));
  }
  TempFolder folder_;
  std::vector<std::wstring> names_;
};

// Gives the install the name under which it looks for earlier shortcuts. The size includes the
// terminator. A failed ASSERT_EQ leaves only this helper; the calling test runs on, marked as
// failed.
void SetOldLocaleName(const TestProduct& product, const std::wstring& name) {
  ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, product.ProductKey().c_str(), L"LocaleName", REG_SZ,
                            name.c_str(), static_cast<DWORD>((name.size() + 1) * sizeof(wchar_t))),
            ERROR_SUCCESS);
}

// The launcher shortcut as every kind but the uninstall one is made.
void ExpectLauncherLink(const std::wstring& lnk, const InstallEntryFacts& facts,
                        const TestProduct& product) {
  // Without a loaded link the remaining checks would compare empty fields, so the helper stops
  // here; the calling test still goes on.
  const Link link = ReadLink(lnk);
  ASSERT_TRUE(link.loaded) << testing::PrintToString(lnk);
  EXPECT_EQ(link.target, facts.launcherPath);
  EXPECT_EQ(link.arguments, L"");
  EXPECT_EQ(link.icon, facts.iconPath);
  EXPECT_EQ(link.workingFolder, facts.installDir);
  if (utils_test::RunningUnderWine()) {
    // Wine accepts the model id and does not store it (GetValue answers E_NOTIMPL). When this
    // starts to fail, Wine has learnt it: compare the id as below.
    EXPECT_FALSE(link.hasAppId);
  } else {
    EXPECT_TRUE(link.hasAppId);
    // The expected id is built from the product's own info key, so each TestProduct has its own.
    EXPECT_EQ(link.appId, product.config.productInfoKey + L".ChatApp");
  }
}

TEST(RefreshShortcuts, FirstInstallMakesOnlyTheChosenKinds) {
  const struct {
    const char* label;
    // As the rows show, the first switch asks for a Start menu entry, the second makes that entry
    // a folder instead of a plain shortcut, and the third asks for the desktop shortcut.
    ShortcutChoice choice;
    bool desktop, startMenu, folder;
  } cases[] = {
      {"defaults: desktop and start menu", {true, false, true}, true, true, false},
      {"start-menu folder instead of the plain shortcut", {true, true, true}, true, false, true},
      {"nothing asked", {false, false, false}, false, false, false},
      {"start menu only", {true, false, false}, false, true, false},
  };
  for (const auto& c : cases) {
    TestProduct product;
    ShortcutFixture fixture;
    const InstallEntryFacts facts = fixture.Facts(product.Name(L"First"));
    ASSERT_EQ(RefreshShortcuts(c.choice, facts, product.config), 0) << c.label;

    const std::wstring desktop = ProjUtils::GetDesktopShortcutPath(facts.displayName, kInstallModeUser);
    const std::wstring startMenu = ProjUtils::GetStartMenuShortcutPath(facts.displayName, kInstallModeUser);
    const std::wstring folder = ProjUtils::GetStartMenuFolderPath(facts.displayName, kInstallModeUser);
    // Comparing with the expected flag checks both directions: an item that was not asked for must
    // be absent.
    EXPECT_EQ(IsFile(desktop), c.desktop) << c.label;
    EXPECT_EQ(IsFile(startMenu), c.startMenu) << c.label;
    EXPECT_EQ(IsFolder(folder), c.folder) << c.label;
    if (c.desktop) ExpectLauncherLink(desktop, facts, product);
    if (c.startMenu) ExpectLauncherLink(startMenu, facts, product);
    if (c.folder) {
      ExpectLauncherLink(folder + L"\\" + facts.displayName + L".lnk", facts, product);
      const Link uninstall = ReadLink(folder + L"\\" + facts.uninstallTitle + L".lnk");
      ASSERT_TRUE(uninstall.loaded) << c.label;
      // The uninstall link starts the launcher with a command argument; uninstall.exe only lends
      // its icon. It carries no model id, unlike the launcher link on a system that stores one.
      EXPECT_EQ(uninstall.target, facts.launcherPath);
      EXPECT_EQ(uninstall.arguments, L"--command=run_uninstall");
      EXPECT_EQ(uninstall.icon, facts.uninstallerPath);
      EXPECT_FALSE(uninstall.hasAppId);
      // Each regular file adds one. Exactly two, the launcher and uninstall links found above,
      // means that nothing else was put in the folder.
      size_t entries = 0;
      for (const auto& entry : fs::directory_iterator(folder)) entries += entry.is_regular_file();
      EXPECT_EQ(entries, 2u) << c.label;
    }
    // The package's icon is put in the install folder on a first install.
    EXPECT_EQ(ReadBytes(facts.iconPath), "icon of the package") << c.label;
  }
}

// The desktop follows the choice alone, while the Start menu also follows what was there. An old
// folder brings a new folder even where the choice asks for the plain shortcut, as in the first
// row, and an old item is carried to the new name with all switches off.
TEST(RefreshShortcuts, UpgradeReplacesTheShortcutsOfTheOldName) {
  const struct {
    const char* label;
    ShortcutChoice choice;
    bool oldDesktop, oldStartMenu, oldFolder;
    bool desktop, startMenu, folder;  // expected under the new name
  } cases[] = {
      {"renamed product, all kinds", {true, false, true}, true, true, true, true, false, true},
      {"desktop switched off: the old one goes, none comes", {true, false, false}, true, true,
       false, false, true, false},
      {"an old start-menu shortcut is kept though not asked for", {false, false, false}, false,
       true, false, false, true, false},
      {"an old start-menu folder is kept though not asked for", {false, false, false}, false,
       false, true, false, false, true},
  };
  for (const auto& c : cases) {
    TestProduct product;
    ShortcutFixture fixture;
    const std::wstring oldName = product.Name(L"Old");
    // Shortcuts and registry name must both be in place before RefreshShortcuts, which reads the
    // old name from the registry. Facts clears only the new name, so the old items survive until
    // then.
    fixture.MakeOldShortcuts(oldName, c.oldDesktop, c.oldStartMenu, c.oldFolder);
    SetOldLocaleName(product, oldName);
    const InstallEntryFacts facts = fixture.Facts(product.Name(L"New"));
    ASSERT_EQ(RefreshShortcuts(c.choice, facts, product.config), 0) << c.label;

    // Old items go in every row, whether or not a successor is made under the new name.
    EXPECT_FALSE(IsFile(ProjUtils::GetDesktopShortcutPath(oldName, kInstallModeUser))) << c.label;
    EXPECT_FALSE(IsFile(ProjUtils::GetStartMenuShortcutPath(oldName, kInstallModeUser))) << c.label;
    EXPECT_FALSE(IsFolder(ProjUtils::GetStartMenuFolderPath(oldName, kInstallModeUser))) << c.label;
    EXPECT_EQ(IsFile(ProjUtils::GetDesktopShortcutPath(facts.displayName, kInstallModeUser)), c.desktop) << c.label;
    EXPECT_EQ(IsFile(ProjUtils::GetStartMenuShortcutPath(facts.displayName, kInstallModeUser)), c.startMenu)
        << c.label;
    EXPECT_EQ(IsFolder(ProjUtils::GetStartMenuFolderPath(facts.displayName, kInstallModeUser)), c.folder) << c.label;
  }
}

TEST(RefreshShortcuts, OldNameThatIsNoPlainNameDeletesNothing) {
  TestProduct product;
  ShortcutFixture fixture;
  // "..\<name>" from the registry would reach the folder above the desktop and the Start
  // menu's own folder; what lies there must survive.
  const std::wstring victim = product.Name(L"Victim");
  // Built with the same path functions the shortcuts use, so these are the very places an
  // unchecked "..\" name would lead to.
  const std::wstring victimLnk = ProjUtils::GetDesktopShortcutPath(L"..\\" + victim, kInstallModeUser);
  const std::wstring victimFolder = ProjUtils::GetStartMenuFolderPath(L"..\\" + victim, kInstallModeUser);
  WriteBytes(victimLnk, "not ours");
  fs::create_directories(victimFolder);
  WriteBytes(victimFolder + L"\\keep.txt", "not ours");
  SetOldLocaleName(product, L"..\\" + victim);

  const InstallEntryFacts facts = fixture.Facts(product.Name(L"Plain"));
  // A bad old name is no error: the install succeeds and makes its own shortcuts. EXPECT_EQ,
  // unlike ASSERT_EQ, lets the test go on to its cleanup after a failure.
  EXPECT_EQ(RefreshShortcuts({true, false, true}, facts, product.config), 0);
  EXPECT_TRUE(IsFile(victimLnk));
  EXPECT_TRUE(IsFile(victimFolder + L"\\keep.txt"));
  EXPECT_TRUE(IsFile(ProjUtils::GetDesktopShortcutPath(facts.displayName, kInstallModeUser)));
  // These items were never passed to Use, so the fixture does not clear them. The error_code
  // overload keeps a failed removal from throwing.
  std::error_code ignored;
  fs::remove(victimLnk, ignored);
  testing_support::RemoveTree(victimFolder);
}

TEST(RefreshShortcuts, FailedDesktopShortcutStillLeavesStartMenuItems) {
  const struct {
    const char* label;
    bool oldStartMenu, oldFolder;
    ShortcutChoice choice;
  } cases[] = {
      {"old start-menu shortcut", true, false, {true, false, true}},
      {"old start-menu folder", false, true, {true, false, true}},
  };
  for (const auto& c : cases) {
    TestProduct product;
    ShortcutFixture fixture;
    const std::wstring oldName = product.Name(L"Before");
    fixture.MakeOldShortcuts(oldName, true, c.oldStartMenu, c.oldFolder);
    SetOldLocaleName(product, oldName);
    const InstallEntryFacts facts = fixture.Facts(product.Name(L"After"));
    // A folder where the desktop shortcut should go: the shell cannot save the link there.
    fs::create_directories(ProjUtils::GetDesktopShortcutPath(facts.displayName, kInstallModeUser));

    // Reset first, so that a nonzero code afterwards must have been set during RefreshShortcuts
    // and not left over from the setup.
    SetLastError(ERROR_SUCCESS);
    EXPECT_EQ(RefreshShortcuts(c.choice, facts, product.config), -1) << c.label;
    EXPECT_NE(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS)) << c.label;
    // The item takes the form of the old one: a link inside a folder in the second row, a plain
    // shortcut in the first. It must exist although the call reported -1 for the desktop.
    const std::wstring startMenuItem =
        c.oldFolder ? ProjUtils::GetStartMenuFolderPath(facts.displayName, kInstallModeUser) + L"\\" +
                          facts.displayName + L".lnk"
                    : ProjUtils::GetStartMenuShortcutPath(facts.displayName, kInstallModeUser);
    EXPECT_TRUE(IsFile(startMenuItem)) << c.label;
  }
}

TEST(RefreshShortcuts, IconFileIsReplacedOnlyWhenItDiffers) {
  const struct {
    const char* label;
    // The installed texts are compared with "icon of the package", which the fixture puts in the
    // version folder.
    const char* installed;  // null: none yet
    bool rewritten;
  } cases[] = {
      {"missing: copied", nullptr, true},
      {"equal: left alone", "icon of the package", false},
      {"different: replaced", "icon of an older version", true},
  };
  for (const auto& c : cases) {
    TestProduct product;
    ShortcutFixture fixture;
    const InstallEntryFacts facts = fixture.Facts(product.Name(L"Icon"));
    FILETIME old = {};
    if (c.installed) {
      WriteBytes(facts.iconPath, c.installed);
      // An old time stamp tells whether the file was written again.
      UniqueHandle file(CreateFileW(facts.iconPath.c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr,
                                    OPEN_EXISTING, 0, nullptr));
      ASSERT_TRUE(file.valid());
      // Lies in the past, well before the fixture wrote the package's icon, so a replaced file
      // shows another time whether the copy keeps its source's time or gets a new one.
      old.dwHighDateTime = 0x01D00000;
      ASSERT_TRUE(SetFileTime(file.get(), nullptr, nullptr, &old));
    }
    // With all switches off no shortcut is asked for, which leaves the icon as the part under
    // test.
    ASSERT_EQ(RefreshShortcuts({false, false, false}, facts, product.config), 0) << c.label;
    EXPECT_EQ(ReadBytes(facts.iconPath), "icon of the package") << c.label;
    // The missing row has no earlier time to compare; there the content check above is the proof
    // of the copy.
    if (c.installed) {
      WIN32_FILE_ATTRIBUTE_DATA data = {};
      ASSERT_TRUE(GetFileAttributesExW(facts.iconPath.c_str(), GetFileExInfoStandard, &data));
      // An equal icon must keep the planted time exactly; a different one must have lost it.
      EXPECT_EQ(CompareFileTime(&data.ftLastWriteTime, &old) != 0, c.rewritten) << c.label;
    }
  }
}

}  // namespace
