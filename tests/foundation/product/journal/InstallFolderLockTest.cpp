// The install folder's lock against what a same-user program can put in its place or hold: real
// folders, links, read-only files and open handles in a scratch install folder, and holders that
// change the folder (beating) or not, in this process (sharing is per handle).
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "foundation/base/ScopedHandle.h"
#include "foundation/product/journal/InstallFolderLock.h"
#include "foundation/product/journal/JournalFormat.h"
#include "tests/support/ScratchFolder.h"
#include "tests/support/UtilsTestSupport.h"

namespace {

namespace fs = std::filesystem;
using ProjUtils::FolderLockOutcome;
using ProjUtils::InstallFolderLock;
using ProjUtils::LockUse;

std::wstring LockPath(const ScratchFolder& dir) { return dir / ProjUtils::kInstallLockFileName; }

// Every entry of the folder whose name begins with the lock's.
std::vector<std::wstring> LockNamedEntries(const ScratchFolder& dir) {
  std::vector<std::wstring> names;
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    const std::wstring name = entry.path().filename().wstring();
    if (name.rfind(ProjUtils::kInstallLockFileName, 0) == 0) names.push_back(name);
  }
  return names;
}

// Something of the lock's name that no run holds is no lock: a start does not wait for it,
// takes no lock and leaves it where it is; the installer, which owns the folder, clears the name
// and takes the lock. A link goes only as a link: what it leads to is never touched, and where the
// platform cannot remove a link as a link (Wine's Unix links) it stays, and the lock is not had.
TEST(InstallFolderLock, SomethingOfItsNameThatNobodyHoldsIsNoLockAndOnlyTheOwnerClearsIt) {
  ScratchFolder outside(L"lock-target");
  utils_test::WriteBytes(outside / L"keep.txt", "the user's");
  const struct {
    const char* name;
    std::function<utils_test::LinkKind(const std::wstring& lock)> plant;  // kNone: not a link
  } cases[] = {
      {"an empty folder",
       [](const std::wstring& lock) {
         EXPECT_TRUE(CreateDirectoryW(lock.c_str(), nullptr));
         return utils_test::LinkKind::kNone;
       }},
      {"a folder with files",
       [](const std::wstring& lock) {
         fs::create_directories(lock + L"\\inside");
         utils_test::WriteBytes(lock + L"\\inside\\file.txt", "x");
         return utils_test::LinkKind::kNone;
       }},
      {"a link to a folder of the user's",
       [&](const std::wstring& lock) {
         const utils_test::LinkKind kind = utils_test::MakeFolderLink(lock, outside.path());
         EXPECT_NE(kind, utils_test::LinkKind::kNone);
         return kind;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchFolder dir(L"lock");
    const utils_test::LinkKind link = c.plant(LockPath(dir));
    SCOPED_TRACE(utils_test::LinkKindName(link));
    for (const bool forAllUsers : {false, true}) {
      InstallFolderLock start;
      EXPECT_FALSE(start.Take(dir.path(), forAllUsers, LockUse::kChangeNow));
      EXPECT_EQ(start.outcome(), FolderLockOutcome::kNotALock);
      EXPECT_TRUE(utils_test::Exists(LockPath(dir)));
    }
    const bool removableAsALink = link != utils_test::LinkKind::kUnixSymlink;
    {
      InstallFolderLock installer;
      EXPECT_EQ(installer.TakeAsFolderOwner(dir.path(), false, LockUse::kChangeLater), removableAsALink);
      EXPECT_EQ(installer.outcome(), removableAsALink ? FolderLockOutcome::kTaken : FolderLockOutcome::kNotALock);
      EXPECT_EQ(LockNamedEntries(dir), std::vector<std::wstring>{ProjUtils::kInstallLockFileName});
    }
    if (removableAsALink) {
      EXPECT_TRUE(LockNamedEntries(dir).empty()) << "the lock goes with its holder, and nothing was left set aside";
    } else {
      EXPECT_TRUE(utils_test::IsReparse(LockPath(dir)));
      utils_test::RunUnixUntil(L"Z:\\bin\\rm", {utils_test::UnixPath(LockPath(dir))},
                               [&] { return !utils_test::Exists(LockPath(dir)); });
    }
    EXPECT_EQ(utils_test::ReadBytes(outside / L"keep.txt"), "the user's");
  }
}

enum class Holder { kProgramHoldingTheFile, kInstallBeforeItsJournal, kStalledChange, kChangeThatKeepsBeating };
struct HolderCase {
  const char* name;
  Holder holder;
  bool journal;
  FolderLockOutcome outcome;
};

// One start's Take against one holder of the folder's lock.
void ExpectTakeAgainst(const HolderCase& c) {
  SCOPED_TRACE(c.name);
  ScratchFolder dir(L"lock");
  if (c.journal) utils_test::WriteBytes(ProjUtils::JournalPath(dir.path()), "journal");
  UniqueHandle program;
  InstallFolderLock holder;
  std::atomic<bool> waiterStarted{false};
  std::thread beating;
  switch (c.holder) {
    case Holder::kProgramHoldingTheFile:
      program.reset(CreateFileW(LockPath(dir).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
      ASSERT_TRUE(program);
      break;
    case Holder::kInstallBeforeItsJournal:
      ASSERT_TRUE(holder.Take(dir.path(), false, LockUse::kChangeLater));
      break;
    case Holder::kStalledChange:
      ASSERT_TRUE(holder.Take(dir.path(), false, LockUse::kChangeNow));
      break;
    case Holder::kChangeThatKeepsBeating:
      ASSERT_TRUE(holder.Take(dir.path(), false, LockUse::kChangeNow));
      // The holder's own thread from here on: it beats until well past the stall bound after the
      // waiter began, then ends.
      beating = std::thread([&] {
        while (!waiterStarted) Sleep(10);
        const ULONGLONG until = GetTickCount64() + ProjUtils::kInstallLockStallMs + 3000;
        while (GetTickCount64() < until) {
          holder.Beat();
          Sleep(50);
        }
        holder.Release();
      });
      break;
  }
  InstallFolderLock waiter;
  waiterStarted = true;
  const bool taken = waiter.Take(dir.path(), false, LockUse::kChangeNow);
  if (beating.joinable()) beating.join();
  EXPECT_EQ(taken, c.outcome == FolderLockOutcome::kTaken);
  EXPECT_EQ(waiter.outcome(), c.outcome);
  if (c.holder != Holder::kChangeThatKeepsBeating) {
    // Given up on while it still held the lock, not let in by its end.
    EXPECT_TRUE(program || holder.held());
  }
}

// A holder that changes nothing is not waited for: a program that holds the file, or an install
// before its journal (its download).
TEST(InstallFolderLock, AHolderThatChangesNothingIsNotWaitedFor) {
  const HolderCase cases[] = {
      {"a program holds the file, no journal", Holder::kProgramHoldingTheFile, false, FolderLockOutcome::kHeld},
      {"a program holds the file beside a journal", Holder::kProgramHoldingTheFile, true, FolderLockOutcome::kHeld},
      {"an install downloading", Holder::kInstallBeforeItsJournal, false, FolderLockOutcome::kHeld},
  };
  for (const HolderCase& c : cases) ExpectTakeAgainst(c);
}

// A holder that announced a change and went quiet (stuck, or not ours) is given up on.
TEST(InstallFolderLock, AChangingHolderThatStalledIsGivenUpOn) {
  ExpectTakeAgainst({"a change that stalled", Holder::kStalledChange, true, FolderLockOutcome::kHeld});
}

// One that keeps beating is waited for past the stall bound, and the lock is taken once it ends.
TEST(InstallFolderLock, AChangingHolderIsWaitedForWhileItShowsProgress) {
  ExpectTakeAgainst({"a change that beats past the stall bound, then ends", Holder::kChangeThatKeepsBeating, true,
                     FolderLockOutcome::kTaken});
}

// A settle that an install's first task runs announces its change and ends it: the download that
// follows is not waited for.
TEST(InstallFolderLock, AnEndedChangeIsNoLongerWaitedFor) {
  ScratchFolder dir(L"lock");
  utils_test::WriteBytes(ProjUtils::JournalPath(dir.path()), "journal");
  InstallFolderLock holder;
  ASSERT_TRUE(holder.Take(dir.path(), false, LockUse::kChangeLater));
  holder.Beat();
  EXPECT_TRUE(holder.changing());
  holder.EndChange();
  EXPECT_FALSE(holder.changing());
  InstallFolderLock waiter;
  EXPECT_FALSE(waiter.Take(dir.path(), false, LockUse::kChangeNow));
  EXPECT_EQ(waiter.outcome(), FolderLockOutcome::kHeld);
  EXPECT_TRUE(holder.held());
}

}  // namespace
