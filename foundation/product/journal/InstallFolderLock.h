// The install folder's own lock, "install.lock": the one run that may change an install's folder
// holds it open with no sharing (an install from its first task to its end; a start while it
// settles a journal, moves version folders or writes the version file). Only a process that
// could open the folder's files takes it, unlike a global name that anyone can hold; in an
// install for all users the file is readable by administrators only. The file goes when its
// holder ends, however it ends. One owner, one thread.
//
// The holder's lock file also says whether it is changing the folder: empty while it changes
// nothing (an install before its journal, a download), growing while it changes the folder (each
// Beat adds to it). Another run waits only for a holder that changes the folder and only while
// that holder shows progress; a holder that changes nothing, or has shown none for
// kInstallLockStallMs, is not waited for.
#pragma once
#include <windows.h>

#include <string>

#include "foundation/base/ScopedHandle.h"

namespace ProjUtils {

inline constexpr wchar_t kInstallLockFileName[] = L"install.lock";
// A holder that changes the folder beats at every step; one whose lock has not grown for this
// long is stuck, or is not one of ours: nobody waits for it any longer.
inline constexpr DWORD kInstallLockStallMs = 15000;
// A holder that has just taken the lock announces its change within this (a waiter that finds a
// journal and an empty lock gives it that long).
inline constexpr DWORD kInstallLockAnnounceMs = 1000;

// How the last Take went.
enum class FolderLockOutcome {
  kTaken,
  // Another run holds the lock file open: one that changes nothing now, one that stalled, or an
  // administrators-only lock file this run may not open.
  kHeld,
  // No lock file is there and this run may not make one: it may not write the folder (a standard
  // user beside an install for all users), so nobody holds the lock and this run changes nothing.
  kFolderNotWritable,
  // Something of the lock's name that no run holds (a folder, a link, a file the no-sharing open
  // is refused on): nobody holds the lock, and only the folder's owner may clear the name.
  kNotALock,
  // Another failure: no run may take the lock.
  kFailed,
};

// What the taker does with the folder once it holds it.
enum class LockUse {
  kChangeNow,    // a start or an uninstall: changes the folder at once
  kChangeLater,  // an install: changes it once its journal begins (Beat announces it)
};

class InstallFolderLock {
 public:
  InstallFolderLock() = default;
  InstallFolderLock(const InstallFolderLock&) = delete;
  InstallFolderLock& operator=(const InstallFolderLock&) = delete;

  // Takes the lock of <installDir>; while another run holds it, waits as long as that run
  // changes the folder and shows progress (see above). False (logged, with GetLastError() set)
  // when it stays held or cannot be had, and outcome() says which. Nothing of the lock's name is
  // changed.
  bool Take(const std::wstring& installDir, bool forAllUsers, LockUse use);
  // The installer's Take, which owns the folder: something of the lock's name that no run holds
  // is set aside (a link as a link, never what it leads to) and removed, and the lock is taken.
  bool TakeAsFolderOwner(const std::wstring& installDir, bool forAllUsers, LockUse use);
  bool held() const { return static_cast<bool>(file_); }
  FolderLockOutcome outcome() const { return outcome_; }
  const std::wstring& installDir() const { return installDir_; }
  void Release();

  // The holder changes the folder and has made progress: waiters keep waiting.
  void Beat() const;
  // The holder changes nothing for now (a settle before the install's own changes has ended).
  void EndChange() const;
  bool changing() const { return changing_; }

 private:
  UniqueHandle file_;
  std::wstring installDir_;
  FolderLockOutcome outcome_ = FolderLockOutcome::kFailed;
  // Beats are written at most every kBeatGapMs; the lock's size is what waiters read.
  mutable bool changing_ = false;
  mutable ULONGLONG lastBeat_ = 0;
};

}  // namespace ProjUtils
