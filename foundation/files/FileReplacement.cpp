#include "foundation/files/FileReplacement.h"

#include <atomic>
#include <cwctype>
#include <vector>

#include "foundation/base/LastErrorKeeper.h"
#include "foundation/files/FileUtils.h"
#include "foundation/files/LongPathUtils.h"
#include "foundation/files/PathUtils.h"

namespace Utils {
namespace {

// "<target>.<pid>-<n>.tmp": unique among this process's writers; a name that another process
// (or an ended one with the same id) holds is passed over for the next.
std::wstring TempName(const std::wstring& target) {
  static std::atomic<unsigned> counter{0};
  wchar_t suffix[48] = {};
  swprintf(suffix, 48, L".%lx-%x.tmp", GetCurrentProcessId(), counter.fetch_add(1));
  return target + suffix;
}

bool IsNameTaken(DWORD error, const std::wstring& path) {
  if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) return true;
  // A leftover that waits for its deletion, or a folder under the name, answers "access denied".
  return error == ERROR_ACCESS_DENIED && GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool AllOf(const std::wstring& text, size_t from, size_t to, int (*test)(wint_t)) {
  if (from >= to) return false;
  for (size_t i = from; i < to; ++i)
    if (!test(text[i])) return false;
  return true;
}

// <rest> is what follows "<name>." in a temporary's name: "<hex>-<hex>.tmp" or "tmp-<digits>".
bool IsTemporarySuffix(const std::wstring& rest) {
  if (rest.rfind(L"tmp-", 0) == 0) return AllOf(rest, 4, rest.size(), std::iswdigit);
  const size_t dash = rest.find(L'-');
  if (rest.size() < 4 || rest.compare(rest.size() - 4, 4, L".tmp") != 0 || dash == std::wstring::npos) return false;
  return AllOf(rest, 0, dash, std::iswxdigit) && AllOf(rest, dash + 1, rest.size() - 4, std::iswxdigit);
}

}  // namespace

FileReplacement::FileReplacement(const std::wstring& target) : target_(target) {
  // Each name that is taken is a file or folder that exists: the loop ends by the folder's size.
  for (;;) {
    tempPath_ = TempName(target);
    file_.reset(CreateFileNoLinks(tempPath_, GENERIC_WRITE | DELETE, FILE_SHARE_READ, CREATE_NEW));
    if (file_ || !IsNameTaken(GetLastError(), tempPath_)) return;
  }
}

FileReplacement::~FileReplacement() {
  if (!file_ || placed_) return;
  LastErrorKeeper keep;
  FILE_DISPOSITION_INFO dispose = {TRUE};
  if (!SetFileInformationByHandle(file_.get(), FileDispositionInfo, &dispose, sizeof(dispose))) {
    file_.reset();
    DeleteFileW(tempPath_.c_str());
  }
}

bool FileReplacement::PutInPlace() {
  if (!file_) return false;
  if (!FlushFileBuffers(file_.get())) return false;
  // Renamed while still held, so that no clean-up of another writer takes it between a close
  // and a move. The native path form needs no conversion on any system: "\??\X:\..." for a
  // drive, "\??\UNC\server\share\..." for a share, as the extended-length form names them.
  const std::wstring extended = MakeExtendedLengthPath(target_);
  if (extended.size() <= LongPathPrefix().size()) return false;
  const std::wstring nativeTarget = L"\\??\\" + extended.substr(LongPathPrefix().size());
  const size_t nameBytes = nativeTarget.size() * sizeof(wchar_t);
  std::vector<char> buffer(sizeof(FILE_RENAME_INFO) + nameBytes);
  auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  rename->ReplaceIfExists = TRUE;
  rename->RootDirectory = nullptr;
  rename->FileNameLength = static_cast<DWORD>(nameBytes);
  memcpy(rename->FileName, nativeTarget.data(), nameBytes);
  if (!SetFileInformationByHandle(file_.get(), FileRenameInfo, rename, static_cast<DWORD>(buffer.size())))
    return false;
  placed_ = true;
  file_.reset();
  RemoveEndedTemporaries(target_);
  return true;
}

void RemoveEndedTemporaries(const std::wstring& target) {
  const std::wstring name = GetFileName(target, true) + L".";
  const std::wstring folder = GetDirPath(target);
  WIN32_FIND_DATAW found = {};
  UniqueFindHandle find(FindFirstFileW((target + L".*").c_str(), &found));
  if (!find) return;
  LastErrorKeeper keep;
  do {
    const std::wstring entry = found.cFileName;
    if ((found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0 ||
        _wcsnicmp(entry.c_str(), name.c_str(), name.size()) != 0 || !IsTemporarySuffix(entry.substr(name.size())))
      continue;
    const std::wstring path = PathJoin(folder, entry);
    const bool readOnly = (found.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
    if (readOnly) SetFileAttributesW(path.c_str(), found.dwFileAttributes & ~FILE_ATTRIBUTE_READONLY);
    if (!DeleteFileW(path.c_str()) && readOnly) SetFileAttributesW(path.c_str(), found.dwFileAttributes);
  } while (FindNextFileW(find.get(), &found));
}

}  // namespace Utils
