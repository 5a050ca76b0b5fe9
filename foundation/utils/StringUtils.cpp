/*
 * Converts text between UTF-16 and a code page and compares UTF-16 text. Both conversions call the
 * Windows API twice, first for the size and then for the text, and give the empty string on
 * failure, which looks the same as an empty input. The comparisons go by code units, with or
 * without case.
 */
#include "foundation/utils/StringUtils.h"

#include <windows.h>

#include <climits>

namespace Utils {

std::string WideToMultiByte(const std::wstring& text, unsigned codePage) {
  // The conversion API counts in int: a longer text cannot be converted whole, and half a
  // text must not pass for the whole one.
  if (text.empty() || text.size() > static_cast<size_t>(INT_MAX)) return {};
  const int length = static_cast<int>(text.size());
  // With an explicit length no NUL is counted, and NULs inside the text survive; "é" in UTF-8
  // gives 2.
  const int n = WideCharToMultiByte(codePage, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return {};
  std::string out(static_cast<size_t>(n), '\0');
  if (WideCharToMultiByte(codePage, 0, text.data(), length, out.data(), n, nullptr, nullptr) != n)
    return {};
  return out;
}

std::string WideToUtf8(const std::wstring& text) { return WideToMultiByte(text, CP_UTF8); }

std::wstring MultiByteToWide(const std::string& bytes, unsigned codePage) {
  if (bytes.empty() || bytes.size() > static_cast<size_t>(INT_MAX)) return {};
  const int length = static_cast<int>(bytes.size());
  const int n = MultiByteToWideChar(codePage, 0, bytes.data(), length, nullptr, 0);
  if (n <= 0) return {};
  std::wstring out(static_cast<size_t>(n), L'\0');
  if (MultiByteToWideChar(codePage, 0, bytes.data(), length, out.data(), n) != n) return {};
  return out;
}

std::wstring Utf8ToWide(const std::string& bytes) { return MultiByteToWide(bytes, CP_UTF8); }

std::wstring AnsiToWide(const std::string& bytes) { return MultiByteToWide(bytes, CP_ACP); }

bool StartsWith(const std::wstring& text, const std::wstring& prefix) {
  return prefix.size() <= text.size() && text.compare(0, prefix.size(), prefix) == 0;
}

namespace {
// Ordinal comparison ignores the locale, so results are the same on every user's system. Ranges
// past INT_MAX count as different because the API takes int lengths.
bool EqualRangeNoCase(const wchar_t* a, const wchar_t* b, size_t length) {
  if (length > static_cast<size_t>(INT_MAX)) return false;
  const int n = static_cast<int>(length);
  return CompareStringOrdinal(a, n, b, n, TRUE) == CSTR_EQUAL;
}
}  // namespace

// Comparing sizes first keeps the shared length valid for both texts.
bool EqualsNoCase(const std::wstring& a, const std::wstring& b) {
  return a.size() == b.size() && EqualRangeNoCase(a.data(), b.data(), a.size());
}

bool StartsWithNoCase(const std::wstring& text, const std::wstring& prefix) {
  return prefix.size() <= text.size() && EqualRangeNoCase(text.data(), prefix.data(), prefix.size());
}

}  // namespace Utils
