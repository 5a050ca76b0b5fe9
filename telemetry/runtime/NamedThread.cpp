#include "telemetry/runtime/NamedThread.h"

#include <memory>

namespace telemetry {
namespace {

// The exit code of a thread whose body left by an exception.
constexpr DWORD kAbnormalEnd = 0xE0544C01;

// Thread names came with Windows 10 1607; older systems run the threads unnamed.
using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
using GetDescription = HRESULT(WINAPI*)(HANDLE, PWSTR*);

template <class F>
F kernel_function(const char* name) {
  return reinterpret_cast<F>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), name)));
}

struct Start {
  std::wstring name;
  std::function<void()> body;
};

DWORD WINAPI thread_main(void* parameter) {
  std::unique_ptr<Start> start(static_cast<Start*>(parameter));
  static const auto set_description = kernel_function<SetDescription>("SetThreadDescription");
  if (set_description) set_description(GetCurrentThread(), start->name.c_str());
  try {
    start->body();
  } catch (...) {
    // The exception has already poisoned every lock it left; the joiner sees the abnormal end.
    return kAbnormalEnd;
  }
  return 0;
}

}  // namespace

Result<NamedThread> NamedThread::start(const std::wstring& name, size_t stack_bytes,
                                       std::function<void()> body) {
  auto start = std::make_unique<Start>(Start{name, std::move(body)});
  DWORD id = 0;
  HANDLE handle = CreateThread(nullptr, stack_bytes, thread_main, start.get(),
                               STACK_SIZE_PARAM_IS_A_RESERVATION, &id);
  if (!handle) return ClientError::io(GetLastError());
  start.release();  // the thread owns it now
  NamedThread thread;
  thread.handle_.reset(handle);
  thread.id_ = id;
  return thread;
}

bool NamedThread::join() {
  if (!handle_) return false;
  WaitForSingleObject(handle_.get(), INFINITE);
  DWORD code = 0;
  const bool normal = GetExitCodeThread(handle_.get(), &code) && code != kAbnormalEnd;
  handle_.reset();
  return normal;
}

std::wstring thread_name(HANDLE thread) {
  static const auto get_description = kernel_function<GetDescription>("GetThreadDescription");
  if (!get_description) return {};
  wchar_t* name = nullptr;
  if (FAILED(get_description(thread, &name)) || !name) return {};
  std::wstring result = name;
  LocalFree(name);
  return result;
}

std::wstring current_thread_name() { return thread_name(GetCurrentThread()); }

}  // namespace telemetry
