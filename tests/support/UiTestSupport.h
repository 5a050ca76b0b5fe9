// Shared pieces of the window toolkit tests: the program's texts, the skin fixtures next to the
// test program, a message pump with a safety bound, and a test window on CBaseWindow that records
// what it is told. Everything runs on the test's own thread (the UI thread).
#pragma once
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "foundation/windows/BaseWindow.h"
#include "foundation/app/OrvikApp.h"
#include "foundation/ui/Container.h"
#include "foundation/ui/Control.h"
#include "foundation/ui/Label.h"
#include "foundation/ui/PaintManager.h"
#include "foundation/ui/Render.h"
#include "foundation/ui/SkinSource.h"

namespace ui_test {

// English texts from the shipped tables that this test program carries as resources.
class TextsApp : public COrvikApp {
 public:
  int Run(const std::wstring& cmdLine) override {
    _ParseCmdLine(cmdLine);
    if (!_InitConfigInfo()) return -2;
    return _InitLanguage() ? 0 : -3;
  }
};

inline std::wstring FixtureDir() {
  wchar_t path[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring dir = path;
  return dir.substr(0, dir.find_last_of(L'\\')) + L"\\ui_fixtures";
}
inline std::wstring SkinDir() { return FixtureDir() + L"\\skins"; }

inline std::vector<unsigned char> ReadWholeFile(const std::wstring& path) {
  std::vector<unsigned char> bytes;
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return bytes;
  bytes.resize(GetFileSize(file, nullptr));
  DWORD got = 0;
  ReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &got, nullptr);
  CloseHandle(file);
  bytes.resize(got);
  return bytes;
}

// Dispatches the thread's messages until <done> holds; false after 10 s (a hung window, not a
// speed goal). A WM_QUIT is counted, not acted on.
inline bool PumpUntil(const std::function<bool()>& done, int* quits = nullptr) {
  const ULONGLONG end = GetTickCount64() + 10000;
  while (!done()) {
    if (GetTickCount64() > end) return false;
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_QUIT) {
        if (quits) ++*quits;
        continue;
      }
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    if (!done()) MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
  }
  return true;
}
inline void PumpPending() {
  int rounds = 0;
  PumpUntil([&] { return ++rounds > 3; });
}

inline POINT Center(const RECT& rc) { return {(rc.left + rc.right) / 2, (rc.top + rc.bottom) / 2}; }

inline void PostClick(HWND window, POINT pt) {
  PostMessageW(window, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(pt.x, pt.y));
  PostMessageW(window, WM_LBUTTONUP, 0, MAKELPARAM(pt.x, pt.y));
}

// What a test window saw; it outlives the window, which deletes itself.
struct WindowLog {
  std::vector<std::wstring> notifications;  // "type:sender"
  int setDpiMessages = 0;
  bool deleted = false;
};

class TestWindow : public CBaseWindow {
 public:
  TestWindow(const std::wstring& skin, WindowLog* log) : CBaseWindow(skin), log_(log) {}
  ~TestWindow() override { log_->deleted = true; }

  // A visible popup at 0,0 with the skin's size.
  HWND Open() {
    return Create(nullptr, L"orvik ui test", WS_POPUP | WS_VISIBLE | WS_CLIPCHILDREN, 0, 0, 0, 100, 100);
  }
  ui::Control* Find(const wchar_t* name) { return GetPaintManager().FindControl(name); }
  RECT WindowRect() const {
    RECT rc = {};
    GetWindowRect(window_, &rc);
    return rc;
  }
  using CBaseWindow::OnRequestClose;

  void Notify(ui::Notification& msg) override {
    log_->notifications.push_back(msg.type + L":" + (msg.sender ? msg.sender->GetName() : L""));
    CBaseWindow::Notify(msg);
  }

 protected:
  LRESULT OnSetDPI(WPARAM wParam, LPARAM lParam) override {
    ++log_->setDpiMessages;
    return CBaseWindow::OnSetDPI(wParam, lParam);
  }

 private:
  WindowLog* log_;
};

// Where the text of <label> does not fit the area it is painted in (the control less its text
// insets: padding, a check box's mark), or where the window cuts the control off; empty when it
// fits. The text is measured alone, in the control's font, as the control draws it.
inline std::string TextMisfit(ui::PaintManager& manager, ui::Label* label) {
  if (!label) return "no control";
  const std::wstring text = label->GetText();
  if (text.empty()) return "no text";
  const RECT& pos = label->GetPos();
  RECT client = {};
  GetClientRect(manager.GetPaintWindow(), &client);
  if (pos.left < 0 || pos.top < 0 || pos.right > client.right || pos.bottom > client.bottom) return "cut off";
  const RECT area = label->TextRect();
  const SIZE place = {area.right - area.left, area.bottom - area.top};
  HDC dc = CreateCompatibleDC(nullptr);
  const bool wraps = label->IsWordBreak();
  const SIZE need = ui::MeasureTextIn(dc, text, manager.GetFont(label->GetFont()), wraps ? std::max<LONG>(place.cx, 1) : 0,
                                      wraps ? DT_WORDBREAK : 0);
  DeleteDC(dc);
  if (need.cx <= place.cx && need.cy <= place.cy) return "";
  return "needs " + std::to_string(need.cx) + "x" + std::to_string(need.cy) + " in " + std::to_string(place.cx) +
         "x" + std::to_string(place.cy);
}
inline std::string TextMisfit(ui::PaintManager& manager, const wchar_t* name) {
  return TextMisfit(manager, dynamic_cast<ui::Label*>(manager.FindControl(name)));
}

// Every shown text control of the window whose text does not fit, as "name: misfit" lines.
inline std::string TextMisfits(ui::PaintManager& manager) {
  std::string misfits;
  std::function<void(ui::Control*)> visit = [&](ui::Control* control) {
    if (!control || !control->IsVisible()) return;
    if (auto* label = dynamic_cast<ui::Label*>(control); label && !label->GetText().empty()) {
      const std::string misfit = TextMisfit(manager, label);
      const std::wstring& name = control->GetName();
      if (!misfit.empty()) misfits += std::string(name.begin(), name.end()) + ": " + misfit + "\n";
    }
    if (auto* container = dynamic_cast<ui::Container*>(control)) {
      for (int i = 0; i < container->GetCount(); ++i) visit(container->GetItemAt(i));
    }
  };
  visit(manager.GetRoot());
  return misfits;
}

// Closes a test window that a case left open, and waits for its object to go.
inline void CloseAndWait(HWND window, WindowLog& log) {
  if (IsWindow(window)) DestroyWindow(window);
  EXPECT_TRUE(PumpUntil([&] { return log.deleted; }));
}

// Every suite starts from the skin folder and the program's English texts.
class UiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(app_.Run(L"--lang=en"), 0);
    ui::SkinSource::SetFolder(SkinDir());
  }
  void TearDown() override { ui::SkinSource::Clear(); }
  TextsApp app_;
};

}  // namespace ui_test
