// Text encodings: UTF-16 inside the programs, UTF-8 (or the ANSI code page) at the borders.
// Stateless; any thread.
#pragma once
#include <string>

namespace Utils {
std::string WideToMultiByte(const std::wstring& text, unsigned codePage = 65001);
std::string WideToUtf8(const std::wstring& text);
std::wstring MultiByteToWide(const std::string& bytes, unsigned codePage);
std::wstring Utf8ToWide(const std::string& bytes);
std::wstring AnsiToWide(const std::string& bytes);
}  // namespace Utils
