// Clean-up of a test's folder or file. This toolchain's std::filesystem::remove_all can loop for
// ever on an entry that vanishes while it runs (a telemetry store renaming its temporary files, a
// program that is still ending); the product's own delete leaves such an entry alone and ends.
#pragma once
#include <windows.h>

#include <filesystem>
#include <string>

#include "foundation/files/FolderUtils.h"
#include "foundation/system/FolderTree.h"

namespace testing_support {

inline void RemoveTree(const std::filesystem::path& target) {
  const std::wstring path = target.wstring();
  if (Utils::IsDirectory(path)) {
    Utils::DeleteDirRecursive(path);
    return;
  }
  SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
  DeleteFileW(path.c_str());
}

}  // namespace testing_support
