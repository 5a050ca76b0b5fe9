// The install folder's own lock, "install.lock": the one run that may change an install's folder
// holds it open with no sharing (an install from its first task to its end; a start while it
// settles a journal, moves version folders or writes the version file). Only a process that
// could open the folder's files takes it, unlike a global name that anyone can hold; in an
// install for all users the file is readable by administrators only. The file goes when its
// holder ends, however it ends. One owner, one thread.
#pragma once
#include <windows.h>

#include <string>

#include "foundation/base/ScopedHandle.h"

namespace ProjUtils {

inline constexpr wchar_t kInstallLockFileName[] = L"install.lock";
// How long a run waits for another that holds the lock: a settle or a start path takes seconds.
inline constexpr DWORD kInstallLockWaitMs = 30000;

// How the last Take went.
enum class FolderLockOutcome {
  kTaken,
  // Another run holds it (a sharing violation, or an administrators-only lock file this run may
  // not open) past the wait.
  kHeld,
  // No lock file is there and this run may not make one: it may not write the folder (a standard
  // user beside an install for all users), so nobody holds the lock and this run changes nothing.
  kFolderNotWritable,
  // A folder or link of the lock's name, or another failure: no run may take the lock.
  kFailed,
};

class InstallFolderLock {
 public:
  InstallFolderLock() = default;
  InstallFolderLock(const InstallFolderLock&) = delete;
  InstallFolderLock& operator=(const InstallFolderLock&) = delete;

  // Takes the lock of <installDir>, waiting up to <waitMs> while another run holds it; false
  // (logged, with GetLastError() set) when it stays held or cannot be made, and outcome() says
  // which. A folder this run may not write is known at once: nothing is waited for.
  bool Take(const std::wstring& installDir, bool forAllUsers, DWORD waitMs);
  bool held() const { return static_cast<bool>(file_); }
  FolderLockOutcome outcome() const { return outcome_; }
  const std::wstring& installDir() const { return installDir_; }
  void Release();

 private:
  UniqueHandle file_;
  std::wstring installDir_;
  FolderLockOutcome outcome_ = FolderLockOutcome::kFailed;
};

}  // namespace ProjUtils
