/*
 * Keeps a value within a range and paints its share of the control's width; the setters call
 * SetValue again so that the value follows the range.
 */
#include "foundation/ui/Progress.h"

#include <algorithm>

#include "foundation/ui/Render.h"
#include "foundation/ui/SkinValues.h"

namespace ui {

void Progress::SetMinValue(int value) {
  min_ = value;
  SetValue(value_);
  Invalidate();
}

void Progress::SetMaxValue(int value) {
  max_ = value;
  SetValue(value_);
  Invalidate();
}

void Progress::SetValue(int value) {
  // An empty or reversed range gives the minimum. Order matters: with the default maximum of 100,
  // a value of 150 becomes 100, and a later maximum of 200 does not bring it back.
  value_ = max_ > min_ ? std::clamp(value, min_, max_) : min_;
  Invalidate();
}

void Progress::SetAttribute(const std::wstring& name, const std::wstring& value) {
  DWORD color = 0;
  if (EqualsNoCase(name, L"min")) SetMinValue(ParseInt(value));
  else if (EqualsNoCase(name, L"max")) SetMaxValue(ParseInt(value));
  else if (EqualsNoCase(name, L"value")) SetValue(ParseInt(value));
  else if (EqualsNoCase(name, L"forecolor") && ParseColor(value, &color)) foreColor_ = color;
  else if (EqualsNoCase(name, L"foreimage")) foreImage_ = value;
  else Label::SetAttribute(name, value);
}

void Progress::PaintStatus(HDC dc) {
  if (max_ <= min_) return;
  RECT filled = pos_;
  // For a bar 200 wide with range 0 to 100, value 25 fills 50 pixels.
  filled.right = pos_.left + MulDiv(pos_.right - pos_.left, value_ - min_, max_ - min_);
  if (filled.right <= filled.left) return;
  FillArgb(dc, filled, foreColor_);
  if (!foreImage_.empty()) DrawImage(dc, foreImage_, filled);
}

}  // namespace ui
