// 7z extraction through 7-Zip's library on packages made by 7zz, names patched to climb out,
// names Windows folds into one, a link, broken data, encryption and a cut archive: each fails
// cleanly with its code and the item named, and the library's file goes.
#include <gtest/gtest.h>

#include "foundation/archive/ArchiveJob.h"
#include "foundation/archive/SevenZipExtract.h"
#include "foundation/base/ScopedHandle.h"
#include "foundation/system/AdminOnlyFolder.h"
#include "foundation/system/ProcessUtils.h"
#include "installer/package/SevenZipPackage.h"
#include "tests/support/PackageTestSupport.h"

using namespace package_test;

namespace {

struct Outcome {
  bool ok = false;
  std::string code;
  std::string log;
};

Outcome Extract(const ScratchFolder& scratch, const std::wstring& archive, const ProgressCallback& cb = nullptr,
                int from = 0, int to = 100) {
  fs::create_directories(scratch / L"lib");
  const size_t before = LogSize();
  Outcome outcome;
  std::wstring library;
  {
    Utils::ArchiveJob job(Fixture(archive));
    outcome.ok = InstallUtils::Extract7z(job, scratch / L"lib", scratch / L"dest", cb, from, to);
    outcome.code = job.errorCode;
    EXPECT_NE(job.libraryPath.find(L"\\7z_dll.dll"), std::wstring::npos);
    // An administrator's run (every run under Wine) writes it into a folder only administrators
    // can change, never below the folder it was offered.
    const std::wstring folder = Utils::IsAdmin() ? Utils::GetMachineTempDir() : scratch / L"lib\\";
    EXPECT_EQ(job.libraryPath.rfind(folder + L"orvik7z-", 0), 0u) << Narrow(job.libraryPath);
    library = job.libraryPath;
  }
  EXPECT_FALSE(fs::exists(fs::path(library).parent_path()));
  // The library and the folder made for it are gone with the job.
  EXPECT_TRUE(Children(scratch / L"lib").empty());
  outcome.log = LogSince(before);
  return outcome;
}

TEST(SevenZipExtract, PackageOfRealToolsGivesItsTreeWithOneReportPerItem) {
  ScratchFolder scratch(L"7z");
  Recorder rec;
  const Outcome outcome = Extract(scratch, L"package.7z", rec.callback(), 70, 95);
  ASSERT_TRUE(outcome.ok) << outcome.log;
  EXPECT_EQ(Tree(scratch / L"dest"), Tree(Fixture(L"tree-7z")));
  ASSERT_FALSE(rec.calls.empty());
  for (const auto& [value, path] : rec.calls) {
    EXPECT_GE(value, 70);
    EXPECT_LE(value, 95);
    EXPECT_FALSE(path.empty());
  }
  EXPECT_EQ(rec.calls.back().first, 95);
}

TEST(SevenZipExtract, ReadOnlyFileInTheWayIsReplaced) {
  ScratchFolder scratch(L"7zro");
  const std::wstring old = scratch / L"dest\\a.txt";
  WriteBytes(old, "old\n");
  SetFileAttributesW(old.c_str(), FILE_ATTRIBUTE_READONLY);
  ASSERT_TRUE(Extract(scratch, L"7z-stored.7z").ok);
  EXPECT_EQ(ReadBytes(old), "plain\n");
}

TEST(SevenZipExtract, BrokenEncryptedAndHostileArchivesFailAndWriteNothingOutside) {
  using TreeMap = std::map<std::wstring, std::string>;
  struct Case {
    std::wstring archive;
    std::string code;
    std::string logged;
    const wchar_t* absent;  // a file of the archive that must not be left in the destination
    // What the destination holds afterwards: the items before the failing one, complete (not
    // checked when empty).
    TreeMap left = {};
  };
  std::vector<Case> cases = {
      {L"7z-crc.7z", "7z_crc_failed", "CRC Failed: a.txt", L"a.txt"},
      // Damaged packed data shows as either, depending on where the decoder notices.
      {L"7z-data-error.7z", "7z_data_error|7z_crc_failed", "Error", nullptr},
      {L"7z-encrypted.7z", "7z_password_not_defined", "Error: Password is not defined", L"data.bin"},
      {L"7z-encrypted-headers.7z", "7z_open_archive_failed", "Error: Cannot open file as archive", nullptr},
      {L"7z-truncated.7z", "7z_open_archive_failed", "Error: Cannot open file as archive", nullptr},
      // Names that Windows would put on one file or folder (7zz lists README.txt first).
      {L"7z-case.7z", "7z_entry_name_collision",
       "item name collides with an earlier item (differs only in letter case from the earlier 'README.txt'): "
       "Readme.txt",
       L"good.txt", {{L"README.txt", "second\n"}}},
      {L"7z-case-path.7z", "7z_entry_name_collision", "(differs only in letter case from the earlier 'Dir')",
       nullptr, {{L"Dir/", ""}, {L"Dir/a.txt", "a\n"}}},
      {L"7z-symlink.7z", "7z_symlink_unsupported", "symbolic link items are not supported on Windows: link",
       L"link", {{L"good.txt", "good\n"}}},
  };
  std::istringstream listing(ReadBytes(Fixture(L"7z-hostile.txt")));
  std::string line;
  while (std::getline(listing, line))
    cases.push_back({Utils::Utf8ToWide(line.substr(0, line.find('\t'))), "7z_unsafe_entry_path",
                     "Error: Unsafe item path", nullptr});
  ASSERT_EQ(cases.size(), 15u);
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(c.archive));
    ScratchFolder scratch(L"7zbad");
    const Outcome outcome = Extract(scratch, c.archive);
    EXPECT_FALSE(outcome.ok);
    EXPECT_NE(("|" + c.code + "|").find("|" + outcome.code + "|"), std::string::npos) << outcome.code;
    EXPECT_NE(outcome.log.find(c.logged), std::string::npos) << outcome.log;
    EXPECT_NE(outcome.log.find(" code: " + outcome.code + ", 7z_err: "), std::string::npos) << outcome.log;
    for (const std::wstring& name : Children(scratch.path())) EXPECT_TRUE(name == L"dest" || name == L"lib");
    if (c.absent) {
      EXPECT_FALSE(fs::exists(scratch / (L"dest\\" + std::wstring(c.absent))));
    }
    if (!c.left.empty()) {
      EXPECT_EQ(Tree(scratch / L"dest"), c.left);
    }
  }
  EXPECT_FALSE(fs::exists(L"C:\\abs.txt"));
  EXPECT_FALSE(fs::exists(L"C:\\x.txt"));
}

// Files are written behind the decoder: one that cannot be replaced still fails the package
// with its own item's code, and every other file is either complete or absent.
TEST(SevenZipExtract, FileThatCannotBeReplacedFailsWithItsItemAndLeavesNoPartialFile) {
  struct Case {
    std::wstring item;  // as the archive names it
    bool folderInTheWay;  // else a file held open without sharing
  };
  const Case cases[] = {
      {L"data/random.bin", false},  // written in pieces
      {L"manifest.json", false},
      {L"launcher/uninstall.exe", true},
  };
  const auto expected = Tree(Fixture(L"tree-7z"));
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(c.item));
    ScratchFolder scratch(L"7zlock");
    std::wstring native = c.item;
    for (wchar_t& ch : native)
      if (ch == L'/') ch = L'\\';
    const std::wstring blocked = scratch / (L"dest\\" + native);
    std::wstring blockerKey = c.item;
    UniqueHandle held;
    if (c.folderInTheWay) {
      fs::create_directories(blocked + L"\\sub");
      blockerKey += L"/";
    } else {
      WriteBytes(blocked, "old\n");
      held.reset(CreateFileW(blocked.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
      ASSERT_TRUE(held.valid());
    }
    const Outcome outcome = Extract(scratch, L"package.7z");
    held.reset();
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.code.rfind("7z_delete_file_failed_", 0), 0u) << outcome.code;
    EXPECT_NE(outcome.log.find("Error: Cannot delete output file"), std::string::npos) << outcome.log;
    EXPECT_NE(outcome.log.find("7z_err: cannot delete the file in the way: " + Narrow(c.item)),
              std::string::npos)
        << outcome.log;
    for (const auto& [name, bytes] : Tree(scratch / L"dest")) {
      if (name.rfind(blockerKey, 0) == 0) continue;
      const auto it = expected.find(name);
      ASSERT_NE(it, expected.end()) << Narrow(name);
      EXPECT_EQ(bytes.size(), it->second.size()) << Narrow(name);
      EXPECT_TRUE(bytes == it->second) << Narrow(name);
    }
    if (!c.folderInTheWay) {
      EXPECT_EQ(ReadBytes(blocked), "old\n");
    }
  }
}

TEST(SevenZipExtract, MissingLibraryFailsAtLoading) {
  ScratchFolder scratch(L"7znolib");
  const size_t before = LogSize();
  EXPECT_FALSE(Utils::Extract7zArchive(scratch / L"none\\7z_dll.dll", Fixture(L"7z-stored.7z"),
                                              scratch / L"dest", nullptr, 0, 100));
  EXPECT_NE(LogSince(before).find("Error: Cannot load 7-zip library"), std::string::npos);
}

}  // namespace
