/*
 * Holds one handle to an executable through its signature check, reading and launch, and ties the
 * new process back to that file. Open tests the path as text and hands the file to Adopt, which
 * tests the path it resolves to; the other operations need the handle these two leave behind.
 * Start does not look at the signature, so the caller must call VerifySignature first and act on
 * its result.
 */
#include "foundation/trust/CheckedProgram.h"

#include <cwctype>
#include <utility>
#include <vector>

#include "foundation/logging/Logger.h"
#include "foundation/trust/SignatureUtils.h"

namespace Utils {
namespace {

// Shared by all objects in the process; while it is null, Start skips the call.
void (*g_swapHook)(const std::wstring&) = nullptr;

bool EndsWithExe(const std::wstring& path) {
  if (path.size() < 4) return false;
  const std::wstring tail = path.substr(path.size() - 4);
  return _wcsicmp(tail.c_str(), L".exe") == 0;
}

// Volume serial number and file index together name a file whatever path led to it. Compare them
// while both files are open, since an index may be reused after a deletion.
struct FileIdentity {
  DWORD volume = 0;
  DWORD high = 0;
  DWORD low = 0;
  bool operator==(const FileIdentity&) const = default;
};

bool IdentityOf(HANDLE file, FileIdentity* id) {
  BY_HANDLE_FILE_INFORMATION info = {};
  if (!GetFileInformationByHandle(file, &info)) return false;
  *id = {info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
  return true;
}

// The final path of an open file in "X:\..." form; empty when it has none (UNC, device, volume GUID).
std::wstring FinalPathOf(HANDLE file) {
  wchar_t buffer[MAX_PATH * 4] = {};
  const DWORD n = GetFinalPathNameByHandleW(file, buffer, ARRAYSIZE(buffer), FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  // When the buffer is too small the result is the size needed, so a value at or above the
  // capacity means no path was written.
  if (n == 0 || n >= ARRAYSIZE(buffer)) return {};
  std::wstring path(buffer, n);
  // "\\?\C:\a.exe" becomes "C:\a.exe". A network file's "\\?\UNC\..." becomes "UNC\...", which
  // IsLocalExePath refuses because its second character is no colon.
  if (path.rfind(L"\\\\?\\", 0) == 0) path.erase(0, 4);
  return path;
}

// True when the started process's image is the file the caller holds.
bool ImageIsHeldFile(HANDLE process, HANDLE held) {
  wchar_t image[MAX_PATH * 4] = {};
  DWORD size = ARRAYSIZE(image);
  if (!QueryFullProcessImageNameW(process, 0, image, &size)) {
    LogError(L"CheckedProgram, image name of the started program unknown, error=%d", static_cast<int>(GetLastError()));
    return false;
  }
  // Asks for attributes alone and shares everything, so this open does not collide with the held
  // handle's sharing mode.
  UniqueHandle started(CreateFileW(image, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                   nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  FileIdentity startedId;
  FileIdentity heldId;
  return started && IdentityOf(started.get(), &startedId) && IdentityOf(held, &heldId) && startedId == heldId;
}

}  // namespace

bool IsLocalExePath(const std::wstring& path) {
  // The shortest path accepted is "C:\a.exe", 8 characters.
  if (path.size() < 8 || !std::iswalpha(path[0]) || path[1] != L':' || path[2] != L'\\') return false;
  // The search starts at index 2 to pass over the drive's colon; a later colon would name a
  // stream.
  if (path.find_first_of(L"/:*?\"<>|", 2) != std::wstring::npos) return false;
  if (!EndsWithExe(path)) return false;
  size_t start = 3;
  while (start <= path.size()) {
    size_t end = path.find(L'\\', start);
    if (end == std::wstring::npos) end = path.size();
    const std::wstring part = path.substr(start, end - start);
    // An empty part comes from a doubled backslash, as in "C:\a\\b.exe".
    if (part.empty() || part == L"." || part == L"..") return false;
    start = end + 1;
  }
  const wchar_t root[] = {path[0], L':', L'\\', L'\0'};
  const UINT type = GetDriveTypeW(root);
  return type == DRIVE_FIXED || type == DRIVE_REMOVABLE || type == DRIVE_RAMDISK;
}

bool CheckedProgram::Open(const std::wstring& path) {
  // Dropped first, so that a failed Open does not leave the previous file in use.
  file_.reset();
  finalPath_.clear();
  if (!IsLocalExePath(path)) {
    LogError(L"CheckedProgram, not a local program path: %s", path.c_str());
    SetLastError(ERROR_BAD_PATHNAME);
    return false;
  }
  // Sharing read alone also makes the open fail while another handle with write access exists.
  file_.reset(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                          nullptr));
  if (!file_) {
    LogError(L"CheckedProgram, open %s failed, error=%d", path.c_str(), static_cast<int>(GetLastError()));
    return false;
  }
  return Adopt(std::move(file_));
}

bool CheckedProgram::Adopt(UniqueHandle file) {
  file_ = std::move(file);
  finalPath_.clear();
  if (!file_) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  // A path that looks local can lead through a link or junction to another place, so the resolved
  // path must pass the same test.
  const std::wstring resolved = FinalPathOf(file_.get());
  if (!IsLocalExePath(resolved)) {
    LogError(L"CheckedProgram, the program resolves to '%s', not a local program path", resolved.c_str());
    file_.reset();
    // Set after the logging and the closing, either of which may change the last error.
    SetLastError(ERROR_BAD_PATHNAME);
    return false;
  }
  finalPath_ = resolved;
  return true;
}

int32_t CheckedProgram::VerifySignature(SignerCertificate* signer) const {
  // Cleared before any return, so the caller never sees an earlier signer.
  if (signer) *signer = {};
  if (!file_) return TRUST_E_NOSIGNATURE;
  return VerifyFileSignatureMachineTrust(finalPath_, file_.get(), signer);
}

bool CheckedProgram::ReadAll(std::string* bytes) const {
  bytes->clear();
  LARGE_INTEGER start = {};
  // Rewinds because earlier reads through this handle move its file position. If a later read
  // fails, bytes keeps the part already read, so use it only when the result is true.
  if (!file_ || !SetFilePointerEx(file_.get(), start, nullptr, FILE_BEGIN)) return false;
  std::vector<char> buffer(1 << 16);
  for (;;) {
    DWORD read = 0;
    if (!ReadFile(file_.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &read, nullptr)) return false;
    if (read == 0) return true;
    bytes->append(buffer.data(), read);
  }
}

bool CheckedProgram::Start(const std::wstring& params, STARTUPINFOW* startup, PROCESS_INFORMATION* info,
                           const wchar_t* currentDir) {
  if (!file_) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  if (g_swapHook) g_swapHook(finalPath_);
  // The quotes keep a path with blanks as one argument; the path itself cannot contain a quote,
  // since IsLocalExePath refuses it.
  std::wstring commandLine = L"\"" + finalPath_ + L"\" " + params;
  constexpr size_t kCmdLineBufferChars = 10240;
  // A longer line is cut to 10239 characters, losing the end of params, and the start goes on.
  if (commandLine.size() >= kCmdLineBufferChars) commandLine.resize(kCmdLineBufferChars - 1);
  // CreateProcessW may write to the command line, hence the modifiable buffer. Suspended creation
  // keeps the program's code from running before the image is compared. On success the caller owns
  // both handles in info.
  if (!CreateProcessW(finalPath_.c_str(), commandLine.data(), nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr,
                      currentDir, startup, info))
    return false;
  if (!ImageIsHeldFile(info->hProcess, file_.get())) {
    LogError(L"CheckedProgram, the started image is not the checked file %s", finalPath_.c_str());
    // The process is still suspended and would otherwise remain. Clearing info afterwards keeps
    // the closed handles from the caller.
    TerminateProcess(info->hProcess, ERROR_FILE_INVALID);
    CloseHandle(info->hThread);
    CloseHandle(info->hProcess);
    *info = {};
    SetLastError(ERROR_FILE_INVALID);
    return false;
  }
  ResumeThread(info->hThread);
  return true;
}

void SetCheckedProgramSwapHookForTest(void (*hook)(const std::wstring& finalPath)) { g_swapHook = hook; }

}  // namespace Utils
