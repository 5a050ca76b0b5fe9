/*
 * Asks the user before a removal: fills the skin's controls, grows or shrinks the window to fit
 * the texts, and turns clicks into the value the modal run returns. The tick for the user data
 * lives in the application object, read when the window is built and written back on a change, so
 * it outlasts this dialog. On a choice or a close the callback is told first and the modal run
 * ended after it.
 */
#include "uninstaller/UninstallConfirmDialog.h"

#include "foundation/ui/Label.h"
#include "foundation/ui/Option.h"
#include "uninstaller/UninstallApp.h"

namespace {
constexpr int kResultYes = IDYES;
constexpr int kResultNo = IDNO;
constexpr int kResultClosed = 2;

// Null when there is no application object or it is another program's, so callers test it; without
// one the box starts unticked and a tick is not kept.
CUninstallApp* UninstallApp() { return dynamic_cast<CUninstallApp*>(g_app); }
}  // namespace

CUninstallConfirmDialog::CUninstallConfirmDialog(const std::wstring& skinName)
    : CBaseWindow(skinName.empty() ? L"user_data_delete_dialog" : skinName) {}

void CUninstallConfirmDialog::InitWindow() {
  CBaseWindow::InitWindow();
  if (g_app) SetWindowTextW(window_, g_app->GetProductDisplayName().c_str());
  const struct {
    const wchar_t* control;
    const std::wstring& text;
  } texts[] = {{L"message_title", texts_.title},
               {L"message", texts_.message},
               {L"delete_user_data_check", texts_.check},
               {L"no", texts_.no},
               {L"yes", texts_.yes}};
  for (const auto& t : texts) {
    ui::Control* control = paintManager_.FindControl(t.control);
    if (control && !t.text.empty()) control->SetText(t.text);
  }
  // Measured after the loop above, since the size follows from the texts now shown. A second fit
  // starts from the window as the first left it, so both changes add up.
  if (paintManager_.FindControl(L"message")) FitText(L"message", L"message_area", {380, 500}, {380, 18}, 40);
  if (auto* check = dynamic_cast<ui::Option*>(paintManager_.FindControl(L"delete_user_data_check"))) {
    const CUninstallApp* app = UninstallApp();
    check->Selected(app && app->GetDeleteUserData(), false);
    FitText(L"delete_user_data_check", L"delete_user_data", {356, 500}, {356, 22}, 64);
  }
}

// Compares in unscaled units and scales just the difference. A message measured at 380 x 54
// against the reference 380 x 18 adds 36 units to the window's height, and its area becomes 420 x
// 54 with margin 40. A smaller text gives a negative difference and shrinks the window.
void CUninstallConfirmDialog::FitText(const wchar_t* label, const wchar_t* container, SIZE maximum, SIZE reference,
                                      int margin) {
  auto* text = dynamic_cast<ui::Label*>(paintManager_.FindControl(label));
  ui::Control* area = paintManager_.FindControl(container);
  if (!text || !area) return;
  const ui::DpiInfo& dpi = paintManager_.GetDPIObj();
  const SIZE measured = text->MeasureText({dpi.Scale(maximum.cx), dpi.Scale(maximum.cy)});
  const int width = dpi.Unscale(measured.cx);
  const int height = dpi.Unscale(measured.cy);
  // At the reference size the skin's own layout already fits, and the container stays as the skin
  // set it.
  if (width == reference.cx && height == reference.cy) return;
  RECT rc = {};
  GetWindowRect(window_, &rc);
  SetWindowPos(window_, nullptr, 0, 0, rc.right - rc.left + dpi.Scale(width - reference.cx),
               rc.bottom - rc.top + dpi.Scale(height - reference.cy), SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  area->SetFixedWidth(width + margin);
  area->SetFixedHeight(height);
}

void CUninstallConfirmDialog::Notify(ui::Notification& msg) {
  if (msg.sender) {
    const std::wstring& name = msg.sender->GetName();
    if (msg.type == L"click" && name == L"no") {
      OnNo();
      return;
    }
    if (msg.type == L"click" && name == L"yes") {
      OnYes();
      return;
    }
    if (msg.type == L"selectchanged" && name == L"delete_user_data_check") {
      if (auto* check = dynamic_cast<ui::Option*>(msg.sender)) OnCheckChanged(check->IsSelected());
      return;
    }
  }
  CBaseWindow::Notify(msg);
}

void CUninstallConfirmDialog::OnCheckChanged(bool selected) {
  if (CUninstallApp* app = UninstallApp()) app->SetDeleteUserData(selected);
}

void CUninstallConfirmDialog::OnYes() {
  if (callback_) callback_->OnYes();
  EndModal(kResultYes);
}

void CUninstallConfirmDialog::OnNo() {
  if (callback_) callback_->OnNo();
  EndModal(kResultNo);
}

void CUninstallConfirmDialog::OnRequestClose() {
  if (callback_) callback_->OnClose();
  EndModal(kResultClosed);
}

void CUninstallConfirmDialog::OnDestroyLater() {
  if (IsModal()) PostQuitLoop();
}

int CUninstallConfirmDialog::ShowModal() { return RunModalPopup(nullptr, 0, kResultClosed); }
