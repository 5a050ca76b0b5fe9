// Shell shortcuts written by the helper and read back through the shell's own link object, and
// the icon-cache clean-up on real files.
#include <gtest/gtest.h>
#include <windows.h>
#include <objbase.h>
#include <propidl.h>
#include <propsys.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "foundation/base/ScopedHandle.h"
#include "foundation/system/ShortcutUtils.h"
#include "tests/support/ScratchFolder.h"

namespace fs = std::filesystem;

namespace {

const PROPERTYKEY kAppUserModelId = {
    {0x9F4C2855, 0x9F79, 0x4B39, {0xA8, 0xD0, 0xE1, 0xD4, 0x2D, 0xE1, 0xD5, 0xF3}}, 5};

// The index starts at -1 so that a 0 read back proves the shortcut supplied it. hasAppId separates
// an id that is empty from one the platform did not hand back.
struct LinkFields {
  std::wstring path, arguments, workingFolder, iconPath;
  int iconIndex = -1;
  bool hasAppId = false;  // the platform answered for the property
  std::wstring appId;
};

// Reads the shortcut through the shell's own link object, so the checks do not depend on the
// helper's code. The calling thread needs COM; if the object cannot be created, the fields keep
// their defaults.
LinkFields ReadLink(const std::wstring& lnk) {
  LinkFields f;
  ComPtr<IShellLinkW> link;
  EXPECT_TRUE(SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER,
                                         IID_IShellLinkW, link.put_void())));
  if (!link) return f;
  ComPtr<IPersistFile> file;
  EXPECT_TRUE(SUCCEEDED(link->QueryInterface(IID_IPersistFile, file.put_void())));
  EXPECT_TRUE(SUCCEEDED(file->Load(lnk.c_str(), STGM_READ)));
  wchar_t text[1024] = {};
  // SLGP_RAWPATH returns the path as stored, without expanding environment variables.
  link->GetPath(text, 1024, nullptr, SLGP_RAWPATH);
  f.path = text;
  // The buffer is emptied before each getter so that a failing call yields an empty field and not
  // the text of the one before.
  text[0] = 0;
  link->GetArguments(text, 1024);
  f.arguments = text;
  text[0] = 0;
  link->GetWorkingDirectory(text, 1024);
  f.workingFolder = text;
  text[0] = 0;
  link->GetIconLocation(text, 1024, &f.iconIndex);
  f.iconPath = text;
  ComPtr<IPropertyStore> store;
  if (SUCCEEDED(link->QueryInterface(IID_IPropertyStore, store.put_void()))) {
    PROPVARIANT value;
    PropVariantInit(&value);
    // pwszVal is valid only for VT_LPWSTR. GetValue can succeed with an empty variant when the
    // property is not set, so success alone is not enough.
    if (SUCCEEDED(store->GetValue(kAppUserModelId, &value)) && value.vt == VT_LPWSTR) {
      f.hasAppId = true;
      f.appId = value.pwszVal;
    }
    // Frees the string the variant owns, which is why appId takes its copy first. Clearing an
    // empty variant does nothing.
    PropVariantClear(&value);
  }
  return f;
}

TEST(CreateShortcut, WritesFieldsAndReplacesAnExistingShortcut) {
  ScratchFolder scratch(L"shortcut");
  const std::wstring appFolder = scratch / L"K\u00E9stro Desk";
  fs::create_directories(appFolder);
  const std::wstring target = appFolder + L"\\KestroDesk.exe";
  // Two bytes are enough, since the target is never run. The temporary stream closes at the end of
  // the statement.
  std::ofstream(fs::path(target)) << "MZ";
  const std::wstring icon = scratch / L"app.ico";
  const std::wstring lnk = scratch / L"Kestro \u684C\u9762.lnk";

  ASSERT_TRUE(Utils::CreateShortcut(target, L"--from-shortcut \"a b\"", lnk, icon.c_str(),
                                    L"Kestro.Desk.Test"));
  LinkFields f = ReadLink(lnk);
  EXPECT_EQ(f.path, target);
  EXPECT_EQ(f.arguments, L"--from-shortcut \"a b\"");
  // The working folder is not passed in: it is the target's path without the file name and without
  // a trailing backslash.
  EXPECT_EQ(f.workingFolder, appFolder);
  EXPECT_EQ(f.iconPath, icon);
  EXPECT_EQ(f.iconIndex, 0);
  // Wine keeps target, arguments, working folder and icon (checked above) in a .lnk but does not
  // store the application user model id (IPropertyStore::GetValue answers E_NOTIMPL after a
  // successful Commit), so the id is compared only where the platform hands one back.
  if (f.hasAppId) {
    EXPECT_EQ(f.appId, L"Kestro.Desk.Test");
  }

  // Written anew: nothing of the first shortcut survives.
  ASSERT_TRUE(Utils::CreateShortcut(target, L"", lnk, nullptr, nullptr));
  f = ReadLink(lnk);
  EXPECT_EQ(f.path, target);
  EXPECT_EQ(f.arguments, L"");
  // With no icon given, the target itself becomes the icon's source, at index 0.
  EXPECT_EQ(f.iconPath, target);
  EXPECT_EQ(f.iconIndex, 0);
  // Passes both when the platform returns no id and when it returns an empty one; only a leftover
  // id fails.
  EXPECT_FALSE(f.hasAppId && !f.appId.empty());
}

TEST(CreateShortcut, FailsWhenTheShortcutCannotBeSaved) {
  ScratchFolder scratch(L"shortcut-fail");
  const std::wstring target = scratch / L"app.exe";
  // The target does not exist either, but that is no obstacle, as the next test shows. The missing
  // folder of the shortcut makes the save fail, and the helper must not create it.
  EXPECT_FALSE(Utils::CreateShortcut(target, L"", scratch / L"missing\\app.lnk", nullptr, nullptr));
  EXPECT_FALSE(fs::exists(scratch / L"missing"));
}

TEST(CreateShortcut, WorksOnAThreadWithoutCom) {
  ScratchFolder scratch(L"shortcut-thread");
  const std::wstring target = scratch / L"app.exe";
  const std::wstring lnk = scratch / L"app.lnk";
  // Written by the worker and read only after join, so it needs no lock.
  bool ok = false;
  // The installer calls it from its task worker, which has not initialised COM.
  std::thread([&] { ok = Utils::CreateShortcut(target, L"-x", lnk, nullptr, nullptr); }).join();
  EXPECT_TRUE(ok);
  EXPECT_EQ(ReadLink(lnk).arguments, L"-x");
}

// This runs on the user's real Explorer folder, so the call can also delete icon caches that were
// there before.
TEST(ClearIconCache, DeletesTheCacheFilesOnly) {
  wchar_t* local = nullptr;
  ASSERT_TRUE(SUCCEEDED(SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &local)));
  const std::wstring explorer = std::wstring(local) + L"\\Microsoft\\Windows\\Explorer";
  CoTaskMemFree(local);
  fs::create_directories(explorer);
  // Process id and tick count keep the names from meeting real cache files or those of another
  // run.
  const std::wstring tag =
      std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(GetTickCount64());
  const std::wstring cacheA = explorer + L"\\iconcache_orviktest-" + tag + L".db";
  // The different case shows that names are matched without regard to case.
  const std::wstring cacheB = explorer + L"\\IconCache_OrvikTest-" + tag + L".DB";
  const std::wstring other = explorer + L"\\thumbcache_orviktest-" + tag + L".db";
  // Each stream is a temporary that closes at once, so no open handle stands in the way of the
  // deletion.
  for (const auto& path : {cacheA, cacheB, other}) std::ofstream(fs::path(path)) << "cache";

  EXPECT_TRUE(Utils::ClearIconCache());
  EXPECT_FALSE(fs::exists(cacheA));
  EXPECT_FALSE(fs::exists(cacheB));
  EXPECT_TRUE(fs::exists(other));
  // The helper must leave this file alone, so the test removes it itself.
  fs::remove(other);
}

}  // namespace
