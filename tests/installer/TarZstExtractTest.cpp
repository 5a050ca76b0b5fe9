// tar.zst extraction on packages made by tar and zstd and on damaged and hostile streams
// (tests/installer/make-package-fixtures): the exact failure code, the logged reason, and
// nothing written outside the destination folder.
#include <gtest/gtest.h>

#include "installer/archive/ArchiveJob.h"
#include "installer/archive/TarZstExtract.h"
#include "tests/installer/PackageTestSupport.h"

using namespace package_test;

namespace {

struct Outcome {
  bool ok = false;
  std::string code;
  std::string log;
};

// Runs one extraction of a package from the fixtures folder. ExtractTarZst itself returns just
// true or false, so the reason for a failure is taken from the job's errorCode and from the log.
Outcome Extract(const std::wstring& archive, const std::wstring& dest, const ProgressCallback& cb = nullptr,
                int from = 0, int to = 100) {
  // Taken before the job exists, so that LogSince gives this run's text alone; with the whole log,
  // a line from an earlier case could satisfy a later case's search.
  const size_t before = LogSize();
  InstallUtils::ArchiveJob job(Fixture(archive));
  Outcome outcome;
  outcome.ok = InstallUtils::ExtractTarZst(job, dest, cb, from, to);
  outcome.code = job.errorCode;
  outcome.log = LogSince(before);
  return outcome;
}

TEST(TarZstExtract, PackageOfRealToolsGivesItsTreeWithProgressInRange) {
  ScratchFolder scratch(L"tarzst");
  Recorder rec;
  // The range 70 to 95 differs from the default 0 to 100, so progress that ignores from and to
  // fails the checks below.
  const Outcome outcome = Extract(L"package.tar.zst", scratch / L"dest", rec.callback(), 70, 95);
  ASSERT_TRUE(outcome.ok) << outcome.log;
  EXPECT_EQ(outcome.code, "");
  EXPECT_EQ(Tree(scratch / L"dest"), Tree(Fixture(L"tree-tar.zst")));
  // Tree marks a folder with a trailing slash. The empty folder is asked for by name, because the
  // comparison above would also hold if both trees lacked it.
  EXPECT_EQ(Tree(scratch / L"dest").count(L"empty/inner/"), 1u);
  ASSERT_FALSE(rec.calls.empty());
  // The last call is left out here: the ones before it stay within 70 to 94 and rise strictly, so
  // no percentage is reported twice.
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
  // 90 + 1 + 60 + 4 = 155 characters, more than the 100 bytes of the ustar name field, so the
  // folder part has to come from the prefix field.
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
    // Folders are dropped from the comparison, such as the a/ and a/b/ that a/b/c.txt brings with
    // it. The whole map is compared afterwards, so a file under an unexpected name fails the case
    // as well.
    for (const auto& [name, bytes] : Tree(scratch / L"dest"))
      if (name.back() != L'/') files[name] = bytes;
    EXPECT_EQ(files, c.files);
  }
}

TEST(TarZstExtract, BrokenAndHostileStreamsFailWithTheirCodeAndWriteNothingOutside) {
  struct Case {
    const wchar_t* archive;
    const char* code;
    const char* logged;  // part of the error line
  };
  // The code must match exactly, the logged text just has to occur. The two create failures carry
  // the Windows error twice: access_denied in the code goes with os_error=5 in the log,
  // path_not_found with os_error=3.
  const Case cases[] = {
      {L"tar-pax-evil.tar.zst", "tar_unsafe_entry_path", "tar_err: unsafe tar entry path: ../pax-evil.txt"},
      {L"tar-symlink.tar.zst", "tar_symlink_unsupported",
       "symbolic link entries are not supported on Windows: link"},
      {L"tar-hardlink.tar.zst", "tar_entry_type_unsupported", "unsupported tar entry type '1': hard"},
      {L"tar-noend.tar.zst", "tar_missing_end_marker", "tar archive is missing the end-of-archive marker"},
      {L"tar-blank-checksum.tar.zst", "tar_header_checksum_invalid", "invalid tar header checksum field"},
      {L"tar-bad-checksum.tar.zst", "tar_header_checksum_invalid", "tar header checksum mismatch"},
      {L"tar-bad-size.tar.zst", "tar_entry_size_invalid", "invalid tar entry size"},
      {L"tar-huge-pax.tar.zst", "tar_pax_header_too_large", "tar PAX header too large"},
      {L"tar-not-tar.tar.zst", "tar_header_checksum_invalid", "invalid tar header checksum field"},
      {L"tar-file-over-folder.tar.zst", "tar_create_file_failed_access_denied",
       "cannot create file: x (os_error=5)"},
      {L"tar-folder-under-file.tar.zst", "tar_create_directory_failed_path_not_found",
       "cannot create directory: clash/sub/ (os_error=3)"},
      {L"zstd-truncated.tar.zst", "truncated_frame", "zstd_err: truncated zstd frame (eof before frame end)"},
      {L"zstd-corrupt.tar.zst", "22", "zstd_err: ZSTD_decompressStream: Restored data doesn't match checksum"},
      {L"zstd-two-frames.tar.zst", "trailing_garbage_in_block", "trailing garbage inside last input block"},
      {L"zstd-two-frames-boundary.tar.zst", "trailing_data_after_frame", "trailing data after zstd frame"},
  };
  auto check = [](const std::wstring& archive, const std::string& code, const std::string& logged) {
    SCOPED_TRACE(Narrow(archive));
    // The destination lies one level down in a folder made for this case, so an entry such as
    // ../pax-evil.txt would land beside dest, where the Children loop below finds it.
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
  for (const Case& c : cases) check(c.archive, c.code, c.logged);
  // Every hostile name of the entry-path rule, after a harmless entry.
  std::istringstream listing(ReadBytes(Fixture(L"tar-hostile.txt")));
  std::string line;
  int count = 0;
  // Each line of the listing holds an archive's file name, a tab and the entry path as the log
  // prints it; the same error code is expected for all of them.
  while (std::getline(listing, line)) {
    const size_t tab = line.find('\t');
    check(Utils::Utf8ToWide(line.substr(0, tab)), "tar_unsafe_entry_path",
          "unsafe tar entry path: " + line.substr(tab + 1));
    ++count;
  }
  // An empty or shortened listing would run fewer checks and still pass, so the number of lines is
  // fixed; another hostile name in the listing needs this count raised.
  EXPECT_EQ(count, 12);
}

}  // namespace
