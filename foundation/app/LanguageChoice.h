// Picks the UI language from the command line, the product configuration and the system UI
// language. Pure; any thread.
#pragma once
#include <string>

struct LanguageChoice {
  std::wstring code;           // "cn", "en" or "jp"
  bool systemIsChinese = false;
  bool fromSystem = false;     // the system language decided
  std::wstring source;         // "cmdline", "product" or "" (for the log)
};

bool IsSupportedLanguage(const std::wstring& code);
// <systemUiLanguage> is what GetUserDefaultUILanguage answers; it is only consulted when
// neither the option nor the configuration names a supported code.
LanguageChoice ChooseLanguage(const std::wstring& cmdLineLang, const std::wstring& productLang,
                              unsigned short systemUiLanguage);
