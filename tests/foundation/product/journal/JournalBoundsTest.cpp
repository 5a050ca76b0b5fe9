// What a journal reader takes in is bounded, and what its writer writes can be read back: caps on
// the journal's and a saved copy's size (decided before a byte is read), a depth cap on saved
// registry keys that the codec and the registry walk share (neither recurses), and a writer that
// refuses what its reader would. Also the cache clean-up of a finished upgrade on a real data
// folder named by the product configuration.
#include <gtest/gtest.h>
#include <windows.h>

#include <cJSON.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "foundation/files/FileUtils.h"
#include "foundation/product/ConfigInfo.h"
#include "foundation/product/journal/InstallJournal.h"
#include "foundation/product/journal/JournalLimits.h"
#include "foundation/product/journal/JournalTakeBack.h"
#include "foundation/product/journal/SavedEntriesCodec.h"
#include "foundation/system/RegistryUtils.h"
#include "foundation/system/KnownFolderUtils.h"
#include "tests/foundation/product/journal/UserRunResolve.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ScratchFolder.h"
#include "tests/support/SparseFile.h"
#include "tests/support/UtilsTestSupport.h"

namespace {

namespace fs = std::filesystem;
using ProjUtils::SavedInstallEntries;
using ProjUtils::SavedKey;
using ProjUtils::kMaxSavedKeyDepth;

// A key with <levels> levels of sub keys below it, one value at each.
SavedKey Chain(int levels) {
  SavedKey root;
  root.name = L"Software\\Orvik";
  root.existed = true;
  SavedKey* at = &root;
  for (int i = 0; i < levels; ++i) {
    at->values.push_back({L"v", REG_SZ, std::string("x\0\0", 4)});
    at = &at->subKeys.emplace_back();
    at->name = L"k";
    at->existed = true;
  }
  return root;
}

// An install of this test's own names in <folder>.
ProjUtils::JournalScope ScopeIn(const std::wstring& folder, const std::wstring& name) {
  ProjUtils::JournalScope scope;
  scope.productKey = name;
  scope.uninstallKey = name + L"Uninstall";
  scope.installDir = folder;
  scope.versionDirName = L"app";
  scope.productNameEn = name;
  scope.exeFileName = L"Launcher.exe";
  return scope;
}

SavedInstallEntries WithKey(SavedKey key) {
  SavedInstallEntries saved;
  saved.keys.emplace_back(HKEY_CURRENT_USER, std::move(key));
  return saved;
}

// The bytes of one saved key chain as the format lays them out, written by hand so that a chain
// deeper than the writer allows can be offered to the reader.
std::string CraftedChain(int levels) {
  std::string out = "OSE3";
  auto u32 = [&out](uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  };
  u32(0);  // files
  u32(0);  // folders
  u32(1);  // keys
  for (int i = 0; i <= levels; ++i) {
    u32(1);
    out += std::string("k\0", 2);
    out.push_back(1);  // existed
    u32(0);            // values
    u32(i < levels ? 1 : 0);
  }
  u32(0);  // values of shared keys
  return out;
}

TEST(SavedEntriesCodec, TheWriterRefusesWhatTheReaderRefusesAndEverythingWrittenReadsBack) {
  SavedInstallEntries bigFile;
  bigFile.files.push_back({L"C:\\big.bin", true, std::string(ProjUtils::kSavedCopyMaxBytes, 'b'), 0});
  const struct {
    const char* what;
    SavedInstallEntries saved;
    bool written;
  } cases[] = {
      {"nothing", {}, true},
      {"a key as deep as the cap", WithKey(Chain(kMaxSavedKeyDepth)), true},
      {"a key one level deeper", WithKey(Chain(kMaxSavedKeyDepth + 1)), false},
      {"a key 120 deep", WithKey(Chain(120)), false},
      {"a copy above the size cap", bigFile, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string bytes = "unchanged";
    ASSERT_EQ(ProjUtils::EncodeSavedEntries(c.saved, &bytes), c.written);
    if (!c.written) {
      EXPECT_EQ(bytes, "unchanged");
      continue;
    }
    SavedInstallEntries read;
    ASSERT_EQ(ProjUtils::DecodeSavedEntries(bytes, &read), ProjUtils::SavedCopyForm::kWhole);
    ASSERT_EQ(read.keys.size(), c.saved.keys.size());
    for (size_t i = 0; i < read.keys.size(); ++i) EXPECT_TRUE(read.keys[i].second == c.saved.keys[i].second);
  }
}

TEST(SavedEntriesCodec, TheReaderStopsAtTheDepthCapAndAtCountsTheBytesCannotHold) {
  std::string hugeCount = CraftedChain(0);
  hugeCount[4] = hugeCount[5] = hugeCount[6] = hugeCount[7] = '\xFF';  // 4 billion files in a few bytes
  std::string claimsMore = CraftedChain(3);
  claimsMore[claimsMore.size() - 5] = 2;  // the deepest key says it has sub keys, and none follow
  const struct {
    const char* what;
    std::string bytes;
    bool read;
  } cases[] = {
      {"as deep as the cap", CraftedChain(kMaxSavedKeyDepth), true},
      {"one level deeper", CraftedChain(kMaxSavedKeyDepth + 1), false},
      {"100000 levels deep", CraftedChain(100000), false},
      {"a count the bytes cannot hold", hugeCount, false},
      {"sub keys announced that never come", claimsMore, false},
      {"cut short", CraftedChain(3).substr(0, 40), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SavedInstallEntries read;
    EXPECT_EQ(ProjUtils::DecodeSavedEntries(c.bytes, &read) == ProjUtils::SavedCopyForm::kWhole, c.read);
  }
  // The writer lays out what the hand-made bytes say.
  std::string written;
  ASSERT_TRUE(ProjUtils::EncodeSavedEntries(WithKey([] {
                                                 SavedKey key = Chain(0);
                                                 key.name = L"k";
                                                 return key;
                                               }()),
                                               &written));
  EXPECT_EQ(written, CraftedChain(0));
}

// A product key under HKCU nested as a same-user program can nest it: "k" below "k", each with
// the value "level" that says how deep it lies.
class DeepKey {
 public:
  explicit DeepKey(int levels)
      : productKey_(testing_support::UniqueName(L"OrvikDeepKey")), name_(L"Software\\" + productKey_) {
    HKEY key = nullptr;
    RegCreateKeyExW(HKEY_CURRENT_USER, name_.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
    for (int i = 0; i <= levels && key; ++i) {
      RegSetValueExW(key, L"level", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&i), sizeof(i));
      HKEY sub = nullptr;
      if (i < levels) RegCreateKeyExW(key, L"k", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &sub, nullptr);
      RegCloseKey(key);
      key = sub;
    }
  }
  ~DeepKey() { RegDeleteTreeW(HKEY_CURRENT_USER, name_.c_str()); }
  const std::wstring& name() const { return name_; }
  const std::wstring& productKey() const { return productKey_; }
  // The key <level> levels down.
  std::wstring At(int level) const {
    std::wstring path = name_;
    for (int i = 0; i < level; ++i) path += L"\\k";
    return path;
  }
  // Its "level" value, or -1 when it has none (or the key is gone).
  int LevelValue(int level) const {
    DWORD value = 0;
    DWORD size = sizeof(value);
    if (RegGetValueW(HKEY_CURRENT_USER, At(level).c_str(), L"level", RRF_RT_REG_DWORD, nullptr, &value, &size) !=
        ERROR_SUCCESS)
      return -1;
    return static_cast<int>(value);
  }
  bool Exists(int level) const {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, At(level).c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    RegCloseKey(key);
    return true;
  }

 private:
  std::wstring productKey_;
  std::wstring name_;
};

int Depth(const SavedKey& key) {
  int depth = 0;
  for (const SavedKey* at = &key; !at->subKeys.empty(); at = &at->subKeys.front()) ++depth;
  return depth;
}

// The levels below the cap are not the product's: a key nested deeper is saved to the cap, its
// journal copy is written and reads back, the product's part goes (as the old uninstaller removes
// it) and the take-back of an upgrade that was ended after changing it puts that part back as it
// was; the deeper levels keep their values through all of it, and are never created anew.
TEST(SaveKey, AKeyDeeperThanTheCapIsSavedToTheCapAndItsDeeperPartIsNeitherRemovedNorPutBack) {
  const int cases[] = {kMaxSavedKeyDepth, kMaxSavedKeyDepth + 1, 120};
  for (const int levels : cases) {
    SCOPED_TRACE(levels);
    DeepKey deep(levels);
    const SavedKey saved = ProjUtils::SaveKey(HKEY_CURRENT_USER, deep.name());
    EXPECT_EQ(Depth(saved), std::min(levels, kMaxSavedKeyDepth));

    ScratchFolder scratch(L"deepkey");
    const ProjUtils::JournalScope scope = ScopeIn(scratch.path(), deep.productKey());
    {
      ProjUtils::InstallJournal journal(scope, ProjUtils::kInstallModeUser);
      ASSERT_TRUE(journal.RecordSaved(L" product key", WithKey(saved)));
      std::string bytes;
      SavedInstallEntries read;
      ASSERT_TRUE(Utils::ReadFileBytes(scratch / L"install.journal.saved\\1.bin", &bytes));
      ASSERT_EQ(ProjUtils::DecodeSavedEntries(bytes, &read), ProjUtils::SavedCopyForm::kWhole);
      // On disk the key is named by its role alone.
      EXPECT_EQ(read.keys.at(0).second.name, L"product-key");
      read.keys.at(0).second.name = saved.name;
      EXPECT_TRUE(read.keys.at(0).second == saved);

      // The old uninstaller's removal, then the new version's changes: a value changed at the top
      // and at the last saved level, one added, a sub key added.
      EXPECT_TRUE(ProjUtils::DeleteKeyToSavedDepth(HKEY_CURRENT_USER, deep.name()));
      for (int level = 0; level <= std::min(levels, kMaxSavedKeyDepth); ++level)
        EXPECT_EQ(deep.LevelValue(level), -1) << level;
      EXPECT_EQ(deep.Exists(0), levels > kMaxSavedKeyDepth);
      for (const std::wstring& key : {deep.At(0), deep.At(std::min(levels, kMaxSavedKeyDepth))})
        ASSERT_TRUE(Utils::WriteRegString(HKEY_CURRENT_USER, key, L"Version", L"B"));
      ASSERT_TRUE(Utils::WriteRegString(HKEY_CURRENT_USER, deep.At(3) + L"\\added", L"by", L"B"));
    }  // ended: nothing settled
    EXPECT_EQ(journal_test::Resolve(scope), ProjUtils::JournalFound::kTakenBack);
    EXPECT_TRUE(ProjUtils::SaveKey(HKEY_CURRENT_USER, deep.name()) == saved);
    for (int level = 0; level <= levels; ++level) EXPECT_EQ(deep.LevelValue(level), level) << level;
  }
}

TEST(InstallJournalBounds, AJournalOrASavedCopyAboveItsCapIsRefusedUnread) {
  ScratchFolder scratch(L"journalcap");
  const ProjUtils::JournalScope scope = ScopeIn(scratch.path(), L"OrvikCap");
  // A sparse 64 GB journal: refused as a damaged one is, and kept aside.
  ASSERT_TRUE(testing_support::MakeSparseFile(scratch / L"install.journal", 64LL << 30));
  EXPECT_EQ(journal_test::Resolve(scope), ProjUtils::JournalFound::kRefused);
  EXPECT_FALSE(fs::exists(scratch / L"install.journal"));
  EXPECT_TRUE(fs::exists(scratch / L"install.journal.refused"));

  // A journal of its own whose saved copy became a sparse 64 GB file: that copy is not followed,
  // and the journal stays for a later start.
  {
    ProjUtils::InstallJournal journal(scope, ProjUtils::kInstallModeUser);
    ASSERT_TRUE(journal.RecordSaved(L" nothing", {}));
  }
  const std::wstring copy = scratch / L"install.journal.saved\\1.bin";
  ASSERT_TRUE(DeleteFileW(copy.c_str()));
  ASSERT_TRUE(testing_support::MakeSparseFile(copy, 64LL << 30));
  EXPECT_EQ(journal_test::Resolve(scope), ProjUtils::JournalFound::kFailed);
  EXPECT_TRUE(fs::exists(scratch / L"install.journal"));
}

void Touch(const std::wstring& path) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(fs::path(path), std::ios::binary) << "x";
}

// An entry larger than a saved copy may be (a sparse 64 GB file a same-user program put in place
// of a saved file, or into a saved folder): nothing of it is read, the copy is refused with its
// own error and nothing is written, and nothing is put back from it, so nothing is deleted.
TEST(InstallJournalBounds, AnEntryLargerThanASavedCopyIsNotReadAndNeverWrittenNorPutBack) {
  ScratchFolder scratch(L"toolarge");
  const ProjUtils::JournalScope scope = ScopeIn(scratch / L"install", L"OrvikTooLarge");
  const std::wstring icon = scratch / L"install\\icon.ico";
  const std::wstring folder = scratch / L"folder";
  Touch(icon);
  Touch(folder + L"\\small.txt");
  ASSERT_TRUE(DeleteFileW(icon.c_str()));
  ASSERT_TRUE(testing_support::MakeSparseFile(icon, 64LL << 30));
  ASSERT_TRUE(testing_support::MakeSparseFile(folder + L"\\big.bin", 64LL << 30));
  SavedInstallEntries file, inFolder;
  file.files = {ProjUtils::SaveFile(icon)};
  inFolder.folders = {ProjUtils::SaveFolder(folder)};
  EXPECT_TRUE(file.files[0].tooLarge);
  EXPECT_TRUE(file.files[0].bytes.empty());
  EXPECT_TRUE(inFolder.folders[0].tooLarge);
  for (const SavedInstallEntries* saved : {&file, &inFolder}) {
    std::string bytes = "unchanged";
    SetLastError(0);
    EXPECT_FALSE(ProjUtils::EncodeSavedEntries(*saved, &bytes));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_TOO_LARGE));
    EXPECT_EQ(bytes, "unchanged");
    EXPECT_FALSE(ProjUtils::RestoreInstallEntries(*saved));
  }
  ProjUtils::InstallJournal journal(scope, ProjUtils::kInstallModeUser);
  EXPECT_FALSE(journal.RecordSaved(L" icon", file));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_TOO_LARGE));
  EXPECT_FALSE(fs::exists(scratch / L"install\\install.journal"));
  for (const std::wstring& path : {icon, folder + L"\\big.bin", folder + L"\\small.txt"})
    EXPECT_TRUE(fs::exists(path)) << fs::path(path).string();
}

// What the install folder holds of journals set aside: their names, sorted, but <ignored>.
std::vector<std::wstring> SetAside(const std::wstring& folder, const std::wstring& ignored = L"") {
  std::vector<std::wstring> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::wstring name = entry.path().filename().wstring();
    if (name.find(L".unsettled-") != std::wstring::npos && name != ignored) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// A journal that no run can settle: its saved copy went (a scanner's quarantine).
void PlantUnsettled(const ProjUtils::JournalScope& scope) {
  {
    ProjUtils::InstallJournal journal(scope, ProjUtils::kInstallModeUser);
    ASSERT_TRUE(journal.RecordSaved(L" nothing", {}));
  }
  ASSERT_TRUE(DeleteFileW((scope.installDir + L"\\install.journal.saved\\1.bin").c_str()));
  ASSERT_EQ(journal_test::Resolve(scope), ProjUtils::JournalFound::kFailed);
}

// Set-aside journals are bounded: each one set aside removes those before it, and a run that
// settles the folder keeps the newest only, with its saved copies. Those of an earlier form or
// planted go too, a link of such a name as a link: what it leads to outside the folder stays.
TEST(InstallJournalBounds, OnlyTheNewestJournalSetAsideStaysWithItsSavedCopies) {
  ScratchFolder scratch(L"setaside");
  const std::wstring folder = scratch / L"install";
  fs::create_directories(folder);
  const ProjUtils::JournalScope scope = ScopeIn(folder, L"OrvikSetAside");
  Touch(scratch / L"outside\\keep.txt");
  Touch(folder + L"\\install.journal.unsettled-1-1");
  const std::wstring link = L"install.journal.saved.unsettled-1-1";
  const utils_test::LinkKind kind = utils_test::MakeFolderLink(folder + L"\\" + link, scratch / L"outside");
  ASSERT_NE(kind, utils_test::LinkKind::kNone);
  // Wine removes no Unix link through the Windows calls (they reach its target): there it stays.
  const std::wstring staysUnderWine = kind == utils_test::LinkKind::kUnixSymlink ? link : L"";
  for (int run = 0; run < 3; ++run) {
    SCOPED_TRACE(run);
    ASSERT_NO_FATAL_FAILURE(PlantUnsettled(scope));
    ASSERT_TRUE(ProjUtils::SetAsideUnsettledJournal(folder));
    const std::vector<std::wstring> left = SetAside(folder, staysUnderWine);
    std::string names;
    for (const std::wstring& name : left) names += fs::path(name).string() + " ";
    ASSERT_EQ(left.size(), 2u) << names;
    // "install.journal.saved.unsettled-<stamp>" sorts first.
    const std::wstring stamp = left[0].substr(left[0].find(L".unsettled-"));
    EXPECT_EQ(left[0], L"install.journal.saved" + stamp);
    EXPECT_EQ(left[1], L"install.journal" + stamp);
    EXPECT_TRUE(fs::is_directory(folder + L"\\" + left[0]));
  }
  EXPECT_TRUE(fs::exists(scratch / L"outside\\keep.txt"));

  // An older one beside the newest (as an earlier version left it), then a run that settles.
  const std::vector<std::wstring> newest = SetAside(folder, staysUnderWine);
  Touch(folder + L"\\install.journal.unsettled-0000000000000001-7");
  fs::create_directories(folder + L"\\install.journal.saved.unsettled-0000000000000001-7");
  {
    ProjUtils::InstallJournal journal(scope, ProjUtils::kInstallModeUser);
    ASSERT_TRUE(journal.RecordSaved(L" nothing", {}));
  }
  EXPECT_EQ(journal_test::Resolve(scope), ProjUtils::JournalFound::kTakenBack);
  EXPECT_EQ(SetAside(folder, staysUnderWine), newest);
  EXPECT_TRUE(fs::exists(scratch / L"outside\\keep.txt"));
}

TEST(UserCaches, AFinishedUpgradeClearsTheCachesOfTheConfiguredDataFolder) {
  const std::wstring dataDirName = testing_support::UniqueName(L"OrvikCaches");
  const std::string json = R"({"product_name":{"en":"OrvikCaches"},"product_app_id":7,"data_dir_name":")" +
                           std::string(dataDirName.begin(), dataDirName.end()) + "\"}";
  cJSON* root = cJSON_Parse(json.c_str());
  ConfigInfo config;
  ASSERT_TRUE(config.Parse(root));
  cJSON_Delete(root);
  ScratchFolder install(L"caches");
  const ProjUtils::JournalScope scope = ProjUtils::MakeJournalScope(config, install.path());

  const std::wstring top = Utils::GetLocalAppDataPath(dataDirName);
  const std::wstring data = top + L"\\User Data";
  EXPECT_EQ(scope.dataDir, data);
  const wchar_t* caches[] = {L"GrShaderCache\\a", L"ShaderCache\\b", L"Default\\Cache\\c", L"Default\\Code Cache\\d",
                             L"Profile 1\\GPUCache\\e"};
  const wchar_t* kept[] = {L"Default\\Bookmarks", L"Profile 1\\History", L"Crashpad\\report", L"Local State"};
  for (const wchar_t* name : caches) Touch(data + L"\\" + name);
  for (const wchar_t* name : kept) Touch(data + L"\\" + name);
  std::ofstream(fs::path(data + L"\\Local State"), std::ios::binary)
      << R"({"profile":{"info_cache":{"Default":{},"Profile 1":{}}}})";

  // A run with administrator rights deletes nothing below the user's folder; the user's own does.
  Utils::OverrideAdminRightsForTest(true);
  ProjUtils::RunJournalEndSteps({ProjUtils::JournalEndStep::kClearUserCaches}, scope);
  for (const wchar_t* name : caches) EXPECT_TRUE(fs::exists(data + L"\\" + name)) << fs::path(name).string();
  Utils::OverrideAdminRightsForTest(false);
  ProjUtils::RunJournalEndSteps({ProjUtils::JournalEndStep::kClearUserCaches}, scope);
  Utils::OverrideAdminRightsForTest(true);
  for (const wchar_t* name : caches)
    EXPECT_FALSE(fs::exists(fs::path(data + L"\\" + name).parent_path())) << fs::path(name).string();
  for (const wchar_t* name : kept) EXPECT_TRUE(fs::exists(data + L"\\" + name)) << fs::path(name).string();
  std::error_code ignored;
  fs::remove_all(top, ignored);
}

}  // namespace
