/*
 * Setters store a value, then call NeedUpdate when the layout depends on it or Invalidate when
 * just the look does. Both requests go through manager_, so a control without one merely records
 * its values. Sizes and padding stay in skin pixels and are scaled when read, while pos_ already
 * holds drawn pixels. A parent or layout hands the rectangle in through SetPos; DoPaint and
 * FindControlAt then work from it.
 */
#include "foundation/ui/Control.h"

#include "foundation/ui/ImageLoader.h"
#include "foundation/ui/PaintManager.h"
#include "foundation/ui/Render.h"
#include "foundation/ui/SkinValues.h"

namespace ui {

void Control::SetText(const std::wstring& text) {
  if (text_ == text) return;
  text_ = text;
  Invalidate();
}

void Control::SetVisible(bool visible) {
  if (visible_ == visible) return;
  visible_ = visible;
  NeedUpdate();
}

void Control::SetEnabled(bool enabled) {
  if (enabled_ == enabled) return;
  enabled_ = enabled;
  Invalidate();
}

// Negative values are ignored and keep the old width; 0 is accepted and hands the width back to
// the layout.
void Control::SetFixedWidth(int width) {
  if (width < 0 || fixedWidth_ == width) return;
  fixedWidth_ = width;
  NeedUpdate();
}

void Control::SetFixedHeight(int height) {
  if (height < 0 || fixedHeight_ == height) return;
  fixedHeight_ = height;
  NeedUpdate();
}

RECT Control::GetPadding() const {
  // ScaleRect scales right minus left as a length, which may be negative: {10, 0, 4, 0} at 150
  // percent gives left 15 and right 15 - 9 = 6.
  if (manager_ && !paddingNoScale_) return manager_->GetDPIObj().ScaleRect(padding_);
  return padding_;
}

void Control::SetPadding(const RECT& padding) {
  padding_ = padding;
  NeedUpdate();
}

void Control::SetPaddingNoScale(bool noScale) {
  paddingNoScale_ = noScale;
  NeedUpdate();
}

void Control::SetBkColor(DWORD argb) {
  bkColor_ = argb;
  Invalidate();
}

void Control::SetBorderColor(DWORD argb) {
  borderColor_ = argb;
  Invalidate();
}

void Control::SetBorderSize(int size) {
  borderSize_ = size;
  Invalidate();
}

void Control::SetBkImage(const std::wstring& image) {
  bkImage_ = image;
  Invalidate();
}

// Giving a position also makes the control float, so a "pos" attribute set after float="false"
// turns floating on again.
void Control::SetFloatPos(const RECT& pos) {
  float_ = true;
  floatPos_ = pos;
  NeedUpdate();
}

// May run a pending layout, so pos_ can change during the call. The methods here read pos_
// directly and do not start one.
const RECT& Control::GetPos() const {
  if (manager_) manager_->EnsureLayout();
  return pos_;
}

void Control::SetPos(const RECT& pos) {
  Invalidate();  // the old place
  pos_ = pos;
  // Invalidate reads pos_, so this second call covers the new rectangle; both are needed for a
  // move to erase and redraw.
  Invalidate();
}

// A colour that fails to parse makes its condition false and falls through to custom_, leaving the
// current colour as it was. Built-in names match in any case, but custom_ keeps the spelling
// given.
void Control::SetAttribute(const std::wstring& name, const std::wstring& value) {
  DWORD color = 0;
  if (EqualsNoCase(name, L"name")) SetName(value);
  else if (EqualsNoCase(name, L"text")) SetText(value);
  else if (EqualsNoCase(name, L"visible")) SetVisible(ParseBool(value));
  else if (EqualsNoCase(name, L"enabled")) SetEnabled(ParseBool(value));
  else if (EqualsNoCase(name, L"width")) SetFixedWidth(ParseInt(value));
  else if (EqualsNoCase(name, L"height")) SetFixedHeight(ParseInt(value));
  else if (EqualsNoCase(name, L"padding")) SetPadding(ParseRect(value));
  else if (EqualsNoCase(name, L"paddingnoscale")) SetPaddingNoScale(ParseBool(value));
  else if (EqualsNoCase(name, L"bkcolor") && ParseColor(value, &color)) SetBkColor(color);
  else if (EqualsNoCase(name, L"bordercolor") && ParseColor(value, &color)) SetBorderColor(color);
  else if (EqualsNoCase(name, L"bordersize")) SetBorderSize(ParseInt(value));
  else if (EqualsNoCase(name, L"bkimage")) SetBkImage(value);
  else if (EqualsNoCase(name, L"float")) float_ = ParseBool(value);
  else if (EqualsNoCase(name, L"pos")) SetFloatPos(ParseRect(value));
  else custom_[name] = value;
}

// The lookup is case-sensitive, and a missing attribute gives the same empty string as one set to
// an empty value.
std::wstring Control::GetCustomAttribute(const std::wstring& name) const {
  auto it = custom_.find(name);
  return it == custom_.end() ? std::wstring() : it->second;
}

void Control::SetManager(PaintManager* manager, Control* parent) {
  manager_ = manager;
  parent_ = parent;
}

Control* Control::FindControlAt(POINT pt) {
  // PtInRect leaves out the right and bottom edges, so two controls that touch do not both claim
  // the shared pixel.
  if (!visible_ || !PtInRect(&pos_, pt)) return nullptr;
  return this;
}

// Visibility is not checked, so hidden controls can be found by name.
Control* Control::FindControlByName(const std::wstring& name) { return name_ == name ? this : nullptr; }

SIZE Control::EstimateSize(SIZE /*available*/) { return {Scale(fixedWidth_), Scale(fixedHeight_)}; }

void Control::DoPaint(HDC dc, const RECT& clip) {
  RECT overlap;
  // IntersectRect also fails for an empty rectangle, so a control not yet given a size paints
  // nothing.
  if (!visible_ || !IntersectRect(&overlap, &pos_, &clip)) return;
  // Each step paints over the one before, so the border ends on top of background and text.
  PaintBackground(dc);
  PaintStatus(dc);
  PaintText(dc);
  PaintBorder(dc);
}

void Control::DoEvent(MouseEvent /*event*/, POINT /*pt*/) {}

void Control::NeedUpdate() {
  if (manager_) manager_->NeedUpdate();
}

void Control::Invalidate() {
  if (manager_) manager_->Invalidate(pos_);
}

void Control::PaintBackground(HDC dc) {
  FillArgb(dc, pos_, bkColor_);
  if (!bkImage_.empty()) DrawImage(dc, bkImage_, pos_);
}

void Control::PaintBorder(HDC dc) {
  // The top byte is alpha; a fully transparent border is skipped whatever its other bytes.
  if (borderSize_ > 0 && (borderColor_ >> 24) != 0) FrameArgb(dc, pos_, borderColor_, Scale(borderSize_));
}

void Control::DrawImage(HDC dc, const std::wstring& description, const RECT& dest) {
  if (!manager_) return;
  const ImageDescription image = ParseImageDescription(description);
  if (image.empty()) return;
  // A tiled image drops its noScale flag here.
  DrawBitmap(dc, manager_->GetImage(image.file).get(), dest, image.noScale && !image.tiled);
}

int Control::Scale(int length) const { return manager_ ? manager_->GetDPIObj().Scale(length) : length; }

}  // namespace ui
