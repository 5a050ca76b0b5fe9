/*
 * Removes the run's library file, then its folder, clearing each path so a second call does
 * nothing.
 */
#include "foundation/archive/ArchiveJob.h"

#include <windows.h>

namespace Utils {

void ArchiveJob::RemoveLibrary() {
  if (!libraryPath.empty()) {
    // DeleteFileW refuses a read-only file, so that mark goes first.
    SetFileAttributesW(libraryPath.c_str(), FILE_ATTRIBUTE_NORMAL);
    DeleteFileW(libraryPath.c_str());
    libraryPath.clear();
  }
  if (!libraryFolder.empty()) {
    RemoveDirectoryW(libraryFolder.c_str());
    libraryFolder.clear();
  }
}

}  // namespace Utils
