// Whole-file reads and writes, 64-bit file lengths, write access and free space.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <string>

#include "foundation/base/CallerRunPolicy.h"
#include "foundation/base/ScopedHandle.h"
#include "foundation/files/FileUtils.h"
#include "tests/support/SparseFile.h"
#include "tests/support/UtilsTestSupport.h"

namespace {

using namespace std::string_literals;
using utils_test::Exists;
using utils_test::ReadBytes;
using utils_test::TempFolder;
using utils_test::WriteBytes;

// Runs the Utils file helpers against real files: each test makes its own TempFolder, prepares the
// disk by other means, calls the helper, then compares the returned value with what is on disk.
// Reads and writes return a byte count, zero included, or a negative number on failure. The
// elevated-for-caller switch outlives a single call, so the link test must clear it again or later
// tests would inherit it.
TEST(ReadWholeFile, ReturnsTheSizeAndTheTextUpToTheFirstNul) {
  TempFolder temp;
  // This folder serves two rows: as the parent of a file with a non-ASCII path, and as the path
  // itself, where reading must give -1.
  CreateDirectoryW((temp / L"Ünïcödé 日本").c_str(), nullptr);
  struct Case {
    std::wstring name;
    const char* content;  // null: no file of that name
    // Kept beside the pointer because rows hold NUL bytes: strlen would see 2 bytes in "ab\0cd",
    // not 5.
    size_t contentLength;
    int64_t expectedResult;
    std::string expectedOut;
  } const cases[] = {
      {L"embedded-nul.txt", "ab\0cd", 5, 5, "ab"},  // not "nul.txt": a device name
      {L"plain.ini", "app-6.1.0", 9, 9, "app-6.1.0"},
      {L"Ünïcödé 日本\\KestroDesk.ini", "v\xC3\xBC", 3, 3, "v\xC3\xBC"},
      {L"leading-nul.bin", "\0xyz", 4, 4, ""},
      {L"empty.txt", "", 0, 0, "unchanged"},  // an empty file leaves the output alone
      {L"missing.txt", nullptr, 0, -1, "unchanged"},
      {L"Ünïcödé 日本", nullptr, 0, -1, "unchanged"},  // a folder cannot be read as a file
  };
  for (const auto& c : cases) {
    // The pointer decides whether a file is made, not the length: empty.txt has length 0 but must
    // exist to give 0 instead of -1.
    if (c.content) WriteBytes(temp / c.name, std::string(c.content, c.contentLength));
    // A non-empty start value tells "left alone" from "set to empty": leading-nul.bin must end as
    // "", empty.txt as "unchanged".
    std::string out = "unchanged";
    EXPECT_EQ(Utils::ReadWholeFile(temp / c.name, out), c.expectedResult) << c.name;
    EXPECT_EQ(out, c.expectedOut) << c.name;
  }
}

TEST(ReadWholeFile, ReportsAFailedReadAsMinusTwo) {
  if (utils_test::RunningUnderWine())
    GTEST_SKIP() << "Wine does not enforce byte-range locks on reads";
  TempFolder temp;
  const std::wstring path = temp / L"locked.bin";
  WriteBytes(path, std::string(4096, 'x'));
  // Sharing both read and write lets ReadWholeFile open the file, so the failure comes from the
  // read (-2) and not from the open (-1).
  UniqueHandle holder(CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                                  nullptr));
  ASSERT_TRUE(holder);
  // The zeroed structure starts the lock at offset 0, and 4096 bytes cover the whole file. The
  // lock belongs to this handle, so a second handle in the same process is refused too.
  OVERLAPPED whole = {};
  ASSERT_TRUE(LockFileEx(holder.get(), LOCKFILE_EXCLUSIVE_LOCK, 0, 4096, 0, &whole));
  std::string out = "unchanged";
  EXPECT_EQ(Utils::ReadWholeFile(path, out), -2);
  EXPECT_EQ(out, "unchanged");
  UnlockFileEx(holder.get(), 0, 4096, 0, &whole);
}

// The result counts the bytes of this call, not the file's size: appending "def" to "abc" gives 3
// while the file holds 6.
TEST(WriteWholeFile, ReplacesOrAppendsAndCountsTheBytes) {
  TempFolder temp;
  struct Case {
    const char* before;  // null: no file yet
    std::string bytes;
    bool append;
    int64_t expectedResult;
    std::string expectedContent;
  } const cases[] = {
      {nullptr, "abc", false, 3, "abc"},
      {"a much longer old content", "new", false, 3, "new"},
      {"abc", "def", true, 3, "abcdef"},
      {nullptr, "x", true, 1, "x"},
      {"abc", "", false, 0, ""},
      {"abc", "", true, 0, "abc"},
      {nullptr, "a\0b\0"s, false, 4, "a\0b\0"s},
  };
  int index = 0;
  for (const auto& c : cases) {
    // Each row gets a new file name, so none sees another's content. The increment happens here,
    // so the failure messages below show 1 for the first row.
    const std::wstring path = temp / (L"Ünï " + std::to_wstring(index++) + L".json");
    if (c.before) WriteBytes(path, c.before);
    EXPECT_EQ(Utils::WriteWholeFile(path, c.bytes, c.append), c.expectedResult) << index;
    EXPECT_EQ(ReadBytes(path), c.expectedContent) << index;
  }
}

// Neither mode makes a missing parent folder; the last check shows that the failed calls left none
// behind.
TEST(WriteWholeFile, CannotOpenGivesMinusOne) {
  TempFolder temp;
  EXPECT_EQ(Utils::WriteWholeFile(temp / L"missing\\x.txt", "abc", false), -1);
  EXPECT_EQ(Utils::WriteWholeFile(temp / L"missing\\x.txt", "abc", true), -1);
  EXPECT_EQ(Utils::WriteWholeFile(temp.path(), "abc", false), -1);  // a folder
  EXPECT_FALSE(Exists(temp / L"missing"));
}

// Records such as the update report are written by runs elevated for a caller too, in folders
// the user can change: there a file or a parent folder replaced by a link to somewhere else
// receives nothing. A user's own run writes where its user's links lead, as moved and roaming
// profiles need.
TEST(WriteWholeFile, FollowsNoLinkOnlyInARunElevatedForACaller) {
  struct Case {
    const char* name;
    bool fileLink;         // the file itself is the link, else a parent folder
    bool elevatedForCaller;
  } const cases[] = {
      {"the file is a link, elevated for a caller", true, true},
      {"a parent folder is a link, elevated for a caller", false, true},
      {"the file is a link, the user's own run", true, false},
      {"a parent folder is a link, the user's own run", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder temp;
    const std::wstring outside = temp / L"elsewhere";
    ASSERT_TRUE(CreateDirectoryW(outside.c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW((temp / L"data").c_str(), nullptr));
    const std::wstring target = outside + L"\\update_report.json";
    WriteBytes(target, "theirs");
    // Both link shapes reach the same target: either the report itself is the link, or "User Data"
    // is and the report is named below it.
    const std::wstring link = c.fileLink ? temp / L"data\\update_report.json" : temp / L"data\\User Data";
    const std::wstring written = c.fileLink ? link : link + L"\\update_report.json";
    const bool linked = c.fileLink ? utils_test::MakeFileLink(link, target)
                                   : utils_test::MakeFolderLink(link, outside) != utils_test::LinkKind::kNone;
    // The skip returns from the whole test, so the remaining cases and the part without links do
    // not run either.
    if (!linked) GTEST_SKIP() << "no way to make a link here";
    // Results are stored first and checked after the switch is cleared, so no failing check can
    // leave it set.
    Utils::SetElevatedForCallerRun(c.elevatedForCaller);
    // Appending comes first and its outcome is read at once, because the later replacing write
    // would wipe it: "theirs" becomes "theirsours", then "ours".
    const int64_t appended = Utils::WriteWholeFile(written, "ours", true);
    const std::string afterAppend = ReadBytes(target);
    // A file that the write would make behind the link, and the write probe of such a folder.
    const int64_t made = c.fileLink ? -1 : Utils::WriteWholeFile(link + L"\\new.json", "ours", false);
    // A file link is not probed; writable then stays false, which the elevated branch expects
    // anyway.
    const bool writable = !c.fileLink && Utils::IsDirWritable(link);
    const int64_t replaced = Utils::WriteWholeFile(written, "ours", false);
    Utils::SetElevatedForCallerRun(false);
    if (c.elevatedForCaller) {
      EXPECT_LT(appended, 0);
      EXPECT_LT(replaced, 0);
      EXPECT_EQ(afterAppend, "theirs");
      EXPECT_EQ(ReadBytes(target), "theirs");
      EXPECT_FALSE(Exists(outside + L"\\new.json"));
      EXPECT_FALSE(writable);
    } else {
      EXPECT_EQ(appended, 4);
      EXPECT_EQ(replaced, 4);
      EXPECT_EQ(afterAppend, "theirsours");
      EXPECT_EQ(ReadBytes(target), "ours");
      if (!c.fileLink) {
        EXPECT_EQ(made, 4);
        EXPECT_EQ(ReadBytes(outside + L"\\new.json"), "ours");
        EXPECT_TRUE(writable);
        EXPECT_FALSE(Exists(outside + L"\\writable_test.txt"));
      }
    }
  }
  // Without links the same writes land in either run.
  TempFolder temp;
  // The second round replaces the file the first one left.
  for (bool elevated : {true, false}) {
    Utils::SetElevatedForCallerRun(elevated);
    EXPECT_EQ(Utils::WriteWholeFile(temp / L"plain.json", "ours", false), 4);
    Utils::SetElevatedForCallerRun(false);
    EXPECT_EQ(ReadBytes(temp / L"plain.json"), "ours");
  }
}

TEST(GetFileLength, GivesTheSizeAndRestoresThePosition) {
  TempFolder temp;
  const std::wstring path = temp / L"Ünïcödé.zip";
  WriteBytes(path, std::string(1234, 'z'));
  FILE* file = _wfopen(path.c_str(), L"rb");
  ASSERT_NE(file, nullptr);
  // Offset 100 is neither end of the file, so a position left at 0 or 1234 would be noticed.
  ASSERT_EQ(_fseeki64(file, 100, SEEK_SET), 0);
  EXPECT_EQ(Utils::GetFileLength(file), 1234);
  EXPECT_EQ(_ftelli64(file), 100);
  fclose(file);
  EXPECT_EQ(Utils::GetFileLength(nullptr), -1);
}

TEST(GetFileLength, CountsBeyondFourGigabytes) {
  TempFolder temp;
  const std::wstring path = temp / L"large.zip";
  // 5,368,709,123 bytes; cut to 32 bits this would read 1,073,741,827. The LL suffix keeps the
  // shift itself from overflowing.
  const int64_t size = (5LL << 30) + 3;
  ASSERT_TRUE(testing_support::MakeSparseFile(path, size));
  // Append mode with reading opens the existing file without truncating it.
  FILE* file = _wfopen(path.c_str(), L"a+b");
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(Utils::GetFileLength(file), size);
  fclose(file);
  DeleteFileW(path.c_str());
}

TEST(IsDirWritable, WritesAndRemovesTheProbeFile) {
  TempFolder temp;
  CreateDirectoryW((temp / L"日本").c_str(), nullptr);
  EXPECT_TRUE(Utils::IsDirWritable(temp.path()));
  EXPECT_TRUE(Utils::IsDirWritable(temp / L"日本\\"));
  EXPECT_FALSE(Exists(temp / L"writable_test.txt"));
  EXPECT_FALSE(Exists(temp / L"日本\\writable_test.txt"));
  EXPECT_FALSE(Utils::IsDirWritable(temp / L"missing"));
  EXPECT_FALSE(Exists(temp / L"missing"));
}

TEST(DiskFree, BytesAndMegabytesAgree) {
  TempFolder temp;
  uint64_t bytes = 0;
  double mb = -1;
  ASSERT_TRUE(Utils::GetDiskFreeBytes(temp.path(), bytes));
  ASSERT_TRUE(Utils::GetDiskFreeMB(temp.path(), mb));
  // Fails if the helper reported success without filling in the value, which starts at 0.
  EXPECT_GT(bytes, 0u);
  // The two reads may differ by what other tests wrote in between.
  EXPECT_NEAR(mb, static_cast<double>(bytes >> 10) / 1024.0, 512.0);
  EXPECT_FALSE(Utils::GetDiskFreeBytes(L"Q:\\orvik-no-such-drive\\", bytes));
  EXPECT_FALSE(Utils::GetDiskFreeMB(L"Q:\\orvik-no-such-drive\\", mb));
}

}  // namespace
