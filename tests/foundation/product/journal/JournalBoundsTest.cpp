// What a journal reader takes in is bounded, and what its writer writes can be read back: caps on
// the journal's and a saved copy's size (decided before a byte is read), a depth cap on saved
// registry keys that the codec and the registry walk share (neither recurses), and a writer that
// refuses what its reader would. Also the cache clean-up of a finished upgrade on a real data
// folder named by the product configuration.
#include <gtest/gtest.h>
#include <windows.h>

#include <cJSON.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "foundation/files/FileUtils.h"
#include "foundation/product/ConfigInfo.h"
#include "foundation/product/journal/InstallJournal.h"
#include "foundation/product/journal/JournalLimits.h"
#include "foundation/product/journal/JournalTakeBack.h"
#include "foundation/product/journal/SavedEntriesCodec.h"
#include "foundation/system/KnownFolderUtils.h"
#include "tests/foundation/product/journal/UserRunResolve.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ScratchFolder.h"
#include "tests/support/SparseFile.h"

namespace {

namespace fs = std::filesystem;
using InstallUtils::SavedInstallEntries;
using InstallUtils::SavedKey;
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
  SavedKey incomplete = Chain(1);
  incomplete.incomplete = true;
  const struct {
    const char* what;
    SavedInstallEntries saved;
    bool written;
  } cases[] = {
      {"nothing", {}, true},
      {"a key as deep as the cap", WithKey(Chain(kMaxSavedKeyDepth)), true},
      {"a key one level deeper", WithKey(Chain(kMaxSavedKeyDepth + 1)), false},
      {"a key 120 deep", WithKey(Chain(120)), false},
      {"a key not read whole", WithKey(incomplete), false},
      {"a copy above the size cap", bigFile, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string bytes = "unchanged";
    ASSERT_EQ(InstallUtils::EncodeSavedEntries(c.saved, &bytes), c.written);
    if (!c.written) {
      EXPECT_EQ(bytes, "unchanged");
      continue;
    }
    SavedInstallEntries read;
    ASSERT_EQ(InstallUtils::DecodeSavedEntries(bytes, &read), InstallUtils::SavedCopyForm::kWhole);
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
    EXPECT_EQ(InstallUtils::DecodeSavedEntries(c.bytes, &read) == InstallUtils::SavedCopyForm::kWhole, c.read);
  }
  // The writer lays out what the hand-made bytes say.
  std::string written;
  ASSERT_TRUE(InstallUtils::EncodeSavedEntries(WithKey([] {
                                                 SavedKey key = Chain(0);
                                                 key.name = L"k";
                                                 return key;
                                               }()),
                                               &written));
  EXPECT_EQ(written, CraftedChain(0));
}

// A product key under HKCU nested as a same-user program can nest it.
class DeepKey {
 public:
  explicit DeepKey(int levels)
      : productKey_(testing_support::UniqueName(L"OrvikDeepKey")), name_(L"Software\\" + productKey_) {
    HKEY key = nullptr;
    RegCreateKeyExW(HKEY_CURRENT_USER, name_.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
    for (int i = 0; i < levels && key; ++i) {
      RegSetValueExW(key, L"level", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&i), sizeof(i));
      HKEY sub = nullptr;
      RegCreateKeyExW(key, L"k", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &sub, nullptr);
      RegCloseKey(key);
      key = sub;
    }
    if (key) RegCloseKey(key);
  }
  ~DeepKey() { RegDeleteTreeW(HKEY_CURRENT_USER, name_.c_str()); }
  const std::wstring& name() const { return name_; }
  const std::wstring& productKey() const { return productKey_; }

 private:
  std::wstring productKey_;
  std::wstring name_;
};

int Depth(const SavedKey& key) {
  int depth = 0;
  for (const SavedKey* at = &key; !at->subKeys.empty(); at = &at->subKeys.front()) ++depth;
  return depth;
}

TEST(SaveKey, AKeyDeeperThanTheCapIsNotSavedAndItsJournalRecordFails) {
  const struct {
    int levels;
    bool whole;
  } cases[] = {{kMaxSavedKeyDepth, true}, {kMaxSavedKeyDepth + 1, false}, {120, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.levels);
    DeepKey deep(c.levels);
    const SavedKey saved = InstallUtils::SaveKey(HKEY_CURRENT_USER, deep.name());
    EXPECT_EQ(saved.incomplete, !c.whole);
    if (c.whole) {
      EXPECT_EQ(Depth(saved), c.levels);
    }

    ScratchFolder scratch(L"deepkey");
    const ProjUtils::JournalScope scope = ScopeIn(scratch.path(), deep.productKey());
    ProjUtils::InstallJournal journal(scope, ProjUtils::kInstallModeUser);
    EXPECT_EQ(journal.RecordSaved(L" product key", WithKey(saved)), c.whole);
    // A refused copy leaves neither a copy nor a journal behind.
    EXPECT_EQ(fs::exists(scratch / L"install.journal"), c.whole);
    if (c.whole) {
      std::string bytes;
      SavedInstallEntries read;
      ASSERT_TRUE(Utils::ReadFileBytes(scratch / L"install.journal.saved\\1.bin", &bytes));
      ASSERT_EQ(InstallUtils::DecodeSavedEntries(bytes, &read), InstallUtils::SavedCopyForm::kWhole);
      // On disk the key is named by its role alone.
      EXPECT_EQ(read.keys.at(0).second.name, L"product-key");
      read.keys.at(0).second.name = saved.name;
      EXPECT_TRUE(read.keys.at(0).second == saved);
      journal.TakeBack();
    }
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
