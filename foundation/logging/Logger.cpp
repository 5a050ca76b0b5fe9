#include "foundation/logging/Logger.h"

#include "foundation/base/LastErrorKeeper.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <wchar.h>

#include <algorithm>
#include <memory>
#include <new>
#include <string_view>
#include <vector>

#include "foundation/base/ScopedHandle.h"
#include "foundation/files/FileUtils.h"
#include "foundation/files/FolderUtils.h"
#include "foundation/files/PathUtils.h"
#include "foundation/files/ResourceUtils.h"
#include "foundation/logging/LogEncryption.h"
#include "foundation/text/FormatUtils.h"
#include "foundation/text/StringUtils.h"
#include "foundation/text/TimeUtils.h"
#include "resources/ResourceIds.h"

constinit std::wstring g_logTag;
FILE* g_logFile = nullptr;
bool g_logEncodeDisabled = false;
std::atomic<bool> g_logEncodeFailed{false};

namespace {

constexpr size_t kMaxLineChars = 2048;

// Serialises appends to the log file between processes: stdio's append mode seeks to the end
// and then writes, and two programs logging into one file (two launcher runs) would otherwise
// overwrite each other's lines. The lock sits far beyond any real log length so that readers of
// the file are never blocked.
class AppendLock {
 public:
  explicit AppendLock(FILE* file) : handle_(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)))) {
    if (handle_ == INVALID_HANDLE_VALUE) return;
    OVERLAPPED at = Region();
    locked_ = LockFileEx(handle_, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &at) != FALSE;
  }
  ~AppendLock() {
    if (!locked_) return;
    OVERLAPPED at = Region();
    UnlockFileEx(handle_, 0, 1, 0, &at);
  }
  AppendLock(const AppendLock&) = delete;
  AppendLock& operator=(const AppendLock&) = delete;

 private:
  static OVERLAPPED Region() {
    OVERLAPPED at = {};
    at.OffsetHigh = 0x7FFFFFFF;
    return at;
  }
  HANDLE handle_;
  bool locked_ = false;
};

void AppendLine(const std::string& bytes) {
  FILE* file = g_logFile;
  if (!file) return;
  // The stream lock keeps this process's threads apart, the file lock other processes.
  _lock_file(file);
  {
    AppendLock lock(file);
    fwrite(bytes.data(), 1, bytes.size(), file);
    fflush(file);
  }
  _unlock_file(file);
}

}  // namespace

std::wstring MaskUserNames(const std::wstring& line) {
  static constexpr std::wstring_view kUsers = L"\\Users\\";
  std::wstring out;
  out.reserve(line.size());
  const size_t length = line.size();
  size_t i = 0;
  while (i < length) {
    if (line[i] != L'\\' || line.compare(i, kUsers.size(), kUsers) != 0) {
      out += line[i++];
      continue;
    }
    out += kUsers;
    i += kUsers.size();
    while (i < length && line[i] == L'\\') out += line[i++];
    const size_t next = line.find(L'\\', i);
    if (next == std::wstring::npos) {
      // The name is the path's last segment: nothing of the profile shows, so it stays.
      out.append(line, i, std::wstring::npos);
      break;
    }
    out += L'*';
    i = next;
  }
  return out;
}

void WriteLogLine(const wchar_t* level, const wchar_t* format, va_list args) {
  // Callers log a failure and then read or report its Windows error: writing a line must not
  // change it.
  LastErrorKeeper keepError;
  // Nothing is written before the file is open: no line to build, no token to encrypt.
  if (!g_logFile) return;
  const std::wstring message = Utils::FormatArgs(kMaxLineChars, format, args);
  const std::wstring time = Utils::GetNowTimeString();
  const std::wstring line =
      Utils::Format(L"%s [%s][%5d][%5d] [%s] %s", time.c_str(), level, static_cast<int>(GetCurrentProcessId()),
                static_cast<int>(GetCurrentThreadId()), g_logTag.c_str(), message.c_str());
  const std::wstring written = EncryptLogPathToken(MaskUserNames(line));
  AppendLine(Utils::WideToUtf8(written) + "\r\n");
}

void LogDebug(const wchar_t* format, ...) {
  va_list args;
  va_start(args, format);
  WriteLogLine(L"DEBG", format, args);
  va_end(args);
}

void LogInfo(const wchar_t* format, ...) {
  va_list args;
  va_start(args, format);
  WriteLogLine(L"INFO", format, args);
  va_end(args);
}

void LogWarn(const wchar_t* format, ...) {
  va_list args;
  va_start(args, format);
  WriteLogLine(L"WARN", format, args);
  va_end(args);
}

void LogError(const wchar_t* format, ...) {
  va_list args;
  va_start(args, format);
  WriteLogLine(L"ERRO", format, args);
  va_end(args);
}

void SetLogTag(const std::wstring& tag) { g_logTag = tag; }

void DisallowEncodeLog() { g_logEncodeDisabled = true; }

void OpenLogFile(const std::wstring& folder, const std::wstring& fileName) {
  Utils::EnsureDirectory(folder, false);
  // Links as Utils::CreateFileNoLinks treats them: a run elevated for a caller logs in the
  // user's folders too, and follows no link there.
  const HANDLE file = Utils::CreateFileNoLinks(Utils::PathJoin(folder, fileName), FILE_APPEND_DATA | GENERIC_READ,
                                               FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_ALWAYS);
  if (file != INVALID_HANDLE_VALUE) {
    const int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_APPEND | _O_BINARY);
    g_logFile = descriptor >= 0 ? _fdopen(descriptor, "a+b") : nullptr;
    if (!g_logFile) {
      if (descriptor >= 0)
        _close(descriptor);
      else
        CloseHandle(file);
    }
  }
  LogInfo(L"------------ Log start -------------");
}
