// How long a request may wait at each of its steps, set by the programs themselves so that it is
// the same on every platform: the platform's documented defaults where those are finite, and a
// bound of ours where they are not (name resolution, the wait for the response headers).
// Set on a session, they hold for every request opened on it afterwards.
#pragma once
#include <windows.h>
// After windows.h, which it needs.
#include <winhttp.h>

struct WinHttpBounds {
  DWORD resolveMs;
  DWORD connectMs;
  DWORD sendMs;
  DWORD receiveMs;  // each read of the body
  DWORD responseHeadersMs;
};

// Three attempts of a request whose HEAD and GET both wait out the header bound end within
// 150 s of the first.
inline constexpr WinHttpBounds kWinHttpBounds{20000, 60000, 30000, 30000, 20000};

// False with the system's error when the session refused them.
inline bool ApplyWinHttpBounds(HINTERNET session, const WinHttpBounds& bounds) {
  if (!WinHttpSetTimeouts(session, static_cast<int>(bounds.resolveMs), static_cast<int>(bounds.connectMs),
                          static_cast<int>(bounds.sendMs), static_cast<int>(bounds.receiveMs)))
    return false;
  DWORD headers = bounds.responseHeadersMs;
  return WinHttpSetOption(session, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &headers, sizeof(headers)) != FALSE;
}
