// Encodings, Base64 of UTF-8 text, printf-style formatting and time stamps.
#include <gtest/gtest.h>
#include <windows.h>

#include <ctime>
#include <regex>
#include <string>
#include <vector>

#include "foundation/text/Base64Utils.h"
#include "foundation/text/FormatUtils.h"
#include "foundation/text/StringUtils.h"
#include "foundation/text/TimeUtils.h"

namespace {

using namespace std::string_literals;

// Checks text conversion between UTF-16 and byte encodings, Base64 output with and without line
// breaks, formatting with a length limit, and time stamps. Most tests walk a table of inputs with
// literal results. Where the result depends on the machine, as with clock and time zone, the
// expected value is worked out from the C runtime at run time or only its shape is checked.
TEST(Encodings, Utf16AndUtf8RoundTripEveryCharacterAndEmbeddedNul) {
  struct Case {
    // The s suffix on some literals keeps their full length: L"a\0b"s has three characters, while
    // the plain literal would end at the NUL.
    std::wstring wide;
    std::string utf8;
  } const cases[] = {
      {L"", ""},
      {L"abc", "abc"},
      {L"Grüße",
       "Gr\xC3\xBC\xC3\x9F"
       "e"},
      {L"日本語", "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E"},
      {L"\U0001F600", "\xF0\x9F\x98\x80"},  // a surrogate pair
      {L"a\0b"s, "a\0b"s},
      {L"C:\\Users\\Jöns\\AppData"s, "C:\\Users\\J\xC3\xB6ns\\AppData"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Utils::WideToUtf8(c.wide), c.utf8);
    // Without a code page argument the result is UTF-8 as well.
    EXPECT_EQ(Utils::WideToMultiByte(c.wide), c.utf8);
    EXPECT_EQ(Utils::WideToMultiByte(c.wide, CP_UTF8), c.utf8);
    EXPECT_EQ(Utils::Utf8ToWide(c.utf8), c.wide);
    EXPECT_EQ(Utils::MultiByteToWide(c.utf8, CP_UTF8), c.wide);
  }
}

TEST(Encodings, OtherCodePagesConvertToo) {
  // In code page 1252 the é is the single byte E9, where UTF-8 needs two bytes.
  EXPECT_EQ(Utils::MultiByteToWide("caf\xE9", 1252), L"café");
  EXPECT_EQ(Utils::WideToMultiByte(L"café", 1252), "caf\xE9");
  // The ANSI code page differs between machines, so only plain ASCII has a fixed result here.
  EXPECT_EQ(Utils::AnsiToWide("plain ascii"), L"plain ascii");
  EXPECT_EQ(Utils::AnsiToWide(""), L"");
}

TEST(Base64, EncodesTheRfc4648Vectors) {
  struct Case {
    // Three bytes become four characters. One byte left over ends in "==" and two end in "=", as
    // "foob" and "fooba" show.
    std::wstring text, expected;
  } const cases[] = {
      {L"", L""},
      {L"f", L"Zg=="},
      {L"fo", L"Zm8="},
      {L"foo", L"Zm9v"},
      {L"foob", L"Zm9vYg=="},
      {L"fooba", L"Zm9vYmE="},
      {L"foobar", L"Zm9vYmFy"},
      {L"é", L"w6k="},  // the UTF-8 bytes C3 A9 are encoded, not the UTF-16 unit
      {L"\U0001F600", L"8J+YgA=="},
      {L" --tried_admin_user", L"IC0tdHJpZWRfYWRtaW5fdXNlcg=="},
  };
  for (const auto& c : cases) EXPECT_EQ(Utils::Base64EncodeUtf8(c.text), c.expected) << c.text;
}

TEST(Base64, EncodesRawBytesOnOneLineOrInLines) {
  struct Case {
    std::string bytes;
    // 0 means no line breaks. Otherwise a CR LF goes between lines of this many characters: 60
    // bytes give 80 characters, so a width of 76 leaves a second line of 4.
    size_t lineChars;
    std::wstring expected;
  } const cases[] = {
      {"", 0, L""},
      {std::string("\0", 1), 0, L"AA=="},
      {"\xFF\xFE\xFD", 0, L"//79"},
      {"\xFB\xEF", 0, L"++8="},
      {std::string(60, '\0'), 0, std::wstring(80, L'A')},
      {std::string(60, '\0'), 76, std::wstring(76, L'A') + L"\r\n" + std::wstring(4, L'A')},
      {"foobar", 4, L"Zm9v\r\nYmFy"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Utils::Base64Encode(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size(), c.lineChars),
              c.expected)
        << c.bytes.size() << " bytes, lines of " << c.lineChars;
  }
}

// Base64 of n letters "a" without line breaks, built from its repeating 3-byte group.
std::wstring UnwrappedBase64OfAs(size_t n) {
  // For n = 58 this gives 19 groups, or 76 characters, and then "YQ==" for the one letter left.
  std::wstring out;
  for (size_t i = 0; i < n / 3; ++i) out += L"YWFh";
  if (n % 3 == 1) out += L"YQ==";
  if (n % 3 == 2) out += L"YWE=";
  return out;
}

TEST(Base64, BreaksLinesEvery76CharactersWithoutATrailingBreak) {
  struct Case {
    size_t bytes;
    // 57 bytes are 19 groups of three and fill one line of 76 characters exactly; byte 58 starts a
    // second line with 4. 114 bytes fill two lines, and no third, empty entry may follow.
    std::vector<size_t> lineLengths;
  } const cases[] = {
      {1, {4}},
      {57, {76}},
      {58, {76, 4}},
      {100, {76, 60}},
      {114, {76, 76}},
      {115, {76, 76, 4}},
      {300, {76, 76, 76, 76, 76, 20}},
  };
  for (const auto& c : cases) {
    const std::wstring encoded = Utils::Base64EncodeUtf8(std::wstring(c.bytes, L'a'));
    std::vector<size_t> lengths;
    std::wstring joined;
    size_t start = 0;
    // Splits the text at each CR LF and counts what follows the last one as a line too. A break at
    // the very end would therefore show up as an extra length of 0.
    for (;;) {
      const size_t end = encoded.find(L"\r\n", start);
      lengths.push_back((end == std::wstring::npos ? encoded.size() : end) - start);
      joined += encoded.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start);
      if (end == std::wstring::npos) break;
      // Steps over both characters of the break.
      start = end + 2;
    }
    EXPECT_EQ(lengths, c.lineLengths) << c.bytes << " bytes";
    EXPECT_EQ(joined, UnwrappedBase64OfAs(c.bytes)) << c.bytes << " bytes";
    EXPECT_EQ(encoded.find(L' '), std::wstring::npos);
  }
}

TEST(Format, FormatsWideStringsAndNumbers) {
  EXPECT_EQ(Utils::Format(L"%s-%s.log", L"KestroDesk", L"Installer"), L"KestroDesk-Installer.log");
  EXPECT_EQ(Utils::Format(L"copy failed, '%s' -> '%s', error=%d", L"Ünï", L"日本", -5),
            L"copy failed, 'Ünï' -> '日本', error=-5");
  EXPECT_EQ(Utils::Format(L"%s --tried_admin_user", L"/S"), L"/S --tried_admin_user");
  // 1LL << 40 does not fit into 32 bits, so it shows that %lld takes the full value. %5d pads on
  // the left and %-3d on the right.
  EXPECT_EQ(Utils::Format(L"%u %lld %x %5d|%-3d|", 7u, 1LL << 40, 255, 42, 1),
            L"7 1099511627776 ff    42|1  |");
  EXPECT_EQ(Utils::Format(L"%c%%", L'x'), L"x%");
  EXPECT_EQ(Utils::Format(L""), L"");
  EXPECT_EQ(Utils::FormatLong(L"%s=%d", L"ret", 0), L"ret=0");
}

TEST(Format, CutsAtTheLimitInsteadOfFailing) {
  struct Case {
    bool longForm;
    // Format keeps at most 2048 characters and FormatLong 10240. The sizes lie just below, at and
    // just above the limits, and then far beyond them.
    size_t inputChars, expectedChars;
  } const cases[] = {
      {false, 2047, 2047},  {false, 2048, 2048},  {false, 2049, 2048},  {false, 5000, 2048},
      {true, 10240, 10240}, {true, 10241, 10240}, {true, 30000, 10240},
  };
  for (const auto& c : cases) {
    std::wstring text(c.inputChars, L'x');
    // Puts a digit at every seventh place, '0', '7', '4', '1' and so on, so that lost or shifted
    // characters show up and not just a wrong length.
    for (size_t i = 0; i < text.size(); i += 7) text[i] = L'0' + static_cast<wchar_t>(i % 10);
    const std::wstring out =
        c.longForm ? Utils::FormatLong(L"%s", text.c_str()) : Utils::Format(L"%s", text.c_str());
    EXPECT_EQ(out, text.substr(0, c.expectedChars)) << c.inputChars;
  }
}

TEST(Time, UnixMillisecondsFollowTheSystemClock) {
  const int64_t before = static_cast<int64_t>(std::time(nullptr)) * 1000;
  const int64_t now = Utils::GetUnixTimeMs();
  // std::time counts whole seconds, so the bounds are the start of the current second and the
  // start of the next. At 5.3 seconds they are 5000 and 6000, with 5300 between them.
  const int64_t after = (static_cast<int64_t>(std::time(nullptr)) + 1) * 1000;
  EXPECT_GE(now, before);
  EXPECT_LT(now, after);
}

TEST(Time, LocalTimeTextMatchesTheCrtLocalTime) {
  const int64_t instants[] = {0, 1700000000123LL, 1709210096999LL, 4102444799001LL};
  for (int64_t ms : instants) {
    // The C runtime works in seconds, so the milliseconds are split off: 1700000000123 becomes
    // 1700000000 here and .123 at the end of the text.
    const __time64_t seconds = ms / 1000;
    tm local = {};
    // Both sides use the time zone of the machine, so the test does not depend on which one is
    // set.
    ASSERT_EQ(_localtime64_s(&local, &seconds), 0);
    wchar_t expected[64];
    // tm counts years from 1900 and months from 0.
    swprintf(expected, 64, L"%04d-%02d-%02d %02d:%02d:%02d.%03d", local.tm_year + 1900,
             local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
             static_cast<int>(ms % 1000));
    EXPECT_EQ(Utils::FormatLocalTime(ms), expected) << ms;
  }
  // The current time cannot be known beforehand, so only the form of the text is checked.
  const std::wregex stamp(L"\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}\\.\\d{3}");
  EXPECT_TRUE(std::regex_match(Utils::GetNowTimeString(), stamp)) << Utils::GetNowTimeString();
}

}  // namespace
