// Test support: a file of a given length that holds no data (marked sparse, its end set), as a
// hostile user makes one to look huge at no cost. Any thread.
#pragma once
#include <windows.h>
#include <winioctl.h>

#include <cstdint>
#include <string>

#include "foundation/base/ScopedHandle.h"

namespace testing_support {

// False when the file cannot be made (it must not exist yet).
inline bool MakeSparseFile(const std::wstring& path, int64_t size) {
  UniqueHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr));
  if (!file) return false;
  DWORD returned = 0;
  DeviceIoControl(file.get(), FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &returned, nullptr);
  LARGE_INTEGER end;
  end.QuadPart = size;
  return SetFilePointerEx(file.get(), end, nullptr, FILE_BEGIN) && SetEndOfFile(file.get());
}

}  // namespace testing_support
