// How long a request may wait at each of its steps, set by the programs themselves so that it is
// the same on every platform: the platform's documented defaults where those are finite, and a
// bound of ours where they are not (name resolution, the wait for the response headers).
// Set on a session, they hold for every request opened on it afterwards. The whole answer and
// the body's least progress are the installer's client's own (installer/network/UrlBase.h): the
// platform bounds each wait, not a server that sends a byte before each one ends.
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
  // From an attempt's start to the end of its answer: the whole settings answer (its length
  // request included), the package's length request, and the package request up to its headers.
  DWORD answerMs;
  // A package body that brings fewer bytes than this in a span of bodySpanMs is stalled.
  DWORD bodySpanBytes;
  DWORD bodySpanMs;
};

// Three attempts of the settings request, each ended by the answer bound, end within 150 s of
// the first. A settings answer of a few kilobytes needs only some ten bytes a second to arrive in
// time; a package body goes on at any pace from 1 KiB a second up.
inline constexpr WinHttpBounds kWinHttpBounds{20000, 60000, 30000, 30000, 20000, 45000, 64 * 1024, 60000};

// False with the system's error when the session refused them.
inline bool ApplyWinHttpBounds(HINTERNET session, const WinHttpBounds& bounds) {
  if (!WinHttpSetTimeouts(session, static_cast<int>(bounds.resolveMs), static_cast<int>(bounds.connectMs),
                          static_cast<int>(bounds.sendMs), static_cast<int>(bounds.receiveMs)))
    return false;
  DWORD headers = bounds.responseHeadersMs;
  return WinHttpSetOption(session, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &headers, sizeof(headers)) != FALSE;
}
