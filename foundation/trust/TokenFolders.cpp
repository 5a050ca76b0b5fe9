#include "foundation/trust/TokenFolders.h"

#include <sddl.h>
#include <shlobj.h>

#include <vector>

#include "foundation/base/ScopedHandle.h"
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

// "%SystemDrive%" and "%SystemRoot%" of a recorded path from the system's own Windows folder, so
// that no environment of the caller takes part; empty for any other variable.
std::wstring ExpandSystemVariables(std::wstring path) {
  wchar_t windows[MAX_PATH] = {};
  const UINT length = GetSystemWindowsDirectoryW(windows, MAX_PATH);
  if (length < 3 || length >= MAX_PATH) return {};
  const std::wstring root(windows, length);
  const struct {
    const wchar_t* name;
    std::wstring value;
  } variables[] = {{L"%SystemDrive%", root.substr(0, 2)}, {L"%SystemRoot%", root}};
  for (const auto& variable : variables) {
    const std::wstring name = variable.name;
    for (size_t at = 0; (at = path.find(L'%', at)) != std::wstring::npos;) {
      if (_wcsnicmp(path.c_str() + at, name.c_str(), name.size()) != 0) {
        ++at;
        continue;
      }
      path.replace(at, name.size(), variable.value);
      at += variable.value.size();
    }
  }
  return path.find(L'%') == std::wstring::npos ? path : std::wstring();
}

// The token user's profile folder as the machine records it (HKLM's ProfileList, which only
// administrators change), never as the user's own registry or environment names it; empty when
// the machine records none.
std::wstring RecordedProfileFolder(HANDLE token) {
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<ULONG_PTR> buffer(size / sizeof(ULONG_PTR) + 1);  // aligned as TOKEN_USER needs
  if (size == 0 || !GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) return {};
  PWSTR sidText = nullptr;
  if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &sidText)) return {};
  const std::wstring key =
      std::wstring(L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList\\") + sidText;
  LocalFree(sidText);
  wchar_t recorded[1024] = {};
  DWORD bytes = sizeof(recorded);
  if (RegGetValueW(HKEY_LOCAL_MACHINE, key.c_str(), L"ProfileImagePath",
                   RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND | RRF_SUBKEY_WOW6464KEY, nullptr, recorded,
                   &bytes) != ERROR_SUCCESS)
    return {};
  const std::wstring expanded = ExpandSystemVariables(recorded);
  return expanded.empty() ? std::wstring() : GetFullPath(expanded);
}

// Below the profile as written, and where the links on the way lead (IsPathBelow compares the
// final forms): a link the user planted inside the profile leads nowhere outside it.
bool IsBelowProfile(const std::wstring& folder, const std::wstring& profile) {
  const std::wstring written = EnsureTrailingSlash(folder);
  const std::wstring base = EnsureTrailingSlash(profile);
  return written.size() > base.size() && _wcsnicmp(written.c_str(), base.c_str(), base.size()) == 0 &&
         IsPathBelow(folder, profile);
}

}  // namespace

std::wstring TokenKnownFolder(REFKNOWNFOLDERID id, std::wstring* why) {
  HANDLE opened = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY | TOKEN_IMPERSONATE | TOKEN_DUPLICATE, &opened)) {
    if (why) *why = L"the process token cannot be opened";
    return {};
  }
  const UniqueHandle token(opened);
  PWSTR found = nullptr;
  const HRESULT result = SHGetKnownFolderPath(id, KF_FLAG_DONT_VERIFY, token.get(), &found);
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
  const std::wstring profile = RecordedProfileFolder(token.get());
  if (profile.empty() || !IsBelowProfile(folder, profile)) {
    if (why) *why = L"'" + folder + L"' lies outside the user's profile folder '" + profile + L"'";
    return {};
  }
  return folder;
}

std::wstring TokenProfileFolder() {
  HANDLE opened = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &opened)) return {};
  const UniqueHandle token(opened);
  return RecordedProfileFolder(token.get());
}

}  // namespace Utils
