/*
 * Converts text between UTF-16 and byte encodings through the Windows conversion API and offers
 * small tests, trimming and splitting on blanks. Two general converters hold the conversion logic;
 * the UTF-8 and ANSI functions just choose a code page for them. The tests that ignore case share
 * one ordinal helper, and splitting reuses the trimmer.
 */
#include "foundation/text/StringUtils.h"

#include <windows.h>

#include <climits>

namespace Utils {

std::string WideToMultiByte(const std::wstring& text, unsigned codePage) {
  // The conversion API counts in int: a longer text cannot be converted whole, and half a
  // text must not pass for the whole one.
  if (text.empty() || text.size() > static_cast<size_t>(INT_MAX)) return {};
  const int length = static_cast<int>(text.size());
  // With no output buffer the call returns the size needed. The explicit length, unlike -1, counts
  // no terminator and carries embedded NULs through. With flags 0 an unpaired surrogate becomes a
  // replacement character in UTF-8 and does not fail the conversion.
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
// Both ranges must hold length characters, which the callers prove by comparing sizes first. The
// ordinal comparison does not depend on the user's locale.
bool EqualRangeNoCase(const wchar_t* a, const wchar_t* b, size_t length) {
  if (length > static_cast<size_t>(INT_MAX)) return false;
  const int n = static_cast<int>(length);
  return CompareStringOrdinal(a, n, b, n, TRUE) == CSTR_EQUAL;
}
}  // namespace

bool EqualsNoCase(const std::wstring& a, const std::wstring& b) {
  return a.size() == b.size() && EqualRangeNoCase(a.data(), b.data(), a.size());
}

bool StartsWithNoCase(const std::wstring& text, const std::wstring& prefix) {
  return prefix.size() <= text.size() && EqualRangeNoCase(text.data(), prefix.data(), prefix.size());
}

std::wstring TrimBlanks(const std::wstring& text) {
  const size_t first = text.find_first_not_of(L' ');
  if (first == std::wstring::npos) return L"";
  // A non-blank exists here, so the second search cannot fail: " ab " gives first 1, last 2 and
  // length 2.
  return text.substr(first, text.find_last_not_of(L' ') - first + 1);
}

std::vector<std::wstring> SplitByBlank(const std::wstring& text) {
  std::vector<std::wstring> pieces;
  size_t start = 0;
  // For "a b" the pieces start at 0 and 2, and start 4 ends the loop. A trailing blank gives one
  // more round with an empty piece, which is dropped.
  while (start <= text.size()) {
    size_t end = text.find(L' ', start);
    if (end == std::wstring::npos) end = text.size();
    std::wstring piece = TrimBlanks(text.substr(start, end - start));
    if (!piece.empty()) pieces.push_back(std::move(piece));
    start = end + 1;
  }
  return pieces;
}

bool IsOffValue(const std::wstring& value) { return value == L"false" || value == L"no" || value == L"0"; }

}  // namespace Utils
