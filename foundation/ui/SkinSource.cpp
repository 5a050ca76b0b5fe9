/*
 * Serves skin bytes from one process-wide source, either a folder path or an open minizip handle
 * over memory. Both setters close the previous archive before installing the new source, so at
 * most one is active. Reads end in ReadFileFrom, which clears the output and then picks the
 * archive or the disk. The state and the archive's current entry are shared without a lock, so
 * calls must stay on one thread.
 */
#include "foundation/ui/SkinSource.h"

#include <windows.h>

#include <minizip/unzip.h>

#include <algorithm>
#include <memory>

#include "foundation/archive/ZipByteSource.h"
#include "foundation/base/ScopedHandle.h"
#include "foundation/text/StringUtils.h"

namespace ui {

namespace {

struct SourceState {
  std::wstring folder;
  std::unique_ptr<Utils::MemoryZipSource> archive;  // what minizip reads <zip> from
  unzFile zip = nullptr;
};
SourceState& State() {
  static SourceState state;
  return state;
}

// The handle is closed before its byte source is released, because minizip may read through that
// source until unzClose returns. With no archive open this does nothing.
void CloseArchive() {
  SourceState& s = State();
  if (s.zip) unzClose(s.zip);
  s.zip = nullptr;
  s.archive.reset();
}

// Names in the archive use "/"; skins may write either separator.
std::string ArchiveName(const std::wstring& name) {
  std::wstring n = name;
  // Example: "\img\a.png" becomes "/img/a.png" here and "img/a.png" after the loop below.
  std::replace(n.begin(), n.end(), L'\\', L'/');
  while (!n.empty() && n[0] == L'/') n.erase(0, 1);
  return Utils::WideToUtf8(n);
}

bool ReadFromArchive(unzFile zip, const std::wstring& name, std::vector<unsigned char>* bytes) {
  // 2: compare without regard to case.
  if (unzLocateFile(zip, ArchiveName(name).c_str(), 2) != UNZ_OK) return false;
  unz_file_info64 info = {};
  if (unzGetCurrentFileInfo64(zip, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK) return false;
  if (unzOpenCurrentFile(zip) != UNZ_OK) return false;
  bytes->assign(static_cast<size_t>(info.uncompressed_size), 0);
  // An empty entry skips the read and counts as 0 bytes read, which the final comparison accepts.
  int read = bytes->empty() ? 0 : unzReadCurrentFile(zip, bytes->data(), static_cast<unsigned>(bytes->size()));
  // unzCloseCurrentFile reports a CRC mismatch once the entry has been read completely.
  const int closed = unzCloseCurrentFile(zip);
  // A short or negative count fails, and so does an error on close, so <bytes> may hold partial
  // data when this returns false.
  return read == static_cast<int>(bytes->size()) && closed == UNZ_OK;
}

bool ReadFromFolder(const std::wstring& folder, const std::wstring& name, std::vector<unsigned char>* bytes) {
  std::wstring path = folder;
  // "skin" and "a.xml" give "skin\a.xml"; an empty folder leaves the name as it is.
  if (!path.empty() && path.back() != L'\\' && path.back() != L'/') path += L'\\';
  path += name;
  UniqueHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
  if (!file) return false;
  LARGE_INTEGER size = {};
  // The limit is 67,108,864 bytes, which keeps the size within the DWORD that ReadFile takes.
  if (!GetFileSizeEx(file.get(), &size) || size.QuadPart > (64 << 20)) return false;
  bytes->assign(static_cast<size_t>(size.QuadPart), 0);
  DWORD got = 0;
  return bytes->empty() ||
         (::ReadFile(file.get(), bytes->data(), static_cast<DWORD>(bytes->size()), &got, nullptr) &&
          got == bytes->size());
}

}  // namespace

void SkinSource::SetFolder(const std::wstring& folder) {
  CloseArchive();
  State().folder = folder;
}

bool SkinSource::SetZip(const void* data, size_t size) {
  Clear();
  SourceState& s = State();
  // Kept in the static state because the zip handle goes on using the source after this function
  // returns.
  s.archive = std::make_unique<Utils::MemoryZipSource>(data, size);
  s.zip = Utils::OpenZipSource(*s.archive);
  if (!s.zip) s.archive.reset();
  return s.zip != nullptr;
}

void SkinSource::Clear() {
  CloseArchive();
  State().folder.clear();
}

const std::wstring& SkinSource::GetFolder() { return State().folder; }
bool SkinSource::HasZip() { return State().zip != nullptr; }

bool SkinSource::ReadFile(const std::wstring& name, std::vector<unsigned char>* bytes) {
  return ReadFileFrom(State().folder, name, bytes);
}

bool SkinSource::ReadFileFrom(const std::wstring& folder, const std::wstring& name, std::vector<unsigned char>* bytes) {
  bytes->clear();
  if (name.empty()) return false;
  // An open archive wins over <folder>, with no second try on disk when the entry is missing.
  if (State().zip) return ReadFromArchive(State().zip, name, bytes);
  return ReadFromFolder(folder, name, bytes);
}

}  // namespace ui
