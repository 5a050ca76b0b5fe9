// Recursive deletion (read-only entries, undeletable files, links whose
// targets must survive) and the final path of a redirected folder.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "foundation/base/ScopedHandle.h"
#include "foundation/logging/Logger.h"
#include "foundation/system/FolderTree.h"
#include "tests/support/UtilsTestSupport.h"

namespace {

using utils_test::Exists;
using utils_test::LinkKind;
using utils_test::ReadBytes;
using utils_test::TempFolder;
using utils_test::WriteBytes;

// The awkward entries are built in from the start: nested and empty folders, names outside the
// ANSI range, and read-only, hidden and system attributes. One call has to clear them all.
TEST(DeleteDirRecursive, RemovesATreeWithReadOnlyAndNonAsciiEntries) {
  TempFolder temp;
  const std::wstring root = temp / L"tree";
  // Parents stand before their children because CreateDirectoryW makes only one level at a time.
  // The empty first entry is the root itself.
  const wchar_t* folders[] = {L"", L"\\a", L"\\a\\b", L"\\a\\b\\c", L"\\Ünïcödé 日本", L"\\empty"};
  for (const wchar_t* f : folders) ASSERT_TRUE(CreateDirectoryW((root + f).c_str(), nullptr));
  const wchar_t* files[] = {L"\\top.txt",           L"\\a\\one.bin",
                            L"\\a\\b\\c\\deep.dll", L"\\Ünïcödé 日本\\файл.txt",
                            L"\\a\\readonly.txt",   L"\\a\\hidden.txt"};
  for (const wchar_t* f : files) WriteBytes(root + f, "content");
  // Attributes are set only after the files are written, since a read-only file could not be
  // opened for writing. DeleteFileW refuses a read-only file, so the walk must clear that
  // attribute before it can delete.
  SetFileAttributesW((root + L"\\a\\readonly.txt").c_str(), FILE_ATTRIBUTE_READONLY);
  SetFileAttributesW((root + L"\\a\\hidden.txt").c_str(),
                     FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_READONLY);
  // This folder is read-only and still holds a subfolder, so both the descent into it and its own
  // removal are exercised.
  SetFileAttributesW((root + L"\\a\\b").c_str(), FILE_ATTRIBUTE_READONLY);

  // The root is given with a trailing backslash here and without one in later tests; both forms
  // must work.
  EXPECT_TRUE(Utils::DeleteDirRecursive(root + L"\\"));
  EXPECT_FALSE(Exists(root));
}

TEST(DeleteDirRecursive, MissingFolderIsNoFailureButIsLogged) {
  TempFolder temp;
  DisallowEncodeLog();  // paths in the log as their length: the line stays readable here
  // The log lies in the temporary folder itself, next to the paths that do not exist, so the
  // deletions below must not touch it.
  OpenLogFile(temp.path(), L"delete.log");
  ASSERT_NE(g_logFile, nullptr);
  EXPECT_TRUE(Utils::DeleteDirRecursive(temp / L"missing"));
  // Here the parent is missing as well, which Windows can report with a different error code than
  // a missing last component. Both must count as success.
  EXPECT_TRUE(Utils::DeleteDirRecursive(temp / L"missing\\deeper\\"));
  // Closing flushes the buffered lines so that ReadBytes sees them. The global pointer is then
  // cleared so that later logging does not write to a closed stream.
  fclose(g_logFile);
  g_logFile = nullptr;
  EXPECT_TRUE(Exists(temp.path()));

  const std::string log = ReadBytes(temp / L"delete.log");
  size_t lines = 0;
  // Each round starts one character past the last hit, so every error entry is visited once. If
  // the last line has no newline, end is npos and substr simply takes the rest of the text.
  for (size_t at = log.find("[ERRO]"); at != std::string::npos; at = log.find("[ERRO]", at + 1)) {
    const size_t end = log.find('\n', at);
    const std::string line = log.substr(at, end - at);
    // The quoted path is the line's path token, which the logger replaces.
    EXPECT_NE(line.find("] Delete directory "), std::string::npos) << line;
    EXPECT_NE(line.find(" failed, error="), std::string::npos) << line;
    ++lines;
  }
  // Two calls on missing folders give exactly one error line each, although both returned true.
  EXPECT_EQ(lines, 2u) << log;
}

// An empty name must not be taken as a relative path. The temporary folder is made the current
// one, so a walk of "the current folder" would delete the bystander and nothing else.
TEST(DeleteDirRecursive, AnEmptyNameLeavesTheCurrentFolderAlone) {
  TempFolder temp;
  WriteBytes(temp / L"bystander.txt", "x");
  wchar_t before[MAX_PATH] = {};
  GetCurrentDirectoryW(MAX_PATH, before);
  ASSERT_TRUE(SetCurrentDirectoryW(temp.path().c_str()));
  EXPECT_TRUE(Utils::DeleteDirRecursive(L""));
  // The old folder is restored before temp goes out of scope, because Windows does not remove a
  // folder that is a process's current directory.
  SetCurrentDirectoryW(before);
  EXPECT_EQ(ReadBytes(temp / L"bystander.txt"), "x");
}

// One stuck file must not end the walk. By name the busy file lies between a.txt and sub, so
// entries on both sides of it have to go.
TEST(DeleteDirRecursive, GoesOnPastAFileItCannotDelete) {
  TempFolder temp;
  const std::wstring root = temp / L"busy";
  ASSERT_TRUE(CreateDirectoryW(root.c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryW((root + L"\\sub").c_str(), nullptr));
  const wchar_t* files[] = {L"\\a.txt", L"\\in-use.log", L"\\sub\\z.txt"};
  for (const wchar_t* f : files) WriteBytes(root + f, "x");
  // Held open without delete sharing, as a running program holds its log file.
  UniqueHandle inUse(CreateFileW((root + L"\\in-use.log").c_str(), GENERIC_READ, FILE_SHARE_READ,
                                 nullptr, OPEN_EXISTING, 0, nullptr));
  ASSERT_TRUE(inUse);

  // True does not mean that the tree is gone: the call returns true while in-use.log and therefore
  // the root remain. A caller that needs to know must look for the folder itself.
  EXPECT_TRUE(Utils::DeleteDirRecursive(root));
  EXPECT_TRUE(Exists(root + L"\\in-use.log"));
  EXPECT_FALSE(Exists(root + L"\\a.txt"));
  EXPECT_FALSE(Exists(root + L"\\sub"));

  // With the handle closed, a second call finishes what the first left behind, so a partly deleted
  // tree is valid input.
  inUse.reset();
  EXPECT_TRUE(Utils::DeleteDirRecursive(root));
  EXPECT_FALSE(Exists(root));
}

// A tree holding a link to a folder outside it, and that folder with a file in it.
struct LinkedTree {
  // The link lies inside root and target lies outside it, so deleting root must remove the link
  // without entering target.
  std::wstring root, link, target;
  LinkKind kind = LinkKind::kNone;
};

// Builds both folders side by side below temp and makes the link last, when target is already
// filled. The kind tells callers which sort of link they got; kNone means there is none, and they
// skip.
LinkedTree MakeLinkedTree(const TempFolder& temp) {
  LinkedTree tree;
  tree.root = temp / L"install";
  tree.target = temp / L"elsewhere";
  tree.link = tree.root + L"\\linked";
  CreateDirectoryW(tree.root.c_str(), nullptr);
  CreateDirectoryW(tree.target.c_str(), nullptr);
  CreateDirectoryW((tree.target + L"\\nested").c_str(), nullptr);
  WriteBytes(tree.root + L"\\own.txt", "own");
  WriteBytes(tree.target + L"\\keep.txt", "keep");
  WriteBytes(tree.target + L"\\nested\\keep2.txt", "keep2");
  tree.kind = utils_test::MakeFolderLink(tree.link, tree.target);
  return tree;
}

// Checks one file directly in the target and one a level deeper, so a walk that went through the
// link is noticed at either depth.
void ExpectTargetUntouched(const LinkedTree& tree) {
  EXPECT_EQ(ReadBytes(tree.target + L"\\keep.txt"), "keep");
  EXPECT_EQ(ReadBytes(tree.target + L"\\nested\\keep2.txt"), "keep2");
}

TEST(DeleteDirRecursive, RemovesALinkInsideTheTreeButNotItsTarget) {
  TempFolder temp;
  const LinkedTree tree = MakeLinkedTree(temp);
  if (tree.kind == LinkKind::kNone) GTEST_SKIP() << "no way to make a folder link here";
  RecordProperty("link_kind", utils_test::LinkKindName(tree.kind));
  // Proves that the link really leads to the target. Without this, an untouched target would say
  // nothing about how links are handled.
  ASSERT_EQ(ReadBytes(tree.link + L"\\keep.txt"), "keep");

  EXPECT_TRUE(Utils::DeleteDirRecursive(tree.root));
  ExpectTargetUntouched(tree);
  EXPECT_FALSE(Exists(tree.root + L"\\own.txt"));
  if (tree.kind != LinkKind::kUnixSymlink) {
    // Wine removes no Unix link through the Windows calls (it acts on the target, which is
    // not empty): there the link and so the tree's root stay behind.
    EXPECT_FALSE(Exists(tree.root));
  }
}

// Here the link is the argument itself and not an entry found during the walk, so the check for
// links must also cover the starting path.
TEST(DeleteDirRecursive, AGivenLinkIsRemovedAsALinkOnly) {
  TempFolder temp;
  const LinkedTree tree = MakeLinkedTree(temp);
  if (tree.kind == LinkKind::kNone) GTEST_SKIP() << "no way to make a folder link here";
  RecordProperty("link_kind", utils_test::LinkKindName(tree.kind));

  // The trailing backslash matters: Windows may resolve such a path through the link to its
  // target, and the deletion would then work on the wrong folder.
  EXPECT_TRUE(Utils::DeleteDirRecursive(tree.link + L"\\"));
  ExpectTargetUntouched(tree);
  // A Unix link is left out for the same reason as in the test above; only the target's survival
  // is checked there.
  if (tree.kind != LinkKind::kUnixSymlink) {
    EXPECT_FALSE(Exists(tree.link));
  }
}

// What a same-user program racing the walk does once a folder has been listed: it moves an
// entry away and puts a link to something outside the tree in its place.
struct SwapDuringWalk {
  // The state is static because the hook is passed as a plain function address, with no object to
  // carry it. The test fills these fields before it installs the hook.
  static inline std::wstring listedFolder;  // the folder whose listing triggers the swap
  static inline std::wstring entry;         // the entry replaced by a link ...
  static inline std::wstring target;        // ... to this
  static inline bool folderLink = true;
  // Limits the swap to one per run and tells the test that both the move and the new link
  // succeeded.
  static inline bool swapped = false;
  static void Hook(const std::wstring& folder) {
    // The hook sees each folder the walk reports, so others are passed over. The comparison
    // ignores case but not form: listedFolder must be written as the walk spells it, here without
    // a trailing backslash.
    if (swapped || _wcsicmp(folder.c_str(), listedFolder.c_str()) != 0) return;
    // The move comes first because the link needs the freed name. The entry stays in the same
    // folder under a new name that the finished listing does not contain.
    swapped = MoveFileExW(entry.c_str(), (entry + L"-moved-away").c_str(), 0) &&
              (folderLink ? utils_test::MakeFolderLink(entry, target) != LinkKind::kNone : utils_test::MakeFileLink(entry, target));
  }
};

// The walk decides from a listing that can be out of date when it acts. The hook makes that moment
// repeatable: the entry was listed as a plain folder or file and is a link by the time it is
// deleted.
TEST(DeleteDirRecursive, AnEntrySwappedForALinkAfterTheListingLeadsNowhereOutside) {
  struct Case {
    const char* name;
    bool folderLink;
  };
  const Case cases[] = {{"folder swapped for a folder link", true}, {"file swapped for a file link", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder temp;
    const std::wstring root = temp / L"install";
    const std::wstring outside = temp / L"elsewhere";
    ASSERT_TRUE(CreateDirectoryW(root.c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW(outside.c_str(), nullptr));
    WriteBytes(outside + L"\\keep.txt", "keep");
    if (c.folderLink) {
      ASSERT_TRUE(CreateDirectoryW((root + L"\\entry").c_str(), nullptr));
      WriteBytes(root + L"\\entry\\own.txt", "own");
    } else {
      WriteBytes(root + L"\\entry", "own");
    }
    SwapDuringWalk::listedFolder = root;
    SwapDuringWalk::entry = root + L"\\entry";
    // The link has to match the kind of entry it replaces: the folder case points at elsewhere,
    // the file case at keep.txt inside it.
    SwapDuringWalk::target = c.folderLink ? outside : outside + L"\\keep.txt";
    SwapDuringWalk::folderLink = c.folderLink;
    // The statics outlive a round, so without this reset the second case would see the first one's
    // swap and never make its own.
    SwapDuringWalk::swapped = false;
    Utils::SetDeleteDirSwapHookForTest(&SwapDuringWalk::Hook);
    EXPECT_TRUE(Utils::DeleteDirRecursive(root));
    // The hook is taken out straight after the call so that no later deletion in this process runs
    // it.
    Utils::SetDeleteDirSwapHookForTest(nullptr);
    // Without a completed swap the deletion met no link, and the check below would pass without
    // testing anything.
    if (!SwapDuringWalk::swapped) GTEST_SKIP() << "no way to make a link here";
    // Only the outside file is checked. The root may remain, since the moved entry was not in the
    // listing.
    EXPECT_EQ(ReadBytes(outside + L"\\keep.txt"), "keep");
  }
}

TEST(GetSymlinkRealPath, GivesTheTargetOfALinkAndEmptyOtherwise) {
  TempFolder temp;
  const LinkedTree tree = MakeLinkedTree(temp);
  // These two need no link, so they run before the skip. An empty result covers both a folder that
  // is not redirected and one that does not exist.
  EXPECT_EQ(Utils::GetSymlinkRealPath(tree.root + L"\\"), L"");  // not redirected
  EXPECT_EQ(Utils::GetSymlinkRealPath(temp / L"missing\\"), L"");
  if (tree.kind == LinkKind::kNone) GTEST_SKIP() << "no way to make a folder link here";
  RecordProperty("link_kind", utils_test::LinkKindName(tree.kind));
  const std::wstring real = Utils::GetSymlinkRealPath(tree.link + L"\\");
  const std::wstring expected = tree.target + L"\\";
  // The comparison ignores case because a resolved path can differ in case from the one put
  // together here. The trailing backslash is part of the expected result.
  EXPECT_EQ(CompareStringOrdinal(real.c_str(), -1, expected.c_str(), -1, TRUE), CSTR_EQUAL) << real;
  // A path below the link resolves too.
  const std::wstring nested = Utils::GetSymlinkRealPath(tree.link + L"\\nested\\");
  EXPECT_EQ(CompareStringOrdinal(nested.c_str(), -1, (expected + L"nested\\").c_str(), -1, TRUE),
            CSTR_EQUAL)
      << nested;
}

}  // namespace
