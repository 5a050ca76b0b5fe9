#include "foundation/trust/TokenFolders.h"

#include <shlobj.h>

#include "foundation/files/PathUtils.h"

namespace Utils {

namespace {

// The machine's own folder of that id (no token: Program Files is one for all users).
std::wstring MachineKnownFolder(REFKNOWNFOLDERID id) {
  PWSTR found = nullptr;
  const HRESULT result = SHGetKnownFolderPath(id, KF_FLAG_DONT_VERIFY, nullptr, &found);
  std::wstring folder = SUCCEEDED(result) && found ? found : L"";
  CoTaskMemFree(found);
  return folder;
}

// True when <path> lies at or below the Program Files or the Windows folder, the places an
// elevated run must never take for a user's own.
bool IsMachineFolder(const std::wstring& path) {
  wchar_t windows[MAX_PATH] = {};
  const UINT length = GetSystemWindowsDirectoryW(windows, MAX_PATH);
  const std::wstring programFiles = MachineKnownFolder(FOLDERID_ProgramFiles);
  const std::wstring programFilesX86 = MachineKnownFolder(FOLDERID_ProgramFilesX86);
  for (const std::wstring& folder : {programFiles, programFilesX86,
                                     length > 0 && length < MAX_PATH ? std::wstring(windows) : std::wstring()}) {
    if (folder.empty() || path.empty()) continue;
    if (IsPathBelow(path, folder) || _wcsicmp(EnsureTrailingSlash(path).c_str(), EnsureTrailingSlash(folder).c_str()) == 0)
      return true;
  }
  return false;
}

// Where an existing folder's links lead, in "X:\..." form; empty when it cannot be opened.
std::wstring FinalPath(const std::wstring& folder) {
  const HANDLE opened = CreateFileW(folder.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (opened == INVALID_HANDLE_VALUE) return {};
  wchar_t final[4096] = {};
  const DWORD length = GetFinalPathNameByHandleW(opened, final, ARRAYSIZE(final), FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  CloseHandle(opened);
  std::wstring path = length > 0 && length < ARRAYSIZE(final) ? std::wstring(final, length) : std::wstring();
  if (path.rfind(L"\\\\?\\", 0) == 0) path.erase(0, 4);
  return path;
}

// The token's own known folder (FOLDERID_LocalAppData, FOLDERID_RoamingAppData), never the
// environment's; empty when Windows has none or it lies in a machine folder.
}  // namespace

std::wstring TokenKnownFolder(REFKNOWNFOLDERID id, std::wstring* why) {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY | TOKEN_IMPERSONATE | TOKEN_DUPLICATE, &token)) {
    if (why) *why = L"the process token cannot be opened";
    return {};
  }
  PWSTR found = nullptr;
  const HRESULT result = SHGetKnownFolderPath(id, KF_FLAG_DONT_VERIFY, token, &found);
  CloseHandle(token);
  std::wstring folder = SUCCEEDED(result) && found ? found : L"";
  CoTaskMemFree(found);
  if (folder.empty()) {
    if (why) *why = L"the token names no such folder";
    return {};
  }
  // Decided on the full path, ".." resolved, and on where an existing folder's links lead.
  folder = GetFullPath(folder);
  if (IsMachineFolder(folder) || IsMachineFolder(FinalPath(folder))) {
    if (why) *why = L"'" + folder + L"' lies below Program Files or the Windows folder";
    return {};
  }
  return folder;
}

}  // namespace Utils
