// The install journal on real folders and registry keys: a run that records its changes and
// then ends without settling them (as a killed installer does) is taken back by the next
// resolve, and a journal that is damaged, foreign or not this run's to follow is never followed.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "foundation/base/CallerRunPolicy.h"
#include "foundation/base/ScopedHandle.h"
#include "foundation/files/FileUtils.h"
#include "foundation/files/PathUtils.h"
#include "foundation/product/ConfigInfo.h"
#include "foundation/product/InstallLayout.h"
#include "foundation/product/ProjUtils.h"
#include "foundation/product/journal/InstallJournal.h"
#include "foundation/product/journal/SavedEntries.h"
#include "foundation/product/journal/SavedEntriesCodec.h"
#include "foundation/system/AdminOnlyFolder.h"
#include "foundation/system/ProcessUtils.h"
#include "foundation/system/RegistryUtils.h"
#include "foundation/text/Md5.h"
#include "tests/foundation/product/journal/UserRunResolve.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/OwnUserSddl.h"
#include "tests/support/ScratchFolder.h"
#include "tests/support/UtilsTestSupport.h"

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

// A journal with one saved copy, written as a same-user program can write it (digests and all):
// <byRole> holds role references where places would be.
void PlantSavedCopy(const ProjUtils::JournalScope& scope, const ProjUtils::SavedInstallEntries& byRole) {
  std::string bytes;
  ASSERT_TRUE(ProjUtils::EncodeSavedEntries(byRole, &bytes));
  fs::create_directories(ProjUtils::JournalSavedDir(scope.installDir));
  ASSERT_EQ(Utils::WriteWholeFile(ProjUtils::JournalSavedPath(scope.installDir, 1), bytes, false),
            static_cast<int64_t>(bytes.size()));
  ProjUtils::JournalRecord record;
  record.nextSavedId = 2;
  record.steps = {ProjUtils::JournalEntry::Saved(1, ProjUtils::JournalDigest(bytes), " planted"),
                  ProjUtils::JournalEntry::Step(JournalStep::kStaging)};
  const std::string text = ProjUtils::FormatJournal(record, scope);
  ASSERT_EQ(Utils::WriteWholeFile(ProjUtils::JournalPath(scope.installDir), text, false),
            static_cast<int64_t>(text.size()));
}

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
    scope_.shell.values = {{L"autorun", SharedKey(), L"Autorun"}};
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
    ProjUtils::SavedInstallEntries before;
    before.files = {ProjUtils::SaveFile(In(L"Launcher.exe"))};
    before.keys.emplace_back(HKEY_CURRENT_USER, ProjUtils::SaveKey(HKEY_CURRENT_USER, Key()));
    before.values.emplace_back(HKEY_CURRENT_USER, ProjUtils::SaveValue(HKEY_CURRENT_USER, SharedKey(), L"Autorun"));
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
    Utils::OverrideAdminRightsForTest(false);  // the user's own run: it may clear the user's caches
    journal.Finish();
    Utils::OverrideAdminRightsForTest(true);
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
         // Followed, it would delete the file.
         ProjUtils::SavedInstallEntries outside;
         outside.files = {ProjUtils::SavedFile{L"launcher\\..\\..\\elsewhere.txt", false, {}, 0}};
         PlantSavedCopy(i.scope(), outside);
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
  ASSERT_TRUE(writer->Take(install.scope().installDir, false, ProjUtils::LockUse::kChangeLater));
  auto journal = std::make_unique<InstallJournal>(install.scope(), ProjUtils::kInstallModeUser);
  install.UpgradeUntilEnded(*journal);

  ProjUtils::InstallFolderLock reader;
  EXPECT_FALSE(reader.Take(install.scope().installDir, false, ProjUtils::LockUse::kChangeNow));
  EXPECT_EQ(reader.outcome(), ProjUtils::FolderLockOutcome::kHeld);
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
    bool forCaller = false;      // elevated for another process (the task's run, a relaunch)
  } cases[] = {
      {"the user's own run, no record", false, nullptr, false, nullptr, JournalFound::kTakenBack},
      {"the user's own run, its own record", false, HKEY_CURRENT_USER, false, nullptr, JournalFound::kTakenBack},
      {"the user's own run on an install for all users", false, HKEY_LOCAL_MACHINE, true, nullptr,
       JournalFound::kNotOurs},
      {"elevated, a folder the user changes", true, nullptr, false, nullptr, JournalFound::kNotOurs},
      {"elevated for a caller, a per-user install's record", true, HKEY_CURRENT_USER, true, nullptr,
       JournalFound::kNotOurs, true},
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
      ProjUtils::SavedInstallEntries launcher;
      launcher.files = {ProjUtils::SaveFile(install.In(L"Launcher.exe"))};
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
    ASSERT_TRUE(lock.Take(install.scope().installDir, false, ProjUtils::LockUse::kChangeNow));
    Utils::OverrideAdminRightsForTest(c.elevated);
    Utils::SetElevatedForCallerRun(c.forCaller);
    ConfigInfo config;
    config.productInfoKey = install.scope().productKey;
    const ProjUtils::InstallMode recorded = ProjUtils::FindInstallModeOfFolder(config, install.scope().installDir);
    EXPECT_EQ(ProjUtils::ResolveInterruptedInstall(install.scope(), recorded, lock), c.found);
    Utils::SetElevatedForCallerRun(false);
    Utils::OverrideAdminRightsForTest(true);
    Utils::OverrideFolderAccessForTest(nullptr);
    if (c.recordedIn) RegDeleteTreeW(c.recordedIn, recordKey.c_str());
    const bool followed = c.found == JournalFound::kTakenBack;
    EXPECT_EQ(Text(install.In(L"Launcher.exe")), followed ? "launcher A" : "launcher B");
    EXPECT_EQ(fs::exists(install.In(L"app.tmp")), !followed);
    EXPECT_EQ(fs::exists(install.In(L"install.journal")), !followed);
  }
}

// Below <g_perUserRoot>, the lists Windows gives what lies in a user's profile (the user, SYSTEM
// and the administrators, inherited); <g_otherPath> has <g_otherSddl> ("U" standing for the
// user's SID); the folders above read as Wine makes them from their modes (the user's own).
const wchar_t kPerUserSddl[] = L"O:UD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FA;;;U)";
std::wstring g_perUserRoot;
std::wstring g_otherPath;
std::wstring g_otherSddl;
std::wstring PerUserAccess(const std::wstring& path) {
  const bool other = !g_otherPath.empty() && _wcsicmp(path.c_str(), g_otherPath.c_str()) == 0;
  if (!other && (g_perUserRoot.empty() || _wcsnicmp(path.c_str(), g_perUserRoot.c_str(), g_perUserRoot.size()) != 0))
    return L"";
  return testing_support::WithOwnUser(other ? g_otherSddl : kPerUserSddl);
}

// An administrator whose every run is elevated (UAC off, the built-in Administrator) and whose
// own registry records the per-user install: its run takes the journal back where nobody less
// privileged could have written any of it; a run elevated for another process never does, and
// one place that another account, Users, Everyone or Authenticated Users may change, or a link
// on the way, leaves the journal in place.
TEST(InstallJournal, AnAdministratorsOwnRunFollowsItsPerUserJournalOnlyWhereNobodyElseCouldHaveWrittenIt) {
  const std::wstring listed = kPerUserSddl;
  const std::wstring usersModify = listed + L"(A;OICI;0x1301bf;;;BU)";
  const std::wstring everyoneWrites = listed + L"(A;;0x1301bf;;;WD)";
  const std::wstring authenticatedAdd = listed + L"(A;OICIIO;0x100116;;;AU)";
  const std::wstring otherAccountChanges = listed + L"(A;;FA;;;S-1-5-21-1-2-3-1001)";
  const std::wstring otherOwner = L"O:S-1-5-21-1-2-3-1001D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FA;;;U)";
  enum Where { kNowhere, kInstallDir, kJournal, kSavedDir, kSavedCopy, kParent };
  const struct {
    const char* name;
    bool forCaller;
    Where where;         // the one place with another list
    std::wstring sddl;   // that list
    bool viaLink;        // the install folder reached through a link to its parent
    JournalFound found;
  } cases[] = {
      {"the lists Windows gives", false, kNowhere, L"", false, JournalFound::kTakenBack},
      {"elevated for another process", true, kNowhere, L"", false, JournalFound::kNotOurs},
      {"the install folder Users may change", false, kInstallDir, usersModify, false, JournalFound::kNotOurs},
      {"the install folder of another owner", false, kInstallDir, otherOwner, false, JournalFound::kNotOurs},
      {"the journal Everyone may write", false, kJournal, everyoneWrites, false, JournalFound::kNotOurs},
      {"the saved folder's next copies Authenticated Users may add to", false, kSavedDir, authenticatedAdd, false,
       JournalFound::kNotOurs},
      {"a saved copy another account may change", false, kSavedCopy, otherAccountChanges, false,
       JournalFound::kNotOurs},
      {"the folder above, owned by another account", false, kParent, otherOwner, false, JournalFound::kNotOurs},
      {"a link on the way", false, kNowhere, L"", true, JournalFound::kNotOurs},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    InterruptedInstall install;
    {
      InstallJournal journal(install.scope(), ProjUtils::kInstallModeUser);
      install.UpgradeUntilEnded(journal);
    }
    ProjUtils::JournalScope scope = install.scope();
    const std::wstring parent = Utils::GetDirPath(scope.installDir);
    std::wstring link;
    if (c.viaLink) {
      link = parent + L"link";
      ASSERT_NE(utils_test::MakeFolderLink(link, parent.substr(0, parent.size() - 1)), utils_test::LinkKind::kNone);
      scope.installDir = link + L"\\install";
    }
    const std::wstring places[] = {L"",
                                   scope.installDir,
                                   ProjUtils::JournalPath(scope.installDir),
                                   ProjUtils::JournalSavedDir(scope.installDir),
                                   ProjUtils::JournalSavedPath(scope.installDir, 1),
                                   parent.substr(0, parent.size() - 1)};
    g_perUserRoot = parent;
    g_otherPath = places[c.where];
    g_otherSddl = c.sddl;
    ASSERT_TRUE(c.where == kNowhere || fs::exists(g_otherPath));
    Utils::OverrideFolderAccessForTest(&PerUserAccess);
    const std::wstring recordKey = L"Software\\" + scope.productKey;
    Utils::WriteRegString(HKEY_CURRENT_USER, recordKey, L"InstallDir", install.scope().installDir);
    ConfigInfo config;
    config.productInfoKey = scope.productKey;
    const ProjUtils::InstallMode recorded = ProjUtils::FindInstallModeOfFolder(config, scope.installDir);
    EXPECT_EQ(recorded, ProjUtils::kInstallModeUser);
    {
      ProjUtils::InstallFolderLock lock;
      EXPECT_TRUE(lock.Take(scope.installDir, false, ProjUtils::LockUse::kChangeNow));
      Utils::OverrideAdminRightsForTest(true);
      Utils::SetElevatedForCallerRun(c.forCaller);
      EXPECT_EQ(ProjUtils::ResolveInterruptedInstall(scope, recorded, lock), c.found);
      Utils::SetElevatedForCallerRun(false);
    }
    Utils::OverrideFolderAccessForTest(nullptr);
    g_perUserRoot.clear();
    g_otherPath.clear();
    RegDeleteKeyValueW(HKEY_CURRENT_USER, recordKey.c_str(), L"InstallDir");
    if (!link.empty()) {
      ASSERT_TRUE(utils_test::RunUnixUntil(L"Z:\\bin\\rm", {utils_test::UnixPath(link)},
                                           [&] { return !utils_test::Exists(link); }));
    }
    if (c.found == JournalFound::kTakenBack) {
      install.ExpectA();
    } else {
      EXPECT_EQ(Text(install.In(L"Launcher.exe")), "launcher B");
      EXPECT_EQ(Text(install.In(L"app\\main.exe")), "application B");
      EXPECT_TRUE(fs::exists(install.In(L"install.journal")));
    }
  }
}

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

std::string Utf16(const std::string& ascii) {
  std::string out;
  for (char c : ascii) out += std::string{c, '\0'};
  return out;
}

// What this program cannot read whole is left for one that can: a journal of another form (the
// previous version's, whose copies named places, or a newer one), with a step this version does
// not know, or whose saved copy is of another form or names an unknown role, stays in place and
// nothing is taken back.
TEST(InstallJournal, ANewerJournalIsLeftInPlace) {
  const auto same = [](std::string text) { return text; };
  const struct {
    const char* name;
    std::string (*change)(std::string);
    std::string (*copy)(std::string);  // what becomes of the first saved copy
  } cases[] = {
      {"an older form", [](std::string text) { return text.replace(0, text.find('\n'), "orvik-install-journal 1"); },
       same},
      {"a newer form", [](std::string text) { return text.replace(0, text.find('\n'), "orvik-install-journal 3"); },
       same},
      {"an unknown step", [](std::string text) { return text + "step copy-the-moon\n"; }, same},
      {"an unknown end step", [](std::string text) { return text + "end clear-the-sky\n"; }, same},
      {"a saved copy of a newer form", same, [](std::string bytes) { return Replaced(bytes, "OSE3", "OSE4"); }},
      {"a saved copy with an unknown role", same,
       [](std::string bytes) { return Replaced(bytes, Utf16("launcher"), Utf16("launches")); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    InterruptedInstall install;
    {
      InstallJournal journal(install.scope(), ProjUtils::kInstallModeUser);
      install.UpgradeUntilEnded(journal);
    }
    // Rewritten with digests of its own, as another version would write it.
    std::string text = Text(install.In(L"install.journal"));
    const std::wstring copyPath = install.In(L"install.journal.saved\\1.bin");
    const std::string copy = Text(copyPath);
    const std::string changed = c.copy(copy);
    ASSERT_EQ(Utils::WriteWholeFile(copyPath, changed, false), static_cast<int64_t>(changed.size()));
    text = Replaced(text, ProjUtils::JournalDigest(copy), ProjUtils::JournalDigest(changed));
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

// A saved copy says what each entry is, never where: planted by a same-user program and followed
// by the user's own next start, none of these creates, overwrites or deletes anything that is not
// the product's. A known role with a name that is not the product's leaves the journal as not
// taken back; a role this version does not know (a place where a role would be) leaves it whole.
TEST(InstallJournal, ASavedCopyNamesOnlyTheProductsOwnEntries) {
  const std::wstring tag = testing_support::UniqueName(L"OrvikOther");
  const std::wstring programs = ProjUtils::GetStartMenuFolderPath(L"", ProjUtils::kInstallModeUser);
  const std::wstring desktop = Utils::GetDirPath(ProjUtils::GetDesktopShortcutPath(L"x", ProjUtils::kInstallModeUser));
  enum class Kind { kFile, kFolder, kFileOfFolder, kKey };
  const struct {
    const char* name;
    Kind kind;
    std::wstring ref;    // what the saved copy names
    std::wstring below;  // the folder's file, or the sub key
    std::wstring place;  // where following it would act (a file, a folder, or an HKCU key it would write)
    bool thereBefore;    // the entry exists and the copy says it did not (following deletes it)
    JournalFound found;
  } cases[] = {
      {"a link in the Startup folder", Kind::kFile, L"start-menu-shortcut\\Startup\\PRODUCT.lnk", L"",
       programs + L"\\Startup\\PRODUCT.lnk", false, JournalFound::kFailed},
      {"another vendor's folder in the Start menu", Kind::kFolder, L"start-menu-folder\\" + tag, L"",
       programs + L"\\" + tag, true, JournalFound::kFailed},
      {"another vendor's desktop shortcut", Kind::kFile, L"desktop-shortcut\\" + tag + L".lnk", L"",
       desktop + tag + L".lnk", true, JournalFound::kFailed},
      {"the product's folder in the Startup folder", Kind::kFolder, L"start-menu-folder\\Startup\\PRODUCT", L"",
       programs + L"\\Startup\\PRODUCT", false, JournalFound::kFailed},
      {"the product's name with a trailing dot", Kind::kFile, L"desktop-shortcut\\PRODUCT.lnk.", L"",
       desktop + L"PRODUCT.lnk", false, JournalFound::kFailed},
      {"the product's name with a stream", Kind::kFile, L"desktop-shortcut\\PRODUCT.lnk:evil", L"",
       desktop + L"PRODUCT.lnk", false, JournalFound::kFailed},
      {"a short name", Kind::kFile, L"desktop-shortcut\\PRODUC~1.LNK", L"", desktop + L"PRODUC~1.LNK", false,
       JournalFound::kFailed},
      {"a file of the product's folder outside it", Kind::kFileOfFolder, L"start-menu-folder\\PRODUCT",
       L"..\\Startup\\" + tag + L".lnk", programs + L"\\Startup\\" + tag + L".lnk", false, JournalFound::kFailed},
      {"a sub key that is no plain name", Kind::kKey, L"product-key", L"..\\" + tag, L"Software\\PRODUCT", false,
       JournalFound::kFailed},
      {"a place instead of a role", Kind::kFile, desktop + tag + L".lnk", L"", desktop + tag + L".lnk", true,
       JournalFound::kNotOurs},
      {"a key by its name", Kind::kKey, L"Software\\" + tag, L"", L"Software\\" + tag, false, JournalFound::kNotOurs},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    InterruptedInstall install;
    const auto product = [&install](std::wstring text) {
      for (size_t at = text.find(L"PRODUCT"); at != std::wstring::npos; at = text.find(L"PRODUCT"))
        text.replace(at, 7, install.scope().productNameEn);
      return text;
    };
    const std::wstring place = product(c.place);
    const bool isKey = c.kind == Kind::kKey;
    if (c.thereBefore) {
      if (c.kind == Kind::kFolder) {
        fs::create_directories(place);
        Utils::WriteWholeFile(place + L"\\theirs.txt", "theirs", false);
      } else {
        Utils::WriteWholeFile(place, "theirs", false);
      }
    }
    ProjUtils::SavedInstallEntries planted;
    const std::wstring ref = product(c.ref);
    switch (c.kind) {
      case Kind::kFile:
        planted.files = {ProjUtils::SavedFile{ref, !c.thereBefore, "planted", FILE_ATTRIBUTE_NORMAL}};
        break;
      case Kind::kFolder:
        planted.folders = {ProjUtils::SavedFolder{ref, !c.thereBefore, {}}};
        break;
      case Kind::kFileOfFolder:
        planted.folders = {ProjUtils::SavedFolder{
            ref, true, {ProjUtils::SavedFile{c.below, true, "planted", FILE_ATTRIBUTE_NORMAL}}}};
        break;
      case Kind::kKey: {
        ProjUtils::SavedKey key;
        key.name = ref;
        key.existed = true;
        key.values = {{L"planted", REG_SZ, std::string("x\0\0", 4)}};
        if (!c.below.empty()) {
          ProjUtils::SavedKey sub = key;
          sub.name = c.below;
          key.subKeys = {sub};
        }
        planted.keys.emplace_back(HKEY_CURRENT_USER, key);
        break;
      }
    }
    PlantSavedCopy(install.scope(), planted);
    EXPECT_EQ(Resolve(install.scope()), c.found);
    EXPECT_TRUE(fs::exists(install.In(L"install.journal")));
    if (isKey) {
      EXPECT_EQ(Utils::ReadRegString(HKEY_CURRENT_USER, place, L"planted", L"(none)"), L"(none)");
      RegDeleteTreeW(HKEY_CURRENT_USER, (L"Software\\" + tag).c_str());
      continue;
    }
    EXPECT_EQ(fs::exists(place), c.thereBefore);
    if (c.thereBefore) {
      EXPECT_EQ(Text(c.kind == Kind::kFolder ? place + L"\\theirs.txt" : place), "theirs");
    }
    std::error_code ignored;
    fs::remove_all(place, ignored);
  }
}

}  // namespace
