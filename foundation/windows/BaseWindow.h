// Base of the installer's and the uninstaller's windows: skin "<name>_<lang>.xml", close in two
// steps (hide, then destroy on a posted message), functions run on the UI thread from workers,
// one-shot timers, dragging by empty layout areas and resizing on scale changes with a fixed
// 78-pixel frame. Created with new; the object deletes itself after its window's last message.
// UI thread only, except RunInUIThread and IsUIThread.
#pragma once
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "foundation/ui/WindowImplBase.h"

namespace ui {
class Control;
}

class CBaseWindow : public ui::WindowImplBase {
 public:
  // The frame around the skin's content that keeps its size at every scale.
  static constexpr int kFramePixels = 78;

  explicit CBaseWindow(const std::wstring& skinName);
  ~CBaseWindow() override;

  // The install window: no owner, 640 x 480, centred.
  bool CreateMainWindow();
  void DestroyLater();
  // Queues <fn> in the window and posts a wake-up; the UI thread runs the queue when it handles
  // the wake-up (also when called on the UI thread: never at once). The message carries no
  // pointer, so a message from another process can only make the queue run early.
  void RunInUIThread(std::function<void()> fn);
  // A one-shot timer; the ids start at 0x3001.
  void SetTimeout(UINT milliseconds, std::function<void()> fn);
  bool IsUIThread() const;
  // Client 640 x <height> skin pixels scaled, plus the unscaled frame; the top-left corner stays.
  void SetClientHeight(int height);

  const wchar_t* GetWindowClassName() const override { return L"DuiBaseWindow"; }
  std::wstring GetSkinFile() override { return skinFile_; }
  std::wstring GetSkinFolder() override;
  std::wstring QueryControlText(const std::wstring& key) override;
  LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) override;
  void Notify(ui::Notification& msg) override;

  // The UI text of <key> in the program's language.
  static std::wstring UiText(const char* key);

 protected:
  void OnFinalMessage(HWND window) override;
  void OnSkinLoaded() override;
  LRESULT OnClose(UINT message, WPARAM wParam, LPARAM lParam, BOOL& handled) override;
  LRESULT OnDestroy(UINT message, WPARAM wParam, LPARAM lParam, BOOL& handled) override;
  LRESULT OnNcHitTest(UINT message, WPARAM wParam, LPARAM lParam, BOOL& handled) override;
  LRESULT OnSize(UINT message, WPARAM wParam, LPARAM lParam, BOOL& handled) override;
  // Called for WM_KEYUP: Esc asks to close.
  LRESULT OnKeyDown(UINT message, WPARAM wParam, LPARAM lParam, BOOL& handled) override;
  LRESULT OnTimer(UINT message, WPARAM wParam, LPARAM lParam, BOOL& handled) override;
  virtual LRESULT OnDPIChanged(UINT message, WPARAM wParam, LPARAM lParam, BOOL& handled);
  // "WM_DUILIB_SETDPI": low word old scale, high word new scale.
  virtual LRESULT OnSetDPI(WPARAM wParam, LPARAM lParam);
  void InitWindow() override;

  virtual void OnRequestClose();
  virtual void OnDestroyLater();
  // Runs the functions queued before this wake-up; wParam is not looked at.
  virtual void OnRunInUIThread(WPARAM wParam);

  // A modal popup of <owner> (none for a box of its own): created at 340 x 240 (the skin then
  // sizes it), centred and focused; the modal loop runs until EndModal, then the window and with
  // it this object end. Returns EndModal's result, or <unanswered>. When the layout does not load
  // the object deletes itself and <unanswered> comes back.
  int RunModalPopup(HWND owner, DWORD exStyle, int unanswered);
  // Stores <result>, hides the window and destroys it later; a modal window's destroy-later
  // handler then ends its loop (IsModal).
  void EndModal(int result);
  bool IsModal() const { return modalResult_ != nullptr; }

  ui::Control* closeButton_ = nullptr;
  ui::Control* maxButton_ = nullptr;
  ui::Control* restoreButton_ = nullptr;
  ui::Control* minButton_ = nullptr;

 private:
  std::wstring skinFile_;
  UINT destroyLaterMessage_ = 0;
  UINT runInUIThreadMessage_ = 0;
  DWORD uiThread_ = 0;
  std::map<UINT, std::function<void()>> timers_;
  UINT lastTimerId_ = 0x3000;
  int* modalResult_ = nullptr;
  bool* alive_ = nullptr;  // cleared when the object is deleted inside a modal loop
  std::mutex queueLock_;
  std::deque<std::function<void()>> queue_;
};
