#include "foundation/product/journal/InstallFolderLock.h"

#include <sddl.h>

#include <algorithm>

#include "foundation/files/PathUtils.h"
#include "foundation/logging/Logger.h"
#include "foundation/product/journal/JournalFormat.h"
#include "foundation/system/FolderTree.h"

namespace ProjUtils {
namespace {

constexpr DWORD kRetryMs = 100;
// Often enough for a waiter to see every step, rarely enough that an unpack's many progress
// reports cost nothing.
constexpr ULONGLONG kBeatGapMs = 100;
// SYSTEM and Administrators only: a user's program can neither hold nor read it.
constexpr wchar_t kAdminOnlyLockSddl[] = L"O:BAG:BAD:P(A;;FA;;;SY)(A;;FA;;;BA)";

HANDLE OpenLock(const std::wstring& path, SECURITY_ATTRIBUTES* attributes) {
  // No sharing at all: a second opener fails with a sharing violation until the holder ends.
  // The link itself is opened, never its target; the file goes when the handle closes.
  return CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0, attributes, OPEN_ALWAYS,
                     FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

bool IsLinkOrFolder(DWORD attributes) {
  return (attributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0;
}

// The name's object as the folder lists it, without opening it (a holder shares nothing).
bool ReadNameFacts(const std::wstring& path, WIN32_FILE_ATTRIBUTE_DATA* facts) {
  return GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, facts) != FALSE;
}

// The holder's announcement as the folder shows it: its lock file's size (empty: no change under
// way) and times, which a beat or a new holder's file changes. Not readable: nothing announced.
struct HolderMark {
  LONGLONG size = 0;
  FILETIME created = {};
  FILETIME written = {};
  bool operator==(const HolderMark& other) const {
    return size == other.size && CompareFileTime(&created, &other.created) == 0 &&
           CompareFileTime(&written, &other.written) == 0;
  }
};
HolderMark ReadHolderMark(const std::wstring& path) {
  HolderMark mark;
  WIN32_FILE_ATTRIBUTE_DATA facts = {};
  if (!ReadNameFacts(path, &facts)) return mark;
  mark.size = (static_cast<LONGLONG>(facts.nFileSizeHigh) << 32) | facts.nFileSizeLow;
  mark.created = facts.ftCreationTime;
  mark.written = facts.ftLastWriteTime;
  return mark;
}

// The lock file was made (or last emptied) less than <ms> ago.
bool TakenWithinMs(const HolderMark& mark, DWORD ms) {
  FILETIME now = {};
  GetSystemTimeAsFileTime(&now);
  const auto ticks = [](const FILETIME& time) {
    return (static_cast<ULONGLONG>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
  };
  const ULONGLONG made = std::max(ticks(mark.created), ticks(mark.written));
  return made + static_cast<ULONGLONG>(ms) * 10000 > ticks(now);
}

// Access denied on the no-sharing open: a holder, the folder, or the object itself refused it.
FolderLockOutcome ReadAccessDenied(const std::wstring& path) {
  WIN32_FILE_ATTRIBUTE_DATA facts = {};
  if (!ReadNameFacts(path, &facts)) {
    const DWORD error = GetLastError();
    // No lock file: the folder refuses this run's new file.
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? FolderLockOutcome::kFolderNotWritable
                                                                          : FolderLockOutcome::kHeld;
  }
  if (IsLinkOrFolder(facts.dwFileAttributes)) return FolderLockOutcome::kNotALock;
  // A holder shares nothing, so an open that shares everything still meets it; one that succeeds
  // found a file nobody holds (read-only, or refusing writes).
  UniqueHandle probe(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (probe) return FolderLockOutcome::kNotALock;
  // A sharing violation is a holder; a file this run may not even read is an administrators-only
  // lock, counted as held: only an administrator's run could tell.
  return FolderLockOutcome::kHeld;
}

// One attempt: the lock opened into <file>, or who has it.
FolderLockOutcome TryOpen(const std::wstring& path, SECURITY_ATTRIBUTES* attributes, UniqueHandle* file,
                          DWORD* error) {
  WIN32_FILE_ATTRIBUTE_DATA facts = {};
  // Never opened (its closing would delete it): what is already there as a link or folder.
  if (ReadNameFacts(path, &facts) && IsLinkOrFolder(facts.dwFileAttributes)) {
    *error = ERROR_REPARSE_ATTRIBUTE_CONFLICT;
    return FolderLockOutcome::kNotALock;
  }
  UniqueHandle opened(OpenLock(path, attributes));
  *error = GetLastError();
  if (opened) {
    BY_HANDLE_FILE_INFORMATION info = {};
    if (GetFileInformationByHandle(opened.get(), &info) && !IsLinkOrFolder(info.dwFileAttributes)) {
      *file = std::move(opened);
      return FolderLockOutcome::kTaken;
    }
    *error = ERROR_REPARSE_ATTRIBUTE_CONFLICT;
    return FolderLockOutcome::kNotALock;
  }
  if (*error == ERROR_SHARING_VIOLATION) return FolderLockOutcome::kHeld;
  if (*error == ERROR_ACCESS_DENIED) return ReadAccessDenied(path);
  return FolderLockOutcome::kFailed;
}

// The owner's clearing of the lock's name. A link goes only as a link, through a handle on the
// link itself, and is never renamed: a rename that reached its target would move what it leads
// to. Anything else is renamed out of the way (a held file cannot be: the rename is the last test
// of a holder), then removed as what it is.
bool SetAsideLockName(const std::wstring& path) {
  WIN32_FILE_ATTRIBUTE_DATA facts = {};
  if (!ReadNameFacts(path, &facts)) return true;
  if (facts.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    if (facts.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
      Utils::DeleteDirRecursive(path);
    else
      DeleteFileW(path.c_str());
    if (GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES) {
      LogError(L"'%s' is a link that cannot be removed as a link, error=%d: left alone", path.c_str(),
               static_cast<int>(GetLastError()));
      return false;
    }
    LogWarn(L"the lock's name is held by no run's lock: the link is removed, '%s'", path.c_str());
    return true;
  }
  const std::wstring aside =
      path + L".aside-" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(GetTickCount64());
  if (!MoveFileExW(path.c_str(), aside.c_str(), MOVEFILE_WRITE_THROUGH)) {
    LogError(L"'%s' is no run's lock and could not be set aside, error=%d", path.c_str(),
             static_cast<int>(GetLastError()));
    return false;
  }
  LogWarn(L"the lock's name is held by no run's lock: set aside, '%s' as '%s'", path.c_str(), aside.c_str());
  if (!ReadNameFacts(aside, &facts)) return true;
  if (facts.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
    // The folder's walk never follows a link inside it.
    Utils::DeleteDirRecursive(aside);
  } else {
    SetFileAttributesW(aside.c_str(), FILE_ATTRIBUTE_NORMAL);
    DeleteFileW(aside.c_str());
  }
  if (GetFileAttributesW(aside.c_str()) != INVALID_FILE_ATTRIBUTES)
    LogWarn(L"'%s' could not be removed, error=%d; it stays set aside", aside.c_str(), static_cast<int>(GetLastError()));
  return true;
}

}  // namespace

bool InstallFolderLock::Take(const std::wstring& installDir, bool forAllUsers, LockUse use) {
  Release();
  outcome_ = FolderLockOutcome::kFailed;
  const std::wstring path = Utils::PathJoin(installDir, kInstallLockFileName);
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (forAllUsers &&
      !ConvertStringSecurityDescriptorToSecurityDescriptorW(kAdminOnlyLockSddl, SDDL_REVISION_1, &descriptor, nullptr))
    return false;
  SECURITY_ATTRIBUTES attributes = {sizeof(attributes), descriptor, FALSE};
  const bool journal = GetFileAttributesW(JournalPath(installDir).c_str()) != INVALID_FILE_ATTRIBUTES;
  HolderMark seen;
  ULONGLONG progressAt = GetTickCount64();  // the holder's last sign of progress
  ULONGLONG quietSince = 0;                 // since when its lock has said "no change", or 0
  DWORD error = 0;
  bool sawChange = false;  // the holder said it changes the folder: this run waits
  for (;;) {
    UniqueHandle file;
    outcome_ = TryOpen(path, descriptor ? &attributes : nullptr, &file, &error);
    if (outcome_ == FolderLockOutcome::kTaken) {
      file_ = std::move(file);
      installDir_ = installDir;
      break;
    }
    if (outcome_ != FolderLockOutcome::kHeld) break;
    const HolderMark mark = ReadHolderMark(path);
    const ULONGLONG now = GetTickCount64();
    if (mark.size > 0) {
      if (!sawChange) LogInfo(L"install folder '%s' is locked by another run, waiting", installDir.c_str());
      sawChange = true;
      quietSince = 0;
      if (!(mark == seen)) {
        seen = mark;
        progressAt = now;
      } else if (now - progressAt >= kInstallLockStallMs) {
        LogWarn(L"install folder '%s' is locked by a run that has shown no progress for %d ms: not waited for "
                L"any longer",
                installDir.c_str(), static_cast<int>(kInstallLockStallMs));
        break;
      }
    } else {
      // A holder that changes nothing now: a download, a program holding the file. Where a change
      // could be under way (a journal, a holder seen changing before, a lock just taken) it may be
      // one that has not yet said so, and is given a moment.
      if (!quietSince) quietSince = now;
      const bool announcing = journal || sawChange || TakenWithinMs(mark, kInstallLockAnnounceMs);
      if (!announcing || now - quietSince >= kInstallLockAnnounceMs) {
        LogInfo(L"install folder '%s' is locked by a run that changes nothing now: not waited for",
                installDir.c_str());
        break;
      }
    }
    Sleep(kRetryMs);
  }
  LocalFree(descriptor);
  if (held()) {
    if (sawChange) LogInfo(L"install folder '%s' taken once the other run let it go", installDir.c_str());
    if (use == LockUse::kChangeNow) Beat();
    return true;
  }
  switch (outcome_) {
    case FolderLockOutcome::kFolderNotWritable:
      LogInfo(L"install folder '%s' may not be written by this run and holds no lock: nobody holds it, "
              L"this run takes none and changes nothing there",
              installDir.c_str());
      break;
    case FolderLockOutcome::kNotALock:
      LogWarn(L"'%s' is no run's lock (a folder, a link or a file nobody holds): nobody holds the folder's lock",
              path.c_str());
      break;
    default:
      LogError(L"install folder lock '%s' not taken, error=%d", path.c_str(), static_cast<int>(error));
      break;
  }
  SetLastError(error);
  return false;
}

bool InstallFolderLock::TakeAsFolderOwner(const std::wstring& installDir, bool forAllUsers, LockUse use) {
  if (Take(installDir, forAllUsers, use)) return true;
  if (outcome_ != FolderLockOutcome::kNotALock) return false;
  if (!SetAsideLockName(Utils::PathJoin(installDir, kInstallLockFileName))) return false;
  return Take(installDir, forAllUsers, use);
}

void InstallFolderLock::Beat() const {
  if (!file_) return;
  const ULONGLONG now = GetTickCount64();
  if (changing_ && now - lastBeat_ < kBeatGapMs) return;
  changing_ = true;
  lastBeat_ = now;
  // The file only grows while it is held: a waiter sees each beat as a new size.
  LARGE_INTEGER end = {};
  DWORD written = 0;
  if (!SetFilePointerEx(file_.get(), end, nullptr, FILE_END) || !WriteFile(file_.get(), ".", 1, &written, nullptr))
    LogWarn(L"install folder lock, progress not written, error=%d", static_cast<int>(GetLastError()));
}

void InstallFolderLock::EndChange() const {
  if (!file_ || !changing_) return;
  changing_ = false;
  LARGE_INTEGER start = {};
  if (!SetFilePointerEx(file_.get(), start, nullptr, FILE_BEGIN) || !SetEndOfFile(file_.get()))
    LogWarn(L"install folder lock, end of the change not written, error=%d", static_cast<int>(GetLastError()));
}

void InstallFolderLock::Release() {
  file_.reset();
  installDir_.clear();
  changing_ = false;
  lastBeat_ = 0;
}

}  // namespace ProjUtils
