#include "foundation/ui/SkinSource.h"

#include <windows.h>

#include <minizip/unzip.h>

#include <algorithm>
#include <cstring>

#include "foundation/utils/ScopedHandle.h"
#include "foundation/utils/StringUtils.h"

namespace ui {

namespace {

// minizip reads the archive through these callbacks from the caller's buffer.
struct MemoryArchive {
  const unsigned char* data = nullptr;
  uint64_t size = 0;
  uint64_t pos = 0;
};

voidpf ZCALLBACK MemOpen(voidpf opaque, const void*, int mode) {
  if ((mode & ZLIB_FILEFUNC_MODE_READWRITEFILTER) != ZLIB_FILEFUNC_MODE_READ) return nullptr;
  static_cast<MemoryArchive*>(opaque)->pos = 0;
  return opaque;
}
uLong ZCALLBACK MemRead(voidpf, voidpf stream, void* buf, uLong size) {
  auto* m = static_cast<MemoryArchive*>(stream);
  const uint64_t n = std::min<uint64_t>(size, m->size - std::min(m->pos, m->size));
  std::memcpy(buf, m->data + m->pos, static_cast<size_t>(n));
  m->pos += n;
  return static_cast<uLong>(n);
}
uLong ZCALLBACK MemWrite(voidpf, voidpf, const void*, uLong) { return 0; }
ZPOS64_T ZCALLBACK MemTell(voidpf, voidpf stream) { return static_cast<MemoryArchive*>(stream)->pos; }
long ZCALLBACK MemSeek(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
  auto* m = static_cast<MemoryArchive*>(stream);
  uint64_t base = 0;
  if (origin == ZLIB_FILEFUNC_SEEK_CUR) base = m->pos;
  else if (origin == ZLIB_FILEFUNC_SEEK_END) base = m->size;
  if (base + offset > m->size) return -1;
  m->pos = base + offset;
  return 0;
}
int ZCALLBACK MemClose(voidpf, voidpf) { return 0; }
int ZCALLBACK MemError(voidpf, voidpf) { return 0; }

struct SourceState {
  std::wstring folder;
  MemoryArchive archive;
  unzFile zip = nullptr;
};
SourceState& State() {
  static SourceState state;
  return state;
}

void CloseArchive() {
  SourceState& s = State();
  if (s.zip) unzClose(s.zip);
  s.zip = nullptr;
  s.archive = {};
}

// Names in the archive use "/"; skins may write either separator.
std::string ArchiveName(const std::wstring& name) {
  std::wstring n = name;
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
  int read = bytes->empty() ? 0 : unzReadCurrentFile(zip, bytes->data(), static_cast<unsigned>(bytes->size()));
  // unzCloseCurrentFile reports a CRC mismatch once the entry has been read completely.
  const int closed = unzCloseCurrentFile(zip);
  return read == static_cast<int>(bytes->size()) && closed == UNZ_OK;
}

bool ReadFromFolder(const std::wstring& folder, const std::wstring& name, std::vector<unsigned char>* bytes) {
  std::wstring path = folder;
  if (!path.empty() && path.back() != L'\\' && path.back() != L'/') path += L'\\';
  path += name;
  UniqueHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
  if (!file) return false;
  LARGE_INTEGER size = {};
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
  s.archive.data = static_cast<const unsigned char*>(data);
  s.archive.size = size;
  zlib_filefunc64_def funcs = {};
  funcs.zopen64_file = MemOpen;
  funcs.zread_file = MemRead;
  funcs.zwrite_file = MemWrite;
  funcs.ztell64_file = MemTell;
  funcs.zseek64_file = MemSeek;
  funcs.zclose_file = MemClose;
  funcs.zerror_file = MemError;
  funcs.opaque = &s.archive;
  s.zip = unzOpen2_64("skin.zip", &funcs);
  if (!s.zip) s.archive = {};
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
  if (State().zip) return ReadFromArchive(State().zip, name, bytes);
  return ReadFromFolder(folder, name, bytes);
}

}  // namespace ui
