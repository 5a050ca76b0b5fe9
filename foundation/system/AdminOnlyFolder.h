// A fresh folder that only SYSTEM and the Administrators group can change (everyone may read
// and run what lies in it), for what an elevated run starts or loads: no same-user process can
// plant, swap or re-point anything in it. Made below the machine's own temp folder with a
// random name; held open without delete sharing while owned. One owner, one thread.
#pragma once
#include <windows.h>

#include <string>

#include "foundation/base/ScopedHandle.h"

namespace Utils {

// "%SystemRoot%\SystemTemp" where Windows has it, else "%SystemRoot%\Temp"; from the system
// folder Windows reports, never from the environment. With a trailing "\".
std::wstring GetMachineTempDir();

// Makes "<parent>\<prefix>-<16 hex digits>" anew with the given attributes (none: the parent's
// inherited list): CreateDirectoryW fails on any name that exists, a planted folder or link
// included, so nobody else can have prepared it. The path without a trailing "\"; empty on
// failure with GetLastError() set.
std::wstring CreateFreshFolder(const std::wstring& parent, const std::wstring& prefix,
                               SECURITY_ATTRIBUTES* attributes);
// The name (no path) is one CreateFreshFolder gives for <prefix>, without regard to case.
bool IsFreshFolderName(const std::wstring& name, const std::wstring& prefix);

// The access list every admin-only folder and its content get: SYSTEM and Administrators full
// control, Users read and execute, nothing inherited from the parent, owned by Administrators.
extern const wchar_t kAdminOnlyFolderSddl[];

class AdminOnlyFolder {
 public:
  AdminOnlyFolder() = default;
  ~AdminOnlyFolder();
  AdminOnlyFolder(const AdminOnlyFolder&) = delete;
  AdminOnlyFolder& operator=(const AdminOnlyFolder&) = delete;

  // Makes "<machine temp>\<prefix>-<16 hex digits>" with the admin-only access list; false with
  // GetLastError() set when it cannot (a caller without administrator rights cannot).
  bool Create(const std::wstring& prefix);
  // The folder with a trailing "\"; empty before Create succeeded.
  const std::wstring& path() const { return path_; }
  // Leaves the folder in place when this owner ends (a program started from it still runs and
  // removes it itself); the hold on it ends then too.
  void Keep() { keep_ = true; }

 private:
  std::wstring path_;
  UniqueHandle held_;
  bool keep_ = false;
};

// The folder (given with or without its trailing "\") is no link, and its access list lets
// nobody but SYSTEM, Administrators and TrustedInstaller write, delete, or change its access.
bool IsAdminOnlyFolder(const std::wstring& folder);
// The same test on the file or folder a handle holds, opened without following links (a link
// itself is refused); <path> names it for the test override only.
bool IsAdminOnlyObject(HANDLE object, const std::wstring& path);
// The same test on a security descriptor: owned by one of those, with a list whose allow entries
// (inherit-only ones too, which the folder's next children get) give change rights to none but
// them.
bool IsAdminOnlyDescriptor(PSECURITY_DESCRIPTOR descriptor);

// The same tests with this process token's user trusted too: nobody less privileged than the
// run's own user (another account, Users, Everyone, Authenticated Users) owns or may change it.
bool IsOwnUserOnlyObject(HANDLE object, const std::wstring& path);
bool IsOwnUserOnlyDescriptor(PSECURITY_DESCRIPTOR descriptor);

// Tests only: Wine keeps no access list on files (every folder reads as its user's own), so a
// test program states the list of a folder or file in SDDL here; an empty answer reads its own.
void OverrideFolderAccessForTest(std::wstring (*folderSddl)(const std::wstring& folder));

}  // namespace Utils
