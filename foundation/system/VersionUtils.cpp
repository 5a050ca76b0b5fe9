/*
 * Turns dotted version texts into two 32-bit numbers, compares them, and reads the descriptive
 * strings from a file's version resource. Comparison parses both texts and weighs the high halves
 * before the low ones. Resource reading goes through version.dll, loaded at first use: it fetches
 * the whole block, takes the first language entry, and looks up each string under that language.
 * The parsing side needs no library.
 */
#include "foundation/system/VersionUtils.h"

#include <windows.h>

#include <cstdlib>
#include <cwchar>
#include <vector>

#include "foundation/trust/DllSearch.h"

namespace Utils {
namespace {

// The three functions are useful only together, so ok demands all of them.
struct VersionLibrary {
  using GetSizeFn = DWORD(WINAPI*)(LPCWSTR, LPDWORD);
  using GetInfoFn = BOOL(WINAPI*)(LPCWSTR, DWORD, DWORD, LPVOID);
  using QueryValueFn = BOOL(WINAPI*)(LPCVOID, LPCWSTR, LPVOID*, PUINT);
  GetSizeFn getSize = nullptr;
  GetInfoFn getInfo = nullptr;
  QueryValueFn queryValue = nullptr;
  bool ok() const { return getSize && getInfo && queryValue; }
};

template <class Fn>
Fn Proc(HMODULE module, const char* name) {
  return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

// Loaded on first use and kept for the process: few runs read a version resource at all.
const VersionLibrary& Version() {
  static const VersionLibrary library = [] {
    VersionLibrary lib;
    HMODULE module = LoadSystemLibrary(L"version.dll");
    if (!module) module = LoadLibraryW(L"version.dll");
    // Returns with null pointers, which ok reports. The static keeps this result, so the load is
    // not tried again in this process.
    if (!module) return lib;
    lib.getSize = Proc<VersionLibrary::GetSizeFn>(module, "GetFileVersionInfoSizeW");
    lib.getInfo = Proc<VersionLibrary::GetInfoFn>(module, "GetFileVersionInfoW");
    lib.queryValue = Proc<VersionLibrary::QueryValueFn>(module, "VerQueryValueW");
    return lib;
  }();
  return library;
}

}  // namespace

bool ParseVersion(const wchar_t* text, uint32_t* high, uint32_t* low) {
  if (!text) return false;
  uint16_t parts[4] = {};
  int stored = 0;
  const wchar_t* piece = text;
  // Stores each piece that ends in a dot; the piece after the last dot is left for the line below
  // the loop. "10.0.19041.1" stores 10, 0 and 19041 here, then 1 there, giving high = 655360 and
  // low = 1247870977.
  for (const wchar_t* dot = wcschr(piece, L'.'); dot && stored < 4; dot = wcschr(piece, L'.')) {
    // _wtoi stops at the first character that is no digit, so "5beta" counts as 5 and "beta" as 0.
    // The cast keeps the low 16 bits: 65537 becomes 1.
    parts[stored++] = static_cast<uint16_t>(_wtoi(std::wstring(piece, dot).c_str()));
    piece = dot + 1;
  }
  // With "1.2.3.4.5" four parts are already stored, and writing here would run past the array.
  if (stored < 4) parts[stored] = static_cast<uint16_t>(_wtoi(piece));
  // Either output may be null when the caller wants just one half.
  if (high) *high = static_cast<uint32_t>(parts[0]) << 16 | parts[1];
  if (low) *low = static_cast<uint32_t>(parts[2]) << 16 | parts[3];
  return true;
}

int CompareVersion(const std::wstring& a, const std::wstring& b) {
  uint32_t aHigh = 0, aLow = 0, bHigh = 0, bLow = 0;
  ParseVersion(a.c_str(), &aHigh, &aLow);
  ParseVersion(b.c_str(), &bHigh, &bLow);
  // Numbers, not text, are compared: "1.10" packs to 65546 and "1.9" to 65545, so 1.10 is newer.
  if (aHigh != bHigh) return aHigh < bHigh ? -1 : 1;
  if (aLow != bLow) return aLow < bLow ? -1 : 1;
  return 0;
}

bool ReadFileVersionInfo(const std::wstring& filePath, FileVersionInfo* info) {
  if (!info) return false;
  *info = FileVersionInfo{};
  const VersionLibrary& lib = Version();
  // The output was cleared above, so a failure from here on leaves empty strings and not those of
  // an earlier file.
  if (!lib.ok()) return false;

  DWORD ignored = 0;
  const DWORD size = lib.getSize(filePath.c_str(), &ignored);
  // Zero covers both a file that cannot be read and one without a version resource.
  if (size == 0) return false;
  // The pointers returned by queryValue point into this block, so it must outlive the loop below.
  std::vector<BYTE> block(size);
  if (!lib.getInfo(filePath.c_str(), 0, size, block.data())) return false;

  // Matches the resource's layout of two 16-bit numbers per language. The resource may list
  // several pairs; the first one is used.
  struct Translation {
    WORD language;
    WORD codePage;
  };
  Translation* translation = nullptr;
  UINT translationBytes = 0;
  if (!lib.queryValue(block.data(), L"\\VarFileInfo\\Translation",
                      reinterpret_cast<void**>(&translation), &translationBytes) ||
      !translation || translationBytes < sizeof(Translation))
    return false;

  // Ties each resource name to the field that receives it. A new field in FileVersionInfo stays
  // empty until it has a row here.
  const struct {
    const wchar_t* name;
    std::wstring FileVersionInfo::*member;
  } items[] = {
      {L"Comments", &FileVersionInfo::Comments},
      {L"CompanyName", &FileVersionInfo::CompanyName},
      {L"FileDescription", &FileVersionInfo::FileDescription},
      {L"FileVersion", &FileVersionInfo::FileVersion},
      {L"InternalName", &FileVersionInfo::InternalName},
      {L"LegalCopyright", &FileVersionInfo::LegalCopyright},
      {L"LegalTrademarks", &FileVersionInfo::LegalTrademarks},
      {L"OriginalFilename", &FileVersionInfo::OriginalFilename},
      {L"PrivateBuild", &FileVersionInfo::PrivateBuild},
      {L"ProductName", &FileVersionInfo::ProductName},
      {L"ProductVersion", &FileVersionInfo::ProductVersion},
      {L"SpecialBuild", &FileVersionInfo::SpecialBuild},
  };
  for (const auto& item : items) {
    wchar_t query[100] = {};
    // Language 0x0409 with code page 0x04B0 gives "\StringFileInfo\040904b0\FileVersion". The
    // longest name, OriginalFilename, makes 41 characters, well within the 100.
    swprintf(query, 100, L"\\StringFileInfo\\%04x%04x\\%ls", translation->language,
             translation->codePage, item.name);
    wchar_t* value = nullptr;
    UINT chars = 0;
    // A missing item leaves its field empty and does not fail the whole read.
    if (!lib.queryValue(block.data(), query, reinterpret_cast<void**>(&value), &chars) || !value)
      continue;
    // The reported length can include the terminating NUL, which would make the string unequal to
    // the same text without it, so trailing NULs are removed.
    std::wstring text(value, chars);
    while (!text.empty() && text.back() == L'\0') text.pop_back();
    info->*item.member = std::move(text);
  }
  return true;
}

}  // namespace Utils
