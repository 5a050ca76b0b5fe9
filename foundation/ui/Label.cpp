/*
 * Measures and draws one text with a font taken from the manager by index. MeasureText and
 * TextRect both take their margins from the virtual TextInsets, so a subclass that reserves room
 * beside the text changes measuring and drawing together. Without a manager there is no font:
 * measuring gives zero and nothing is painted.
 */
#include "foundation/ui/Label.h"

#include "foundation/ui/PaintManager.h"
#include "foundation/ui/Render.h"
#include "foundation/ui/SkinValues.h"

namespace ui {

namespace {
// A memory DC is enough to measure with a font, with or without a window.
struct MeasureDC {
  HDC dc = CreateCompatibleDC(nullptr);
  ~MeasureDC() { DeleteDC(dc); }
};
}  // namespace

void Label::SetFont(int index) {
  font_ = index;
  Invalidate();
}

void Label::SetTextColor(DWORD argb) {
  textColor_ = argb;
  Invalidate();
}

void Label::SetWordBreak(bool wrap) {
  wordBreak_ = wrap;
  Invalidate();
}

void Label::SetAutoWidth(bool autoWidth) {
  autoWidth_ = autoWidth;
  NeedUpdate();
}

void Label::SetTextPadding(const RECT& padding) {
  textPadding_ = padding;
  Invalidate();
}

RECT Label::GetTextPadding() const {
  return GetManager() ? GetManager()->GetDPIObj().ScaleRect(textPadding_) : textPadding_;
}

SIZE Label::MeasureText(SIZE available) const {
  if (!GetManager()) return {0, 0};
  const RECT pad = TextInsets();
  const int padX = pad.left + pad.right;
  const int padY = pad.top + pad.bottom;
  MeasureDC measure;
  HFONT font = GetManager()->GetFont(font_);
  const std::wstring text = GetText();
  SIZE size;
  if (available.cx > 0 && wordBreak_) {
    // The padding comes off before measuring and goes back on below: 200 available with 10 on each
    // side wraps at 180 and returns 200. If the padding uses up the width, the text is measured at
    // 1 pixel, yet the result is still the available width.
    const int width = available.cx - padX;
    // A wrapping text is a paragraph: it takes the width it is given; only its height varies.
    size = MeasureTextIn(measure.dc, text, font, width > 0 ? width : 1, DT_WORDBREAK);
    size.cx = width;
  } else {
    size = MeasureTextIn(measure.dc, text, font, 0, 0);
    // A longer single line is cut to the room available, as the drawing will shorten it with an
    // ellipsis.
    if (available.cx > 0 && size.cx > available.cx - padX) size.cx = available.cx - padX;
  }
  size.cx += padX;
  size.cy += padY;
  if (available.cy > 0 && size.cy > available.cy) size.cy = available.cy;
  return size;
}

// Unknown "align" values mean left and unknown "valign" values mean centre. A colour that does not
// parse falls through to Control, which keeps it as a custom attribute.
void Label::SetAttribute(const std::wstring& name, const std::wstring& value) {
  DWORD color = 0;
  if (EqualsNoCase(name, L"font")) SetFont(ParseInt(value));
  else if (EqualsNoCase(name, L"textcolor") && ParseColor(value, &color)) SetTextColor(color);
  else if (EqualsNoCase(name, L"disabledtextcolor") && ParseColor(value, &color)) disabledTextColor_ = color;
  else if (EqualsNoCase(name, L"wordbreak")) SetWordBreak(ParseBool(value));
  else if (EqualsNoCase(name, L"autowidth")) SetAutoWidth(ParseBool(value));
  else if (EqualsNoCase(name, L"textpadding")) SetTextPadding(ParseRect(value));
  else if (EqualsNoCase(name, L"align"))
    align_ = EqualsNoCase(value, L"center") ? DT_CENTER : EqualsNoCase(value, L"right") ? DT_RIGHT : DT_LEFT;
  else if (EqualsNoCase(name, L"valign"))
    valign_ = EqualsNoCase(value, L"top") ? DT_TOP : EqualsNoCase(value, L"bottom") ? DT_BOTTOM : DT_VCENTER;
  else Control::SetAttribute(name, value);
}

DWORD Label::CurrentTextColor() const { return IsEnabled() ? textColor_ : disabledTextColor_; }

RECT Label::TextInsets() const { return GetTextPadding(); }

SIZE Label::EstimateSize(SIZE available) {
  SIZE size = Control::EstimateSize(available);
  if (autoWidth_ && !GetText().empty()) {
    // Zero for both limits measures one unbroken line, even for a wrapping label. With a fixed
    // width of 80 drawn pixels, a text needing 96 gives 96 and one needing 50 stays at 80. The
    // height is left as Control gave it.
    const LONG need = MeasureText({0, 0}).cx;
    if (need > size.cx) size.cx = need;
  }
  return size;
}

RECT Label::TextRect() const {
  const RECT pad = TextInsets();
  return {pos_.left + pad.left, pos_.top + pad.top, pos_.right - pad.right, pos_.bottom - pad.bottom};
}

// DrawText honours vertical alignment just for single lines, so valign_ is left out when wrapping
// and PaintText shifts the rectangle instead.
UINT Label::Format() const { return align_ | (wordBreak_ ? DT_WORDBREAK : (DT_SINGLELINE | valign_ | DT_END_ELLIPSIS)); }

void Label::PaintText(HDC dc) {
  const std::wstring text = GetText();
  if (text.empty() || !GetManager()) return;
  RECT rc = TextRect();
  HFONT font = GetManager()->GetFont(font_);
  if (wordBreak_ && valign_ != DT_TOP) {
    // DrawText centres only single lines: place the wrapped block ourselves.
    const SIZE size = MeasureTextIn(dc, text, font, rc.right - rc.left, DT_WORDBREAK);
    // The block was measured at the width it is drawn in, so the lines break alike. A box 60 high
    // with 20 of text has 40 spare: bottom moves the top by 40, centre by 20. Text taller than the
    // box starts at the top, keeping its first lines in view.
    const int spare = (rc.bottom - rc.top) - size.cy;
    if (spare > 0) rc.top += valign_ == DT_BOTTOM ? spare : spare / 2;
  }
  DrawTextIn(dc, text, rc, font, CurrentTextColor(), Format());
}

}  // namespace ui
