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
// A tick inside <box>, anti-aliased, its stroke growing with the box.
void DrawCheckMark(HDC dc, const RECT& box, DWORD argb);
// <format> takes DrawTextW's DT_* flags; the colour's alpha is ignored. With DT_WORDBREAK the
// lines are those of BreakLines (TextLayout.h), each aligned as the format says.
void DrawTextIn(HDC dc, const std::wstring& text, RECT rc, HFONT font, DWORD argb, UINT format);
// The drawn size of <text> for the given width (0: one line, no limit); with DT_WORDBREAK the
// widest of its lines and their height, as DrawTextIn draws them.
SIZE MeasureTextIn(HDC dc, const std::wstring& text, HFONT font, int width, UINT format);

}  // namespace ui
