// Version numbers: packing and comparing "a.b.c.d" texts, and reading a file's version
// resource strings. Stateless apart from the version library, loaded once; any thread.
#pragma once
#include <cstdint>
#include <string>

namespace Utils {

// The string items of a file's version resource; empty when the file does not carry one.
struct FileVersionInfo {
  std::wstring Comments;
  std::wstring CompanyName;
  std::wstring FileDescription;
  std::wstring FileVersion;
  std::wstring InternalName;
  std::wstring LegalCopyright;
  std::wstring LegalTrademarks;
  std::wstring OriginalFilename;
  std::wstring PrivateBuild;
  std::wstring ProductName;
  std::wstring ProductVersion;
  std::wstring SpecialBuild;
};

// Packs up to four decimal parts, each kept in 16 bits: high = a << 16 | b, low = c << 16 | d.
// Missing parts are 0, parts after the fourth are ignored. False only for a null text.
bool ParseVersion(const wchar_t* text, uint32_t* high, uint32_t* low);
// Negative when a is older than b, 0 when equal, positive when newer.
int CompareVersion(const std::wstring& a, const std::wstring& b);
// True when the file has a version resource with a translation entry, whichever items it holds.
bool ReadFileVersionInfo(const std::wstring& filePath, FileVersionInfo* info);

}  // namespace Utils
