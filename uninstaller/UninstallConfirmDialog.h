// The uninstaller's confirmation: the user confirms the removal and may tick a box to delete the
// user data as well (kept in the application object). Modal on the main thread; ShowModal
// returns 6 (yes), 7 (no) or 2 (closed in any other way, also the value before any choice).
#pragma once
#include <string>

#include "foundation/windows/BaseWindow.h"

class CUninstallConfirmDialog : public CBaseWindow {
 public:
  // The three choices, for a caller that wants to hear of them.
  class Callback {
   public:
    virtual ~Callback() = default;
    virtual void OnYes() {}
    virtual void OnNo() {}
    virtual void OnClose() {}
  };

  // An empty <skinName> gives the skin "user_data_delete_dialog".
  explicit CUninstallConfirmDialog(const std::wstring& skinName = L"");

  // The dialog's five texts; an empty one keeps the skin's own.
  struct Texts {
    std::wstring title;    // "message_title"
    std::wstring message;  // "message"
    std::wstring check;    // "delete_user_data_check"
    std::wstring no;       // "no"
    std::wstring yes;      // "yes"
  };
  void SetTexts(const Texts& texts) { texts_ = texts; }
  void SetCallback(Callback* callback) { callback_ = callback; }

  // The window and this object end before it returns.
  int ShowModal();

  const wchar_t* GetWindowClassName() const override { return L"OrvikUninstallWindow"; }
  void Notify(ui::Notification& msg) override;

 protected:
  void InitWindow() override;
  void OnRequestClose() override;
  void OnDestroyLater() override;
  virtual void OnCheckChanged(bool selected);
  virtual void OnYes();
  virtual void OnNo();

 private:
  // Grows the window by what <label>'s text needs beyond its reference size and fixes
  // <container> to the text plus <margin>.
  void FitText(const wchar_t* label, const wchar_t* container, SIZE maximum, SIZE reference, int margin);

  Texts texts_;
  Callback* callback_ = nullptr;
};
