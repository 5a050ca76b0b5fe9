// Text encodings and small text tests: UTF-16 inside the programs, UTF-8 (or the ANSI code
// page) at the borders. Stateless; any thread.
#pragma once
#include <string>
#include <vector>

namespace Utils {
// The whole length is converted, embedded NULs included; an empty input or a failed
// conversion gives the empty string.
std::string WideToMultiByte(const std::wstring& text, unsigned codePage = 65001);
std::string WideToUtf8(const std::wstring& text);
std::wstring MultiByteToWide(const std::string& bytes, unsigned codePage);
std::wstring Utf8ToWide(const std::string& bytes);
std::wstring AnsiToWide(const std::string& bytes);

// Case-sensitive; false when the prefix is longer than the text.
bool StartsWith(const std::wstring& text, const std::wstring& prefix);
// Ordinal comparisons that ignore letter case (file names, paths, registry names).
bool EqualsNoCase(const std::wstring& a, const std::wstring& b);
bool StartsWithNoCase(const std::wstring& text, const std::wstring& prefix);
// Blanks (U+0020 only) off both ends; tabs stay.
std::wstring TrimBlanks(const std::wstring& text);
// An option value that switches a default off: exactly "false", "no" or "0".
bool IsOffValue(const std::wstring& value);
// The non-empty pieces between blanks, in order.
std::vector<std::wstring> SplitByBlank(const std::wstring& text);
}  // namespace Utils
