// Recursive deletion that never follows a junction or symbolic link into its target, and the
// final path of a redirected folder. Stateless; any thread. Both log what fails.
#pragma once
#include <string>

namespace Utils {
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
