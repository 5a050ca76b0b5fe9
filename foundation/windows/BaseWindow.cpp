/*
 * Runs a skinned window that owns itself: it is deleted in OnFinalMessage, once its HWND is gone,
 * so it must be created with new. HandleMessage sorts out the private registered messages and a
 * few system ones and leaves the rest to the base class. Closing, timers and work from other
 * threads go through the message queue, which keeps the window from being destroyed in the middle
 * of a control's notification. RunModalPopup runs the window as a dialog whose answer EndModal
 * delivers.
 */
#include "foundation/windows/BaseWindow.h"

#include <windowsx.h>

#include <memory>

#include "foundation/app/OrvikApp.h"
#include "foundation/logging/Logger.h"
#include "foundation/switches/CommonSwitches.h"
#include "foundation/text/StringUtils.h"
#include "foundation/ui/Control.h"
#include "foundation/ui/SkinSource.h"

// The skin file is chosen by language: "main" becomes "main_en.xml" when there is no application
// object or it names no language. The constructing thread is taken for the UI thread, so construct
// the window where its messages will be handled.
CBaseWindow::CBaseWindow(const std::wstring& skinName)
    : skinFile_(skinName + L"_" + (g_app && !g_app->GetLanguage().empty() ? g_app->GetLanguage() : L"en") + L".xml"),
      destroyLaterMessage_(RegisterWindowMessageW(L"DuiBaseWindowDestroyLasterMsg")),
      runInUIThreadMessage_(RegisterWindowMessageW(L"DuiBaseWindowRunInUIThreadMsg")),
      uiThread_(GetCurrentThreadId()) {}

CBaseWindow::~CBaseWindow() = default;

bool CBaseWindow::CreateMainWindow() {
  Create(nullptr, GetWindowClassName(), WS_POPUPWINDOW | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN | WS_DLGFRAME,
         0, 0, 0, 640, 480);
  CenterWindow();
  return true;
}

// Posts instead of destroying at once, so that handlers still on the stack can finish with the
// object.
void CBaseWindow::DestroyLater() {
  if (window_) PostMessageW(window_, destroyLaterMessage_, 0, 0);
}

void CBaseWindow::RunInUIThread(std::function<void()> fn) {
  {
    std::lock_guard<std::mutex> lock(queueLock_);
    // Queued before the message is posted; the other way round the UI thread could wake to an
    // empty queue and the function would miss its wake-up. The lock is released before posting.
    queue_.push_back(std::move(fn));
  }
  if (!PostMessageW(window_, runInUIThreadMessage_, 0, 0))
    LogError(L"CBaseWindow::RunInUIThread, PostMessage failed, error=%d", static_cast<int>(GetLastError()));
}

// Runs <fn> once. The timer belongs to the window, so call this on the UI thread; timers_ has no
// lock.
void CBaseWindow::SetTimeout(UINT milliseconds, std::function<void()> fn) {
  UINT id = lastTimerId_ + 1;
  // Ids stay at 0x3000 or above: a counter of 0 gives 0x3000, then 0x3001, and a wrapped counter
  // starts there again.
  if (id < 0x3000) id = 0x3000;
  lastTimerId_ = id;
  SetTimer(window_, id, milliseconds, nullptr);
  timers_[id] = std::move(fn);
}

bool CBaseWindow::IsUIThread() const { return GetCurrentThreadId() == uiThread_; }

// <height> is in unscaled units and is scaled like the fixed width of 640; kFramePixels is added
// after scaling because the frame does not grow with the DPI.
void CBaseWindow::SetClientHeight(int height) {
  const ui::DpiInfo& dpi = paintManager_.GetDPIObj();
  const int width = dpi.Scale(640) + kFramePixels;
  const int fullHeight = dpi.Scale(height) + kFramePixels;
  RECT rc = {};
  GetWindowRect(window_, &rc);
  if (rc.right - rc.left == width && rc.bottom - rc.top == fullHeight) return;
  SetWindowPos(window_, nullptr, 0, 0, width, fullHeight, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

std::wstring CBaseWindow::GetSkinFolder() { return ui::SkinSource::GetFolder(); }

// Without an application object the key itself is shown.
std::wstring CBaseWindow::UiText(const char* key) {
  return g_app ? g_app->GetLocaleText(key) : Utils::Utf8ToWide(key);
}

std::wstring CBaseWindow::QueryControlText(const std::wstring& key) {
  return UiText(Utils::WideToUtf8(key).c_str());
}

LRESULT CBaseWindow::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  // Registered messages get their numbers at run time, so they cannot be case labels. After
  // OnDestroyLater this object may be gone; only the return may follow.
  if (message == destroyLaterMessage_) {
    OnDestroyLater();
    return 0;
  }
  if (message == runInUIThreadMessage_) {
    OnRunInUIThread(wParam);
    return 0;
  }
  if (message == ui::PaintManager::GetSetDpiMessage()) return OnSetDPI(wParam, lParam);
  BOOL handled = TRUE;
  LRESULT result = 0;
  switch (message) {
    case WM_WINDOWPOSCHANGING:
      result = OnWindowPosChanging(message, wParam, lParam, handled);
      break;
    case WM_KEYUP:
      result = OnKeyDown(message, wParam, lParam, handled);
      break;
    case WM_TIMER:
      result = OnTimer(message, wParam, lParam, handled);
      break;
    case WM_DPICHANGED:
      result = OnDPIChanged(message, wParam, lParam, handled);
      break;
    default:
      handled = FALSE;
      break;
  }
  // A handler that clears <handled> passes its message on to the base class.
  if (handled) return result;
  return WindowImplBase::HandleMessage(message, wParam, lParam);
}

void CBaseWindow::Notify(ui::Notification& msg) {
  if (msg.type == L"windowinit") {
    OnWindowInit();
    return;
  }
  if (msg.type != L"click" || !msg.sender) return;
  const std::wstring& name = msg.sender->GetName();
  // Only hides the window and posts messages, so the sender outlives this call.
  if (name == L"closebtn") OnRequestClose();
  else if (name == L"minbtn") SendMessageW(window_, WM_SYSCOMMAND, SC_MINIMIZE, 0);
  else if (name == L"maxbtn") SendMessageW(window_, WM_SYSCOMMAND, SC_MAXIMIZE, 0);
  else if (name == L"restorebtn") SendMessageW(window_, WM_SYSCOMMAND, SC_RESTORE, 0);
}

void CBaseWindow::OnFinalMessage(HWND) {
  // Tells a RunModalPopup still on the stack, through its local flag, that the object is gone. It
  // has to happen before the delete.
  if (alive_) *alive_ = false;
  delete this;
}

void CBaseWindow::OnSkinLoaded() {
  // The monitor's scale is a fallback for when ApplyInitialDPI() returns false, and an off value
  // of the option suppresses it; without an application object it is applied.
  if (ApplyInitialDPI()) return;
  if (!g_app || !Utils::IsOffValue(g_app->GetOption(CommonSwitches::kDpiAware))) ApplyMonitorScale();
}

LRESULT CBaseWindow::OnClose(UINT, WPARAM, LPARAM, BOOL& handled) {
  handled = TRUE;
  OnRequestClose();
  return 0;
}

LRESULT CBaseWindow::OnDestroy(UINT, WPARAM, LPARAM, BOOL& handled) {
  handled = TRUE;
  return 0;
}

LRESULT CBaseWindow::OnNcHitTest(UINT, WPARAM, LPARAM lParam, BOOL& handled) {
  handled = TRUE;
  // The point of the message is where the cursor was when Windows asked.
  POINT pt = {GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
  ScreenToClient(window_, &pt);
  ui::Control* control = paintManager_.FindControl(pt);
  if (!control) return HTCAPTION;
  const std::wstring kind = control->GetClass();
  // Bare layout areas act as a title bar, so the window can be dragged by them; other controls
  // report client area and get their clicks.
  return kind == L"HorizontalLayoutUI" || kind == L"VerticalLayoutUI" ? HTCAPTION : HTCLIENT;
}

LRESULT CBaseWindow::OnSize(UINT, WPARAM, LPARAM lParam, BOOL& handled) {
  LogInfo(L"CBaseWindow::OnSize to %dx%d", LOWORD(lParam), HIWORD(lParam));
  handled = FALSE;
  return 0;
}

// Escape takes the same way out as the close button; other keys go on to the base class.
LRESULT CBaseWindow::OnKeyDown(UINT, WPARAM wParam, LPARAM, BOOL& handled) {
  if (wParam == VK_ESCAPE) {
    OnRequestClose();
    handled = TRUE;
  } else {
    handled = FALSE;
  }
  return 0;
}

LRESULT CBaseWindow::OnTimer(UINT, WPARAM wParam, LPARAM, BOOL& handled) {
  const UINT id = static_cast<UINT>(wParam);
  auto it = timers_.find(id);
  // Not one of SetTimeout's ids, so the base class gets the timer.
  if (it == timers_.end()) {
    handled = FALSE;
    return 0;
  }
  // The function is moved out and its entry removed before it runs, so it may call SetTimeout
  // again or destroy the window; nothing of this object is touched afterwards. KillTimer is needed
  // because Windows timers repeat.
  std::function<void()> fn = std::move(it->second);
  timers_.erase(it);
  KillTimer(window_, id);
  handled = TRUE;
  if (fn) fn();
  return 0;
}

LRESULT CBaseWindow::OnDPIChanged(UINT, WPARAM wParam, LPARAM lParam, BOOL& handled) {
  RECT rc = {};
  GetWindowRect(window_, &rc);
  const RECT* suggested = reinterpret_cast<const RECT*>(lParam);
  const RECT s = suggested ? *suggested : RECT{};
  LogInfo(L"CBaseWindow::OnDPIChanged to %dx%d, rect=(%d,%d)(%dx%d), suggest_rect=(%d,%d)(%dx%d)", LOWORD(wParam),
          HIWORD(wParam), rc.left, rc.top, rc.right - rc.left, rc.bottom - rc.top, s.left, s.top, s.right - s.left,
          s.bottom - s.top);
  // The suggested rectangle scales the frame too; OnSetDPI sizes the window instead.
  paintManager_.SetDPI(LOWORD(wParam));
  handled = TRUE;
  return 0;
}

// <wParam> carries the old scale in its low word and the new one in its high word. The top left
// corner stays in place.
LRESULT CBaseWindow::OnSetDPI(WPARAM wParam, LPARAM) {
  const int oldScale = LOWORD(wParam);
  const int newScale = HIWORD(wParam);
  RECT rc = {};
  GetWindowRect(window_, &rc);
  RECT next = rc;
  // A maximized window keeps its size, and an old scale of 0 would divide by zero.
  if (!IsZoomed(window_) && oldScale > 0) {
    const double ratio = static_cast<double>(newScale) / oldScale;
    // The frame is taken off before scaling and put back after: from 100 to 150, a width of 640
    // plus frame becomes 960 plus frame.
    next.right = rc.left + static_cast<int>((rc.right - rc.left - kFramePixels) * ratio + kFramePixels);
    next.bottom = rc.top + static_cast<int>((rc.bottom - rc.top - kFramePixels) * ratio + kFramePixels);
  }
  LogInfo(L"CBaseWindow::OnSetDPI to scale1=%d, scale2=%d, oldrect=(%d,%d)(%dx%d) newrect=(%d,%d)(%dx%d)", oldScale,
          newScale, rc.left, rc.top, rc.right - rc.left, rc.bottom - rc.top, next.left, next.top,
          next.right - next.left, next.bottom - next.top);
  SetWindowPos(window_, nullptr, next.left, next.top, next.right - next.left, next.bottom - next.top,
               SWP_NOZORDER | SWP_NOACTIVATE);
  return 1;
}

void CBaseWindow::InitWindow() {
  closeButton_ = paintManager_.FindControl(L"closebtn");
  maxButton_ = paintManager_.FindControl(L"maxbtn");
  restoreButton_ = paintManager_.FindControl(L"restorebtn");
  minButton_ = paintManager_.FindControl(L"minbtn");
}

void CBaseWindow::OnRequestClose() {
  ShowWindow(false);
  // Posted before the quit: WM_QUIT is delivered only once the queue holds no other posted
  // messages, so the window is still destroyed.
  DestroyLater();
  PostQuitMessage(0);
}

void CBaseWindow::OnDestroyLater() {
  if (window_) DestroyWindow(window_);
}

// Returns EndModal's value, or <unanswered> when creation fails or the window closes without an
// answer. The object is deleted on each of these ways, so the caller must not use it afterwards.
int CBaseWindow::RunModalPopup(HWND owner, DWORD exStyle, int unanswered) {
  int result = unanswered;
  if (!Create(owner, GetWindowClassName(), WS_POPUP | WS_CLIPSIBLINGS | WS_CLIPCHILDREN, exStyle, 0, 0, 340, 240)) {
    LogError(L"%s, create window failed, %s", GetWindowClassName(), GetLoadError().c_str());
    delete this;  // a window that was never made sends no final message
    return result;
  }
  CenterWindow();
  SetFocus(window_);
  bool alive = true;
  // Both pointers lead to this call's locals. They are cleared after the loop so that nothing can
  // write to them once the call has returned.
  alive_ = &alive;
  modalResult_ = &result;
  WindowImplBase::ShowModal();
  // An owner destroyed during the loop takes this window and object with it: only locals are
  // safe to touch then.
  if (!alive) return result;
  alive_ = nullptr;
  modalResult_ = nullptr;
  // Answered windows are only hidden; the window and this object end here.
  DestroyWindow(window_);
  return result;
}

// The answer is stored before the window is hidden. Unlike OnRequestClose it posts no quit
// message, so the program's own loop goes on.
void CBaseWindow::EndModal(int result) {
  if (modalResult_) *modalResult_ = result;
  ShowWindow(false);
  DestroyLater();
}

void CBaseWindow::OnRunInUIThread(WPARAM) {
  // One function per wake-up keeps each after the message that queued it; a function may
  // destroy the window and with it this object, so nothing is touched after it ran.
  // A wake-up sent from another thread or process is no wake-up of ours.
  if (InSendMessage()) return;
  std::function<void()> fn;
  {
    std::lock_guard<std::mutex> lock(queueLock_);
    if (queue_.empty()) return;
    // Moved out under the lock but run outside it, so the function can itself call RunInUIThread
    // without a deadlock.
    fn = std::move(queue_.front());
    queue_.pop_front();
  }
  if (fn) fn();
}
