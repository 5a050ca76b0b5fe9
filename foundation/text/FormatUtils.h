// printf-style formatting into UTF-16 text; "%s" takes a UTF-16 string. Output beyond the
// limit is cut, never failed. Stateless; any thread.
#pragma once
#include <cstdarg>
#include <string>

namespace Utils {
constexpr size_t kFormatMaxChars = 2048;
constexpr size_t kFormatLongMaxChars = 10240;

std::wstring Format(const wchar_t* format, ...);      // at most 2048 characters
std::wstring FormatLong(const wchar_t* format, ...);  // at most 10240 characters
// The same with an argument list and a limit of the caller's choice.
std::wstring FormatArgs(size_t maxChars, const wchar_t* format, va_list args);
}  // namespace Utils
