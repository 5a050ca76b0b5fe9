/*
 * Draws fills, frames, bitmaps, ticks and text for the controls on a DC the caller supplies.
 * Opaque fills go through plain GDI, while translucent fills, bitmaps and ticks use GDI+.
 * DrawTextIn and MeasureTextIn both take wrapped lines from BreakLines and the line height from
 * the selected font, so a measured size matches what is drawn; a change to one must be made in the
 * other.
 */
#include "foundation/ui/Render.h"

#include <algorithm>
#include <vector>

// gdiplus.h needs the property types that WIN32_LEAN_AND_MEAN leaves out.
#include <objidl.h>
#include <propidl.h>

#include <gdiplus.h>

#include "foundation/ui/TextLayout.h"

namespace ui {

namespace {
// ARGB keeps red in the high colour byte and COLORREF keeps it in the low one: 0xFF2F7CF6 becomes
// 0x00F67C2F. The alpha is dropped.
COLORREF ToColorRef(DWORD argb) { return RGB((argb >> 16) & 0xFF, (argb >> 8) & 0xFF, argb & 0xFF); }

// The height of one line of the font selected into <dc>, as the system spaces wrapped lines.
int LineHeight(HDC dc) {
  TEXTMETRICW metrics = {};
  GetTextMetricsW(dc, &metrics);
  return metrics.tmHeight;
}
}  // namespace

void FillArgb(HDC dc, const RECT& rc, DWORD argb) {
  const BYTE alpha = static_cast<BYTE>(argb >> 24);
  if (alpha == 0 || rc.right <= rc.left || rc.bottom <= rc.top) return;
  if (alpha == 0xFF) {
    HBRUSH brush = CreateSolidBrush(ToColorRef(argb));
    FillRect(dc, &rc, brush);
    DeleteObject(brush);
    return;
  }
  Gdiplus::Graphics graphics(dc);
  Gdiplus::SolidBrush brush{Gdiplus::Color(argb)};
  graphics.FillRectangle(&brush, static_cast<INT>(rc.left), static_cast<INT>(rc.top),
                         static_cast<INT>(rc.right - rc.left), static_cast<INT>(rc.bottom - rc.top));
}

void FrameArgb(HDC dc, const RECT& rc, DWORD argb, int width) {
  if (width <= 0) return;
  // The cap stops a thick frame at just over half the shorter side: in a 10 x 4 rectangle a width
  // of 9 becomes 4 / 2 + 1 = 3. The side strips then have no height left and FillArgb skips them.
  const int w = std::min<int>(width, std::min(rc.right - rc.left, rc.bottom - rc.top) / 2 + 1);
  FillArgb(dc, {rc.left, rc.top, rc.right, rc.top + w}, argb);
  FillArgb(dc, {rc.left, rc.bottom - w, rc.right, rc.bottom}, argb);
  // The sides leave out the corners, which the top and bottom strips already cover; a translucent
  // colour would otherwise be blended there twice.
  FillArgb(dc, {rc.left, rc.top + w, rc.left + w, rc.bottom - w}, argb);
  FillArgb(dc, {rc.right - w, rc.top + w, rc.right, rc.bottom - w}, argb);
}

void DrawBitmap(HDC dc, Gdiplus::Bitmap* bitmap, const RECT& dest, bool keepRatio) {
  if (!bitmap || dest.right <= dest.left || dest.bottom <= dest.top) return;
  const int imageWidth = static_cast<int>(bitmap->GetWidth());
  const int imageHeight = static_cast<int>(bitmap->GetHeight());
  if (imageWidth <= 0 || imageHeight <= 0) return;
  int x = dest.left;
  int width = dest.right - dest.left;
  const int height = dest.bottom - dest.top;
  if (keepRatio) {
    // A 200 x 100 image in a 100 x 40 rectangle gets width 80 and starts 10 pixels in.
    width = MulDiv(height, imageWidth, imageHeight);
    x = dest.left + ((dest.right - dest.left) - width) / 2;
  }
  Gdiplus::Graphics graphics(dc);
  graphics.SetInterpolationMode(Gdiplus::InterpolationModeHighQualityBicubic);
  graphics.SetPixelOffsetMode(Gdiplus::PixelOffsetModeHalf);
  // Giving both rectangles in pixels keeps the resolution stored in the image from changing its
  // drawn size.
  graphics.DrawImage(bitmap, Gdiplus::Rect(x, dest.top, width, height), 0, 0, imageWidth, imageHeight,
                     Gdiplus::UnitPixel);
}

void DrawCheckMark(HDC dc, const RECT& box, DWORD argb) {
  const float size = static_cast<float>(box.right - box.left);
  if (size <= 0) return;
  // Short stroke down to the elbow, long stroke up to the right: the tick of a checked box.
  const Gdiplus::PointF points[] = {
      {box.left + size * 0.22f, box.top + size * 0.50f},
      {box.left + size * 0.42f, box.top + size * 0.70f},
      {box.left + size * 0.78f, box.top + size * 0.30f},
  };
  Gdiplus::Graphics graphics(dc);
  graphics.SetSmoothingMode(Gdiplus::SmoothingModeAntiAlias);
  // The pen is 14% of the box width but at least 1.5 pixels, so the tick stays visible in small
  // boxes: a 20 pixel box gets 2.8.
  Gdiplus::Pen pen(Gdiplus::Color(argb), std::max(1.5f, size * 0.14f));
  pen.SetLineJoin(Gdiplus::LineJoinRound);
  pen.SetStartCap(Gdiplus::LineCapRound);
  pen.SetEndCap(Gdiplus::LineCapRound);
  graphics.DrawLines(&pen, points, 3);
}

void DrawTextIn(HDC dc, const std::wstring& text, RECT rc, HFONT font, DWORD argb, UINT format) {
  if (text.empty()) return;
  HGDIOBJ old = SelectObject(dc, font);
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, ToColorRef(argb));
  if (format & DT_WORDBREAK) {
    // Our own line breaking, one line at a time: the system's knows nothing of Japanese lines.
    const UINT lineFormat = (format & (DT_LEFT | DT_CENTER | DT_RIGHT)) | DT_SINGLELINE | DT_TOP | DT_NOPREFIX;
    const int lineHeight = LineHeight(dc);
    int top = rc.top;
    for (const std::wstring& line : BreakLines(dc, text, rc.right - rc.left)) {
      if (top >= rc.bottom) break;
      RECT lineRect = {rc.left, top, rc.right, std::min<LONG>(top + lineHeight, rc.bottom)};
      if (!line.empty()) DrawTextW(dc, line.c_str(), static_cast<int>(line.size()), &lineRect, lineFormat);
      top += lineHeight;
    }
  } else {
    DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &rc, format | DT_NOPREFIX);
  }
  SelectObject(dc, old);
}

SIZE MeasureTextIn(HDC dc, const std::wstring& text, HFONT font, int width, UINT format) {
  HGDIOBJ old = SelectObject(dc, font);
  SIZE size = {};
  if (width > 0 && (format & DT_WORDBREAK)) {
    const std::vector<std::wstring> lines = BreakLines(dc, text, width);
    for (const std::wstring& line : lines) {
      SIZE extent = {};
      if (!line.empty()) GetTextExtentPoint32W(dc, line.c_str(), static_cast<int>(line.size()), &extent);
      size.cx = std::max(size.cx, extent.cx);
    }
    size.cy = LineHeight(dc) * static_cast<LONG>(lines.size());
  } else {
    RECT rc = {0, 0, width > 0 ? width : 0x7FFF, 0};
    // Without a width there is nothing to wrap at, so the text is measured as a single line.
    if (width <= 0) format = (format & ~DT_WORDBREAK) | DT_SINGLELINE;
    const std::wstring measured = text.empty() ? L" " : text;  // an empty text still has a line height
    DrawTextW(dc, measured.c_str(), static_cast<int>(measured.size()), &rc, format | DT_CALCRECT | DT_NOPREFIX);
    size = {text.empty() ? 0 : rc.right - rc.left, rc.bottom - rc.top};
  }
  SelectObject(dc, old);
  return size;
}

}  // namespace ui
