// COrvikApp's language choice and UI-text lookups.
#include <windows.h>

#include <cJSON.h>

#include "foundation/app/LanguageChoice.h"
#include "foundation/app/OrvikApp.h"
#include "foundation/files/ResourceUtils.h"
#include "foundation/logging/Logger.h"
#include "foundation/switches/CommonSwitches.h"
#include "foundation/text/JsonUtils.h"
#include "foundation/text/StringUtils.h"
#include "resources/ResourceIds.h"

bool COrvikApp::_IsSupportedLanguage(const std::wstring& code) { return IsSupportedLanguage(code); }

// Reads the parsed options and configInfo_, so both must be filled before this runs. On false the
// language is already chosen, but the texts were not loaded.
bool COrvikApp::_InitLanguage() {
  LogInfo(L"CApplication::_InitLanguage, product language is '%s'", configInfo_.language.c_str());
  const std::wstring cmdLineLang = GetOption(CommonSwitches::kLang);
  LogInfo(L"CApplication::_InitLanguage, cmdline lauguage is '%s'", cmdLineLang.c_str());

  const LANGID systemLang = GetUserDefaultUILanguage();
  // An "auto" option overrules the product's language as well: with "auto", product "cn" and
  // system language 0x0409 the result is "en".
  const LanguageChoice choice = ChooseLanguage(cmdLineLang, configInfo_.language, systemLang);
  if (choice.source == L"cmdline")
    LogInfo(L"CApplication::_InitLanguage, use cmdline lauguage '%s'", cmdLineLang.c_str());
  else if (choice.source == L"product")
    LogInfo(L"CApplication::_InitLanguage, use product lauguage '%s'", configInfo_.language.c_str());
  language_ = choice.code;
  if (choice.fromSystem) {
    // Set only when the system language decides. For 0x0404 the flag is true while the code is
    // "en", which gives the Chinese product name with English texts; "cn" from the option leaves
    // the flag false.
    systemLanguageIsChinese_ = choice.systemIsChinese;
    LogInfo(L"CApplication::_InitLanguage, GetUserDefaultUILanguage return %04x, use system lauguage '%s'",
            static_cast<unsigned>(systemLang), language_.c_str());
  }
  languageUtf8_ = Utils::WideToUtf8(language_);

  std::string text;
  if (Utils::LoadBinResource(ORVIK_RES_UI_TEXTS, text, true) <= 0) {
    LogError(L"CInstallWindow::_InitConfigInfo, read locale json failed, error=%d", GetLastError());
    return false;
  }
  // Frees the tree of an earlier call; cJSON_Delete accepts null, so the first call needs no
  // check.
  cJSON_Delete(textRoot_);
  textRoot_ = cJSON_Parse(text.c_str());
  if (!textRoot_) {
    LogError(L"CInstallWindow::_InitConfigInfo, parse locale json failed, json=%s",
             Utils::Utf8ToWide(text).c_str());
    return false;
  }
  return true;
}

// The texts are nested, key first and then language code, as in {"Key": {"en": "..."}}. An empty
// text counts as missing, so the caller sees the key instead of a blank.
std::wstring COrvikApp::GetLocaleText(const std::string& key) const {
  const cJSON* entry = textRoot_ ? cJSON_GetObjectItem(textRoot_, key.c_str()) : nullptr;
  if (cJSON_IsObject(entry)) {
    const std::string text = JsonUtils::GetString(entry, languageUtf8_, "");
    if (!text.empty()) return Utils::Utf8ToWide(text);
  }
  return Utils::AnsiToWide(key);
}

// Follows the system language flag, not language_, so the name and the UI texts can differ in
// language.
std::wstring COrvikApp::GetProductDisplayName() const {
  return systemLanguageIsChinese_ ? configInfo_.productNameCn : configInfo_.productNameEn;
}
