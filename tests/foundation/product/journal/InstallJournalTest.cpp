// The install journal on real folders and registry keys: a run that records its changes and
// then ends without settling them (as a killed installer does) is taken back by the next
// resolve, and a journal that is damaged, foreign or not this run's to follow is never followed.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "foundation/base/ScopedHandle.h"
#include "foundation/files/FileUtils.h"
#include "foundation/files/PathUtils.h"
#include "foundation/product/InstallLayout.h"
#include "foundation/product/journal/InstallJournal.h"
#include "foundation/product/journal/SavedEntries.h"
#include "foundation/product/ConfigInfo.h"
#include "foundation/product/ProjUtils.h"
#include "foundation/system/ProcessUtils.h"
#include "foundation/system/RegistryUtils.h"
#include "foundation/text/Md5.h"
#include "foundation/trust/AdminOnlyFolder.h"
#include "tests/foundation/product/journal/UserRunResolve.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ScratchFolder.h"

namespace {

namespace fs = std::filesystem;
using ProjUtils::InstallJournal;
using ProjUtils::JournalFound;
using ProjUtils::JournalStep;

std::string Text(const std::wstring& path) {
  std::string bytes;
  return Utils::ReadFileBytes(path, &bytes) ? bytes : std::string("(none)");
}

using journal_test::Resolve;

// An install of a product with names of this test's own: version file, launcher, one version
// folder and a product key under HKCU.
class InterruptedInstall {
 public:
  InterruptedInstall() : scratch_(L"journal") {
    const std::wstring name = testing_support::UniqueName(L"OrvikJournal");
    scope_.productKey = name;
    scope_.uninstallKey = name + L"Uninstall";
    scope_.installDir = scratch_ / L"install";
    scope_.versionDirName = L"app";
    scope_.productNameEn = name;
    scope_.exeFileName = L"Launcher.exe";
    scope_.productNames = {name};
    // A value of a key that other programs share, as the autorun value is.
    scope_.shell.values = {{SharedKey(), L"Autorun"}};
    Utils::WriteRegString(HKEY_CURRENT_USER, SharedKey(), L"Autorun", L"A");
    Utils::WriteRegString(HKEY_CURRENT_USER, SharedKey(), L"Other", L"another program's");
    fs::create_directories(In(L"app"));
    Utils::WriteWholeFile(In(ProjUtils::kVersionIniName), "app", false);
    Utils::WriteWholeFile(In(L"Launcher.exe"), "launcher A", false);
    Utils::WriteWholeFile(In(L"app\\main.exe"), "application A", false);
    Utils::WriteRegString(HKEY_CURRENT_USER, Key(), L"Version", L"A");
  }
  ~InterruptedInstall() {
    RegDeleteTreeW(HKEY_CURRENT_USER, Key().c_str());
    RegDeleteTreeW(HKEY_CURRENT_USER, SharedKey().c_str());
  }

  std::wstring In(const std::wstring& name) const { return scope_.installDir + L"\\" + name; }
  std::wstring Key() const { return L"Software\\" + scope_.productKey; }
  std::wstring SharedKey() const { return L"Software\\" + scope_.productKey + L"Shared"; }
  const ProjUtils::JournalScope& scope() const { return scope_; }

  // What an upgrade to B does up to the moment it is ended, each change journaled first.
  void UpgradeUntilEnded(InstallJournal& journal) {
    InstallUtils::SavedInstallEntries before;
    before.files = {InstallUtils::SaveFile(In(L"Launcher.exe"))};
    before.keys.emplace_back(HKEY_CURRENT_USER, InstallUtils::SaveKey(HKEY_CURRENT_USER, Key()));
    before.values.emplace_back(HKEY_CURRENT_USER, InstallUtils::SaveValue(HKEY_CURRENT_USER, SharedKey(), L"Autorun"));
    ASSERT_TRUE(journal.RecordSaved(L" launcher and key", before));
    ASSERT_TRUE(journal.Record(JournalStep::kVersionIniAside));
    ASSERT_TRUE(MoveFileW(In(ProjUtils::kVersionIniName).c_str(), In(L"KestroDesk.ini.aside").c_str()));
    RegDeleteTreeW(HKEY_CURRENT_USER, Key().c_str());  // the old uninstaller's work
    RegDeleteKeyValueW(HKEY_CURRENT_USER, SharedKey().c_str(), L"Autorun");
    Utils::WriteRegString(HKEY_CURRENT_USER, SharedKey(), L"Other", L"changed meanwhile");
    ASSERT_TRUE(journal.Record(JournalStep::kStaging));
    fs::create_directories(In(L"app.tmp"));
    Utils::WriteWholeFile(In(L"app.tmp\\main.exe"), "application B", false);
    ASSERT_TRUE(journal.Record(JournalStep::kOldVersionAside));
    ASSERT_TRUE(MoveFileW(In(L"app").c_str(), In(L"app.todelete").c_str()));
    ASSERT_TRUE(MoveFileW(In(L"app.tmp").c_str(), In(L"app").c_str()));
    Utils::WriteWholeFile(In(L"Launcher.exe"), "launcher B", false);
  }

  void ExpectA() const {
    EXPECT_EQ(Text(In(ProjUtils::kVersionIniName)), "app");
    EXPECT_EQ(Text(In(L"Launcher.exe")), "launcher A");
    EXPECT_EQ(Text(In(L"app\\main.exe")), "application A");
    EXPECT_EQ(Utils::ReadRegString(HKEY_CURRENT_USER, Key(), L"Version", L""), L"A");
    // The saved value is back; the key's other values are as their program left them.
    EXPECT_EQ(Utils::ReadRegString(HKEY_CURRENT_USER, SharedKey(), L"Autorun", L""), L"A");
    EXPECT_EQ(Utils::ReadRegString(HKEY_CURRENT_USER, SharedKey(), L"Other", L""), L"changed meanwhile");
    for (const wchar_t* left : {L"app.todelete", L"app.tmp", L"KestroDesk.ini.aside", L"install.journal",
                                L"install.journal.saved"})
      EXPECT_FALSE(fs::exists(In(left))) << fs::path(left).string();
  }

 private:
  ScratchFolder scratch_;
  ProjUtils::JournalScope scope_;
};

TEST(InstallJournal, AnEndedUpgradeIsTakenBackByTheNextStartAndAnEndedTakeBackResumes) {
  {
    InterruptedInstall install;
    auto journal = std::make_unique<InstallJournal>(install.scope(), ProjUtils::kInstallModeUser);
    install.UpgradeUntilEnded(*journal);
    journal.reset();  // ended: nothing settled
    EXPECT_EQ(Resolve(install.scope()), JournalFound::kTakenBack);
    install.ExpectA();
    EXPECT_EQ(Resolve(install.scope()), JournalFound::kNone);
  }
  {
    // A take-back ended after it had moved the old version back, before its journal write: the
    // next start meets a step whose change is back already, and takes back the rest.
    InterruptedInstall install;
    auto journal = std::make_unique<InstallJournal>(install.scope(), ProjUtils::kInstallModeUser);
    install.UpgradeUntilEnded(*journal);
    journal.reset();
    std::filesystem::remove_all(install.In(L"app"));
    ASSERT_TRUE(MoveFileW(install.In(L"app.todelete").c_str(), install.In(L"app").c_str()));
    EXPECT_EQ(Resolve(install.scope()), JournalFound::kTakenBack);
    install.ExpectA();
  }
}

TEST(InstallJournal, ARunThatHadSucceededGetsItsEndStepsAndKeepsTheNewVersion) {
  InterruptedInstall install;
  ProjUtils::JournalScope scope = install.scope();
  scope.dataDir = install.In(L"..\\User Data");
  fs::create_directories(scope.dataDir + L"\\GrShaderCache");
  {
    InstallJournal journal(scope, ProjUtils::kInstallModeUser);
    install.UpgradeUntilEnded(journal);
    ASSERT_TRUE(journal.RecordForEnd(ProjUtils::JournalEndStep::kDeleteOldVersion));
    fs::create_directories(install.In(L"update"));
    ASSERT_TRUE(journal.RecordForEnd(ProjUtils::JournalEndStep::kDeleteUpdateFiles));
    ASSERT_TRUE(journal.RecordForEnd(ProjUtils::JournalEndStep::kClearUserCaches));
    ASSERT_TRUE(MoveFileW(install.In(L"KestroDesk.ini.aside").c_str(), install.In(L"KestroDesk.ini").c_str()));
    journal.Finish();
  }
  EXPECT_EQ(Text(install.In(L"app\\main.exe")), "application B");
  EXPECT_EQ(Text(install.In(L"Launcher.exe")), "launcher B");
  for (const wchar_t* gone : {L"app.todelete", L"update", L"install.journal", L"install.journal.saved",
                              L"..\\User Data\\GrShaderCache"})
    EXPECT_FALSE(fs::exists(install.In(gone))) << fs::path(gone).string();
  EXPECT_TRUE(fs::exists(scope.dataDir));
}

// Each journal is left as the upgrade left it, then changed as the row says; none is followed:
// B's files stay as they are and nothing outside the install is touched.
TEST(InstallJournal, AJournalNotOfThisInstallOrNotThisRunsToFollowIsNeverFollowed) {
  const struct {
    const char* name;
    std::function<void(InterruptedInstall&)> change;
    bool elevated;
    JournalFound found;
  } cases[] = {
      {"a byte changed", [](InterruptedInstall& i) {
         // In a text that only the digest guards.
         std::string text = Text(i.In(L"install.journal"));
         text[text.find("launcher and key")] = 'L';
         Utils::WriteWholeFile(i.In(L"install.journal"), text, false);
       }, false, JournalFound::kRefused},
      {"a journal of another product", [](InterruptedInstall& i) {
         // Another product's journal in this folder: the reader's own product decides.
         InterruptedInstall other;
         ProjUtils::JournalScope scope = other.scope();
         scope.installDir = i.scope().installDir;
         InstallJournal journal(scope, ProjUtils::kInstallModeUser);
         journal.Record(JournalStep::kStaging);
       }, false, JournalFound::kRefused},
      {"a saved copy that names a file outside the install", [](InterruptedInstall& i) {
         InstallJournal journal(i.scope(), ProjUtils::kInstallModeUser);
         // Followed, it would delete the file.
         InstallUtils::SavedInstallEntries outside;
         outside.files = {InstallUtils::SavedFile{i.In(L"..\\elsewhere.txt"), false, {}, 0}};
         journal.RecordSaved(L" outside", outside);
       }, false, JournalFound::kFailed},
      {"a journal in a folder the user changes, in an elevated run", [](InterruptedInstall&) {}, true,
       JournalFound::kNotOurs},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    InterruptedInstall install;
    Utils::WriteWholeFile(install.In(L"..\\elsewhere.txt"), "not ours", false);
    {
      auto journal = std::make_unique<InstallJournal>(install.scope(), ProjUtils::kInstallModeUser);
      install.UpgradeUntilEnded(*journal);
    }
    c.change(install);
    EXPECT_EQ(Resolve(install.scope(), c.elevated), c.found);
    EXPECT_EQ(Text(install.In(L"..\\elsewhere.txt")), "not ours");
    if (c.found != JournalFound::kFailed) {
      EXPECT_EQ(Text(install.In(L"app\\main.exe")), "application B");
      EXPECT_TRUE(fs::exists(install.In(L"app.todelete")));
    }
  }
}

// A journal whose writer still runs is its writer's: while the writer holds the folder's lock no
// other start can take the lock, and a resolve without it touches nothing. Once the writer has
// ended (its lock goes with it) the next start takes the upgrade back.
TEST(InstallJournal, ALiveRunsJournalIsNeverTakenBack) {
  InterruptedInstall install;
  auto writer = std::make_unique<ProjUtils::InstallFolderLock>();
  ASSERT_TRUE(writer->Take(install.scope().installDir, false, 0));
  auto journal = std::make_unique<InstallJournal>(install.scope(), ProjUtils::kInstallModeUser);
  install.UpgradeUntilEnded(*journal);

  ProjUtils::InstallFolderLock reader;
  EXPECT_FALSE(reader.Take(install.scope().installDir, false, 200));
  Utils::OverrideAdminRightsForTest(false);
  EXPECT_EQ(ProjUtils::ResolveInterruptedInstall(install.scope(), ProjUtils::kInstallModeNone, reader),
            JournalFound::kNotOurs);
  Utils::OverrideAdminRightsForTest(true);
  EXPECT_EQ(Text(install.In(L"app\\main.exe")), "application B");
  EXPECT_TRUE(fs::exists(install.In(L"install.journal")));

  journal.reset();
  writer.reset();
  EXPECT_EQ(Resolve(install.scope()), JournalFound::kTakenBack);
  install.ExpectA();
}

// The folder's access list as a test states it (Wine keeps none): admin-only for the listed
// names below the install folder, the user's own otherwise.
std::wstring g_adminOnlyRoot;
std::wstring g_userChangesName;
std::wstring StatedAccess(const std::wstring& path) {
  if (g_adminOnlyRoot.empty() || path.rfind(g_adminOnlyRoot, 0) != 0) return L"";
  if (!g_userChangesName.empty() && path.find(g_userChangesName) != std::wstring::npos)
    return L"O:BAG:BAD:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;FA;;;BU)";
  return Utils::kAdminOnlyFolderSddl;
}

// Who follows is the reader's decision, from its token, its own records and the access lists;
// the journal's own "mode" line says the install is the user's in every row.
TEST(InstallJournal, OnlyARunOfTheInstallsOwnKindFollowsItsJournal) {
  const struct {
    const char* name;
    bool elevated;
    HKEY recordedIn;             // the registry that names the folder as the install's, or none
    bool adminOnly;              // the folder, the journal and the saved copies
    const wchar_t* userChanges;  // one of them the users may change after all
    JournalFound found;
  } cases[] = {
      {"the user's own run, no record", false, nullptr, false, nullptr, JournalFound::kTakenBack},
      {"the user's own run, its own record", false, HKEY_CURRENT_USER, false, nullptr, JournalFound::kTakenBack},
      {"the user's own run on an install for all users", false, HKEY_LOCAL_MACHINE, true, nullptr,
       JournalFound::kNotOurs},
      {"elevated, a folder the user changes", true, nullptr, false, nullptr, JournalFound::kNotOurs},
      {"elevated, a per-user install's record", true, HKEY_CURRENT_USER, true, nullptr, JournalFound::kNotOurs},
      {"elevated, all admin-only", true, HKEY_LOCAL_MACHINE, true, nullptr, JournalFound::kTakenBack},
      {"elevated, the journal file users change", true, HKEY_LOCAL_MACHINE, true, L"install.journal",
       JournalFound::kNotOurs},
      {"elevated, the saved copies users change", true, HKEY_LOCAL_MACHINE, true, L"install.journal.saved",
       JournalFound::kNotOurs},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    InterruptedInstall install;
    {
      // Steps only: what they touch is the install folder's own, in either kind of install.
      InstallJournal journal(install.scope(), ProjUtils::kInstallModeUser);
      InstallUtils::SavedInstallEntries launcher;
      launcher.files = {InstallUtils::SaveFile(install.In(L"Launcher.exe"))};
      ASSERT_TRUE(journal.RecordSaved(L" launcher", launcher));
      Utils::WriteWholeFile(install.In(L"Launcher.exe"), "launcher B", false);
      ASSERT_TRUE(journal.Record(JournalStep::kStaging));
      fs::create_directories(install.In(L"app.tmp"));
    }
    const std::wstring recordKey = L"Software\\" + install.scope().productKey;
    if (c.recordedIn) Utils::WriteRegString(c.recordedIn, recordKey, L"InstallDir", install.scope().installDir);
    g_adminOnlyRoot = c.adminOnly ? install.scope().installDir : L"";
    g_userChangesName = c.userChanges ? c.userChanges : L"";
    Utils::OverrideFolderAccessForTest(&StatedAccess);
    ProjUtils::InstallFolderLock lock;
    ASSERT_TRUE(lock.Take(install.scope().installDir, false, 0));
    Utils::OverrideAdminRightsForTest(c.elevated);
    ConfigInfo config;
    config.productInfoKey = install.scope().productKey;
    const ProjUtils::InstallMode recorded = ProjUtils::FindInstallModeOfFolder(config, install.scope().installDir);
    EXPECT_EQ(ProjUtils::ResolveInterruptedInstall(install.scope(), recorded, lock), c.found);
    Utils::OverrideAdminRightsForTest(true);
    Utils::OverrideFolderAccessForTest(nullptr);
    if (c.recordedIn) RegDeleteTreeW(c.recordedIn, recordKey.c_str());
    const bool followed = c.found == JournalFound::kTakenBack;
    EXPECT_EQ(Text(install.In(L"Launcher.exe")), followed ? "launcher A" : "launcher B");
    EXPECT_EQ(fs::exists(install.In(L"app.tmp")), !followed);
    EXPECT_EQ(fs::exists(install.In(L"install.journal")), !followed);
  }
}

// What this program cannot read whole is left for one that can: a journal of a newer form, or
// with a step this version does not know, stays in place and nothing is taken back.
TEST(InstallJournal, ANewerJournalIsLeftInPlace) {
  const struct {
    const char* name;
    std::string (*change)(std::string);
  } cases[] = {
      {"a newer form", [](std::string text) { return text.replace(0, text.find('\n'), "orvik-install-journal 2"); }},
      {"an unknown step", [](std::string text) { return text + "step copy-the-moon\n"; }},
      {"an unknown end step", [](std::string text) { return text + "end clear-the-sky\n"; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    InterruptedInstall install;
    {
      InstallJournal journal(install.scope(), ProjUtils::kInstallModeUser);
      install.UpgradeUntilEnded(journal);
    }
    // Rewritten with a digest of its own, as a later version would write it.
    std::string text = Text(install.In(L"install.journal"));
    text = c.change(text.substr(0, text.rfind("md5 ")));
    CMd5 md5;
    md5.Update(text.data(), text.size());
    Utils::WriteWholeFile(install.In(L"install.journal"), text + "md5 " + md5.ToString() + "\n", false);
    EXPECT_EQ(Resolve(install.scope()), JournalFound::kNotOurs);
    EXPECT_TRUE(fs::exists(install.In(L"install.journal")));
    EXPECT_FALSE(fs::exists(install.In(L"install.journal.refused")));
    EXPECT_EQ(Text(install.In(L"app\\main.exe")), "application B");
    EXPECT_TRUE(fs::exists(install.In(L"app.todelete")));
  }
}

// The install folder reached through another spelling of its path (here its "\\?\" form, as
// another drive letter or a share would name it) is the same install: its journal is taken back,
// not refused as another folder's.
TEST(InstallJournal, TheSameFolderThroughAnotherPathIsTheSameInstall) {
  InterruptedInstall install;
  {
    InstallJournal journal(install.scope(), ProjUtils::kInstallModeUser);
    install.UpgradeUntilEnded(journal);
  }
  ProjUtils::JournalScope other = install.scope();
  other.installDir = L"\\\\?\\" + fs::path(install.scope().installDir).lexically_normal().wstring();
  EXPECT_EQ(Resolve(other), JournalFound::kTakenBack);
  install.ExpectA();
}

// A run whose end cannot be written (another program holds the journal open without delete
// sharing, as a backup or sync tool does) is taken back and says it failed: no end step ran, so
// the old version is still there to come back.
TEST(InstallJournal, AnEndThatCannotBeWrittenTakesTheRunBack) {
  InterruptedInstall install;
  InstallJournal journal(install.scope(), ProjUtils::kInstallModeUser);
  install.UpgradeUntilEnded(journal);
  ASSERT_TRUE(journal.RecordForEnd(ProjUtils::JournalEndStep::kDeleteOldVersion));
  {
    UniqueHandle held(CreateFileW(install.In(L"install.journal").c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(held);
    EXPECT_FALSE(journal.Finish());
    EXPECT_EQ(Text(install.In(L"app\\main.exe")), "application A");
    EXPECT_EQ(Text(install.In(L"Launcher.exe")), "launcher A");
  }
  // The journal that could not go is settled by the next start.
  EXPECT_NE(Resolve(install.scope()), JournalFound::kFailed);
  install.ExpectA();
}

// A saved copy may name only the product's own entries, in no other spelling: followed by the
// user's own next start, each of these would create, overwrite or delete something that is not
// the product's. None is touched; the journal stays as not taken back.
TEST(InstallJournal, ASavedCopyNamesOnlyTheProductsOwnEntries) {
  const std::wstring tag = testing_support::UniqueName(L"OrvikOther");
  const std::wstring programs = ProjUtils::GetStartMenuFolderPath(L"", ProjUtils::kInstallModeUser);
  const std::wstring desktop = Utils::GetDirPath(ProjUtils::GetDesktopShortcutPath(L"x", ProjUtils::kInstallModeUser));
  const struct {
    const char* name;
    std::wstring path;  // what the saved copy names
    bool folder;
    bool thereBefore;   // the entry exists and the copy says it did not (following deletes it)
  } cases[] = {
      {"a link in the Startup folder", programs + L"\\Startup\\" + tag + L".lnk", false, false},
      {"another vendor's folder in the Start menu", programs + L"\\" + tag, true, true},
      {"another vendor's desktop shortcut", desktop + tag + L".lnk", false, true},
      {"the product's folder in the Startup folder", programs + L"\\Startup\\PRODUCT", true, false},
      {"the product's name with a trailing dot", desktop + L"PRODUCT.lnk.", false, false},
      {"the product's name with a stream", desktop + L"PRODUCT.lnk:evil", false, false},
      {"a short name", desktop + L"PRODUC~1.LNK", false, false},
      {"a link below the product's own folder", programs + L"\\PRODUCT\\sub\\x.lnk", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    InterruptedInstall install;
    std::wstring path = c.path;
    for (size_t at = path.find(L"PRODUCT"); at != std::wstring::npos; at = path.find(L"PRODUCT"))
      path.replace(at, 7, install.scope().productNameEn);
    std::wstring plain = path;  // as Windows would write it
    while (!plain.empty() && plain.back() == L'.') plain.pop_back();
    plain = plain.substr(0, plain.find(L':', 3));
    if (c.thereBefore) {
      if (c.folder) {
        fs::create_directories(path);
        Utils::WriteWholeFile(path + L"\\theirs.txt", "theirs", false);
      } else {
        Utils::WriteWholeFile(path, "theirs", false);
      }
    }
    {
      InstallJournal journal(install.scope(), ProjUtils::kInstallModeUser);
      InstallUtils::SavedInstallEntries saved;
      if (c.folder)
        saved.folders = {InstallUtils::SavedFolder{path, !c.thereBefore, {}}};
      else
        saved.files = {InstallUtils::SavedFile{path, !c.thereBefore, "planted", FILE_ATTRIBUTE_NORMAL}};
      ASSERT_TRUE(journal.RecordSaved(L" planted", saved));
      ASSERT_TRUE(journal.Record(JournalStep::kStaging));
    }
    EXPECT_EQ(Resolve(install.scope()), JournalFound::kFailed);
    EXPECT_EQ(fs::exists(plain), c.thereBefore);
    if (c.thereBefore) {
      EXPECT_EQ(Text(c.folder ? plain + L"\\theirs.txt" : plain), "theirs");
    }
    std::error_code ignored;
    fs::remove_all(plain, ignored);
  }
}

}  // namespace
