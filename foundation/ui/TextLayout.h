// How a text wraps into lines of a given width: the one line-breaking rule of every window and
// box. Latin text breaks after blanks (a word wider than the line at a character); Chinese and
// Japanese text between any two characters, except that no line starts with a closing bracket,
// a full stop or comma, a small kana, a prolonged-sound or iteration mark, and no line ends with
// an opening bracket; and a last line of only a few such characters takes the previous line's
// tail along where it still fits. Stateless; any thread (a DC is the caller's).
#pragma once
#include <windows.h>

#include <functional>
#include <string>
#include <vector>

namespace ui {

// The drawn width of <length> characters from <text>.
using MeasureRun = std::function<int(const wchar_t* text, int length)>;

// The lines of <text> for <width>: each line without the blanks it broke at; a line break in
// the text ("\n" or "\r\n") always ends a line. An empty text is one empty line.
std::vector<std::wstring> BreakLines(const std::wstring& text, int width, const MeasureRun& measure);
// The same, measured in the font selected into <dc>.
std::vector<std::wstring> BreakLines(HDC dc, const std::wstring& text, int width);

// Whether a line may break between <before> and <after> by the rules above (blanks aside).
bool MayBreakBetween(wchar_t before, wchar_t after);

}  // namespace ui
