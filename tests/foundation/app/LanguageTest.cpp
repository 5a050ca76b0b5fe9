// UI language choice and text lookups against the shipped text table (this test program
// carries the shipped configuration and texts as its own resources).
#include <gtest/gtest.h>

#include <cJSON.h>

#include <cstring>
#include <regex>
#include <string>

#include "foundation/app/LanguageChoice.h"
#include "foundation/app/OrvikApp.h"

namespace {

class TextsApp : public COrvikApp {
 public:
  int Run(const std::wstring& cmdLine) override {
    _ParseCmdLine(cmdLine);
    if (!_InitConfigInfo()) return -2;
    if (!_InitLanguage()) return -3;
    return 0;
  }
  void ForceLanguage(const std::wstring& code) {
    language_ = code;
    languageUtf8_ = std::string(code.begin(), code.end());
  }
  const cJSON* Texts() const { return textRoot_; }
};

TEST(LanguageChoiceRules, FollowCommandLineThenProductThenSystem) {
  const struct {
    const wchar_t* cmdLine;
    const wchar_t* product;
    unsigned short system;
    const wchar_t* code;
    bool chinese;
  } cases[] = {
      {L"jp", L"auto", 0x0409, L"jp", false},   // option wins; display name stays English
      {L"fr", L"auto", 0x0804, L"cn", true},    // unsupported option, auto, PRC system
      {L"", L"cn", 0x0409, L"cn", false},       // configured cn: flag not set
      {L"", L"auto", 0x0404, L"en", true},      // Taiwan: English texts, Chinese name
      {L"", L"auto", 0x0411, L"jp", false},
      {L"auto", L"jp", 0x0409, L"en", false},   // "auto" option skips the configuration
      {L"EN", L"xx", 0x0C04, L"en", true},      // codes are case-sensitive; Hong Kong is not PRC
      {L"", L"", 0x1004, L"en", true},          // Singapore Chinese lies outside 0x0800-0x0BFF
      {L"", L"", 0x0804, L"cn", true},
  };
  for (const auto& c : cases) {
    const LanguageChoice choice = ChooseLanguage(c.cmdLine, c.product, c.system);
    EXPECT_EQ(choice.code, c.code) << c.cmdLine << "/" << c.product << "/" << c.system;
    EXPECT_EQ(choice.systemIsChinese, c.chinese) << c.cmdLine << "/" << c.product << "/" << c.system;
  }
}

TEST(LocaleText, LooksUpTheChosenLanguageAndFallsBackToTheKey) {
  TextsApp app;
  ASSERT_EQ(app.Run(L"--lang=jp"), 0);
  EXPECT_EQ(app.GetLanguage(), L"jp");
  EXPECT_NE(app.GetLocaleText("Orvik_Installer_InstallNowButton"), L"Install Now");
  EXPECT_EQ(app.GetProductDisplayName(), L"KestroDesk");
  app.ForceLanguage(L"en");
  EXPECT_EQ(app.GetLocaleText("Orvik_Installer_InstallNowButton"), L"Install Now");
  EXPECT_EQ(app.GetLocaleText("Orvik_Browser_Suffix"), L" Browser");
  EXPECT_EQ(app.GetLocaleText("No_Such_Key"), L"No_Such_Key");
  app.ForceLanguage(L"fr");  // a language the table has no text for
  EXPECT_EQ(app.GetLocaleText("Orvik_Installer_InstallNowButton"), L"Orvik_Installer_InstallNowButton");
}

// Every shipped text exists in the three languages with the English placeholders in order,
// so a translated template never reads an argument the caller did not pass.
TEST(LocaleText, ShippedTableIsCompleteInEveryLanguage) {
  TextsApp app;
  ASSERT_EQ(app.Run(L"--lang=en"), 0);
  const std::wregex placeholder(L"%[sd%]");
  auto placeholders = [&](const std::wstring& text) {
    std::wstring seq;
    for (std::wsregex_iterator it(text.begin(), text.end(), placeholder), end; it != end; ++it) seq += it->str();
    return seq;
  };
  int keys = 0;
  for (const cJSON* entry = app.Texts()->child; entry; entry = entry->next, ++keys) {
    app.ForceLanguage(L"en");
    const std::wstring en = app.GetLocaleText(entry->string);
    ASSERT_NE(en, std::wstring(entry->string, entry->string + strlen(entry->string))) << entry->string;
    for (const wchar_t* lang : {L"jp", L"cn"}) {
      app.ForceLanguage(lang);
      const std::wstring text = app.GetLocaleText(entry->string);
      EXPECT_NE(text, en) << entry->string << " has no translation";
      EXPECT_EQ(placeholders(text), placeholders(en)) << entry->string;
    }
  }
  EXPECT_EQ(keys, 48);
}

}  // namespace
