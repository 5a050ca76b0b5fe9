/*
 * Decides whether a text is usable as one file or folder name. IsPlainName checks length,
 * characters and ending, then leaves reserved names to IsDeviceName.
 */
#include "foundation/utils/PlainNameUtils.h"

#include <cwctype>

namespace Utils {
namespace {

// The longest component that NTFS allows, in UTF-16 units.
constexpr size_t kMaxNameChars = 255;

bool IsDeviceName(const std::wstring& name) {
  // The device part is what comes before the first dot, with trailing blanks ignored.
  std::wstring stem = name.substr(0, name.find(L'.'));
  while (!stem.empty() && stem.back() == L' ') stem.pop_back();
  // Raised to upper case because Windows ignores case in device names; "nul .txt" has become "NUL"
  // here.
  for (wchar_t& c : stem) c = static_cast<wchar_t>(std::towupper(c));
  static const wchar_t* const kDevices[] = {L"CON", L"PRN", L"AUX", L"NUL", L"CONIN$", L"CONOUT$"};
  for (const wchar_t* device : kDevices)
    if (stem == device) return true;
  // A digit must follow: "COM1" is a device, while "COMA" and "COM10" are ordinary names.
  if (stem.size() == 4 && (stem.compare(0, 3, L"COM") == 0 || stem.compare(0, 3, L"LPT") == 0))
    return stem[3] >= L'0' && stem[3] <= L'9';
  return false;
}

}  // namespace

bool IsPlainName(const std::wstring& name) {
  if (name.empty() || name.size() > kMaxNameChars || name == L"." || name == L"..") return false;
  for (const wchar_t c : name) {
    if (c < 0x20 || c == 0x7F) return false;
    switch (c) {
      case L'\\':
      case L'/':
      case L':':
      case L'*':
      case L'?':
      case L'"':
      case L'<':
      case L'>':
      case L'|':
        return false;
      default:
        break;
    }
  }
  if (name.back() == L'.' || name.back() == L' ') return false;
  return !IsDeviceName(name);
}

}  // namespace Utils
