/*
 * Ties a native window to a C++ object and its paint manager. WindowProc binds the two at
 * WM_NCCREATE and unbinds them at WM_NCDESTROY; in between, HandleMessage offers a message to a
 * virtual handler, then to the paint manager, then to DefWindowProcW. The skin is built inside
 * CreateWindowExW, when WM_CREATE reaches OnCreate, so the controls exist before Create returns.
 * ShowModal runs a nested loop on the same thread and must outlive the object it was called on.
 */
#include "foundation/ui/WindowImplBase.h"

#include "foundation/ui/Control.h"
#include "foundation/ui/SkinBuilder.h"
#include "foundation/ui/SkinSource.h"

#include <utility>

namespace ui {

namespace {
HINSTANCE ModuleInstance() { return GetModuleHandleW(nullptr); }

// The effective DPI of the monitor nearest to the window, from Shcore when it exists.
int MonitorDpi(HWND window) {
  using GetDpiForMonitorFn = HRESULT(WINAPI*)(HMONITOR, int, UINT*, UINT*);
  // Looked up once and cached. Resolving it at run time lets the program start on systems that
  // lack the library or the function.
  static const auto getDpiForMonitor = [] {
    HMODULE shcore = LoadLibraryW(L"Shcore.dll");  // kept for the process
    return shcore ? reinterpret_cast<GetDpiForMonitorFn>(
                        reinterpret_cast<void*>(GetProcAddress(shcore, "GetDpiForMonitor")))
                  : nullptr;
  }();
  UINT dpiX = 0;
  UINT dpiY = 0;
  HMONITOR monitor = MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST);
  // The fallback of 96 makes GetMonitorScale go on to its device context check.
  if (!getDpiForMonitor || FAILED(getDpiForMonitor(monitor, 0 /* MDT_EFFECTIVE_DPI */, &dpiX, &dpiY))) return 96;
  return static_cast<int>(dpiX);
}
}  // namespace

// Registering the same name yields the same message number, so all these windows share one quit
// message.
WindowImplBase::WindowImplBase() : quitLoopMessage_(RegisterWindowMessageW(L"DuiWindowQuitLoopMsg")) {}

WindowImplBase::~WindowImplBase() = default;

bool WindowImplBase::RegisterWindowClass() {
  WNDCLASSEXW wc = {};
  wc.cbSize = sizeof(wc);
  // Later windows of the same class reuse the first registration.
  if (GetClassInfoExW(ModuleInstance(), GetWindowClassName(), &wc)) return true;
  wc.style = CS_DBLCLKS;
  wc.lpfnWndProc = &WindowImplBase::WindowProc;
  wc.hInstance = ModuleInstance();
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.lpszClassName = GetWindowClassName();
  return RegisterClassExW(&wc) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

HWND WindowImplBase::Create(HWND owner, const wchar_t* title, DWORD style, DWORD exStyle, int x, int y, int width,
                            int height) {
  // One object holds one window at a time; a second Create while it lives returns null and leaves
  // it alone.
  if (window_ || !RegisterWindowClass()) return nullptr;
  loadError_.clear();
  // The return value is not needed: WindowProc sets window_ at WM_NCCREATE from the pointer passed
  // here, and clears it again at WM_NCDESTROY if creation fails after that.
  CreateWindowExW(exStyle, GetWindowClassName(), title, style, x, y, width, height, owner, nullptr,
                  ModuleInstance(), this);
  return window_;
}

void WindowImplBase::CenterWindow() {
  if (!window_) return;
  RECT rc = {};
  GetWindowRect(window_, &rc);
  RECT area = {};
  HWND owner = GetWindow(window_, GW_OWNER);
  // A hidden owner would be a poor reference, so the monitor's work area is used instead.
  if (owner && IsWindowVisible(owner)) {
    GetWindowRect(owner, &area);
  } else {
    MONITORINFO info = {};
    info.cbSize = sizeof(info);
    GetMonitorInfoW(MonitorFromWindow(window_, MONITOR_DEFAULTTONEAREST), &info);
    area = info.rcWork;
  }
  // Example: an 800 pixel wide window in an area from 0 to 1920 gets x = 560. A window larger than
  // the area overhangs it on both sides.
  const int x = area.left + ((area.right - area.left) - (rc.right - rc.left)) / 2;
  const int y = area.top + ((area.bottom - area.top) - (rc.bottom - rc.top)) / 2;
  SetWindowPos(window_, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void WindowImplBase::ShowWindow(bool show, bool takeFocus) {
  // Laid out (and shaped) before it shows, so that its first picture is its real one.
  if (window_ && show) paintManager_.EnsureLayout();
  if (window_) ::ShowWindow(window_, show ? (takeFocus ? SW_SHOWNORMAL : SW_SHOWNOACTIVATE) : SW_HIDE);
}

UINT WindowImplBase::ShowModal() {
  // Only locals from here on: a handler inside the loop may destroy the window and its object.
  HWND self = window_;
  if (!self) return 0;
  // Copied because the member is gone if a handler deletes the object.
  const UINT quitLoop = quitLoopMessage_;
  HWND owner = GetWindow(self, GW_OWNER);
  paintManager_.EnsureLayout();
  ::ShowWindow(self, SW_SHOWNORMAL);
  if (owner) EnableWindow(owner, FALSE);
  MSG msg = {};
  // Checked before each wait, so destroying the window from a handler ends the loop without a quit
  // message.
  while (IsWindow(self)) {
    const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
    if (got == 0 || got == -1) break;  // WM_QUIT ends this loop only and is not posted again
    // The paint manager sees the message first; when it returns true, the message is not
    // dispatched.
    if (!PaintManager::TranslateMessage(&msg)) {
      ::TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    // Tested after dispatch, so the target window can still handle the message before the loop
    // ends.
    if (msg.message == quitLoop) break;
  }
  if (owner) {
    // Enabled before SetFocus, since a disabled window cannot take the keyboard focus.
    EnableWindow(owner, TRUE);
    SetFocus(owner);
  }
  return 0;
}

void WindowImplBase::PostQuitLoop() {
  // Posted rather than sent, so the running handler finishes before ShowModal picks the message
  // up.
  if (window_) PostMessageW(window_, quitLoopMessage_, 0, 0);
}

int WindowImplBase::GetMonitorScale(HWND window) {
  const int dpi = MonitorDpi(window);
  // A DPI of 96 is not trusted as final, because it is also the fallback value.
  if (dpi > 0 && dpi != 96 && DpiInfo::DpiToScale(dpi) != 100) return DpiInfo::DpiToScale(dpi);
  // Without a per-monitor DPI, the desktop resolution against the logical one tells the scale.
  HDC dc = GetDC(window);
  if (!dc) return 0;
  const int logical = GetDeviceCaps(dc, HORZRES);
  // For a process that sees scaled coordinates the two widths differ: 1920 physical against 1280
  // logical gives 150.
  const int ratio = logical > 0 ? GetDeviceCaps(dc, DESKTOPHORZRES) * 100 / logical : 0;
  const int logPixels = GetDeviceCaps(dc, LOGPIXELSX);
  ReleaseDC(window, dc);
  // Equal widths mean that coordinates are not virtualized, so the device context's own DPI can
  // tell the scale.
  if (ratio == 100 && logPixels > 0 && logPixels != 96) return DpiInfo::DpiToScale(logPixels);
  return ratio;
}

bool WindowImplBase::ApplyMonitorScale() {
  const int scale = GetMonitorScale(window_);
  // Zero means that no scale was found, and the manager keeps the one it has.
  if (scale == 0) return false;
  paintManager_.SetScale(scale);
  return true;
}

bool WindowImplBase::ApplyInitialDPI() {
  // Zero means unset and the first value set wins. The skin's own values are known only once the
  // skin is built, so call this from OnSkinLoaded or later.
  if (paintManager_.GetInitDPI() != 0) paintManager_.SetDPI(paintManager_.GetInitDPI());
  else if (paintManager_.GetInitScale() != 0) paintManager_.SetScale(paintManager_.GetInitScale());
  else if (PaintManager::GetAllDPI() != 0) paintManager_.SetDPI(PaintManager::GetAllDPI());
  else if (PaintManager::GetAllScale() != 0) paintManager_.SetScale(PaintManager::GetAllScale());
  else return false;
  return true;
}

std::wstring WindowImplBase::GetSkinFolder() { return SkinSource::GetFolder(); }

bool WindowImplBase::BuildSkin() {
  SkinBuilder builder;
  Control* root = builder.Build(GetSkinFile(), GetSkinFolder(), &paintManager_,
                                [this](const std::wstring& key) { return QueryControlText(key); });
  if (!root) {
    loadError_ = builder.GetError();
    return false;
  }
  // The builder leaves the tree to its caller, and this hands it to the manager.
  paintManager_.AttachRoot(root);
  const SIZE size = paintManager_.GetInitSize();
  // A skin without a positive width and height keeps the size given to Create.
  if (size.cx > 0 && size.cy > 0) {
    // The skin's size is unscaled, so the manager's current DPI is applied. The resize can send
    // WM_SIZE at once, so an OnSize override may run before InitWindow.
    SetWindowPos(window_, nullptr, 0, 0, paintManager_.GetDPIObj().Scale(size.cx),
                 paintManager_.GetDPIObj().Scale(size.cy), SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
  return true;
}

LRESULT WindowImplBase::OnCreate(UINT, WPARAM, LPARAM, BOOL& handled) {
  // The manager gets its window before the skin is built into it.
  paintManager_.Init(window_);
  paintManager_.AddNotifier(this);
  if (!BuildSkin()) return -1;  // CreateWindowEx fails; the caller sees a null window
  // Set before the hooks run, so a window destroyed inside one of them still gets OnFinalMessage.
  created_ = true;
  OnSkinLoaded();
  InitWindow();
  // This object was added as a notifier above, so its Notify turns this into OnWindowInit.
  paintManager_.SendNotify(paintManager_.GetRoot(), L"windowinit");
  handled = TRUE;
  return 0;
}

LRESULT WindowImplBase::OnClose(UINT, WPARAM, LPARAM, BOOL& handled) {
  // Left unhandled, the message goes on to the manager and then to DefWindowProcW, which destroys
  // the window.
  handled = FALSE;
  return 0;
}

LRESULT WindowImplBase::OnDestroy(UINT, WPARAM, LPARAM, BOOL& handled) {
  handled = FALSE;
  return 0;
}

LRESULT WindowImplBase::OnNcHitTest(UINT, WPARAM, LPARAM, BOOL& handled) {
  handled = TRUE;
  // The whole surface counts as client area, so the system offers no caption dragging or border
  // resizing unless a subclass overrides this.
  return HTCLIENT;
}

LRESULT WindowImplBase::OnSize(UINT, WPARAM, LPARAM, BOOL& handled) {
  handled = FALSE;
  return 0;
}

LRESULT WindowImplBase::OnWindowPosChanging(UINT, WPARAM, LPARAM, BOOL& handled) {
  handled = FALSE;
  return 0;
}

LRESULT WindowImplBase::OnKeyDown(UINT, WPARAM, LPARAM, BOOL& handled) {
  handled = FALSE;
  return 0;
}

LRESULT WindowImplBase::OnTimer(UINT, WPARAM, LPARAM, BOOL& handled) {
  handled = FALSE;
  return 0;
}

void WindowImplBase::Notify(Notification& msg) {
  if (msg.type == L"windowinit") OnWindowInit();
}

LRESULT WindowImplBase::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  // Preset to TRUE, so an override that leaves the flag alone consumes the message; it must set
  // FALSE to pass the message on.
  BOOL handled = TRUE;
  LRESULT result = 0;
  switch (message) {
    case WM_CREATE:
      result = OnCreate(message, wParam, lParam, handled);
      break;
    case WM_CLOSE:
      result = OnClose(message, wParam, lParam, handled);
      break;
    case WM_DESTROY:
      result = OnDestroy(message, wParam, lParam, handled);
      break;
    case WM_NCHITTEST:
      result = OnNcHitTest(message, wParam, lParam, handled);
      break;
    case WM_SIZE:
      result = OnSize(message, wParam, lParam, handled);
      break;
    case WM_NCCALCSIZE:  // the skin draws the whole window: no system frame or caption
      return 0;
    case WM_NCPAINT:
      return 0;
    case WM_NCACTIVATE:
      // Answered here because DefWindowProcW could draw a system caption; TRUE lets the activation
      // change proceed.
      return IsIconic(window_) ? FALSE : TRUE;
    default:
      handled = FALSE;
      break;
  }
  if (handled) return result;
  if (paintManager_.MessageHandler(message, wParam, lParam, &result)) return result;
  return DefWindowProcW(window_, message, wParam, lParam);
}

LRESULT CALLBACK WindowImplBase::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  WindowImplBase* self = nullptr;
  if (message == WM_NCCREATE) {
    self = static_cast<WindowImplBase*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
    // Stored before the first HandleMessage call, which passes window_ to DefWindowProcW.
    self->window_ = window;
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
  } else {
    self = reinterpret_cast<WindowImplBase*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  }
  // Some messages, such as WM_GETMINMAXINFO, can arrive before WM_NCCREATE, when no object is
  // bound yet.
  if (!self) return DefWindowProcW(window, message, wParam, lParam);
  if (message == WM_NCDESTROY) {
    const LRESULT result = self->HandleMessage(message, wParam, lParam);
    // From here on, stray messages for this handle find no object and get default handling.
    SetWindowLongPtrW(window, GWLP_USERDATA, 0);
    self->window_ = nullptr;
    self->paintManager_.Init(nullptr);
    // Must stay the last use of the object. The flag is cleared first, and after a failed skin
    // load it is still false, so the caller keeps ownership.
    if (std::exchange(self->created_, false)) self->OnFinalMessage(window);  // may delete the object
    return result;
  }
  return self->HandleMessage(message, wParam, lParam);
}

}  // namespace ui
