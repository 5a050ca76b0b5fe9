// The one line-breaking rule of the windows: Latin lines break at blanks, Chinese and Japanese
// lines between characters but never before a closing mark, a stop, a small kana or a
// prolonged-sound mark, nor after an opening bracket, and a last line of a few characters takes
// the previous line's tail along. Measured with a fixed-width measure (a Latin character 1, a
// Chinese or Japanese one 2), so the lines do not depend on the machine's fonts; and every
// shipped Japanese and Chinese text, at every width a box may give it.
#include <gtest/gtest.h>

#include <cJSON.h>

#include <string>
#include <vector>

#include "foundation/text/FormatUtils.h"
#include "foundation/text/StringUtils.h"
#include "foundation/ui/TextLayout.h"
#include "tests/support/UiTestSupport.h"

namespace {

int Units(const wchar_t* text, int length) {
  int units = 0;
  for (int i = 0; i < length; ++i) {
    const wchar_t c = text[i];
    if (c >= 0xDC00 && c <= 0xDFFF) continue;
    units += c >= 0x2E80 ? 2 : 1;
  }
  return units;
}

std::string Joined(const std::vector<std::wstring>& lines) {
  std::wstring joined;
  for (const std::wstring& line : lines) joined += L"[" + line + L"]";
  return Utils::WideToUtf8(joined);
}

TEST(TextLayout, LinesBreakWhereTheirScriptAllows) {
  const struct {
    const char* name;
    const wchar_t* text;
    int width;
    std::vector<std::wstring> lines;
  } cases[] = {
      {"latin at blanks", L"Close the program and try again", 12, {L"Close the", L"program and", L"try again"}},
      {"a word wider than the line", L"abcdefghij", 4, {L"abcd", L"efgh", L"ij"}},
      {"line breaks of the text", L"one\r\ntwo\nthree", 40, {L"one", L"two", L"three"}},
      {"empty", L"", 10, {L""}},
      {"fits whole", L"\x8868\x793A\x3057\x307E\x3059", 10, {L"\x8868\x793A\x3057\x307E\x3059"}},
      // A full stop that would start the second line takes the character before it along.
      {"no stop at a line's start", L"\x3042\x3044\x3046\x3048\x304A\x304B\x304D\x304F\x3051\x3002", 18,
       {L"\x3042\x3044\x3046\x3048\x304A\x304B", L"\x304D\x304F\x3051\x3002"}},
      // A small kana and a prolonged-sound mark stay with the kana before them.
      {"no small kana at a line's start", L"\x30A2\x30A2\x30A2\x30A2\x30A2\x30C3\x30A2\x30A2\x30A2", 10,
       {L"\x30A2\x30A2\x30A2\x30A2", L"\x30A2\x30C3\x30A2\x30A2\x30A2"}},
      // An opening bracket goes to the next line with what it opens.
      {"no opening bracket at a line's end", L"\x3042\x3042\x3042\x3042\x300C\x3044\x3044\x300D", 10,
       {L"\x3042\x3042\x3042\x3042", L"\x300C\x3044\x3044\x300D"}},
      // The last line of two characters takes two more along; at a phrase's edge where there is
      // one within reach (after the katakana word here).
      {"a short last line", L"\x30A4\x30F3\x30B9\x30C8\x30FC\x30EB\x3057\x307E\x3057\x305F", 16,
       {L"\x30A4\x30F3\x30B9\x30C8\x30FC\x30EB", L"\x3057\x307E\x3057\x305F"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Joined(ui::BreakLines(c.text, c.width, Units)), Joined(c.lines)) << c.name;
  }
}

// Where the rules leave no place to break, a line is cut where it must: nothing is lost and no
// line is wider than the width, however narrow.
TEST(TextLayout, NothingIsLostAndNoLineIsWiderThanTheWidth) {
  const std::wstring texts[] = {L"\x3002\x3002\x3002\x3002\x3002\x3002", L"Supercalifragilistic",
                                L"\x300C\x300C\x300C\x300C", L"a \xD840\xDC0B\xD840\xDC0B b"};
  for (const std::wstring& text : texts)
  for (int width : {1, 2, 3, 5}) {
    const auto lines = ui::BreakLines(text, width, Units);
    std::wstring joined;
    for (const std::wstring& line : lines) {
      ASSERT_FALSE(line.empty()) << Joined(lines);
      const int units = Units(line.c_str(), static_cast<int>(line.size()));
      const bool oneCharacter = line.size() == 1 || (line.size() == 2 && line[1] >= 0xDC00 && line[1] <= 0xDFFF);
      EXPECT_TRUE(units <= width || oneCharacter) << width << ": " << Joined(lines);
      EXPECT_FALSE(line[0] >= 0xDC00 && line[0] <= 0xDFFF) << "a character split in two: " << Joined(lines);
      joined += line;
    }
    std::wstring unblanked = text;
    std::erase(unblanked, L' ');
    std::erase(joined, L' ');
    EXPECT_EQ(Utils::WideToUtf8(joined), Utils::WideToUtf8(unblanked)) << width;
  }
}

class ShippedTexts : public ui_test::TextsApp {
 public:
  std::vector<std::string> Keys() const {
    std::vector<std::string> keys;
    for (const cJSON* entry = textRoot_ ? textRoot_->child : nullptr; entry; entry = entry->next)
      keys.push_back(entry->string);
    return keys;
  }
};

// Every Japanese and Chinese text of the table, filled with the product name, at every width
// from 12 to 60 units: no line starts with a mark that may not start one or ends with an
// opening bracket, and a text of several lines does not end on a line of one to three
// characters where the line before could give some.
TEST(TextLayout, EveryShippedJapaneseAndChineseTextFollowsTheRules) {
  ShippedTexts app;
  for (const wchar_t* lang : {L"jp", L"cn"}) {
    ASSERT_EQ(app.Run(std::wstring(L"--lang=") + lang), 0);
    const std::wstring product = app.GetProductDisplayName();
    int checked = 0;
    for (const std::string& key : app.Keys()) {
      const std::wstring format = app.GetLocaleText(key.c_str());
      // Four arguments: the most any text takes (the download progress).
      const std::wstring text =
          Utils::Format(format.c_str(), product.c_str(), product.c_str(), product.c_str(), product.c_str());
      for (int width = 12; width <= 60; ++width) {
        const auto lines = ui::BreakLines(text, width, Units);
        const std::string where = key + " at " + std::to_string(width) + ": " + Joined(lines);
        for (size_t i = 0; i < lines.size(); ++i) {
          ASSERT_FALSE(lines[i].empty()) << where;
          EXPECT_LE(Units(lines[i].c_str(), static_cast<int>(lines[i].size())), width) << where;
          if (i > 0) {
            EXPECT_TRUE(ui::MayBreakBetween(L'\x3042', lines[i].front())) << "starts with a mark: " << where;
          }
          if (i + 1 < lines.size()) {
            EXPECT_TRUE(ui::MayBreakBetween(lines[i].back(), L'\x3042')) << "ends with an opening mark: " << where;
          }
        }
        if (lines.size() >= 2) {
          const std::wstring& last = lines.back();
          const bool cjkEnd = lines[lines.size() - 2].back() >= 0x2E80 && last.front() >= 0x2E80;
          if (cjkEnd) {
            EXPECT_GE(last.size(), 4u) << "a short last line: " << where;
          }
        }
        ++checked;
      }
    }
    EXPECT_GT(checked, 40 * 49) << "every text of the table";
  }
}

}  // namespace
