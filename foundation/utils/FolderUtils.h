// Folder tests, creation with parents, recursive deletion that never follows a junction or
// symbolic link into its target, and the final path of a redirected folder. Stateless; any
// thread. Only DeleteDirRecursive and GetSymlinkRealPath log.
#pragma once
#include <string>

namespace Utils {
bool IsDirectory(const std::wstring& path);
// True when the path is (or has been made, with all parents) a folder; otherwise GetLastError()
// tells why. Paths past MAX_PATH are made through their "\\?\" form. The one way to make a
// folder with its parents. With deleteBlockingFile a file of that name is deleted first.
bool EnsureDirectory(const std::wstring& path, bool deleteBlockingFile);
// Deletes the folder and everything below it; read-only files too. A junction or symbolic link
// met on the way (or given) is removed as a link only, and an entry replaced while the walk runs
// is left alone. What cannot be deleted is logged and
// skipped. Always true: callers that must know test whether the folder is gone.
bool DeleteDirRecursive(const std::wstring& folder);
// The same; with <restartDelete> a file that cannot be deleted now (a loaded DLL, say) is
// handed to Windows for deletion at the next restart, when it lies below Program Files (a boot
// delete in a folder the user can change could be redirected to any file).
bool DeleteDirRecursive(const std::wstring& folder, bool restartDelete);
// Tests only: called with each folder's path once DeleteDirRecursive has listed it and before
// it opens the entries, where a test swaps entries as a same-user program would.
void SetDeleteDirSwapHookForTest(void (*hook)(const std::wstring& listedFolder));
// The folder's final path after links and junctions, with a trailing "\"; empty when it equals
// the given path (ignoring case) or the path cannot be opened.
std::wstring GetSymlinkRealPath(const std::wstring& path);
}  // namespace Utils
