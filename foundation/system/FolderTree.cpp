#include "foundation/system/FolderTree.h"

#include <windows.h>
// After windows.h, which it needs.
#include <shlobj.h>
#include <winternl.h>

#include <vector>

#include "foundation/base/ScopedHandle.h"
#include "foundation/files/FolderUtils.h"
#include "foundation/files/PathUtils.h"
#include "foundation/logging/Logger.h"
#include "foundation/system/KnownFolderUtils.h"
#include "foundation/text/StringUtils.h"

namespace Utils {

namespace {

constexpr DWORD kFinalPathChars = 2048;

bool IsReparsePoint(DWORD attributes) { return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0; }

using NtCreateFileFn = NTSTATUS(NTAPI*)(PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES, PIO_STATUS_BLOCK, PLARGE_INTEGER,
                                       ULONG, ULONG, ULONG, ULONG, PVOID, ULONG);
using NtStatusToErrorFn = ULONG(NTAPI*)(NTSTATUS);

void (*g_deleteSwapHook)(const std::wstring&) = nullptr;

// One entry of a folder's listing, as the listing saw it.
struct ListedEntry {
  std::wstring name;
  DWORD attributes = 0;
  LONGLONG id = 0;  // 0 when the file system gives none
};

// One folder being emptied: held open from its listing until it is deleted.
struct PendingFolder {
  UniqueHandle handle;
  std::wstring path;  // for the log and for boot-time deletes only
  std::vector<ListedEntry> entries;
  size_t next = 0;
};

bool ListFolder(HANDLE folder, std::vector<ListedEntry>* entries) {
  std::vector<BYTE> buffer(64 * 1024);
  FILE_INFO_BY_HANDLE_CLASS kind = FileIdBothDirectoryRestartInfo;
  for (;;) {
    if (!GetFileInformationByHandleEx(folder, kind, buffer.data(), static_cast<DWORD>(buffer.size())))
      return GetLastError() == ERROR_NO_MORE_FILES;
    kind = FileIdBothDirectoryInfo;
    for (size_t at = 0;;) {
      const auto* entry = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(buffer.data() + at);
      std::wstring name(entry->FileName, entry->FileNameLength / sizeof(wchar_t));
      if (!name.empty() && name != L"." && name != L"..")
        entries->push_back({std::move(name), entry->FileAttributes, entry->FileId.QuadPart});
      if (entry->NextEntryOffset == 0) break;
      at += entry->NextEntryOffset;
    }
  }
}

// Opens <name> inside the folder <parent> holds, never following a link (on Windows the handle
// is the link itself). Without <withDelete> the entry can be emptied but not removed.
UniqueHandle OpenInside(HANDLE parent, const std::wstring& name, bool directory, bool withDelete, DWORD* error) {
  static const auto create = reinterpret_cast<NtCreateFileFn>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtCreateFile")));
  static const auto toError = reinterpret_cast<NtStatusToErrorFn>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "RtlNtStatusToDosError")));
  if (!create || !toError || name.size() * sizeof(wchar_t) > 0xFFFE) {
    *error = ERROR_INVALID_FUNCTION;
    return {};
  }
  UNICODE_STRING text;
  text.Buffer = const_cast<PWSTR>(name.c_str());
  text.Length = text.MaximumLength = static_cast<USHORT>(name.size() * sizeof(wchar_t));
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &text, OBJ_CASE_INSENSITIVE, parent, nullptr);
  IO_STATUS_BLOCK io = {};
  HANDLE handle = nullptr;
  const ACCESS_MASK access = (withDelete ? DELETE : 0) | SYNCHRONIZE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES |
                             (directory ? FILE_LIST_DIRECTORY : 0);
  const ULONG options = FILE_OPEN_REPARSE_POINT | FILE_SYNCHRONOUS_IO_NONALERT | FILE_OPEN_FOR_BACKUP_INTENT |
                        (directory ? FILE_DIRECTORY_FILE : FILE_NON_DIRECTORY_FILE);
  const NTSTATUS status =
      create(&handle, access, &attributes, &io, nullptr, 0, FILE_SHARE_READ | FILE_SHARE_WRITE, FILE_OPEN, options,
             nullptr, 0);
  if (status < 0) {
    *error = toError(status);
    return {};
  }
  return UniqueHandle(handle);
}

bool HandleFacts(HANDLE handle, DWORD* attributes, LONGLONG* id) {
  BY_HANDLE_FILE_INFORMATION info = {};
  if (!GetFileInformationByHandle(handle, &info)) return false;
  *attributes = info.dwFileAttributes;
  *id = (static_cast<LONGLONG>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  return true;
}

void ClearReadOnlyByHandle(HANDLE handle, DWORD attributes) {
  if (!(attributes & FILE_ATTRIBUTE_READONLY) || IsReparsePoint(attributes)) return;
  FILE_BASIC_INFO basic = {};
  const DWORD cleared = attributes & ~FILE_ATTRIBUTE_READONLY;
  basic.FileAttributes = cleared ? cleared : FILE_ATTRIBUTE_NORMAL;
  SetFileInformationByHandle(handle, FileBasicInfo, &basic, sizeof(basic));
}

// Marks the object the handle holds for deletion; it goes when the handle closes.
bool DeleteByHandle(HANDLE handle, DWORD attributes) {
  ClearReadOnlyByHandle(handle, attributes);
  FILE_DISPOSITION_INFO disposition = {TRUE};
  return SetFileInformationByHandle(handle, FileDispositionInfo, &disposition, sizeof(disposition)) != FALSE;
}

void ScheduleBootDelete(const std::wstring& path) {
  // A delete at boot runs with the system's rights on whatever the path names then: only a
  // place that only administrators change may be handed over.
  if (!IsUnderProgramFiles(path)) {
    LogError(L"Set restart delete file '%s' skipped, not below Program Files", path.c_str());
  } else if (!MoveFileExW(path.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT)) {
    const int restartError = static_cast<int>(GetLastError());
    LogError(L"Set restart delete file '%s' failed, error=%d", path.c_str(), restartError);
  }
}

void LogFailure(const wchar_t* kind, const std::wstring& path, DWORD error) {
  if (kind[0] == L'f')
    LogError(L"Delete file '%s' failed, error=%d", path.c_str(), static_cast<int>(error));
  else
    LogError(L"Delete directory '%s' failed, error=%d", path.c_str(), static_cast<int>(error));
}

// What an entry turned out to be once opened.
enum class Opened { kGone, kFolder, kLeftAlone };

// Opens one listed entry and deletes it unless it is a real folder, which is returned opened
// for the walk. A link is removed as a link; an entry that is not what the listing saw (swapped
// since) or that the open followed is left alone.
Opened OpenEntry(HANDLE parent, const std::wstring& parentPath, const ListedEntry& entry, bool restartDelete,
                 UniqueHandle* folder) {
  const std::wstring path = PathJoin(parentPath, entry.name);
  const bool directory = (entry.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  const wchar_t* kind = directory ? L"directory" : L"file";
  DWORD error = 0;
  UniqueHandle handle = OpenInside(parent, entry.name, directory, true, &error);
  if (!handle && directory && error == ERROR_SHARING_VIOLATION)
    handle = OpenInside(parent, entry.name, directory, false, &error);  // busy: empty it at least
  if (!handle) {
    LogFailure(kind, path, error);
    if (!directory && restartDelete) ScheduleBootDelete(path);
    return Opened::kLeftAlone;
  }
  DWORD attributes = 0;
  LONGLONG id = 0;
  if (!HandleFacts(handle.get(), &attributes, &id)) {
    LogFailure(kind, path, GetLastError());
    return Opened::kLeftAlone;
  }
  if (entry.id != 0 && id != entry.id) {
    LogFailure(kind, path, ERROR_FILE_INVALID);  // replaced since the listing
    return Opened::kLeftAlone;
  }
  if (IsReparsePoint(entry.attributes) || IsReparsePoint(attributes)) {
    // Only a handle on the link itself may be deleted; one that reached the target is not ours.
    if (!IsReparsePoint(attributes) || !DeleteByHandle(handle.get(), attributes))
      LogFailure(kind, path, IsReparsePoint(attributes) ? GetLastError() : ERROR_REPARSE_ATTRIBUTE_CONFLICT);
    return Opened::kGone;
  }
  if (directory) {
    *folder = std::move(handle);
    return Opened::kFolder;
  }
  if (!DeleteByHandle(handle.get(), attributes)) {
    LogFailure(kind, path, GetLastError());
    handle.reset();
    if (restartDelete) ScheduleBootDelete(path);
  }
  return Opened::kGone;
}

}  // namespace

bool DeleteDirRecursive(const std::wstring& folder) { return DeleteDirRecursive(folder, false); }

bool DeleteDirRecursive(const std::wstring& folder, bool restartDelete) {
  // An empty name would enumerate "*", the current folder: a helper that could not find its
  // folder must not empty the folder the program was started in.
  if (folder.empty()) {
    LogError(L"Delete directory '%s' failed, error=%d", L"", ERROR_INVALID_NAME);
    return true;
  }
  // "link\" may name the link's target rather than the link: ask about the name itself.
  std::wstring self = folder;
  while (self.size() > 1 && (self.back() == L'\\' || self.back() == L'/') && self[self.size() - 2] != L':')
    self.pop_back();
  // Every object is opened once, without following links, and deleted through its handle; each
  // folder is held without delete sharing while it is emptied and its entries are opened inside
  // it, so swapping a folder for a link on the way cannot lead the walk out of the tree.
  const DWORD access = DELETE | SYNCHRONIZE | FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES;
  const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT;
  UniqueHandle root(CreateFileW(self.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                flags, nullptr));
  if (!root && GetLastError() == ERROR_SHARING_VIOLATION)
    root.reset(CreateFileW(self.c_str(), access & ~DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                           flags, nullptr));
  DWORD attributes = 0;
  LONGLONG id = 0;
  if (!root || !HandleFacts(root.get(), &attributes, &id)) {
    LogFailure(L"directory", self, GetLastError());
    return true;
  }
  const DWORD nameAttributes = GetFileAttributesW(self.c_str());
  if (IsReparsePoint(attributes) ||
      (nameAttributes != INVALID_FILE_ATTRIBUTES && IsReparsePoint(nameAttributes))) {
    if (!IsReparsePoint(attributes) || !DeleteByHandle(root.get(), attributes))
      LogFailure(L"directory", self, IsReparsePoint(attributes) ? GetLastError() : ERROR_REPARSE_ATTRIBUTE_CONFLICT);
    return true;
  }
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    LogFailure(L"directory", self, ERROR_DIRECTORY);
    return true;
  }

  // Depth-first with an explicit stack: a deep tree must not exhaust the thread's stack.
  std::vector<PendingFolder> stack;
  const auto push = [&stack](UniqueHandle handle, std::wstring path) {
    PendingFolder pending;
    pending.handle = std::move(handle);
    pending.path = std::move(path);
    if (!ListFolder(pending.handle.get(), &pending.entries)) LogFailure(L"directory", pending.path, GetLastError());
    if (g_deleteSwapHook) g_deleteSwapHook(pending.path);
    stack.push_back(std::move(pending));
  };
  push(std::move(root), self);
  while (!stack.empty()) {
    PendingFolder& current = stack.back();
    if (current.next < current.entries.size()) {
      const ListedEntry& entry = current.entries[current.next++];
      UniqueHandle child;
      if (OpenEntry(current.handle.get(), current.path, entry, restartDelete, &child) == Opened::kFolder) {
        std::wstring childPath = PathJoin(current.path, entry.name);
        push(std::move(child), std::move(childPath));
      }
      continue;
    }
    DWORD folderAttributes = 0;
    LONGLONG folderId = 0;
    if (!HandleFacts(current.handle.get(), &folderAttributes, &folderId) ||
        !DeleteByHandle(current.handle.get(), folderAttributes))
      LogFailure(L"directory", current.path, GetLastError());
    stack.pop_back();
  }
  return true;
}

void SetDeleteDirSwapHookForTest(void (*hook)(const std::wstring& listedFolder)) { g_deleteSwapHook = hook; }

std::wstring GetSymlinkRealPath(const std::wstring& path) {
  // Attribute access and full sharing: the folder may be open in a running program, and the
  // final name needs no more than that.
  UniqueHandle handle(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!handle) {
    const int error = static_cast<int>(GetLastError());
    LogError(L"CreateFile %s failed, error=%d", path.c_str(), error);
    return {};
  }
  wchar_t buffer[kFinalPathChars] = {};
  const DWORD n = GetFinalPathNameByHandleW(handle.get(), buffer, kFinalPathChars, 0);
  handle.reset();

  std::wstring real;
  if (n >= 1 && n < kFinalPathChars) real.assign(buffer, n);
  // "\\?\UNC\server\share" is the share "\\server\share"; "\\?\C:\x" is "C:\x".
  if (StartsWith(real, L"\\\\?\\UNC\\"))
    real = L"\\\\" + real.substr(8);
  else if (StartsWith(real, L"\\\\?\\"))
    real.erase(0, 4);
  if (!real.empty()) real = EnsureTrailingSlash(real);
  LogInfo(L"GetSymlinkRealPath %s -> %s", path.c_str(), real.c_str());

  if (CompareStringOrdinal(real.c_str(), static_cast<int>(real.size()), path.c_str(),
                           static_cast<int>(path.size()), TRUE) == CSTR_EQUAL)
    return {};
  return real;
}

}  // namespace Utils
