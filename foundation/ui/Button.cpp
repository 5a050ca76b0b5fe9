/*
 * Keeps the hot and pushed state of a button from mouse events, paints its background by that
 * state and reports a completed press. DoEvent sets the flags and invalidates; PaintBackground
 * reads them at the next paint. Activate sends its notification through the manager, and nothing
 * without one.
 */
#include "foundation/ui/Button.h"

#include "foundation/ui/PaintManager.h"
#include "foundation/ui/Render.h"
#include "foundation/ui/SkinValues.h"

namespace ui {

void Button::SetAttribute(const std::wstring& name, const std::wstring& value) {
  DWORD color = 0;
  // A colour that does not parse leaves the field as it was and falls through to
  // Label::SetAttribute.
  if (EqualsNoCase(name, L"hotbkcolor") && ParseColor(value, &color)) hotBkColor_ = color;
  else if (EqualsNoCase(name, L"pushedbkcolor") && ParseColor(value, &color)) pushedBkColor_ = color;
  else if (EqualsNoCase(name, L"disabledbkcolor") && ParseColor(value, &color)) disabledBkColor_ = color;
  else if (EqualsNoCase(name, L"normalimage")) SetBkImage(value);
  else if (EqualsNoCase(name, L"hotimage")) hotImage_ = value;
  else if (EqualsNoCase(name, L"pushedimage")) pushedImage_ = value;
  else if (EqualsNoCase(name, L"disabledimage")) disabledImage_ = value;
  else Label::SetAttribute(name, value);
}

void Button::DoEvent(MouseEvent event, POINT pt) {
  switch (event) {
    case MouseEvent::kEnter:
      hot_ = true;
      break;
    case MouseEvent::kLeave:
      hot_ = false;
      break;
    case MouseEvent::kButtonDown:
      pushed_ = IsEnabled();
      break;
    case MouseEvent::kButtonUp: {
      const bool completed = pushed_ && IsEnabled() && PtInRect(&pos_, pt);
      pushed_ = false;
      Invalidate();
      // Comes last, with the flag already cleared: no member is touched after the click's handlers
      // have run.
      if (completed) Activate();
      return;
    }
  }
  Invalidate();
}

void Button::Activate() {
  if (GetManager()) GetManager()->SendNotify(this, L"click");
}

// Disabled outranks pushed, and pushed outranks hot. A colour of 0 or an empty image counts as
// unset and falls back to the normal one, so a pushed button without a pushed colour shows the
// normal colour, not the hot one.
void Button::PaintBackground(HDC dc) {
  DWORD color = GetBkColor();
  const std::wstring* image = &GetBkImage();
  if (!IsEnabled()) {
    if (disabledBkColor_) color = disabledBkColor_;
    if (!disabledImage_.empty()) image = &disabledImage_;
  } else if (pushed_) {
    if (pushedBkColor_) color = pushedBkColor_;
    if (!pushedImage_.empty()) image = &pushedImage_;
  } else if (hot_) {
    if (hotBkColor_) color = hotBkColor_;
    if (!hotImage_.empty()) image = &hotImage_;
  }
  FillArgb(dc, pos_, color);
  if (!image->empty()) DrawImage(dc, *image, pos_);
}

}  // namespace ui
