// A new file that takes the place of <target> whole: it is made beside the target under a name of
// its own (a name an ended writer left behind is passed over), held open and shared with readers
// only from its creation until it is renamed over the target, so that no other writer changes or
// removes it meanwhile. Once it is in place, the temporaries that ended writers left beside the
// target go. One owner, one thread.
#pragma once
#include <windows.h>

#include <string>

#include "foundation/base/ScopedHandle.h"

namespace Utils {

class FileReplacement {
 public:
  // Creates the temporary (through CreateFileNoLinks); IsOpen false with the error set on failure.
  explicit FileReplacement(const std::wstring& target);
  ~FileReplacement();  // a temporary that never took the target's place is removed
  FileReplacement(const FileReplacement&) = delete;
  FileReplacement& operator=(const FileReplacement&) = delete;

  bool IsOpen() const { return static_cast<bool>(file_); }
  HANDLE handle() const { return file_.get(); }
  const std::wstring& tempPath() const { return tempPath_; }
  // Flushes the bytes to the disk and renames the open file over the target. False with the
  // Windows error when either fails; the target is then as it was.
  bool PutInPlace();

 private:
  std::wstring target_;
  std::wstring tempPath_;
  UniqueHandle file_;
  bool placed_ = false;
};

// Removes what ended writers left beside <target>: "<name>.<hex>-<hex>.tmp" and the older
// "<name>.tmp-<digits>". A temporary that a live writer holds cannot be removed and stays.
void RemoveEndedTemporaries(const std::wstring& target);

}  // namespace Utils
