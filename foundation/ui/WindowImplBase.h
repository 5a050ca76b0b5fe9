// Base of a skinned top-level window: registers its window class, owns the paint manager, builds
// the controls from the skin file when the window is created, routes messages to overridable
// handlers and the manager, and runs modal loops that end on the registered "DuiWindowQuitLoopMsg".
// The object is created with new by its caller; once its window was made, OnFinalMessage decides
// its end (after a failed Create the caller still owns it). UI thread only.
#pragma once
#include <windows.h>

#include <string>

#include "foundation/ui/Notification.h"
#include "foundation/ui/PaintManager.h"

namespace ui {

class WindowImplBase : public INotifyListener {
 public:
  WindowImplBase();
  ~WindowImplBase() override;
  WindowImplBase(const WindowImplBase&) = delete;
  WindowImplBase& operator=(const WindowImplBase&) = delete;

  HWND GetHWND() const { return window_; }
  PaintManager& GetPaintManager() { return paintManager_; }
  // Null when the window could not be made (GetLoadError tells a skin failure).
  HWND Create(HWND owner, const wchar_t* title, DWORD style, DWORD exStyle, int x, int y, int width, int height);
  void CenterWindow();
  void ShowWindow(bool show = true, bool takeFocus = true);
  const std::wstring& GetLoadError() const { return loadError_; }

  // Shows the window and runs a message loop for the thread until a quit-loop message (posted to
  // any window of the thread) or WM_QUIT arrives, or the window is gone; the owner is disabled
  // meanwhile and enabled and focused afterwards. Returns 0.
  UINT ShowModal();
  void PostQuitLoop();
  UINT GetQuitLoopMessage() const { return quitLoopMessage_; }

  // The window's scale from its monitor; false when the monitor gives none.
  bool ApplyMonitorScale();
  // The first scale from the skin's "dpi", the skin's "scale", the process-wide DPI or scale;
  // false when none is set.
  bool ApplyInitialDPI();
  static int GetMonitorScale(HWND window);

  virtual const wchar_t* GetWindowClassName() const = 0;
  virtual std::wstring GetSkinFile() = 0;
  virtual std::wstring GetSkinFolder();
  // The text of a skin's "textkey".
  virtual std::wstring QueryControlText(const std::wstring& key) { return key; }

  virtual LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam);
  void Notify(Notification& msg) override;

 protected:
  virtual void OnFinalMessage(HWND /*window*/) {}
  // Builds the skin into the manager, sizes the window from the skin and calls InitWindow.
  virtual LRESULT OnCreate(UINT message, WPARAM wParam, LPARAM lParam, BOOL& handled);
  virtual LRESULT OnClose(UINT message, WPARAM wParam, LPARAM lParam, BOOL& handled);
  virtual LRESULT OnDestroy(UINT message, WPARAM wParam, LPARAM lParam, BOOL& handled);
  virtual LRESULT OnNcHitTest(UINT message, WPARAM wParam, LPARAM lParam, BOOL& handled);
  virtual LRESULT OnSize(UINT message, WPARAM wParam, LPARAM lParam, BOOL& handled);
  virtual LRESULT OnWindowPosChanging(UINT message, WPARAM wParam, LPARAM lParam, BOOL& handled);
  virtual LRESULT OnKeyDown(UINT message, WPARAM wParam, LPARAM lParam, BOOL& handled);
  virtual LRESULT OnTimer(UINT message, WPARAM wParam, LPARAM lParam, BOOL& handled);
  // Between building the controls and InitWindow: where a window takes its first scale.
  virtual void OnSkinLoaded() {}
  virtual void InitWindow() {}
  // Called for the "windowinit" notification, sent once the window's controls exist.
  virtual void OnWindowInit() {}

  // Builds the controls from the skin and sizes the window; false (with GetLoadError) when the
  // layout cannot be loaded.
  bool BuildSkin();

  HWND window_ = nullptr;
  PaintManager paintManager_;

 private:
  static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  bool RegisterWindowClass();

  UINT quitLoopMessage_ = 0;
  bool created_ = false;  // OnFinalMessage runs only for a window whose creation succeeded
  std::wstring loadError_;
};

}  // namespace ui
