// The install journal on real folders and registry keys: a run that records its changes and
// then ends without settling them (as a killed installer does) is taken back by the next
// resolve, and a journal that is damaged, foreign or not this run's to follow is never followed.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "foundation/files/FileUtils.h"
#include "foundation/product/InstallLayout.h"
#include "foundation/product/journal/InstallJournal.h"
#include "foundation/product/journal/SavedEntries.h"
#include "foundation/system/RegistryUtils.h"
#include "foundation/trust/CallerRunPolicy.h"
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

// An install of a product with names of this test's own: version file, launcher, one version
// folder and a product key under HKCU.
class InterruptedInstall {
 public:
  InterruptedInstall() : scratch_(L"journal") {
    const std::wstring name = testing_support::UniqueName(L"OrvikJournal");
    scope_ = {name, name + L"Uninstall", scratch_ / L"install", L"app", name, L"Launcher.exe"};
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
    EXPECT_EQ(ProjUtils::ResolveInterruptedInstall(install.scope()), JournalFound::kTakenBack);
    install.ExpectA();
    EXPECT_EQ(ProjUtils::ResolveInterruptedInstall(install.scope()), JournalFound::kNone);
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
    EXPECT_EQ(ProjUtils::ResolveInterruptedInstall(install.scope()), JournalFound::kTakenBack);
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
    bool elevatedForCaller;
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
      {"a per-user journal in a run elevated for another process", [](InterruptedInstall&) {}, true,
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
    Utils::SetElevatedForCallerRun(c.elevatedForCaller);
    EXPECT_EQ(ProjUtils::ResolveInterruptedInstall(install.scope()), c.found);
    Utils::SetElevatedForCallerRun(false);
    EXPECT_EQ(Text(install.In(L"..\\elsewhere.txt")), "not ours");
    if (c.found != JournalFound::kFailed) {
      EXPECT_EQ(Text(install.In(L"app\\main.exe")), "application B");
      EXPECT_TRUE(fs::exists(install.In(L"app.todelete")));
    }
  }
}

}  // namespace
