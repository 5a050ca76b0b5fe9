/*
 * Fills the skin's controls from the stored texts, fits the window to them and turns a click into
 * the result of the modal loop. InitWindow reads the texts once, so the setters have to run before
 * ShowModal. The answers end in EndModal, and OnDestroyLater then stops the loop that
 * RunModalPopup is running. Sizes are worked out in skin pixels and scaled just before they reach
 * the window.
 */
#include "foundation/windows/MessageBoxV2.h"

#include "foundation/logging/Logger.h"
#include "foundation/app/OrvikApp.h"
#include "foundation/ui/Control.h"
#include "foundation/ui/Label.h"

namespace {
// The message's reference size in the skin: one line of the box's width.
constexpr int kMessageWidth = 240;
constexpr int kMessageHeight = 16;
constexpr int kMessageMaxHeight = 500;
// Added to the message's width for the area around it: a message 240 wide gives an area of 272.
constexpr int kMessageAreaMargin = 32;
// The title's line in the skin: a longer title wraps, and the box grows by its extra lines.
constexpr int kTitleWidth = 264;
constexpr int kTitleHeight = 28;
}  // namespace

CMessageBoxV2::CMessageBoxV2(Kind kind, const std::wstring& skinName) : CBaseWindow(skinName), kind_(kind) {}

void CMessageBoxV2::InitWindow() {
  CBaseWindow::InitWindow();
  if (g_app) SetWindowTextW(window_, g_app->GetProductDisplayName().c_str());
  if (ui::Control* title = paintManager_.FindControl(L"tip_title")) {
    title->SetText(!title_.empty() ? title_
                                   : UiText(kind_ == Kind::kErrorNotice ? "Orvik_Installer_InstallError"
                                                                        : "Orvik_Installer_ExistStopsInstallTitle"));
  }
  if (ui::Control* message = paintManager_.FindControl(L"message")) {
    if (!message_.empty()) message->SetText(message_);
  }
  // Both fits measure what the labels hold, so they follow SetText. Each adds its own difference
  // to the window's current size, so the growth of the two adds up.
  FitMessage();
  FitTitle();
  ui::Control* yes = paintManager_.FindControl(L"yes");
  ui::Control* no = paintManager_.FindControl(L"no");
  if (yes && !yesText_.empty()) yes->SetText(yesText_);
  if (no && !noText_.empty()) no->SetText(noText_);
  if (buttonMode_ == kYesOnly && no) no->SetVisible(false);
  if (buttonMode_ == kNoOnly && yes) yes->SetVisible(false);
}

// The box grows or shrinks by what the message needs beyond one line of the reference width.
void CMessageBoxV2::FitMessage() {
  auto* message = dynamic_cast<ui::Label*>(paintManager_.FindControl(L"message"));
  ui::Control* area = paintManager_.FindControl(L"message_area");
  if (!message || !area) return;
  const ui::DpiInfo& dpi = paintManager_.GetDPIObj();
  // The label is measured in device pixels and the result turned back into skin pixels. At 100% a
  // message of 240 x 48 makes the window 32 taller and the area 272 x 48.
  const SIZE measured = message->MeasureText({dpi.Scale(kMessageWidth), dpi.Scale(kMessageMaxHeight)});
  const int width = dpi.Unscale(measured.cx);
  const int height = dpi.Unscale(measured.cy);
  if (width == kMessageWidth && height == kMessageHeight) return;
  RECT rc = {};
  GetWindowRect(window_, &rc);
  // The differences can be negative, which shrinks the box. SWP_NOMOVE keeps the top-left corner,
  // so the two zeros are not used.
  SetWindowPos(window_, nullptr, 0, 0, rc.right - rc.left + dpi.Scale(width - kMessageWidth),
               rc.bottom - rc.top + dpi.Scale(height - kMessageHeight), SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  area->SetFixedWidth(width + kMessageAreaMargin);
  area->SetFixedHeight(height);
}

void CMessageBoxV2::FitTitle() {
  auto* title = dynamic_cast<ui::Label*>(paintManager_.FindControl(L"tip_title"));
  if (!title || !title->IsWordBreak()) return;
  const ui::DpiInfo& dpi = paintManager_.GetDPIObj();
  const SIZE line = title->MeasureText({0, 0});
  if (line.cx <= dpi.Scale(kTitleWidth)) return;
  const SIZE wrapped = title->MeasureText({dpi.Scale(kTitleWidth), dpi.Scale(kMessageMaxHeight)});
  // The space the skin leaves around one line stays around the wrapped lines.
  const int height = dpi.Unscale(wrapped.cy) + kTitleHeight - dpi.Unscale(line.cy);
  if (height <= kTitleHeight) return;
  RECT rc = {};
  GetWindowRect(window_, &rc);
  SetWindowPos(window_, nullptr, 0, 0, rc.right - rc.left, rc.bottom - rc.top + dpi.Scale(height - kTitleHeight),
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  title->SetFixedHeight(height);
}

void CMessageBoxV2::Notify(ui::Notification& msg) {
  if (msg.type == L"click" && msg.sender) {
    if (msg.sender->GetName() == L"no") {
      OnNo();
      return;
    }
    if (msg.sender->GetName() == L"yes") {
      OnYes();
      return;
    }
  }
  CBaseWindow::Notify(msg);
}

void CMessageBoxV2::OnYes() { EndModal(kResultYes); }
void CMessageBoxV2::OnNo() { EndModal(kResultNo); }
// Closing without an answer gives 2, the value RunModalPopup also returns when the layout does not
// load.
void CMessageBoxV2::OnRequestClose() { EndModal(kResultClosed); }

void CMessageBoxV2::OnDestroyLater() {
  if (IsModal()) PostQuitLoop();
}

int CMessageBoxV2::ShowModal(ui::PaintManager* ownerManager, HWND owner, Stacking stacking) {
  ui::Control* cover = ownerManager ? ownerManager->FindControl(L"cover") : nullptr;
  ui::Control* border = ownerManager ? ownerManager->FindControl(L"path_border") : nullptr;
  if (cover) {
    if (ui::Control* panel = ownerManager->FindControl(L"container_panel")) {
      const RECT& pos = panel->GetPos();
      // GetPos is in device pixels while a fixed height is in skin pixels.
      cover->SetFixedHeight(ownerManager->GetDPIObj().Unscale(pos.bottom - pos.top));
    }
    cover->SetVisible(true);
  }
  if (border) border->SetBorderColor(0x00000000);
  // The box's object is deleted when this returns, so only locals and parameters may be used below
  // it.
  const int result = RunModalPopup(owner, stacking == Stacking::kTopmost ? WS_EX_TOPMOST : 0, kResultClosed);
  // An owner destroyed during the loop took its controls with it.
  if (owner && !IsWindow(owner)) return result;
  if (cover) cover->SetVisible(false);
  if (border) border->SetBorderColor(0xFFDFE0E3);
  return result;
}

int CMessageBoxV2::ShowModal() { return RunModalPopup(nullptr, 0, kResultClosed); }
