// Keeps Wine's desktop up for a whole test run: tests/support/scripts/wine-run starts it with the prefix's
// server, outside every test's job. It stays connected to the desktop with a hidden window, so
// the desktop always has a user besides its own process, until the server or the X display ends.
//   orvik_desktop_keeper       prints "orvik-desktop-keeper: ready" once it holds the desktop
// Wine closes a desktop one second after its last user goes (its process, "explorer.exe
// /desktop", is told to quit). Between two test programs that happens often, and a program
// that starts just then gets a desktop whose process is quitting: its windows die with
// BadWindow, or it waits for that process for good.
#include <windows.h>

#include <cstdio>

namespace {

const wchar_t kClassName[] = L"OrvikDesktopKeeper";
// One keeper per server: a second one, started for the same server, leaves at once.
const wchar_t kMutexName[] = L"Local\\orvik-desktop-keeper";

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_CLOSE:  // a test that closes windows broadly must not take the desktop's user away
      return 0;
    case WM_QUERYENDSESSION:
      return TRUE;
    default:
      return DefWindowProcW(window, message, wParam, lParam);
  }
}

}  // namespace

int wmain() {
  HANDLE single = CreateMutexW(nullptr, FALSE, kMutexName);
  if (!single) {
    std::fprintf(stderr, "orvik-desktop-keeper: CreateMutex failed, error=%lu\n", GetLastError());
    return 2;
  }
  if (GetLastError() == ERROR_ALREADY_EXISTS) {
    std::fputs("orvik-desktop-keeper: ready (already kept)\n", stdout);
    return 0;
  }
  // Starts the desktop's process if there is none yet: from here, outside any job.
  if (!GetDesktopWindow()) {
    std::fprintf(stderr, "orvik-desktop-keeper: no desktop window, error=%lu\n", GetLastError());
    return 3;
  }
  WNDCLASSW windowClass = {};
  windowClass.lpfnWndProc = WindowProc;
  windowClass.hInstance = GetModuleHandleW(nullptr);
  windowClass.lpszClassName = kClassName;
  if (!RegisterClassW(&windowClass)) {
    std::fprintf(stderr, "orvik-desktop-keeper: RegisterClass failed, error=%lu\n", GetLastError());
    return 4;
  }
  // A real top-level window: it ties the keeper to the X display as well, so that the keeper
  // ends with the run's X server instead of keeping the Wine server up after the run.
  HWND window = CreateWindowExW(WS_EX_TOOLWINDOW, kClassName, L"Orvik desktop keeper", WS_POPUP, 0, 0, 1, 1,
                                nullptr, nullptr, windowClass.hInstance, nullptr);
  if (!window) {
    std::fprintf(stderr, "orvik-desktop-keeper: CreateWindow failed, error=%lu\n", GetLastError());
    return 5;
  }
  std::fputs("orvik-desktop-keeper: ready\n", stdout);
  std::fflush(stdout);
  // Answers what is sent to every window (broadcasts wait for each top-level window).
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) DispatchMessageW(&message);
  return 0;
}
