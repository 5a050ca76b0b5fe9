// Fixtures for the Utils suites: a unique temporary folder per test (removed afterwards), file
// contents written and read without the code under test, and folder links (a junction or a
// directory symbolic link where Windows can make one, a Unix symbolic link under Wine).
#pragma once
#include <gtest/gtest.h>
#include <windows.h>
#include <winioctl.h>
#include <shlobj.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>
#include "tests/support/RemoveTree.h"

namespace utils_test {

inline bool RunningUnderWine() {
  return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

// The Linux path of a Windows path, under Wine only.
inline std::string UnixPath(const std::wstring& path) {
  using ToUnix = char*(CDECL*)(const WCHAR*);
  auto toUnix = reinterpret_cast<ToUnix>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  if (!toUnix) return {};
  char* unixPath = toUnix(path.c_str());
  if (!unixPath) return {};
  std::string result = unixPath;
  HeapFree(GetProcessHeap(), 0, unixPath);
  return result;
}

// Starts a Linux program (Wine runs ELF binaries directly) and waits until <done> holds. Wine
// hands back no handle that waits for such a program, so its effect is what we wait for.
template <class Done>
bool RunUnixUntil(const std::wstring& program, const std::vector<std::string>& args, Done done) {
  std::wstring commandLine = L"\"" + program + L"\"";
  for (const std::string& arg : args) {
    const int n =
        MultiByteToWideChar(CP_UTF8, 0, arg.data(), static_cast<int>(arg.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, arg.data(), static_cast<int>(arg.size()), wide.data(), n);
    commandLine += L" \"" + wide + L"\"";
  }
  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process = {};
  if (!CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                      nullptr, &startup, &process))
    return false;
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  // A generous bound for a loaded machine; a fixture step, not a measured one.
  for (int i = 0; i < 6000; ++i) {
    if (done()) return true;
    Sleep(10);
  }
  return done();
}

// The token's own LocalAppData, as Windows names it for this user whatever the environment says.
inline std::wstring TokenLocalAppData() {
  PWSTR found = nullptr;
  std::wstring folder;
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_DONT_VERIFY, nullptr, &found))) folder = found;
  CoTaskMemFree(found);
  return folder;
}

inline bool Exists(const std::wstring& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

inline std::wstring LongTempRoot() {
  wchar_t buffer[MAX_PATH + 1] = {};
  GetTempPathW(MAX_PATH + 1, buffer);
  wchar_t longer[1024] = {};
  const DWORD n = GetLongPathNameW(buffer, longer, 1024);
  std::wstring root = (n > 0 && n < 1024) ? longer : buffer;
  if (!root.empty() && root.back() != L'\\') root += L'\\';
  return root;
}

// A fresh folder below %TEMP% named after the running test; gone (links first) afterwards.
class TempFolder {
 public:
  TempFolder() {
    const auto* info = testing::UnitTest::GetInstance()->current_test_info();
    std::wstring name = L"orvik_utils_" + std::to_wstring(GetCurrentProcessId()) + L"_";
    for (const char* p = info ? info->name() : "x"; *p; ++p)
      name += static_cast<wchar_t>(*p == '/' ? '_' : *p);
    path_ = LongTempRoot() + name;
    Remove();
    CreateDirectoryW(path_.c_str(), nullptr);
  }
  ~TempFolder() { Remove(); }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::wstring& path() const { return path_; }  // no trailing backslash
  std::wstring operator/(const std::wstring& sub) const { return path_ + L"\\" + sub; }

 private:
  void Remove() {
    if (!Exists(path_)) return;
    // Under Wine a Windows-side recursive delete would walk through a Unix link into its
    // target; rm does not follow links.
    if (RunningUnderWine()) {
      const std::string unixPath = UnixPath(path_);
      if (!unixPath.empty())
        RunUnixUntil(L"Z:\\bin\\rm", {"-rf", unixPath}, [&] { return !Exists(path_); });
      return;
    }
    testing_support::RemoveTree(path_);  // read-only files too
  }
  std::wstring path_;
};

inline void WriteBytes(const std::wstring& path, const std::string& bytes) {
  std::ofstream out(std::filesystem::path(path), std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(out.good()) << "cannot write fixture file";
}

inline std::string ReadBytes(const std::wstring& path) {
  std::ifstream in(std::filesystem::path(path), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

enum class LinkKind { kNone, kJunction, kDirectorySymlink, kUnixSymlink };

inline const char* LinkKindName(LinkKind kind) {
  switch (kind) {
    case LinkKind::kJunction:
      return "junction";
    case LinkKind::kDirectorySymlink:
      return "directory symbolic link";
    case LinkKind::kUnixSymlink:
      return "Unix symbolic link (Wine)";
    default:
      return "none";
  }
}

inline bool IsReparse(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

// A mount-point reparse point, as "mklink /J" makes it.
inline bool MakeJunction(const std::wstring& link, const std::wstring& target) {
  if (!CreateDirectoryW(link.c_str(), nullptr)) return false;
  HANDLE handle = CreateFileW(link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  bool ok = false;
  if (handle != INVALID_HANDLE_VALUE) {
    const std::wstring substitute = L"\\??\\" + target;
    const USHORT substituteBytes = static_cast<USHORT>(substitute.size() * sizeof(wchar_t));
    const USHORT printBytes = static_cast<USHORT>(target.size() * sizeof(wchar_t));
    // REPARSE_DATA_BUFFER's mount-point form: tag, lengths, then both names NUL-terminated.
    std::vector<BYTE> buffer(8 + 8 + substituteBytes + 2 + printBytes + 2, 0);
    auto put16 = [&](size_t at, USHORT v) { memcpy(buffer.data() + at, &v, 2); };
    const DWORD tag = IO_REPARSE_TAG_MOUNT_POINT;
    memcpy(buffer.data(), &tag, 4);
    put16(4, static_cast<USHORT>(buffer.size() - 8));
    put16(8, 0);
    put16(10, substituteBytes);
    put16(12, static_cast<USHORT>(substituteBytes + 2));
    put16(14, printBytes);
    memcpy(buffer.data() + 16, substitute.data(), substituteBytes);
    memcpy(buffer.data() + 16 + substituteBytes + 2, target.data(), printBytes);
    DWORD returned = 0;
    ok =
        DeviceIoControl(handle, FSCTL_SET_REPARSE_POINT, buffer.data(),
                        static_cast<DWORD>(buffer.size()), nullptr, 0, &returned, nullptr) != FALSE;
    CloseHandle(handle);
  }
  if (!ok || !IsReparse(link)) {
    RemoveDirectoryW(link.c_str());
    return false;
  }
  return true;
}

// Tries the Windows ways first; under Wine, where neither makes a link, a Unix symbolic link,
// which Wine shows as a folder with the reparse-point attribute.
inline LinkKind MakeFolderLink(const std::wstring& link, const std::wstring& target) {
  if (MakeJunction(link, target)) return LinkKind::kJunction;
  if (CreateSymbolicLinkW(
          link.c_str(), target.c_str(),
          SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) &&
      IsReparse(link))
    return LinkKind::kDirectorySymlink;
  if (RunningUnderWine() && RunUnixUntil(L"Z:\\bin\\ln", {"-s", UnixPath(target), UnixPath(link)},
                                         [&] { return IsReparse(link); }))
    return LinkKind::kUnixSymlink;
  return LinkKind::kNone;
}

// A link to a file the same ways; false when none can be made here.
inline bool MakeFileLink(const std::wstring& link, const std::wstring& target) {
  if (CreateSymbolicLinkW(link.c_str(), target.c_str(), SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) &&
      IsReparse(link))
    return true;
  DeleteFileW(link.c_str());  // Wine's stub answers success and may leave an empty file
  // Wine shows a Unix link to a file as a plain file: its being there is all that can be seen.
  return RunningUnderWine() &&
         RunUnixUntil(L"Z:\\bin\\ln", {"-s", UnixPath(target), UnixPath(link)}, [&] { return Exists(link); });
}

}  // namespace utils_test
