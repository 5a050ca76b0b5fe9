// The shared file writer of the extractors: order per path, pieces, replacing, details set on
// the handle, and failures reported once with the file removed.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include "foundation/files/DeferredFileWriter.h"
#include "tests/support/UtilsTestSupport.h"

namespace {

using utils_test::Exists;
using utils_test::ReadBytes;
using utils_test::TempFolder;
using utils_test::WriteBytes;
using Piece = DeferredFileWriter::Piece;

// Gives the characters without a terminating zero, so the file contents can be compared with the
// text exactly.
std::vector<char> Bytes(const std::string& text) { return std::vector<char>(text.begin(), text.end()); }

TEST(DeferredFileWriter, KeepsTheOrderOfEachPathAndThePiecesOfEachFileOnAnyThreadCount) {
  struct Case {
    int threads;
    // With a limit of 1 byte nearly every piece is larger than the whole queue may hold. Such a
    // piece must still be let through, or the submitter would wait forever.
    size_t maxQueuedBytes;  // tiny: the submitter waits for room nearly every time
  } const cases[] = {{1, 64u << 20}, {4, 64u << 20}, {4, 16}, {8, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.threads << " threads, " << c.maxQueuedBytes << " bytes queued");
    TempFolder temp;
    std::string large;
    {
      DeferredFileWriter writer(c.threads, c.maxQueuedBytes);
      int tag = 0;
      // large.bin stays unfinished through the whole loop, so its pieces are interleaved with
      // hundreds of writes to other files and must still be joined in the order they were
      // submitted.
      writer.Submit(tag++, temp / L"large.bin", Bytes("a"), Piece::kFirst);
      for (int i = 0; i < 200; ++i) {
        const std::string piece = std::to_string(i) + ",";
        large += piece;
        // Each of the 20 names is written ten times. small0.txt gets 0, 20, 40 and so on up to
        // 180, so the last write leaves 180 + i in file i; an older write finishing late would
        // leave a smaller number.
        writer.Submit(tag++, temp / L"small" + std::to_wstring(i % 20) + L".txt", Bytes(std::to_string(i)));
        // Spelled in another letter case than the first piece: the writer has to recognise it as
        // the same open file, or the piece would have no file to continue.
        writer.Submit(tag++, temp / L"LARGE.bin", Bytes(piece), Piece::kMore);
        // The same file under another letter case: the later one wins.
        writer.Submit(tag++, temp / L"Case.txt", Bytes("lower" + std::to_string(i)));
        writer.Submit(tag++, temp / L"CASE.TXT", Bytes("upper" + std::to_string(i)));
      }
      writer.Submit(tag++, temp / L"large.bin", Bytes("z"), Piece::kLast);
      writer.Submit(tag++, temp / L"dropped.bin", Bytes("x"), Piece::kFirst);
      writer.Submit(tag++, temp / L"dropped.bin", Bytes("y"), Piece::kMore);
      // Abort ends a file that was begun with kFirst and removes it, and this does not count as a
      // failure.
      writer.Submit(tag++, temp / L"dropped.bin", {}, Piece::kAbort);
      writer.Submit(tag++, temp / L"empty.txt", {});
      // A file made on the thread in pieces comes after what was queued for its path.
      writer.SubmitProduced(tag++, temp / L"case.TXT", [](const DeferredFileWriter::Write& write) {
        return write("made ", 5) && write("there", 5) ? 0 : 1;
      }, 1 << 10);
      // Waits until all queued work is done. Taking the failures earlier could miss those of files
      // still being written.
      writer.Drain();
      EXPECT_TRUE(writer.TakeFailures().empty());
    }
    EXPECT_EQ(ReadBytes(temp / L"large.bin"), "a" + large + "z");
    for (int i = 0; i < 20; ++i) EXPECT_EQ(ReadBytes(temp / L"small" + std::to_wstring(i) + L".txt"), std::to_string(180 + i));
    // The same path received 400 whole writes in the loop, and this one, queued last, has to win
    // over them all.
    EXPECT_EQ(ReadBytes(temp / L"case.txt"), "made there");
    EXPECT_FALSE(Exists(temp / L"dropped.bin"));
    EXPECT_TRUE(Exists(temp / L"empty.txt"));
    EXPECT_EQ(ReadBytes(temp / L"empty.txt"), "");
  }
}

TEST(DeferredFileWriter, ReplacesByItsModeSetsDetailsAndReportsFailuresOnceWithTheFileRemoved) {
  TempFolder temp;
  const std::wstring readOnly = temp / L"read-only.txt";
  const std::wstring folder = temp / L"folder";
  const std::wstring missingParent = temp / L"missing\\file.txt";
  FILETIME time = {};
  time.dwHighDateTime = 0x01D00000;  // some day in 2014
  struct Case {
    DeferredFileWriter::Replace replace;
    bool replacesReadOnly;  // else the platform decides: Windows refuses, Wine as root does not
    DeferredFileWriter::Stage folderStage;  // a folder in the way
  } const cases[] = {
      {DeferredFileWriter::Replace::kTruncate, false, DeferredFileWriter::Stage::kCreate},
      {DeferredFileWriter::Replace::kDeleteFirst, true, DeferredFileWriter::Stage::kDelete},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.replace));
    // On the second pass the file may still be read-only from the first, and WriteBytes could not
    // open it then. On the first pass there is no file yet and the call's failure is ignored.
    SetFileAttributesW(readOnly.c_str(), FILE_ATTRIBUTE_NORMAL);
    WriteBytes(readOnly, "old");
    SetFileAttributesW(readOnly.c_str(), FILE_ATTRIBUTE_READONLY);
    CreateDirectoryW(folder.c_str(), nullptr);
    std::vector<DeferredFileWriter::Failure> failures;
    // Atomic because the function that sets it runs on one of the writer's threads while the test
    // owns the variable.
    std::atomic<bool> asked{false};
    {
      DeferredFileWriter writer(4, 64u << 20, c.replace);
      DeferredFileWriter::Details details;
      details.attributes = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY;
      details.hasLastWrite = true;
      details.lastWrite = time;
      writer.Submit(1, readOnly, Bytes("new"));
      writer.Submit(2, folder, Bytes("in the way"));
      // The file fails when its first piece is to create it. The last piece under tag 4 then
      // belongs to a file that has already failed and must not add a second report.
      writer.Submit(3, missingParent, Bytes("nowhere"), Piece::kFirst);
      writer.Submit(4, missingParent, Bytes("more"), Piece::kLast);
      writer.Submit(5, temp / L"detailed.txt", Bytes("first,"), Piece::kFirst);
      // The details come with the last piece, after content has been written, so the read-only
      // attribute must not get in the way of finishing the file.
      writer.Submit(6, temp / L"detailed.txt", Bytes("last"), Piece::kLast, nullptr, details);
      // The preparation sees the three bytes of "raw" and returns 42. A value other than 0 refuses
      // the file, so it must not exist afterwards and 42 must appear as prepareError.
      writer.Submit(7, temp / L"prepared.txt", Bytes("raw"), Piece::kWhole,
                    [](std::vector<char>& bytes) { return bytes.size() == 3 ? 42 : 0; });
      // Made on the thread: with details; failing after a first piece; with no parent to
      // be made in, so never asked for its content.
      writer.SubmitProduced(8, temp / L"produced.txt", [](const DeferredFileWriter::Write& write) {
        return write("produced", 8) ? 0 : 1;
      }, 0, details);
      writer.SubmitProduced(9, temp / L"produced-bad.txt", [](const DeferredFileWriter::Write& write) {
        write("partial", 7);
        return 43;
      }, 0);
      writer.SubmitProduced(10, temp / L"missing\\produced.txt", [&asked](const DeferredFileWriter::Write&) {
        asked = true;
        return 0;
      }, 0);
      writer.Drain();
      // The failures stay with the writer until they are taken. TakeFailures hands them over and
      // empties the list, so the second call returns nothing.
      EXPECT_TRUE(writer.HasFailures());
      failures = writer.TakeFailures();
      EXPECT_FALSE(writer.HasFailures());
      EXPECT_TRUE(writer.TakeFailures().empty());
    }
    // Only the delete-first mode promises this on every platform. For the truncating mode both
    // outcomes are allowed, and the tags decide further down which of them applied.
    if (c.replacesReadOnly) {
      EXPECT_EQ(ReadBytes(readOnly), "new");
    }
    EXPECT_FALSE(Exists(missingParent));
    EXPECT_FALSE(Exists(temp / L"prepared.txt"));
    EXPECT_EQ(ReadBytes(temp / L"detailed.txt"), "first,last");
    WIN32_FILE_ATTRIBUTE_DATA data = {};
    ASSERT_TRUE(GetFileAttributesExW((temp / L"detailed.txt").c_str(), GetFileExInfoStandard, &data));
    EXPECT_TRUE(data.dwFileAttributes & FILE_ATTRIBUTE_READONLY);
    EXPECT_EQ(data.ftLastWriteTime.dwHighDateTime, time.dwHighDateTime);
    EXPECT_EQ(data.ftLastWriteTime.dwLowDateTime, time.dwLowDateTime);
    // Windows refuses to delete a read-only file, so the attribute is cleared first. Removing the
    // file makes the next pass create it anew instead of finding the old result.
    SetFileAttributesW((temp / L"detailed.txt").c_str(), FILE_ATTRIBUTE_NORMAL);
    DeleteFileW((temp / L"detailed.txt").c_str());
    EXPECT_EQ(ReadBytes(temp / L"produced.txt"), "produced");
    ASSERT_TRUE(GetFileAttributesExW((temp / L"produced.txt").c_str(), GetFileExInfoStandard, &data));
    EXPECT_TRUE(data.dwFileAttributes & FILE_ATTRIBUTE_HIDDEN);
    EXPECT_EQ(data.ftLastWriteTime.dwHighDateTime, time.dwHighDateTime);
    SetFileAttributesW((temp / L"produced.txt").c_str(), FILE_ATTRIBUTE_NORMAL);
    DeleteFileW((temp / L"produced.txt").c_str());
    EXPECT_FALSE(Exists(temp / L"produced-bad.txt"));
    // Creation comes before production: when the file cannot be made, its content is never asked
    // for.
    EXPECT_FALSE(asked);

    // One report per failed file, in any order: the folder, the file without a parent (its
    // first piece), the refused preparation; and the read-only file where it was refused.
    std::vector<int> tags;
    // The threads finish in no fixed order, so each failure is recognised by its tag and not by
    // its position.
    for (const auto& failure : failures) {
      tags.push_back(failure.tag);
      if (failure.tag == 1) {
        EXPECT_EQ(failure.windowsError, static_cast<DWORD>(ERROR_ACCESS_DENIED));
      }
      if (failure.tag == 2) {
        EXPECT_EQ(failure.stage, c.folderStage);
        EXPECT_EQ(failure.path, folder);
      }
      if (failure.tag == 3) {
        EXPECT_EQ(failure.stage, DeferredFileWriter::Stage::kCreate);
      }
      if (failure.tag == 7 || failure.tag == 9) {
        EXPECT_EQ(failure.stage, DeferredFileWriter::Stage::kPrepare);
        EXPECT_EQ(failure.prepareError, failure.tag == 7 ? 42 : 43);
      }
      if (failure.tag == 10) {
        EXPECT_EQ(failure.stage, DeferredFileWriter::Stage::kCreate);
      }
    }
    // Sorting makes the list comparable and brings tag 1 to the front if it was reported.
    std::sort(tags.begin(), tags.end());
    // Tag 1 appears only where the platform refused to truncate the read-only file. The old
    // content must then be intact, and the tag is taken out so that one expected list fits both
    // outcomes.
    if (!tags.empty() && tags.front() == 1) {
      EXPECT_FALSE(c.replacesReadOnly);
      EXPECT_EQ(ReadBytes(readOnly), "old");
      tags.erase(tags.begin());
    }
    // Tag 4 is absent because its file was already reported under 3; 5, 6 and 8 are absent because
    // those writes succeed.
    EXPECT_EQ(tags, std::vector<int>({2, 3, 7, 9, 10}));
  }
}

}  // namespace
