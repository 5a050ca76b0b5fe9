/*
 * Turns skin attribute strings into Win32 values, with 0 or false standing in for what cannot be
 * read. Only ParseColor reports failure, and it then leaves its output untouched. ParseRect and
 * ParseSize share one number scanner, while ParseImageDescription relies on EqualsNoCase and
 * ParseBool for its pairs.
 */
#include "foundation/ui/SkinValues.h"

#include <cwchar>
#include <cwctype>
#include <vector>

namespace ui {

namespace {
// The result has exactly <count> entries, so callers index it unchecked: "4, 8" with count 4 gives
// 4, 8, 0, 0.
std::vector<int> ParseNumbers(const std::wstring& text, size_t count) {
  std::vector<int> numbers(count, 0);
  const wchar_t* p = text.c_str();
  for (size_t i = 0; i < count && *p; ++i) {
    wchar_t* end = nullptr;
    numbers[i] = static_cast<int>(wcstol(p, &end, 10));
    // Where no number starts, wcstol does not advance and the rest stays 0: "5,x,7,9" gives 5, 0,
    // 0, 0.
    p = end;
    while (*p == L' ' || *p == L',') ++p;
  }
  return numbers;
}
}  // namespace

bool EqualsNoCase(const std::wstring& a, const std::wstring& b) {
  // An ordinal comparison does not depend on the user's locale, so keywords match the same way on
  // every system.
  return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()), TRUE) ==
         CSTR_EQUAL;
}

bool ParseColor(const std::wstring& text, DWORD* argb) {
  std::wstring digits = text;
  if (!digits.empty() && digits[0] == L'#') digits.erase(0, 1);
  if (digits.size() > 2 && digits[0] == L'0' && (digits[1] == L'x' || digits[1] == L'X')) digits.erase(0, 2);
  if (digits.size() != 6 && digits.size() != 8) return false;
  for (wchar_t c : digits) {
    // wcstoul would stop quietly at a bad digit, so each character is checked first.
    if (!iswxdigit(c)) return false;
  }
  DWORD value = wcstoul(digits.c_str(), nullptr, 16);
  // Six digits carry no alpha: "#336699" becomes 0xFF336699.
  if (digits.size() == 6) value |= 0xFF000000u;
  *argb = value;
  return true;
}

RECT ParseRect(const std::wstring& text) {
  const std::vector<int> n = ParseNumbers(text, 4);
  return {n[0], n[1], n[2], n[3]};
}

SIZE ParseSize(const std::wstring& text) {
  const std::vector<int> n = ParseNumbers(text, 2);
  return {n[0], n[1]};
}

bool ParseBool(const std::wstring& text) { return EqualsNoCase(text, L"true"); }

int ParseInt(const std::wstring& text) { return static_cast<int>(wcstol(text.c_str(), nullptr, 10)); }

ImageDescription ParseImageDescription(const std::wstring& text) {
  ImageDescription image;
  if (text.find(L'\'') == std::wstring::npos) {
    image.file = text;
    return image;
  }
  // key='value' pairs separated by spaces.
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t eq = text.find(L'=', pos);
    if (eq == std::wstring::npos) break;
    const size_t open = text.find(L'\'', eq);
    const size_t close = open == std::wstring::npos ? open : text.find(L'\'', open + 1);
    // A pair without its closing quote ends the parse; values read before it are kept.
    if (close == std::wstring::npos) break;
    std::wstring key = text.substr(pos, eq - pos);
    // After the first pair the key starts with the separating blank, as in " noscale".
    key.erase(0, key.find_first_not_of(L' '));
    key.erase(key.find_last_not_of(L' ') + 1);
    const std::wstring value = text.substr(open + 1, close - open - 1);
    if (EqualsNoCase(key, L"file")) image.file = value;
    else if (EqualsNoCase(key, L"noscale")) image.noScale = ParseBool(value);
    else if (EqualsNoCase(key, L"xtiled") || EqualsNoCase(key, L"ytiled")) image.tiled = image.tiled || ParseBool(value);
    pos = close + 1;
  }
  return image;
}

}  // namespace ui
