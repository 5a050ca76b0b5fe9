#include "foundation/app/LanguageChoice.h"

bool IsSupportedLanguage(const std::wstring& code) {
  return code == L"cn" || code == L"en" || code == L"jp";
}

LanguageChoice ChooseLanguage(const std::wstring& cmdLineLang, const std::wstring& productLang,
                              unsigned short systemUiLanguage) {
  LanguageChoice choice;
  // "auto" on the command line goes straight to the system language.
  if (cmdLineLang == L"auto" || IsSupportedLanguage(cmdLineLang)) {
    choice.code = cmdLineLang;
    choice.source = L"cmdline";
  } else if (productLang == L"auto" || IsSupportedLanguage(productLang)) {
    choice.code = productLang;
    choice.source = L"product";
  }
  if (IsSupportedLanguage(choice.code)) return choice;

  choice.code = L"en";
  choice.fromSystem = true;
  const unsigned primary = systemUiLanguage & 0xFF;
  if (primary == 0x04) {  // any Chinese: the Chinese product name, Chinese texts only for the PRC
    choice.systemIsChinese = true;
    if (systemUiLanguage >= 0x0800 && systemUiLanguage <= 0x0BFF) choice.code = L"cn";
  }
  if (primary == 0x11) choice.code = L"jp";
  return choice;
}
