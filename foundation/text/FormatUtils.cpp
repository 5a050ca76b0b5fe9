#include "foundation/text/FormatUtils.h"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace Utils {

std::wstring FormatArgs(size_t maxChars, const wchar_t* format, va_list args) {
  if (!format || maxChars == 0) return {};
  // The CRT's own _vsnwprintf keeps the Windows meaning of "%s" in wide formats (a UTF-16
  // string); the ISO vswprintf that MinGW would substitute reads it as a byte string.
  std::vector<wchar_t> buffer(maxChars + 1, L'\0');
  const int n = _vsnwprintf(buffer.data(), maxChars, format, args);
  if (n >= 0) return std::wstring(buffer.data(), std::min(static_cast<size_t>(n), maxChars));
  // -1: the text was cut at maxChars (unterminated; the buffer's last slot stays NUL) or the
  // format was bad. Either way keep what was written.
  size_t length = 0;
  while (length < maxChars && buffer[length] != L'\0') ++length;
  return std::wstring(buffer.data(), length);
}

std::wstring Format(const wchar_t* format, ...) {
  va_list args;
  va_start(args, format);
  std::wstring text = FormatArgs(kFormatMaxChars, format, args);
  va_end(args);
  return text;
}

std::wstring FormatLong(const wchar_t* format, ...) {
  va_list args;
  va_start(args, format);
  std::wstring text = FormatArgs(kFormatLongMaxChars, format, args);
  va_end(args);
  return text;
}

}  // namespace Utils
