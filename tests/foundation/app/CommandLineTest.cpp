// The command-line grammar every program shares: options, values, quotes, positional arguments.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "foundation/app/OrvikApp.h"

namespace {

// Feeds command lines to the shared parser and compares the options, positional arguments and
// repeat marks it leaves in the application object. ParsingApp reduces a run to the parse alone,
// so no configuration or language is loaded. Two tables hold the grammar, one for plain tokens and
// one for tokens quoted as a whole, and ExpectSplits checks both with a new object for each row,
// so nothing carries over. The last test covers the process-wide pointer and the values read
// through static getters, which follow the object's lifetime.
class ParsingApp : public COrvikApp {
 public:
  int Run(const std::wstring& cmdLine) override {
    _ParseCmdLine(cmdLine);
    return 0;
  }
};

// A row describes the complete outcome: options holds the value that won, and positional keeps
// order and quotes. The first token gets no special treatment as a program name, so a quoted path
// there is expected among the positional arguments.
struct GrammarCase {
  const char* name;
  std::wstring cmdLine;
  std::map<std::wstring, std::wstring> options;
  std::vector<std::wstring> positional;
  std::vector<std::wstring> repeated = {};  // options given more than once
};

// A blank splits only outside quotes, and a quote after a backslash does not count as one: a\"b c
// gives a\"b and c, while a" b stays one token. A value loses its outer quotes only as a pair, so
// --v=""x"" gives "x" with its quotes and --v="abc keeps its single one.
const std::vector<GrammarCase>& GrammarCases() {
  static const std::vector<GrammarCase> cases = {
      {"empty", L"", {}, {}},
      {"only blanks", L"    ", {}, {}},
      {"dash prefixes are one option", L"-a=1 --b=2 /c=3 /-d=4", {{L"a", L"1"}, {L"b", L"2"}, {L"c", L"3"}, {L"d", L"4"}}, {}},
      {"option without value", L"--quiet", {{L"quiet", L""}}, {}},
      {"trailing equals gives empty value", L"--lang=", {{L"lang", L""}}, {}},
      {"last occurrence wins", L"--lang=en --lang=jp", {{L"lang", L"jp"}}, {}, {L"lang"}},
      {"quoted value loses one pair", L"--target_dir=\"C:\\Program Files\\K D\"", {{L"target_dir", L"C:\\Program Files\\K D"}}, {}},
      {"only the outer pair goes", L"--v=\"\"x\"\"", {{L"v", L"\"x\""}}, {}},
      {"quote only at the start stays", L"--v=\"abc", {{L"v", L"\"abc"}}, {}},
      {"lone quote value is kept", L"--v=\"", {{L"v", L"\""}}, {}},
      {"first equals splits", L"--run-params=a=b=c", {{L"run-params", L"a=b=c"}}, {}},
      {"empty name", L"--=value", {{L"", L"value"}}, {}},
      {"quotes in the name stay", L"--\"n\"=v", {{L"\"n\"", L"v"}}, {}},
      {"lone dashes dropped", L"- -- / x", {}, {L"x"}},
      {"positional keeps its quotes", L"\"C:\\a b\\c.exe\" plain", {}, {L"\"C:\\a b\\c.exe\"", L"plain"}},
      {"blank inside quotes does not split", L"--x=\"a b\" y", {{L"x", L"a b"}}, {L"y"}},
      {"escaped quote does not open", L"a\\\"b c", {}, {L"a\\\"b", L"c"}},
      {"escaped quote does not close", L"\"a\\\" b\"", {}, {L"\"a\\\" b\""}},
      {"tab does not split", L"--a=1\t--b=2", {{L"a", L"1\t--b=2"}}, {}},
      {"case-sensitive names", L"--Quiet", {{L"Quiet", L""}}, {}},
      {"unclosed quote runs to the end", L"--x=\"a b c", {{L"x", L"\"a b c"}}, {}},
      {"quote flag carries over tokens", L"a\" b", {}, {L"a\" b"}},
      {"equals inside quotes counts", L"\"a=b\"", {}, {L"\"a=b\""}},
      {"mixed", L"--command=run_update \"--run-exe=C:\\x.exe\" pos --tried_admin_user",
       {{L"command", L"run_update"}, {L"run-exe", L"C:\\x.exe"}, {L"tried_admin_user", L""}}, {L"pos"}},
  };
  return cases;
}

// What argument-list callers write: each argument with a blank goes in one pair of quotes whole.
const std::vector<GrammarCase>& QuotedTokenCases() {
  // The outer quotes go only when the text inside starts with an option prefix and the token
  // closes without another quote in it. "--target_dir=C:\K Q\App" is an option, but "--v=C:\"
  // stays positional with its quotes, because the backslash escapes the closing one.
  static const std::vector<GrammarCase> cases = {
      {"quoted option with a value", L"--command=quiet_install \"--target_dir=C:\\K Q\\App\"",
       {{L"command", L"quiet_install"}, {L"target_dir", L"C:\\K Q\\App"}}, {}, {}},
      {"quoted single-dash and slash options", L"\"-quiet\" \"/lang=jp\"", {{L"quiet", L""}, {L"lang", L"jp"}}, {}, {}},
      {"quoted option, letters of every script", L"\"--target_dir=C:\\x y\\Kestro \u0416\u6587\"",
       {{L"target_dir", L"C:\\x y\\Kestro \u0416\u6587"}}, {}, {}},
      {"quoted option with an empty value", L"\"--lang=\"", {{L"lang", L""}}, {}, {}},
      {"quoted lone dashes are dropped", L"\"-\" \"--\" \"/\"", {}, {}, {}},
      {"quoted positional keeps its quotes", L"\"C:\\a b\\-x.txt\"", {}, {L"\"C:\\a b\\-x.txt\""}, {}},
      {"a quote inside keeps the token whole", L"\"--v=a\\\"b c\"", {}, {L"\"--v=a\\\"b c\""}, {}},
      {"a backslash before the closing quote keeps the token", L"\"--v=C:\\\"", {}, {L"\"--v=C:\\\""}, {}},
      {"only a leading quote is no wrapping", L"\"--v=a", {}, {L"\"--v=a"}, {}},
      {"the quoted spelling repeats the plain one", L"--command=run_update \"--command=run_install\"",
       {{L"command", L"run_install"}}, {}, {L"command"}},
      {"the plain spelling repeats the quoted one", L"\"--run-exe=C:\\a.exe\" /run-exe=C:\\b.exe",
       {{L"run-exe", L"C:\\b.exe"}}, {}, {L"run-exe"}},
  };
  return cases;
}

void ExpectSplits(const std::vector<GrammarCase>& cases) {
  for (const GrammarCase& c : cases) {
    ParsingApp app;
    app.Run(c.cmdLine);
    EXPECT_EQ(app.GetOptions(), c.options) << c.name;
    EXPECT_EQ(app.GetPositionalArgs(), c.positional) << c.name;
    // The check goes over the names in options, so a name listed only in repeated would never be
    // tested. For --lang=en --lang=jp the count is 1 and the mark must be set; a name not listed
    // must be unmarked.
    for (const auto& [name, value] : c.options)
      EXPECT_EQ(app.IsOptionRepeated(name), std::count(c.repeated.begin(), c.repeated.end(), name) == 1)
          << c.name << ": " << testing::PrintToString(name);
  }
}

TEST(CommandLineGrammar, SplitsEveryCaseAsSpecified) { ExpectSplits(GrammarCases()); }

TEST(CommandLineGrammar, AnOptionTokenQuotedWholeReadsAsThatOption) { ExpectSplits(QuotedTokenCases()); }

// GetOption returns an empty text both for --quiet and for an option that was not given, so only
// HasOption can tell them apart. A positional index past the end gives an empty text too.
TEST(CommandLineGrammar, PresenceIsSeparateFromValue) {
  ParsingApp app;
  app.Run(L"--quiet --lang=jp");
  EXPECT_TRUE(app.HasOption(L"quiet"));
  EXPECT_EQ(app.GetOption(L"quiet"), L"");
  EXPECT_FALSE(app.HasOption(L"absent"));
  EXPECT_EQ(app.GetOption(L"absent"), L"");
  EXPECT_FALSE(app.HasOption(L"Quiet"));
  EXPECT_EQ(app.GetOption(L"lang"), L"jp");
  EXPECT_EQ(app.GetPositionalArg(0), L"");
}

TEST(ApplicationObject, GlobalPointerFollowsLifetime) {
  {
    ParsingApp app;
    EXPECT_EQ(g_app, &app);
    // 5 << 33 is 42,949,672,960. Its low 32 bits are all zero, so a size cut to 32 bits anywhere
    // on the way would come back as 0.
    app.SetDownloadTotalSize(int64_t{5} << 33);
    EXPECT_EQ(COrvikApp::GetDownloadTotalSize(), int64_t{5} << 33);
    app.SetInstallStage(kStageFetchVersion);
    EXPECT_EQ(COrvikApp::GetInstallStage(), 3);
  }
  // With the object gone the pointer is null again, and the static getter answers 0 instead of the
  // 3 set above.
  EXPECT_EQ(g_app, nullptr);
  EXPECT_EQ(COrvikApp::GetInstallStage(), 0);
}

}  // namespace
