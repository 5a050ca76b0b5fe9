// Test helpers: the folder of the test programs, unique names, and the test child process.
#pragma once
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cwchar>
#include <string>

#include "foundation/base/ScopedHandle.h"

namespace testing_support {

// The folder of this test program, with trailing "\".
inline std::wstring BinDir() {
  wchar_t self[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring path(self);
  return path.substr(0, path.find_last_of(L'\\') + 1);
}

// Unique within the machine (the tests of one build share a Wine prefix and run in parallel).
inline std::wstring UniqueName(const std::wstring& prefix) {
  static std::atomic<unsigned> counter{0};
  return prefix + L"-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
         std::to_wstring(GetTickCount64()) + L"-" + std::to_wstring(++counter);
}

struct Child {
  UniqueHandle process;
  UniqueHandle thread;
  DWORD pid = 0;
  // Ends a child that is still running when the test leaves early.
  ~Child() {
    if (process && WaitForSingleObject(process.get(), 0) == WAIT_TIMEOUT) {
      TerminateProcess(process.get(), 99);
      WaitForSingleObject(process.get(), 10000);
    }
  }
  // Waits as long as the child runs, as RunToEnd does: on a busy machine an install takes
  // several times its quiet time, and a child that never ends is the test's own limit to catch.
  DWORD WaitForExit() const {
    if (WaitForSingleObject(process.get(), INFINITE) != WAIT_OBJECT_0) return 0xDEADBEEF;
    DWORD code = 0xDEADBEEF;
    GetExitCodeProcess(process.get(), &code);
    return code;
  }
};

inline std::wstring ChildPath() { return BinDir() + L"orvik_test_child.exe"; }

// Starts a program with the arguments (its path quoted in front); false when it did not start.
// Wine answers ERROR_INTERNAL_ERROR when the new process ended while Wine was still starting it,
// before any code of the program ran: that start, and only that, is tried once more (not in a
// soak, which sets ORVIK_START_RETRIES=0), with a line that tests/support/scripts/wine-run puts in the
// run's list of retried starts.
// How a program is started: with this test's own token (Wine gives every process a full
// administrator token), as a user's desktop shell starts it on Windows, with the limited twin
// of that token (not elevated; Wine still counts it among the administrators), or as a standard
// user's process, on a token whose Administrators group is for deny only (no membership, not
// elevated).
enum class StartAs { kThisToken, kUserShell, kStandardUser };

// The limited token a user's shell runs with: the linked twin of this elevated token, as a
// primary token; empty when this token is no elevated one.
inline UniqueHandle UserShellToken() {
  HANDLE own = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &own)) return {};
  UniqueHandle token(own);
  TOKEN_ELEVATION_TYPE type = TokenElevationTypeDefault;
  DWORD size = 0;
  if (!GetTokenInformation(own, TokenElevationType, &type, sizeof(type), &size) || type != TokenElevationTypeFull)
    return {};
  TOKEN_LINKED_TOKEN linked = {};
  if (!GetTokenInformation(own, TokenLinkedToken, &linked, sizeof(linked), &size)) return {};
  UniqueHandle impersonation(linked.LinkedToken);
  HANDLE primary = nullptr;
  if (!DuplicateTokenEx(impersonation.get(), MAXIMUM_ALLOWED, nullptr, SecurityImpersonation, TokenPrimary, &primary))
    return {};
  return UniqueHandle(primary);
}

// The user shell's limited token (not elevated) with the Administrators group for deny only
// (no membership), as a primary token; empty on failure.
inline UniqueHandle StandardUserToken() {
  const UniqueHandle limited = UserShellToken();
  if (!limited) return {};
  BYTE sid[SECURITY_MAX_SID_SIZE] = {};
  DWORD sidSize = sizeof(sid);
  if (!CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, sid, &sidSize)) return {};
  SID_AND_ATTRIBUTES denyOnly = {sid, 0};
  HANDLE restricted = nullptr;
  if (!CreateRestrictedToken(limited.get(), DISABLE_MAX_PRIVILEGE, 1, &denyOnly, 0, nullptr, 0, nullptr, &restricted))
    return {};
  return UniqueHandle(restricted);
}

inline bool StartProgram(const std::wstring& program, const std::wstring& args, Child* child,
                         StartAs as = StartAs::kThisToken) {
  STARTUPINFOW si = {};
  si.cb = sizeof(si);
  PROCESS_INFORMATION pi = {};
  const UniqueHandle userToken = as == StartAs::kUserShell      ? UserShellToken()
                                 : as == StartAs::kStandardUser ? StandardUserToken()
                                                                : UniqueHandle();
  if (as != StartAs::kThisToken && !userToken) {
    std::fprintf(stderr, "StartProgram: no limited token for \"%ls\", error=%lu\n", program.c_str(), GetLastError());
    return false;
  }
  const auto start = [&] {
    std::wstring commandLine = L"\"" + program + L"\" " + args;
    if (userToken)
      return CreateProcessAsUserW(userToken.get(), nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                  nullptr, &si, &pi) != FALSE;
    return CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi) != FALSE;
  };
  bool started = start();
  if (!started && GetLastError() == ERROR_INTERNAL_ERROR) {
    wchar_t retries[8] = {};
    if (GetEnvironmentVariableW(L"ORVIK_START_RETRIES", retries, 8) == 0 || wcscmp(retries, L"0") != 0) {
      std::printf("orvik-test-start-retry: \"%ls\" ended while Wine started it (error 1359)\n", program.c_str());
      std::fflush(stdout);
      started = start();
    }
  }
  if (!started) {
    // The callers only see "did not start" (0x7777 from RunToEnd): the reason goes to the output.
    std::fprintf(stderr, "StartProgram: CreateProcess \"%ls\" failed, error=%lu\n", program.c_str(), GetLastError());
    return false;
  }
  child->process.reset(pi.hProcess);
  child->thread.reset(pi.hThread);
  child->pid = pi.dwProcessId;
  return true;
}

// Runs a program to its end (the test's own timeout bounds the wait); its exit code, or 0x7777
// when it did not start.
inline int RunToEnd(const std::wstring& program, const std::wstring& args, StartAs as = StartAs::kThisToken) {
  Child child;
  if (!StartProgram(program, args, &child, as)) return 0x7777;
  WaitForSingleObject(child.process.get(), INFINITE);
  DWORD code = 0x7777;
  GetExitCodeProcess(child.process.get(), &code);
  return static_cast<int>(code);
}

// Starts orvik_test_child.exe with the arguments; pid 0 when it did not start.
inline bool StartChild(const std::wstring& args, Child* child) { return StartProgram(ChildPath(), args, child); }

inline bool EqualNoCase(const std::wstring& a, const std::wstring& b) {
  return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()),
                              TRUE) == CSTR_EQUAL;
}

}  // namespace testing_support
