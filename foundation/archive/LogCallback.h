// The progress callback that nobody else listens to: it writes each report as a log line
// under the operation's name ("UnzipFiles", "7z", "ReleaseZip"). Copyable; called on the
// thread that does the work.
#pragma once
#include <string>

#include "foundation/base/ProgressCallback.h"

namespace Utils {

class _LogCallback {
 public:
  explicit _LogCallback(std::wstring name) : name_(std::move(name)) {}
  void operator()(int value, const std::wstring& message) const;

 private:
  std::wstring name_;
};

}  // namespace Utils
