// Closes the message boxes that programs under test show, as a user pressing OK would, and keeps
// what they said. Boxes are found by window class ("#32770") among the visible top-level windows.
#pragma once
#include <windows.h>

#include <string>
#include <vector>

#include "tests/support/ChildProcess.h"

namespace testing_support {

struct ShownBox {
  std::wstring caption;
  std::wstring text;  // the box's static texts, one after the other
};

class MessageBoxCloser {
 public:
  // Boxes of the process <pid> only, or of any process for 0.
  explicit MessageBoxCloser(DWORD pid = 0) : pid_(pid) {}

  // One sweep over the desktop: every matching box is recorded and answered with OK.
  void CloseShown() { EnumWindows(&MessageBoxCloser::Visit, reinterpret_cast<LPARAM>(this)); }

  const std::vector<ShownBox>& closed() const { return closed_; }

 private:
  static BOOL CALLBACK Visit(HWND window, LPARAM param) {
    auto* self = reinterpret_cast<MessageBoxCloser*>(param);
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    wchar_t className[64] = {};
    GetClassNameW(window, className, 64);
    if ((self->pid_ != 0 && pid != self->pid_) || std::wstring(className) != L"#32770" || !IsWindowVisible(window))
      return TRUE;
    ShownBox box;
    wchar_t caption[256] = {};
    GetWindowTextW(window, caption, 256);
    box.caption = caption;
    EnumChildWindows(window, &MessageBoxCloser::ReadText, reinterpret_cast<LPARAM>(&box.text));
    PostMessageW(window, WM_COMMAND, IDOK, 0);
    self->closed_.push_back(box);
    return TRUE;
  }
  static BOOL CALLBACK ReadText(HWND child, LPARAM param) {
    wchar_t className[64] = {};
    GetClassNameW(child, className, 64);
    if (CompareStringOrdinal(className, -1, L"Static", -1, TRUE) != CSTR_EQUAL) return TRUE;
    wchar_t text[1024] = {};
    GetWindowTextW(child, text, 1024);
    *reinterpret_cast<std::wstring*>(param) += text;
    return TRUE;
  }

  DWORD pid_;
  std::vector<ShownBox> closed_;
};

struct RunResult {
  DWORD exitCode = 0xDEADBEEF;
  DWORD pid = 0;
  int boxesClosed = 0;
  std::wstring boxCaption;  // of the last box closed
};

// Runs a program to its end, closing any message box it shows (a program that never ends is
// the test's own limit to catch: on a busy machine a run takes several times its quiet time).
inline RunResult RunClosingBoxes(const std::wstring& program, const std::wstring& args) {
  RunResult result;
  Child child;
  if (!StartProgram(program, args, &child)) return result;
  result.pid = child.pid;
  MessageBoxCloser closer(child.pid);
  while (WaitForSingleObject(child.process.get(), 100) == WAIT_TIMEOUT) closer.CloseShown();
  GetExitCodeProcess(child.process.get(), &result.exitCode);
  result.boxesClosed = static_cast<int>(closer.closed().size());
  if (!closer.closed().empty()) result.boxCaption = closer.closed().back().caption;
  return result;
}

}  // namespace testing_support
