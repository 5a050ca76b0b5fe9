// ZIP extraction on real archives written by Info-ZIP's zip and 7-Zip (stored, deflated, data
// descriptors, Zip64, folder entries, UTF-8 and code page 437 names), folders marked only by their
// attributes, names Windows folds into one, links, hostile entry names, damaged and truncated
// archives; and the 7z/zstd signature checks. Fixtures: archive_fixtures next to the
// test program (tests/foundation/make-archive-fixtures).
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "foundation/archive/ArchiveUtils.h"
#include "foundation/archive/ZipReader.h"
#include "foundation/text/StringUtils.h"
#include "tests/support/ScratchFolder.h"

namespace fs = std::filesystem;

namespace {

// Resolves fixtures against the test program's folder, so the working directory does not matter.
// ExeFolder() must end with a backslash, because none is added here.
std::wstring Fixture(const std::wstring& name) {
  return ExeFolder() + L"archive_fixtures\\" + name;
}

// Opened in binary so that line ends reach the comparison unchanged. A file that cannot be opened
// reads as an empty string, just like an empty file, so the tests check absence with fs::exists
// instead.
std::string ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Every file and folder below <root> by its "/" separated relative name; folders end with "/",
// files map to their bytes.
std::map<std::wstring, std::string> Tree(const fs::path& root) {
  std::map<std::wstring, std::string> tree;
  // Throws when root does not exist, so a destination that was never created fails the test
  // instead of comparing as an empty tree.
  for (const auto& item : fs::recursive_directory_iterator(root)) {
    // generic_wstring turns backslashes into "/", which lets the keys be compared directly with
    // the names used in archives.
    std::wstring name = item.path().lexically_relative(root).generic_wstring();
    if (item.is_directory()) {
      // The trailing "/" is what tells an empty folder from an empty file, since both map to an
      // empty string: "sub/empty/" against "sub/empty".
      tree[name + L"/"] = std::string();
    } else {
      tree[name] = ReadBytes(item.path());
    }
  }
  return tree;
}

// Keeps progress and failures in one list in the order they arrive, because UnzipFile reports both
// through the same callback. The callback holds a pointer to this object, so the Recorder must
// stay in place and outlive the extraction.
struct Recorder {
  std::vector<std::pair<int, std::wstring>> calls;
  ProgressCallback callback() {
    return [this](int value, const std::wstring& message) { calls.emplace_back(value, message); };
  }
  // A negative value marks a failure and anything from 0 up is progress. Filtering lets a test
  // demand exactly one failure without caring how many progress steps came before it.
  std::vector<std::pair<int, std::wstring>> failures() const {
    std::vector<std::pair<int, std::wstring>> out;
    for (const auto& c : calls)
      if (c.first < 0) out.push_back(c);
    return out;
  }
};

std::string Narrow(const std::wstring& text) { return Utils::WideToUtf8(text); }

TEST(UnzipFile, ExtractsArchivesOfRealToolsExactly) {
  // The expected result is read from the unpacked tree on disk. The two assertions below make sure
  // that it still holds the empty folder and the non-ASCII name; without them, a tree that lost
  // either would let the comparison pass while testing less.
  const auto expected = Tree(Fixture(L"tree"));
  ASSERT_EQ(expected.count(L"sub/empty/"), 1u);
  ASSERT_EQ(expected.count(L"sub/Gr\u00FC\u00DFe-\u65E5\u672C.txt"), 1u);
  for (const wchar_t* archive : {L"zip-stored.zip", L"zip-deflated.zip", L"zip-streamed.zip",
                                 L"7zz-stored.zip", L"7zz-deflated.zip"}) {
    SCOPED_TRACE(Narrow(archive));
    ScratchFolder scratch(L"unzip");
    const std::wstring dest = scratch / L"out\\nested";  // parents are created too
    Recorder rec;
    ASSERT_TRUE(Utils::UnzipFile(Fixture(archive), dest, rec.callback(), 0, 100));
    EXPECT_TRUE(rec.failures().empty());
    // Comparing whole maps catches missing entries, extra entries and wrong bytes alike.
    EXPECT_EQ(Tree(dest), expected);
    // A second run over the same folder replaces the files.
    ASSERT_TRUE(Utils::UnzipFile(Fixture(archive), dest, nullptr, 0, 100));
    EXPECT_EQ(Tree(dest), expected);
  }
}

// Folders that some tools mark by their attributes alone, without a trailing "/".
TEST(UnzipFile, FoldersMarkedOnlyByTheirAttributesBecomeFolders) {
  ScratchFolder scratch(L"attribute-folders");
  // Starts with a leftover value to show that a successful extraction clears the code instead of
  // leaving it untouched.
  std::string code = "stale";
  ASSERT_TRUE(Utils::UnzipFile(Fixture(L"attribute-folders.zip"), scratch.path(), nullptr, 0, 100, &code));
  EXPECT_EQ(code, "");
  // If the attributes were ignored, an entry such as app/empty would land as an empty file and
  // appear here as "app/empty" without the slash, so the maps would differ.
  const std::map<std::wstring, std::string> expected = {
      {L"app/", ""},         {L"app/bin/", ""},         {L"app/bin/tool.txt", "tool\n"},
      {L"app/empty/", ""},   {L"unixdir/", ""},         {L"unixdir/x.txt", "x\n"},
      {L"late/", ""},        {L"late/inner.txt", "inner\n"}, {L"plain.txt", "plain\n"}};
  EXPECT_EQ(Tree(scratch.path()), expected);
}

// Every entry lands as the archive says or the extraction fails at the first that cannot,
// naming it; what was written before it is complete.
TEST(UnzipFile, EntriesThatCannotLandAsTheArchiveSaysFailTheExtraction) {
  using TreeMap = std::map<std::wstring, std::string>;
  const TreeMap good = {{L"good.txt", "good\n"}};
  // The field left is the complete tree after the failure, including any file planted beforehand.
  // In case.zip, good.txt and Readme.txt are written first; README.txt then names the same file on
  // Windows and is refused, so Readme.txt must still hold "first\n". In case-path.zip it is the
  // folder part that collides: dir/b.txt would land in the existing Dir.
  const struct {
    const wchar_t* archive;
    std::wstring message;
    const char* code;
    TreeMap left;
    const wchar_t* fileInTheWay = nullptr;  // made in the destination first
  } cases[] = {
      // Two entries that Windows would write to one file or folder.
      {L"case.zip", L"UnzipItem 'README.txt' failed, error=11", "zip_entry_name_collision",
       {{L"good.txt", "good\n"}, {L"Readme.txt", "first\n"}}},
      {L"case-path.zip", L"UnzipItem 'dir/b.txt' failed, error=11", "zip_entry_name_collision",
       {{L"good.txt", "good\n"}, {L"Dir/", ""}, {L"Dir/a.txt", "a\n"}}},
      {L"duplicates.zip", L"UnzipItem 'DUP.TXT' failed, error=11", "zip_entry_name_collision",
       {{L"dup.txt", "first\n"}}},
      {L"failing-folder.zip", L"UnzipItem 'clash/' failed, error=11", "zip_entry_name_collision",
       {{L"clash", "a file\n"}}},
      {L"file-over-folder.zip", L"UnzipItem 'x' failed, error=11", "zip_entry_name_collision",
       {{L"x/", ""}, {L"x/inner.txt", "inner\n"}}},
      // What is no file to write, or has no name to write it under.
      {L"symlink.zip", L"UnzipItem 'link' failed, error=9", "zip_symlink_unsupported", good},
      {L"bad-utf8.zip", L"UnzipItem 'caf\uFFFD-.txt' failed, error=8", "zip_entry_name_invalid", good},
      // Entries without content count as much as the others.
      {L"hostile-empty.zip", L"UnzipItem '../outside/' failed, error=3", "zip_unsafe_entry_path", good},
      {L"blocked-folder.zip", L"UnzipItem 'blocked/empty.txt' failed, error=10",
       "zip_create_directory_failed_not_a_directory", {{L"good.txt", "good\n"}, {L"blocked", "in the way"}},
       L"blocked"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Narrow(c.archive));
    ScratchFolder scratch(L"cannot-land");
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the extraction meets it.
    if (c.fileInTheWay) std::ofstream(fs::path(scratch / c.fileInTheWay), std::ios::binary) << "in the way";
    Recorder rec;
    std::string code;
    EXPECT_FALSE(Utils::UnzipFile(Fixture(c.archive), scratch.path(), rec.callback(), 0, 100, &code));
    const auto failures = rec.failures();
    // Must stop the test when it fails, because the next lines index failures[0]. One bad entry
    // gives one report: the extraction ends there and the callers above it do not report it again.
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].first, -9996);
    EXPECT_EQ(failures[0].second, c.message);
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(Tree(scratch.path()), c.left);
  }
}

TEST(UnzipFile, ExtractsStreamedZip64EntryFromStandardInput) {
  ScratchFolder scratch(L"stdin");
  ASSERT_TRUE(Utils::UnzipFile(Fixture(L"zip-stdin.zip"), scratch.path(), nullptr, 0, 100));
  // zip names an entry read from standard input "-", so the file on disk has that name and the
  // content of big.bin.
  EXPECT_EQ(ReadBytes(scratch / L"-"), ReadBytes(Fixture(L"tree\\sub\\deeper\\big.bin")));
}

TEST(ZipReader, ListsEntriesWithDecodedNamesAndSizes) {
  // Two fields have special values: index -1 means the position in the archive is not checked, and
  // size 0 on a file means that the size of big.bin on disk is expected.
  const struct {
    const wchar_t* archive;
    int index;
    const wchar_t* name;
    uint64_t size;
    bool folder;
  } cases[] = {
      // Info-ZIP writes UTF-8 without the flag, 7-Zip sets it; both read the same.
      {L"zip-deflated.zip", -1, L"sub/Gr\u00FC\u00DFe-\u65E5\u672C.txt", 11, false},
      {L"7zz-deflated.zip", -1, L"sub/Gr\u00FC\u00DFe-\u65E5\u672C.txt", 11, false},
      {L"zip-stored.zip", -1, L"sub/deeper/big.bin", 0, false},
      {L"zip-stored.zip", -1, L"sub/empty/", 0, true},
      {L"cp437.zip", 0, L"cp437-\u00FC\u00F6.txt", 9, false},
  };
  const uint64_t bigSize = fs::file_size(Fixture(L"tree\\sub\\deeper\\big.bin"));
  for (const auto& c : cases) {
    SCOPED_TRACE(Narrow(c.archive) + " " + Narrow(c.name));
    UniqueZip zip(OpenZip(Fixture(c.archive)));
    ASSERT_TRUE(zip);
    ZipEntry count;
    // Index -1 asks for the archive as a whole and puts the number of entries into count.index, so
    // valid entry indexes run from 0 to count.index - 1.
    ASSERT_EQ(GetZipItem(zip.get(), -1, &count), 0);
    bool found = false;
    for (int i = 0; i < count.index; ++i) {
      ZipEntry entry;
      ASSERT_EQ(GetZipItem(zip.get(), i, &entry), 0);
      EXPECT_EQ(entry.index, i);
      if (entry.name != c.name) continue;
      found = true;
      EXPECT_TRUE(c.index < 0 || c.index == i);
      // For sub/deeper/big.bin the table has size 0 and folder false, so bigSize is expected; for
      // sub/empty/ the folder flag keeps the expected size at 0.
      EXPECT_EQ(entry.uncompressedSize, c.size ? c.size : (c.folder ? 0 : bigSize));
      EXPECT_EQ(entry.isFolder, c.folder);
    }
    // Needed because the checks above run only for a matching name: a wrongly decoded name would
    // otherwise skip them all and pass.
    EXPECT_TRUE(found);
  }
}

TEST(ZipReader, RefusesBadCallsAndOpensNonAsciiPaths) {
  ScratchFolder scratch(L"reader");
  // Mixes Latin letters with diaeresis and Cyrillic, and the file name below adds Japanese. A path
  // narrowed to a single-byte code page on its way to the system would lose some of them and the
  // open would fail.
  const std::wstring folder = scratch / L"\u00DCn\u00EFcode-\u043F\u0430\u043A\u0435\u0442";
  fs::create_directories(folder);
  const std::wstring copy = folder + L"\\\u65E5\u672C.zip";
  ASSERT_TRUE(CopyFileW(Fixture(L"four.zip").c_str(), copy.c_str(), FALSE));

  UniqueZip zip(OpenZip(copy));
  ASSERT_TRUE(zip);
  ZipEntry entry;
  ASSERT_EQ(GetZipItem(zip.get(), -1, &entry), 0);
  // Four entries have the indexes 0 to 3, so the 4 tried next is the first one past the end. -2 is
  // refused as well, which leaves -1 as the only negative index with a meaning.
  EXPECT_EQ(entry.index, 4);
  EXPECT_EQ(GetZipItem(zip.get(), 4, &entry), kZipErrorArgument);
  EXPECT_EQ(GetZipItem(zip.get(), -2, &entry), kZipErrorArgument);
  EXPECT_EQ(GetZipItem(nullptr, -1, &entry), kZipErrorArgument);
  // Has to come before any successful SetUnzipBaseDir, since it checks that nothing is extracted
  // until a base folder is set.
  EXPECT_EQ(UnzipItem(zip.get(), 0, L"f0.txt"), kZipErrorNoBaseDir);
  // The base folder must already exist; it is not created on demand. An empty path is a different
  // error, a bad argument.
  EXPECT_EQ(SetUnzipBaseDir(zip.get(), folder + L"\\missing"), kZipErrorNoBaseDir);
  EXPECT_EQ(SetUnzipBaseDir(zip.get(), L""), kZipErrorArgument);
  // A trailing backslash is accepted, and the later read through folder + L"\\renamed" shows that
  // the files still land in the right place.
  ASSERT_EQ(SetUnzipBaseDir(zip.get(), folder + L"\\"), 0);
  EXPECT_EQ(UnzipItem(zip.get(), 9, L"f9.txt"), kZipErrorArgument);
  // The name given by the caller is held to the same rule as names from the archive: it may not
  // climb out of the base folder.
  EXPECT_EQ(UnzipItem(zip.get(), 0, L"../f0.txt"), kZipErrorUnsafeName);
  // The caller may choose the name below the base folder.
  ASSERT_EQ(UnzipItem(zip.get(), 2, L"renamed/two.txt"), 0);
  // Nothing here creates the folder renamed, so UnzipItem has to make the missing parents itself.
  EXPECT_EQ(ReadBytes(folder + L"\\renamed\\two.txt"), "file 2\n");
  // release() gives up ownership first; otherwise UniqueZip would close the same handle again at
  // the end of the test.
  EXPECT_EQ(CloseZip(zip.release()), 0);
  EXPECT_NE(CloseZip(nullptr), 0);

  // Clears the thread's last error so that the code read below must come from OpenZip and not from
  // an earlier call.
  SetLastError(0);
  EXPECT_EQ(OpenZip(folder + L"\\missing.zip"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(OpenZip(Fixture(L"not-a-zip.zip")), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BAD_FORMAT));
}

// Without deferred writes each UnzipItem finishes its file before it returns.
TEST(ZipReader, UnzipItemWritesAndChecksEachEntryAtOnce) {
  // One folder and one output name serve all cases on purpose. The first damaged case therefore
  // starts with the one.bin of the good case before it, and its failure must leave neither that
  // file nor a partial new one.
  ScratchFolder scratch(L"reader-direct");
  const struct {
    const wchar_t* archive;
    const wchar_t* entry;
    int result;
  } cases[] = {
      {L"zip-deflated.zip", L"sub/deeper/big.bin", 0},
      {L"zip-stored.zip", L"sub/deeper/big.bin", 0},
      {L"damaged.zip", L"sub/deeper/big.bin", kZipErrorCorrupt},
      {L"damaged-large.zip", L"large.bin", kZipErrorCorrupt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Narrow(c.archive));
    UniqueZip zip(OpenZip(Fixture(c.archive)));
    ASSERT_TRUE(zip);
    ASSERT_EQ(SetUnzipBaseDir(zip.get(), scratch.path()), 0);
    ZipEntry count;
    ASSERT_EQ(GetZipItem(zip.get(), -1, &count), 0);
    // Stays -1 when the name is not found, and the assertion after the loop then stops the test
    // before a bad index reaches UnzipItem.
    int index = -1;
    for (int i = 0; i < count.index; ++i) {
      ZipEntry entry;
      GetZipItem(zip.get(), i, &entry);
      if (entry.name == c.entry) index = i;
    }
    ASSERT_GE(index, 0);
    EXPECT_EQ(UnzipItem(zip.get(), index, L"one.bin"), c.result);
    if (c.result == 0) {
      // Both successful rows extract sub/deeper/big.bin, so the same source file serves as the
      // expected content.
      EXPECT_EQ(ReadBytes(scratch / L"one.bin"), ReadBytes(Fixture(L"tree\\sub\\deeper\\big.bin")));
    } else {
      EXPECT_FALSE(fs::exists(scratch / L"one.bin"));
    }
  }
}

TEST(UnzipToDir, ReportsProgressOverTheCallersRange) {
  ScratchFolder scratch(L"progress");
  Recorder rec;
  ASSERT_TRUE(Utils::UnzipFile(Fixture(L"four.zip"), scratch.path(), rec.callback(), 70, 96));
  // The range 70 to 96 is 26 wide and is divided over four entries: 6.5, 13, 19.5 and 26 are added
  // to 70 and cut to whole numbers, giving 76, 83, 89 and 96. The start value is reported before
  // the first entry. Comparing the whole list also rules out repeated or extra calls.
  const std::vector<std::pair<int, std::wstring>> expected = {
      {70, L""}, {76, L""}, {83, L""}, {89, L""}, {96, L""}};
  EXPECT_EQ(rec.calls, expected);
}

TEST(UnzipFile, FailsClearlyOnBadInput) {
  ScratchFolder scratch(L"fail");
  const std::wstring dest = scratch / L"dest";
  // A regular file used where a folder is needed, both as the destination itself and as the parent
  // of one.
  const std::wstring aFile = scratch / L"a-file";
  std::ofstream(fs::path(aFile)) << "x";
  const std::wstring missing = scratch / L"missing.zip";
  const std::wstring notZip = Fixture(L"not-a-zip.zip");
  const std::wstring truncated = Fixture(L"truncated.zip");
  const std::wstring damaged = Fixture(L"damaged.zip");
  const std::wstring four = Fixture(L"four.zip");
  const std::wstring damagedLarge = Fixture(L"damaged-large.zip");
  const std::wstring fileOverFolder = Fixture(L"file-over-folder.zip");
  const std::wstring bombSmall = Fixture(L"bomb-small.zip");
  const std::wstring bombLarge = Fixture(L"bomb-large.zip");
  const std::wstring badCrcStored = Fixture(L"bad-crc-stored.zip");
  const std::wstring pastEnd = Fixture(L"past-end.zip");
  // The rows share one destination and run in order, so files written by earlier rows are still
  // there for later ones and for the checks after the loop. Code -1 stands for an unusable zip
  // path or destination, -9996 for a failed OpenZip or UnzipItem. A folder given as the zip path
  // counts as not found.
  const struct {
    std::wstring zip;
    std::wstring dest;
    int code;
    std::wstring message;  // exact, or a prefix when it ends with "error="
    const char* errorCode;  // the short code for the failure report
  } cases[] = {
      {L"", dest, -1, L"empty path, zipPath=''", "zip_path_empty"},
      {missing, dest, -1, L"zip not found, path='" + missing + L"'", "zip_not_found"},
      {scratch.path(), dest, -1, L"zip not found, path='" + scratch.path() + L"'", "zip_not_found"},
      {notZip, dest, -9996, L"OpenZip '" + notZip + L"' failed, error=11", "zip_open_failed_os_error_11"},
      {truncated, dest, -9996, L"OpenZip '" + truncated + L"' failed, error=11", "zip_open_failed_os_error_11"},
      {damaged, dest, -9996, L"UnzipItem 'sub/deeper/big.bin' failed, error=7", "zip_entry_corrupt"},
      {damagedLarge, dest, -9996, L"UnzipItem 'large.bin' failed, error=7", "zip_entry_corrupt"},
      {fileOverFolder, dest, -9996, L"UnzipItem 'x' failed, error=11", "zip_entry_name_collision"},
      // More data than the entry claims, whole and in pieces; a wrong CRC on stored data in
      // pieces; data said to run past the archive's end.
      {bombSmall, dest, -9996, L"UnzipItem 'bomb.bin' failed, error=7", "zip_entry_corrupt"},
      {bombLarge, dest, -9996, L"UnzipItem 'bomb.bin' failed, error=7", "zip_entry_corrupt"},
      {badCrcStored, dest, -9996, L"UnzipItem 'stored.bin' failed, error=7", "zip_entry_corrupt"},
      {pastEnd, dest, -9996, L"UnzipItem 'past.bin' failed, error=7", "zip_entry_corrupt"},
      {four, L"", -1, L"empty dest path", "zip_dest_path_empty"},
      {four, aFile, -1, L"create target dir failed,path='" + aFile + L"', error=",
       "zip_create_destination_failed_"},
      {four, aFile + L"\\below", -1, L"create target dir failed,path='" + aFile + L"\\below', error=",
       "zip_create_destination_failed_"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Narrow(c.message));
    Recorder rec;
    std::string errorCode;
    EXPECT_FALSE(Utils::UnzipFile(c.zip, c.dest, rec.callback(), 0, 100, &errorCode));
    // A code ending in "_" is completed by the Windows error's name.
    const std::string expected = c.errorCode;
    // For "zip_create_destination_failed_" only the first 30 characters are compared; for a
    // complete code npos keeps the whole string, so anything appended to it fails the test.
    EXPECT_EQ(errorCode.substr(0, expected.ends_with('_') ? expected.size() : std::string::npos), expected);
    const auto failures = rec.failures();
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].first, c.code);
    // The number after "error=" comes from Windows and is not pinned down here, so only the text
    // before it is compared.
    if (c.message.ends_with(L"error="))
      EXPECT_EQ(failures[0].second.substr(0, c.message.size()), c.message);
    else
      EXPECT_EQ(failures[0].second, c.message);
  }
  // The damaged entries' partial files are not left behind.
  EXPECT_FALSE(fs::exists(dest + L"\\sub\\deeper\\big.bin"));
  EXPECT_FALSE(fs::exists(dest + L"\\large.bin"));
  for (const wchar_t* name : {L"bomb.bin", L"stored.bin", L"past.bin"})
    EXPECT_FALSE(fs::exists(dest + L"\\" + name)) << Narrow(name);
  // Entries that were complete before a later one failed are kept: a failed extraction removes the
  // bad file, not the whole destination.
  EXPECT_EQ(ReadBytes(dest + L"\\ok.txt"), "ok\n");
  EXPECT_EQ(ReadBytes(dest + L"\\x\\inner.txt"), "inner\n");
  // Without a callback the failures are just false.
  EXPECT_FALSE(Utils::UnzipFile(damaged, scratch / L"quiet", nullptr, 0, 100));
}

TEST(UnzipFile, WritesNothingOutsideTheDestination) {
  // Each line holds an archive name, a tab and the entry name expected in the failure message,
  // both in UTF-8. Text mode drops the carriage return that would otherwise end up in the entry
  // name.
  std::ifstream listing(fs::path(Fixture(L"hostile.txt")));
  std::string line;
  int count = 0;
  while (std::getline(listing, line)) {
    const size_t tab = line.find('\t');
    const std::wstring archive = Utils::Utf8ToWide(line.substr(0, tab));
    const std::wstring entry = Utils::Utf8ToWide(line.substr(tab + 1));
    SCOPED_TRACE(line);
    ScratchFolder scratch(L"hostile");
    // The destination lies two levels below the scratch folder, so an entry that climbs one or two
    // levels, such as ../x or ../../x, would still land inside it and show up in the Tree
    // comparison.
    const std::wstring dest = scratch / L"box\\dest";
    Recorder rec;
    EXPECT_FALSE(Utils::UnzipFile(Fixture(archive), dest, rec.callback(), 0, 100));
    const auto failures = rec.failures();
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].first, -9996);
    EXPECT_EQ(failures[0].second, L"UnzipItem '" + entry + L"' failed, error=3");
    // good.txt must be present: it shows that the extraction really ran and stopped at the hostile
    // entry.
    const std::map<std::wstring, std::string> only = {
        {L"box/", ""}, {L"box/dest/", ""}, {L"box/dest/good.txt", "good\n"}};
    EXPECT_EQ(Tree(scratch.path()), only);
    ++count;
  }
  // Guards against a missing or shortened listing, with which the loop would run too few times, or
  // not at all, and still pass.
  EXPECT_EQ(count, 17);
  // Entries with absolute names would land outside the scratch folder, where Tree cannot see them,
  // so these two paths are looked up directly.
  EXPECT_FALSE(fs::exists(L"C:\\x"));
  EXPECT_FALSE(fs::exists(L"C:\\abs.txt"));
}

TEST(ArchiveSignature, TellsSevenZipAndZstdApart) {
  const struct {
    const wchar_t* file;
    bool is7z;
    bool isZstd;
  } cases[] = {
      {L"sig.7z", true, false},         {L"sig.zst", false, true},
      {L"sig.tar.zst", false, true},    {L"zip-deflated.zip", false, false},
      {L"sig-short.zst", false, false}, {L"sig-short.7z", false, false},
      {L"sig-empty.bin", false, false}, {L"missing.bin", false, false},
  };
  // Both checks run on every file, so each format is also tested as a negative for the other.
  // Files that are too short, empty or missing must give false from both.
  for (const auto& c : cases) {
    SCOPED_TRACE(Narrow(c.file));
    EXPECT_EQ(Utils::Is7zFile(Fixture(c.file)), c.is7z);
    EXPECT_EQ(Utils::IsZstdFile(Fixture(c.file)), c.isZstd);
  }
}

}  // namespace
