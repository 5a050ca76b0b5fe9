/*
 * Reads a text value from the tail of an executable and hands it on to the installer's data
 * folder. The length in the file's last four bytes is checked first and then locates the block,
 * and the marker at the block's start decides whether the value counts. GetPeTag runs this on the
 * program's own file and carries on when nothing is found, because the channel file has to be
 * rewritten either way. The output strings are set only on success.
 */
#include "installer/entries/InstallerTag.h"

#include <windows.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "foundation/base/ScopedHandle.h"
#include "foundation/files/FileUtils.h"
#include "foundation/files/PathUtils.h"
#include "foundation/system/KnownFolderUtils.h"
#include "foundation/system/ModuleUtils.h"
#include "foundation/text/StringUtils.h"

namespace {

const char kTagMarker[] = "Tolvenark-PE-Tag=";
// Without the terminating NUL: 17 characters.
constexpr size_t kTagMarkerLength = sizeof(kTagMarker) - 1;
constexpr uint32_t kMaxTagLength = 1000;

// The tag reader runs before the log exists, so it writes its own lines to standard output.
void TagLine(const wchar_t* format, ...) {
  // Both buffers start zeroed and are offered one character less than they hold, because these
  // print functions leave out the NUL when they cut a text.
  wchar_t message[2049] = {};
  va_list args;
  va_start(args, format);
  _vsnwprintf(message, 2048, format, args);
  va_end(args);
  SYSTEMTIME now;
  GetLocalTime(&now);
  wchar_t line[2000] = {};
  _snwprintf(line, 1999, L"%04d%02d%02d-%02d:%02d:%02d:%03d [%04lu:%04lu] - %s\r\n", now.wYear, now.wMonth,
             now.wDay, now.wHour, now.wMinute, now.wSecond, now.wMilliseconds, GetCurrentProcessId(),
             GetCurrentThreadId(), message);
  const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  // A windowed program may have no standard output; the line is then dropped.
  if (out == nullptr || out == INVALID_HANDLE_VALUE) return;
  const std::string bytes = Utils::WideToUtf8(line);
  Utils::WriteAllToHandle(out, bytes.data(), bytes.size());
}

// A short read counts as failure, so callers do not go on with a partly filled buffer.
bool ReadAt(HANDLE file, int64_t offset, void* buffer, DWORD size) {
  LARGE_INTEGER position;
  position.QuadPart = offset;
  DWORD read = 0;
  return SetFilePointerEx(file, position, nullptr, FILE_BEGIN) && ReadFile(file, buffer, size, &read, nullptr) &&
         read == size;
}

}  // namespace

bool ReadPeTag(const std::wstring& path, std::string& value) {
  TagLine(L"exe file path: %s", path.c_str());
  UniqueHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) {
    TagLine(L"open file failed, path='%s', error=%d", path.c_str(), static_cast<int>(GetLastError()));
    return false;
  }
  LARGE_INTEGER size = {};
  if (!GetFileSizeEx(file.get(), &size) || size.QuadPart <= 3) {
    TagLine(L"invalid file size %ld, path='%s', error=%d", static_cast<long>(size.QuadPart), path.c_str(),
            static_cast<int>(GetLastError()));
    return false;
  }
  uint32_t length = 0;
  if (!ReadAt(file.get(), size.QuadPart - 4, &length, sizeof(length))) {
    TagLine(L"read tag length failed, path='%s', error=%d", path.c_str(), static_cast<int>(GetLastError()));
    return false;
  }
  // Widening to 64 bits keeps a huge length from wrapping round in the addition. The limit lets
  // through at most 999 bytes, so the block fits its buffer with zeros left after it.
  if (length == 0 || static_cast<int64_t>(length) + 4 >= size.QuadPart || length >= kMaxTagLength) {
    TagLine(L"invalid tag length %lu, path='%s', error=%d", static_cast<unsigned long>(length), path.c_str(), 0);
    return false;
  }
  char block[1025] = {};
  // The length counts back from the end of the file and so takes in its own four bytes: in a file
  // of 5000 bytes with a length of 100, the length is read at 4996 and the block from 4900.
  if (!ReadAt(file.get(), size.QuadPart - length, block, length)) {
    TagLine(L"read tag failed, path='%s', error=%d", path.c_str(), static_cast<int>(GetLastError()));
    return false;
  }
  file.reset();
  if (length < kTagMarkerLength || std::memcmp(block, kTagMarker, kTagMarkerLength) != 0) {
    TagLine(L"tag not found");
    return false;
  }
  const char* start = block + kTagMarkerLength;
  value.assign(start, strnlen(start, sizeof(block) - kTagMarkerLength));
  TagLine(L"tag found: %s", Utils::Utf8ToWide(value).c_str());
  return true;
}

bool GetPeTag(const std::wstring& dataDirName, std::wstring& tagText) {
  const std::wstring ownPath = Utils::GetModulePath();
  std::string value;
  // The result can be ignored: value stays empty unless a tag was found.
  ReadPeTag(ownPath, value);
  TagLine(L"GetPeTag exe_path:'%s'", ownPath.c_str());
  const std::wstring dataDir = Utils::GetLocalAppDataDir(dataDirName, true);
  // Without a folder the write is skipped, and -1 leads to the same false return as a failed
  // write.
  const std::wstring channelPath = dataDir.empty() ? std::wstring() : Utils::PathJoin(dataDir, L"channel_name");
  // Without a tag the channel file is still written, empty, so no channel of an older
  // installer survives.
  const int64_t written = channelPath.empty() ? -1 : Utils::WriteWholeFile(channelPath, value, false);
  if (written > 0) {
    // The tag is written as UTF-8 by the distributors; the start-up read decodes it the same way.
    tagText = Utils::Utf8ToWide(value);
    return true;
  }
  TagLine(L"GetPeTag write channel file failed or no tag, path='%s', error=%d", channelPath.c_str(),
          static_cast<int>(GetLastError()));
  return false;
}
