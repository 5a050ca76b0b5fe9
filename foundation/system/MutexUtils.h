// Finds the window of the process that holds a named global mutex (the running instance of a
// program), by scanning the system handle table. Opens the mutex, never creates it; every
// handle it opens is closed before it returns. Any thread; it may take a moment.
#pragma once
#include <windows.h>

namespace Utils {
// mutexName begins with "Global\". Null when no other process holds the mutex or the holder
// shows no visible window.
HWND FindMutexOwnerWindow(const wchar_t* mutexName);
// A new mutex of that name, owned by the caller (who closes it); null when it already existed
// or could not be created.
HANDLE CreateSingleInstanceMutex(const wchar_t* name);
}  // namespace Utils
