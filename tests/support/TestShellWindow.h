// A window of the test process made the desktop's shell window, as Wine runs no desktop shell.
// The shell window is one for the whole Wine machine, so holders take a machine-wide mutex
// for as long as the object lives; the window goes with it. UI thread of the test only.
#pragma once
#include <windows.h>

namespace testing_support {

class TestShellWindow {
 public:
  TestShellWindow() {
    mutex_ = CreateMutexW(nullptr, FALSE, L"Global\\OrvikTestShellWindow");
    // Another suite's holder lets go within its test; a minute means it hangs.
    if (!mutex_ || WaitForSingleObject(mutex_, 60000) == WAIT_TIMEOUT) return;
    owned_ = true;
  }
  ~TestShellWindow() {
    reset();
    if (owned_) ReleaseMutex(mutex_);
    if (mutex_) CloseHandle(mutex_);
  }
  TestShellWindow(const TestShellWindow&) = delete;
  TestShellWindow& operator=(const TestShellWindow&) = delete;

  // Makes a new window the shell window; false when it could not be made the shell's.
  bool Set() {
    if (!owned_ || window_) return false;
    using SetShellWindowFn = BOOL(WINAPI*)(HWND);
    const auto setShellWindow = reinterpret_cast<SetShellWindowFn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "SetShellWindow")));
    if (!setShellWindow || GetShellWindow()) return false;
    window_ = CreateWindowExW(0, L"STATIC", L"test shell", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr,
                              nullptr);
    if (window_ && !setShellWindow(window_)) {
      DestroyWindow(window_);
      window_ = nullptr;
    }
    return window_ && GetShellWindow() == window_;
  }
  // A case's world with or without a shell window: Set when <wanted>, else nothing to do.
  bool SetWhen(bool wanted) { return !wanted || Set(); }
  // Ends the shell window; the mutex stays held until the object goes.
  void reset() {
    if (window_) DestroyWindow(window_);
    window_ = nullptr;
  }

 private:
  HANDLE mutex_ = nullptr;
  bool owned_ = false;
  HWND window_ = nullptr;
};

}  // namespace testing_support
