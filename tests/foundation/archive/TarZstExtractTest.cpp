// tar.zst extraction on packages made by tar and zstd, on forms GNU tar writes that cannot land
// as they are (sparse files, names Windows folds into one, names that are no UTF-8), on old-style
// folders, and on damaged and hostile streams (tests/installer/make-package-fixtures): the
// archive's own tree, or the exact failure code, the logged reason, complete files only and
// nothing written outside the destination folder.
#include <gtest/gtest.h>

#include "foundation/archive/ArchiveJob.h"
#include "foundation/archive/TarZstExtract.h"
#include "tests/support/PackageTestSupport.h"

using namespace package_test;

namespace {

struct Outcome {
  bool ok = false;
  std::string code;
  std::string log;
};

Outcome Extract(const std::wstring& archive, const std::wstring& dest, const ProgressCallback& cb = nullptr,
                int from = 0, int to = 100) {
  const size_t before = LogSize();
  Utils::ArchiveJob job(Fixture(archive));
  Outcome outcome;
  outcome.ok = Utils::ExtractTarZst(job, dest, cb, from, to);
  outcome.code = job.errorCode;
  outcome.log = LogSince(before);
  return outcome;
}

TEST(TarZstExtract, PackageOfRealToolsGivesItsTreeWithProgressInRange) {
  ScratchFolder scratch(L"tarzst");
  Recorder rec;
  const Outcome outcome = Extract(L"package.tar.zst", scratch / L"dest", rec.callback(), 70, 95);
  ASSERT_TRUE(outcome.ok) << outcome.log;
  EXPECT_EQ(outcome.code, "");
  EXPECT_EQ(Tree(scratch / L"dest"), Tree(Fixture(L"tree-tar.zst")));
  EXPECT_EQ(Tree(scratch / L"dest").count(L"empty/inner/"), 1u);
  ASSERT_FALSE(rec.calls.empty());
  for (size_t i = 0; i + 1 < rec.calls.size(); ++i) {
    EXPECT_GE(rec.calls[i].first, 70);
    EXPECT_LE(rec.calls[i].first, 94);
    if (i > 0) {
      EXPECT_GT(rec.calls[i].first, rec.calls[i - 1].first);
    }
  }
  EXPECT_EQ(rec.calls.back().first, 95);
  EXPECT_EQ(std::count_if(rec.calls.begin(), rec.calls.end(), [](auto& c) { return c.first == 95; }), 1);
}

TEST(TarZstExtract, NamesComeFromUstarPrefixAndTheEntrysOwnPaxRecordOnly) {
  struct Case {
    const wchar_t* archive;
    std::map<std::wstring, std::string> files;
  };
  const std::wstring longName = std::wstring(90, L'p') + L"/" + std::wstring(60, L'n') + L".txt";
  const Case cases[] = {
      {L"tar-names.tar.zst",
       {{longName, "prefix\n"}, {L"q/r.txt", "before\n"}, {L"own.txt", "own name\n"}, {L"a/b/c.txt", "dots\n"}}},
      // A global path record is not applied: each entry keeps its own name.
      {L"tar-global.tar.zst", {{L"one.txt", "1\n"}, {L"two.txt", "2\n"}}},
      // A folder entry's data is skipped; what follows the end block is ignored.
      {L"tar-dirdata.tar.zst", {{L"after.txt", "after\n"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(c.archive));
    ScratchFolder scratch(L"tarnames");
    const Outcome outcome = Extract(c.archive, scratch / L"dest");
    ASSERT_TRUE(outcome.ok) << outcome.log;
    std::map<std::wstring, std::string> files;
    for (const auto& [name, bytes] : Tree(scratch / L"dest"))
      if (name.back() != L'/') files[name] = bytes;
    EXPECT_EQ(files, c.files);
  }
}

// Folders in every form tar writes them, and a PAX size record in place of the header's.
TEST(TarZstExtract, FoldersInEveryFormAndPaxSizesGiveTheArchivesTree) {
  using TreeMap = std::map<std::wstring, std::string>;
  const struct {
    const wchar_t* archive;
    TreeMap tree;
  } cases[] = {
      // Regular-file entries named with a trailing "/": one with a size that no data follows.
      {L"tar-old-folders.tar.zst",
       {{L"olddir/", ""}, {L"olddir/inner.txt", "inner\n"}, {L"nul-type/", ""}, {L"after.txt", "after\n"}}},
      {L"tar-pax-size.tar.zst", {{L"sized.txt", "sized\n"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Narrow(c.archive));
    ScratchFolder scratch(L"tarforms");
    const Outcome outcome = Extract(c.archive, scratch / L"dest");
    ASSERT_TRUE(outcome.ok) << outcome.log;
    EXPECT_EQ(Tree(scratch / L"dest"), c.tree);
  }
}

TEST(TarZstExtract, BrokenAndHostileStreamsFailWithTheirCodeAndWriteNothingOutside) {
  using TreeMap = std::map<std::wstring, std::string>;
  const TreeMap good = {{L"good.txt", "good\n"}};
  struct Case {
    const wchar_t* archive;
    const char* code;
    const char* logged;  // part of the error line
    // What the destination holds afterwards: the entries before the failing one, complete
    // (not checked when empty).
    TreeMap left = {};
    const wchar_t* folderInTheWay = nullptr;  // made in the destination first
    const wchar_t* fileInTheWay = nullptr;
    // Every file left is complete: as in this tree of the archive's.
    const wchar_t* partOf = nullptr;
  };
  const Case cases[] = {
      {L"tar-pax-evil.tar.zst", "tar_unsafe_entry_path", "tar_err: unsafe tar entry path: ../pax-evil.txt"},
      {L"tar-symlink.tar.zst", "tar_symlink_unsupported",
       "symbolic link entries are not supported on Windows: link"},
      {L"tar-hardlink.tar.zst", "tar_entry_type_unsupported", "unsupported tar entry type '1': hard"},
      {L"tar-noend.tar.zst", "tar_missing_end_marker", "tar archive is missing the end-of-archive marker"},
      {L"tar-blank-checksum.tar.zst", "tar_header_checksum_invalid", "invalid tar header checksum field"},
      {L"tar-bad-checksum.tar.zst", "tar_header_checksum_invalid", "tar header checksum mismatch"},
      {L"tar-bad-size.tar.zst", "tar_entry_size_invalid", "invalid tar entry size"},
      {L"tar-pax-bad-size.tar.zst", "tar_entry_size_invalid", "invalid tar entry size"},
      {L"tar-huge-pax.tar.zst", "tar_pax_header_too_large", "tar PAX header too large"},
      {L"tar-not-tar.tar.zst", "tar_header_checksum_invalid", "invalid tar header checksum field"},
      // GNU tar's sparse files in its three PAX forms and its own type: stored as they are they
      // would hold the packed pieces, under a stand-in name for two of the forms.
      {L"tar-sparse-0.0.tar.zst", "tar_entry_type_unsupported",
       "unsupported sparse tar entry (GNU.sparse records): data/sparse.bin", good},
      {L"tar-sparse-0.1.tar.zst", "tar_entry_type_unsupported",
       "unsupported sparse tar entry (GNU.sparse records): data/sparse.bin", good},
      {L"tar-sparse-1.0.tar.zst", "tar_entry_type_unsupported",
       "unsupported sparse tar entry (GNU.sparse records): data/sparse.bin", good},
      {L"tar-sparse-gnu.tar.zst", "tar_entry_type_unsupported", "unsupported tar entry type 'S': data/sparse.bin",
       good},
      // Names that Windows would put on one file or folder.
      {L"tar-case.tar.zst", "tar_entry_name_collision",
       "tar entry name collides with an earlier entry: README.txt (differs only in letter case from the "
       "earlier 'Readme.txt')",
       {{L"good.txt", "good\n"}, {L"Readme.txt", "first\n"}}},
      {L"tar-case-path.tar.zst", "tar_entry_name_collision",
       "dir/b.txt (differs only in letter case from the earlier 'Dir')", {{L"Dir/", ""}, {L"Dir/a.txt", "a\n"}}},
      {L"tar-twice.tar.zst", "tar_entry_name_collision", "Readme.txt (repeats the earlier file 'Readme.txt')",
       {{L"good.txt", "good\n"}, {L"Readme.txt", "first\n"}}},
      {L"tar-file-over-folder.tar.zst", "tar_entry_name_collision", "x (a file where the earlier 'x' is a folder)",
       {{L"x/", ""}}},
      {L"tar-folder-under-file.tar.zst", "tar_entry_name_collision",
       "clash/sub/ (needs a folder where the earlier file 'clash' is)", {{L"clash", "file\n"}}},
      // A name that is no UTF-8, as a ustar name and as a PAX path record.
      {L"tar-latin1-ustar.tar.zst", "tar_entry_name_invalid", "tar entry name is not valid UTF-8: caf<E9>.txt",
       good},
      {L"tar-latin1-pax.tar.zst", "tar_entry_name_invalid", "tar entry name is not valid UTF-8: caf<E9>.txt", good},
      // Something of the other kind already in the destination.
      {L"tar-one-file.tar.zst", "tar_create_file_failed_access_denied", "cannot create file: x (os_error=5)",
       {{L"good.txt", "good\n"}, {L"x/", ""}}, L"x"},
      {L"tar-one-folder.tar.zst", "tar_create_directory_failed_path_not_found",
       "cannot create directory: clash/sub/ (os_error=3)", {{L"good.txt", "good\n"}, {L"clash", "in the way"}},
       nullptr, L"clash"},
      // Cut inside the package's large file, which was being written in pieces.
      {L"zstd-truncated.tar.zst", "truncated_frame", "zstd_err: truncated zstd frame (eof before frame end)", {},
       nullptr, nullptr, L"tree-tar.zst"},
      {L"zstd-corrupt.tar.zst", "22", "zstd_err: ZSTD_decompressStream: Restored data doesn't match checksum"},
      {L"zstd-two-frames.tar.zst", "trailing_garbage_in_block", "trailing garbage inside last input block"},
      {L"zstd-two-frames-boundary.tar.zst", "trailing_data_after_frame", "trailing data after zstd frame"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(c.archive));
    ScratchFolder scratch(L"tarbad");
    const std::wstring dest = scratch / L"dest";
    if (c.folderInTheWay) fs::create_directories(dest + L"\\" + c.folderInTheWay);
    if (c.fileInTheWay) WriteBytes(dest + L"\\" + c.fileInTheWay, "in the way");
    const Outcome outcome = Extract(c.archive, dest);
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.code, c.code);
    EXPECT_NE(outcome.log.find("extract tar.zst failed"), std::string::npos) << outcome.log;
    EXPECT_NE(outcome.log.find(c.logged), std::string::npos) << outcome.log;
    if (!c.left.empty()) {
      EXPECT_EQ(Tree(dest), c.left);
    }
    if (c.partOf) {
      const TreeMap whole = Tree(Fixture(c.partOf));
      const TreeMap left = Tree(dest);
      EXPECT_FALSE(left.empty());
      for (const auto& [name, bytes] : left) {
        const auto found = whole.find(name);
        ASSERT_NE(found, whole.end()) << Narrow(name);
        EXPECT_TRUE(found->second == bytes) << Narrow(name) << " is not complete";
      }
    }
    for (const std::wstring& name : Children(scratch.path())) EXPECT_EQ(name, L"dest");
  }
}

TEST(TarZstExtract, HostileNamesFailWithTheirCodeAndWriteNothingOutside) {
  auto check = [](const std::wstring& archive, const std::string& code, const std::string& logged) {
    SCOPED_TRACE(Narrow(archive));
    ScratchFolder scratch(L"tarbad");
    const Outcome outcome = Extract(archive, scratch / L"dest");
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.code, code);
    EXPECT_NE(outcome.log.find("extract tar.zst failed"), std::string::npos) << outcome.log;
    // The log turns the text between a line's first and last backslash into a path token.
    if (logged.find('\\') == std::string::npos) {
      EXPECT_NE(outcome.log.find(logged), std::string::npos) << outcome.log;
    }
    for (const std::wstring& name : Children(scratch.path())) EXPECT_EQ(name, L"dest");
    EXPECT_EQ(GetFileAttributesW(L"C:\\etc\\x"), INVALID_FILE_ATTRIBUTES);
  };
  // Every hostile name of the entry-path rule, after a harmless entry.
  std::istringstream listing(ReadBytes(Fixture(L"tar-hostile.txt")));
  std::string line;
  int count = 0;
  while (std::getline(listing, line)) {
    const size_t tab = line.find('\t');
    check(Utils::Utf8ToWide(line.substr(0, tab)), "tar_unsafe_entry_path",
          "unsafe tar entry path: " + line.substr(tab + 1));
    ++count;
  }
  EXPECT_EQ(count, 12);
}

}  // namespace
