// Drawing primitives of the controls: ARGB fills and frames (GDI+ where there is transparency),
// images and text. Stateless; called on the UI thread while a window paints.
#pragma once
#include <windows.h>

#include <string>

namespace Gdiplus {
class Bitmap;
}

namespace ui {

void FillArgb(HDC dc, const RECT& rc, DWORD argb);
// A frame of <width> pixels drawn inside <rc>.
void FrameArgb(HDC dc, const RECT& rc, DWORD argb, int width);
// Stretched to <dest>, or, with <keepRatio>, at the full height of <dest> with the image's own
// width-to-height ratio, centred horizontally.
void DrawBitmap(HDC dc, Gdiplus::Bitmap* bitmap, const RECT& dest, bool keepRatio);
// <format> takes DrawTextW's DT_* flags; the colour's alpha is ignored.
void DrawTextIn(HDC dc, const std::wstring& text, RECT rc, HFONT font, DWORD argb, UINT format);
// The drawn size of <text> with DT_CALCRECT for the given width (0: one line, no limit).
SIZE MeasureTextIn(HDC dc, const std::wstring& text, HFONT font, int width, UINT format);

}  // namespace ui
