// A small process for tests to start, find and stop:
//   orvik_test_child sleep                       waits until it is ended from outside
//   orvik_test_child exit <code>                 ends at once with that exit code
//   orvik_test_child mutex-window <mutex> <ready-event> visible|hidden
//       holds the named mutex, shows (or only creates) a window, then signals the event and
//       runs its message loop until the window is closed or the process is ended.
//   orvik_test_child hold mutex|event <name> <ready-event>
//       makes (or opens) a mutex or an event of that name, signals the event and waits until it
//       is ended from outside; 12 when the object could not be had.
//   orvik_test_child desktop-owner               prints the process id of Wine's desktop process
//   orvik_test_child rights                      0 on a token with no administrator rights: not a
//       member of Administrators (4 when it is) and not elevated (5 when it is)
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <cstdlib>

namespace {

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_DESTROY) {
    PostQuitMessage(0);
    return 0;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

int MutexWindow(const wchar_t* mutexName, const wchar_t* readyEvent, bool visible) {
  HANDLE mutex = CreateMutexW(nullptr, TRUE, mutexName);
  if (!mutex) return 10;
  WNDCLASSW windowClass = {};
  windowClass.lpfnWndProc = WindowProc;
  windowClass.hInstance = GetModuleHandleW(nullptr);
  windowClass.lpszClassName = L"OrvikTestChildWindow";
  if (!RegisterClassW(&windowClass)) return 11;
  HWND window = CreateWindowExW(0, windowClass.lpszClassName, L"Orvik test child", WS_OVERLAPPEDWINDOW,
                                0, 0, 200, 100, nullptr, nullptr, windowClass.hInstance, nullptr);
  if (!window) return 12;
  if (visible) ShowWindow(window, SW_SHOWNOACTIVATE);
  HANDLE ready = OpenEventW(EVENT_MODIFY_STATE, FALSE, readyEvent);
  if (!ready || !SetEvent(ready)) return 13;
  CloseHandle(ready);
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  CloseHandle(mutex);
  return 0;
}

// What the token says of administrator rights, as the programs read it.
int Rights() {
  BYTE sid[SECURITY_MAX_SID_SIZE] = {};
  DWORD size = sizeof(sid);
  BOOL member = TRUE;
  if (!CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, sid, &size) || !CheckTokenMembership(nullptr, sid, &member))
    return 6;
  if (member) return 4;
  HANDLE token = nullptr;
  TOKEN_ELEVATION elevation = {};
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return 6;
  const BOOL read = GetTokenInformation(token, TokenElevation, &elevation, sizeof(elevation), &size);
  CloseHandle(token);
  if (!read) return 6;
  return elevation.TokenIsElevated ? 5 : 0;
}

int Hold(const wchar_t* kind, const wchar_t* name, const wchar_t* readyEvent) {
  const bool mutex = wcscmp(kind, L"mutex") == 0;
  HANDLE object = mutex ? CreateMutexW(nullptr, TRUE, name) : CreateEventW(nullptr, TRUE, FALSE, name);
  if (!object) return 12;
  HANDLE ready = OpenEventW(EVENT_MODIFY_STATE, FALSE, readyEvent);
  if (!ready || !SetEvent(ready)) return 13;
  CloseHandle(ready);
  Sleep(INFINITE);
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc >= 2 && wcscmp(argv[1], L"sleep") == 0) {
    Sleep(INFINITE);
    return 0;
  }
  if (argc >= 3 && wcscmp(argv[1], L"exit") == 0) return _wtoi(argv[2]);
  if (argc >= 2 && wcscmp(argv[1], L"desktop-owner") == 0) {
    DWORD owner = 0;
    GetWindowThreadProcessId(GetDesktopWindow(), &owner);
    std::printf("%lu\n", owner);
    return owner != 0 ? 0 : 3;
  }
  if (argc >= 2 && wcscmp(argv[1], L"rights") == 0) return Rights();
  if (argc >= 5 && wcscmp(argv[1], L"hold") == 0) return Hold(argv[2], argv[3], argv[4]);
  if (argc >= 5 && wcscmp(argv[1], L"mutex-window") == 0)
    return MutexWindow(argv[2], argv[3], wcscmp(argv[4], L"visible") == 0);
  return 2;
}
