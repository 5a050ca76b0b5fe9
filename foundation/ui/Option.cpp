#include "foundation/ui/Option.h"

#include "foundation/ui/PaintManager.h"
#include "foundation/ui/Render.h"
#include "foundation/ui/SkinValues.h"

namespace ui {

namespace {
constexpr int kBoxSize = 14;  // skin pixels
constexpr int kBoxGap = 6;
}  // namespace

void Option::Selected(bool selected, bool notify) {
  if (selected_ == selected) return;
  selected_ = selected;
  Invalidate();
  PaintManager* manager = GetManager();
  if (!manager) return;
  if (selected_ && !group_.empty()) {
    for (Option* other : manager->GetOptionGroup(group_)) {
      if (other != this) other->Selected(false, notify);
    }
  }
  if (notify) manager->SendNotify(this, L"selectchanged");
}

void Option::Activate() {
  // A selected option of a group stays selected; a check box toggles.
  if (group_.empty()) Selected(!selected_);
  else Selected(true);
  Button::Activate();
}

void Option::SetAttribute(const std::wstring& name, const std::wstring& value) {
  DWORD color = 0;
  if (EqualsNoCase(name, L"selected")) Selected(ParseBool(value), false);
  else if (EqualsNoCase(name, L"group")) group_ = value;
  else if (EqualsNoCase(name, L"selectedbkcolor") && ParseColor(value, &color)) selectedBkColor_ = color;
  else if (EqualsNoCase(name, L"selectedtextcolor") && ParseColor(value, &color)) selectedTextColor_ = color;
  else if (EqualsNoCase(name, L"selectedimage")) selectedImage_ = value;
  else if (EqualsNoCase(name, L"markimage")) markImage_ = value;
  else if (EqualsNoCase(name, L"selectedmarkimage")) selectedMarkImage_ = value;
  else Button::SetAttribute(name, value);
}

void Option::PaintBackground(HDC dc) {
  Button::PaintBackground(dc);
  if (!selected_) return;
  FillArgb(dc, pos_, selectedBkColor_);
  if (!selectedImage_.empty()) DrawImage(dc, selectedImage_, pos_);
}

int Option::BoxSize() const { return checkBox_ ? Scale(kBoxSize) : 0; }

RECT Option::MarkBox() const {
  const int size = BoxSize();
  const int top = pos_.top + ((pos_.bottom - pos_.top) - size) / 2;
  return {pos_.left, top, pos_.left + size, top + size};
}

void Option::PaintStatus(HDC dc) {
  if (!checkBox_) return;
  const RECT box = MarkBox();
  // A skin's own images of the mark win; without them the box and its tick are drawn at the
  // window's scale.
  const std::wstring& image = selected_ ? selectedMarkImage_ : markImage_;
  if (!image.empty()) {
    DrawImage(dc, image, box);
    return;
  }
  const DWORD frame = IsEnabled() ? 0xFF606A78 : 0xFFB0B0B0;
  FillArgb(dc, box, 0xFFFFFFFF);
  FrameArgb(dc, box, frame, Scale(1));
  if (selected_) DrawCheckMark(dc, box, IsEnabled() ? 0xFF1F63D6 : 0xFFB0B0B0);
}

DWORD Option::CurrentTextColor() const {
  if (selected_ && selectedTextColor_ && IsEnabled()) return selectedTextColor_;
  return Button::CurrentTextColor();
}

RECT Option::TextInsets() const {
  RECT insets = Button::TextInsets();
  // The mark and its gap are part of the control, so measuring the control's text counts them.
  if (checkBox_) insets.left += BoxSize() + Scale(kBoxGap);
  return insets;
}

}  // namespace ui
