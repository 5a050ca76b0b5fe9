#include "foundation/files/ResourceUtils.h"

#include <windows.h>

#include "foundation/files/FileReplacement.h"

namespace Utils {
namespace {

struct Resource {
  const char* data = nullptr;
  DWORD size = 0;
};

// 0 with the bytes, or -1 not found, -2 not loadable, -3 empty, -4 not lockable. The last two
// leave no Windows error of their own, so one is set for the callers' logs.
int FindOwnResource(int id, const wchar_t* type, Resource& out) {
  HRSRC info = FindResourceW(nullptr, MAKEINTRESOURCEW(id), type);
  if (!info) return -1;
  HGLOBAL handle = LoadResource(nullptr, info);
  if (!handle) return -2;
  const DWORD size = SizeofResource(nullptr, info);
  if (size == 0) {
    SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
    return -3;
  }
  const char* data = static_cast<const char*>(LockResource(handle));
  if (!data) {
    SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
    return -4;
  }
  out = {data, size};
  return 0;
}

}  // namespace

const char* SkipUtf8Bom(const char* data, size_t& length) {
  if (data && length > 2 && static_cast<unsigned char>(data[0]) == 0xEF &&
      static_cast<unsigned char>(data[1]) == 0xBB && static_cast<unsigned char>(data[2]) == 0xBF) {
    length -= 3;
    return data + 3;
  }
  return data;
}

int LoadBinResource(int id, std::string& out, bool skipBom) {
  Resource res;
  switch (FindOwnResource(id, L"BIN", res)) {
    case 0:
      break;
    case -1:
      return -1;
    case -2:
      return -2;
    case -3:
      return 0;
    default:
      return -3;
  }
  size_t length = res.size;
  const char* data = skipBom ? SkipUtf8Bom(res.data, length) : res.data;
  out.assign(data, length);
  return static_cast<int>(out.size());
}

int ReleaseResourceToFile(int id, const wchar_t* type, const std::wstring& filePath) {
  if (filePath.empty() || !type) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return -1;
  }
  // Nobody writes to the file while it is being filled; readers may look.
  FileReplacement replacement(filePath);
  if (!replacement.IsOpen()) return -1;
  Resource res;
  const int found = FindOwnResource(id, type, res);
  if (found != 0) return found - 1;  // -2 not found, -3 not loadable, -4 empty, -5 not lockable
  DWORD written = 0;
  if (!WriteFile(replacement.handle(), res.data, res.size, &written, nullptr)) return -6;
  if (written != res.size) {
    SetLastError(ERROR_WRITE_FAULT);
    return -7;
  }
  return replacement.PutInPlace() ? 0 : -8;
}

}  // namespace Utils
