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

class InstallFolderLock {
 public:
  InstallFolderLock() = default;
  InstallFolderLock(const InstallFolderLock&) = delete;
  InstallFolderLock& operator=(const InstallFolderLock&) = delete;

  // Takes the lock of <installDir>, waiting up to <waitMs> while another run holds it; false
  // (logged, with GetLastError() set) when it stays held or cannot be made.
  bool Take(const std::wstring& installDir, bool forAllUsers, DWORD waitMs);
  bool held() const { return static_cast<bool>(file_); }
  const std::wstring& installDir() const { return installDir_; }
  void Release();

 private:
  UniqueHandle file_;
  std::wstring installDir_;
};

}  // namespace ProjUtils
