/*
 * Copies a "BIN" resource of the process's executable into a string by finding, loading and
 * locking it, with a separate negative result for each step.
 */
#include "foundation/utils/ResourceUtils.h"

#include <windows.h>

namespace Utils {

int LoadBinResource(int id, std::string& out, bool skipBom) {
  HRSRC info = FindResourceW(nullptr, MAKEINTRESOURCEW(id), L"BIN");
  if (!info) return -1;
  HGLOBAL handle = LoadResource(nullptr, info);
  if (!handle) return -2;
  const DWORD size = SizeofResource(nullptr, info);
  if (size == 0) return 0;
  const char* data = static_cast<const char*>(LockResource(handle));
  if (!data) return -3;
  std::string bytes(data, size);
  // The UTF-8 mark goes before the count is taken.
  if (skipBom && bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) bytes.erase(0, 3);
  out = std::move(bytes);
  return static_cast<int>(out.size());
}

}  // namespace Utils
