// A thread started with a name and a stack size, whose join tells whether its body ended
// normally. The owner joins or detaches it; a thread never joined is detached when its owner
// goes. One owner thread at a time.
#pragma once
#include <windows.h>

#include <functional>
#include <string>

#include "foundation/base/ScopedHandle.h"
#include "telemetry/base/ClientError.h"

namespace telemetry {

inline constexpr size_t kThreadStackBytes = 2 * 1024 * 1024;

class NamedThread {
 public:
  NamedThread() = default;
  NamedThread(NamedThread&&) noexcept = default;
  NamedThread& operator=(NamedThread&&) noexcept = default;

  // An IoError when the system makes no thread; the body is then not run.
  static Result<NamedThread> start(const std::wstring& name, size_t stack_bytes,
                                   std::function<void()> body);
  // Waits for the end; false when the body ended by an exception (an abnormal end).
  bool join();
  // The thread goes on alone; its end is nobody's business.
  void detach() { handle_.reset(); }
  DWORD id() const { return id_; }
  bool joinable() const { return handle_.valid(); }

 private:
  UniqueHandle handle_;
  DWORD id_ = 0;
};

// The thread's name (the handle needs THREAD_QUERY_LIMITED_INFORMATION), or empty where the
// system keeps none.
std::wstring thread_name(HANDLE thread);
// The calling thread's name.
std::wstring current_thread_name();

}  // namespace telemetry
