// The skinned modal message box of the installer and the uninstaller: title, message, up to two
// buttons; the result tells which was chosen (0 yes, 1 no, 2 closed otherwise). Over the install
// window it dims the window ("cover") and hides the folder field's border while it is open.
// Created with new and configured by the caller; ShowModal destroys the box and its object before
// it returns, so the caller must not touch the box afterwards. UI thread only.
#pragma once
#include <string>

#include "foundation/windows/BaseWindow.h"

class CMessageBoxV2 : public CBaseWindow {
 public:
  enum Result { kResultYes = 0, kResultNo = 1, kResultClosed = 2 };
  enum ButtonMode { kBothButtons = 0, kYesOnly = 1, kNoOnly = 2 };
  // What the box is picks its default title: a question "Orvik_Installer_ExistStopsInstallTitle",
  // an error notice "Orvik_Installer_InstallError".
  enum class Kind { kQuestion, kErrorNotice };
  enum class Stacking { kWithItsOwner, kTopmost };

  explicit CMessageBoxV2(Kind kind, const std::wstring& skinName = L"message_box");

  void SetTitle(const std::wstring& text) { title_ = text; }
  void SetMessage(const std::wstring& text) { message_ = text; }
  void SetYesText(const std::wstring& text) { yesText_ = text; }
  void SetNoText(const std::wstring& text) { noText_ = text; }
  void SetButtonMode(ButtonMode mode) { buttonMode_ = mode; }

  // The installer's box: over <ownerManager>'s window (its cover shown, "path_border" made
  // transparent), owned by <owner>.
  int ShowModal(ui::PaintManager* ownerManager, HWND owner, Stacking stacking);
  // The uninstaller's box: no owner, never topmost, no cover.
  int ShowModal();

  const wchar_t* GetWindowClassName() const override { return L"DuiMessageBox"; }
  void Notify(ui::Notification& msg) override;

 protected:
  void InitWindow() override;
  void OnRequestClose() override;
  void OnDestroyLater() override;
  virtual void OnYes();
  virtual void OnNo();

 private:
  void FitMessage();
  void FitTitle();

  std::wstring message_;
  std::wstring title_;
  std::wstring yesText_;
  std::wstring noText_;
  ButtonMode buttonMode_ = kBothButtons;
  Kind kind_;
};
