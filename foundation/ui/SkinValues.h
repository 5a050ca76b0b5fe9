// Reading the attribute values of a skin: colours, rectangles, sizes, flags, integers and image
// descriptions. Pure functions of their text; any thread.
#pragma once
#include <windows.h>

#include <string>

namespace ui {

// "#AARRGGBB", "AARRGGBB" or "0xAARRGGBB" (six digits mean opaque); false on anything else.
bool ParseColor(const std::wstring& text, DWORD* argb);
// "l,t,r,b" (missing numbers are 0).
RECT ParseRect(const std::wstring& text);
// "cx,cy".
SIZE ParseSize(const std::wstring& text);
// Only "true" (any case) is true.
bool ParseBool(const std::wstring& text);
// Decimal like atoi: leading number, 0 when there is none.
int ParseInt(const std::wstring& text);
bool EqualsNoCase(const std::wstring& a, const std::wstring& b);

// An image of the skin: either a plain file name, or "file='a.png' noscale='true'".
struct ImageDescription {
  std::wstring file;
  bool noScale = false;
  bool tiled = false;
  bool empty() const { return file.empty(); }
};
ImageDescription ParseImageDescription(const std::wstring& text);

}  // namespace ui
