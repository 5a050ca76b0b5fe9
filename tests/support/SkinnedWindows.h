// Drives the skinned windows of a program under test from another process, as a user would:
// the controls are drawn, not child windows, so a control's place comes from laying the same
// skin out here at the window's size; then the press is posted to the window there. The skin
// folder and file are the program's own. Test thread only.
#pragma once
#include <windows.h>

#include <string>

#include "foundation/ui/Control.h"
#include "foundation/ui/SkinSource.h"
#include "foundation/ui/WindowImplBase.h"

namespace testing_support {

// Whether the window's process runs a program whose path ends in <suffix> (any case).
inline bool WindowOfProgram(HWND window, const wchar_t* suffix) {
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (!process) return false;
  wchar_t path[MAX_PATH] = {};
  DWORD size = MAX_PATH;
  const bool read = QueryFullProcessImageNameW(process, 0, path, &size) != 0;
  CloseHandle(process);
  const size_t length = wcslen(suffix);
  return read && size >= length && _wcsicmp(path + size - length, suffix) == 0;
}

// A visible top-level window of the class, of a program whose path ends in <programSuffix>
// (any program when null), or null. Tests run side by side: name the program.
inline HWND FindShownWindow(const wchar_t* className, const wchar_t* programSuffix = nullptr) {
  struct Search {
    const wchar_t* className;
    const wchar_t* programSuffix;
    HWND found;
  } search{className, programSuffix, nullptr};
  EnumWindows(
      [](HWND window, LPARAM param) -> BOOL {
        auto* s = reinterpret_cast<Search*>(param);
        wchar_t name[128] = {};
        GetClassNameW(window, name, 128);
        if (IsWindowVisible(window) && wcscmp(name, s->className) == 0 &&
            (!s->programSuffix || WindowOfProgram(window, s->programSuffix))) {
          s->found = window;
          return FALSE;
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

// The same layout as the window under test, hidden, at that window's size.
class SkinProbe : public ui::WindowImplBase {
 public:
  SkinProbe(std::wstring folder, std::wstring file) : folder_(std::move(folder)), file_(std::move(file)) {}
  ~SkinProbe() override {
    if (window_) DestroyWindow(window_);
  }
  // The centre of <control> in client coordinates of a window of <size>; false when the skin
  // does not load or has no such control.
  bool ControlCenter(const wchar_t* control, SIZE size, POINT* center) {
    ui::SkinSource::SetFolder(folder_);
    if (!window_ && !Create(nullptr, L"orvik skin probe", WS_POPUP, 0, 0, 0, size.cx, size.cy)) return false;
    SetWindowPos(window_, nullptr, 0, 0, size.cx, size.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    paintManager_.EnsureLayout();
    ui::Control* found = paintManager_.FindControl(control);
    if (!found) return false;
    const RECT& rc = found->GetPos();
    *center = {(rc.left + rc.right) / 2, (rc.top + rc.bottom) / 2};
    return true;
  }
  const wchar_t* GetWindowClassName() const override { return L"OrvikTestSkinProbe"; }
  std::wstring GetSkinFile() override { return file_; }
  std::wstring GetSkinFolder() override { return folder_; }

 private:
  std::wstring folder_;
  std::wstring file_;
};

// Presses <control> of the shown window of <className> (of the program ending in
// <programSuffix>, when given), whose layout is <file> in <folder>.
inline bool PressSkinnedControl(const wchar_t* className, const std::wstring& folder, const std::wstring& file,
                                const wchar_t* control, const wchar_t* programSuffix = nullptr) {
  HWND window = FindShownWindow(className, programSuffix);
  if (!window) return false;
  RECT client = {};
  GetClientRect(window, &client);
  SkinProbe probe(folder, file);
  POINT pt = {};
  if (!probe.ControlCenter(control, {client.right, client.bottom}, &pt)) return false;
  PostMessageW(window, WM_MOUSEMOVE, 0, MAKELPARAM(pt.x, pt.y));
  PostMessageW(window, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(pt.x, pt.y));
  PostMessageW(window, WM_LBUTTONUP, 0, MAKELPARAM(pt.x, pt.y));
  return true;
}

// Esc on the shown window of <className> (of <programSuffix>): closes it as its close button does.
inline bool PressEscape(const wchar_t* className, const wchar_t* programSuffix = nullptr) {
  HWND window = FindShownWindow(className, programSuffix);
  if (!window) return false;
  PostMessageW(window, WM_KEYDOWN, VK_ESCAPE, 0);
  PostMessageW(window, WM_KEYUP, VK_ESCAPE, 0xC0000001);
  return true;
}

}  // namespace testing_support
