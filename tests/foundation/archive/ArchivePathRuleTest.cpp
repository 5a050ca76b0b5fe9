// The entry-path rule shared by the ZIP, tar and 7z extractors: what may be written and where.
#include <gtest/gtest.h>

#include <string>

#include "foundation/archive/ArchiveEntryNames.h"
#include "foundation/archive/ArchivePathRule.h"

namespace {

// Each row goes through three functions that must agree: the join with a destination, the bare
// yes/no check and the path relative to the destination. A null in the second column means that
// all three refuse the name. A new row therefore tests the whole rule at once.
TEST(ArchivePathRule, JoinsSafeNamesAndRefusesEverythingElse) {
  const struct {
    const wchar_t* name;
    const wchar_t* joined;  // null: refused
  } cases[] = {
      {L"a.txt", L"D:\\dest\\a.txt"},
      {L"sub/b.bin", L"D:\\dest\\sub\\b.bin"},
      {L"sub\\b.bin", L"D:\\dest\\sub\\b.bin"},
      {L"sub/empty/", L"D:\\dest\\sub\\empty"},
      {L"./sub//x", L"D:\\dest\\sub\\x"},  // tar writes "./" prefixes
      {L"Gr\u00FC\u00DFe-\u65E5\u672C.txt", L"D:\\dest\\Gr\u00FC\u00DFe-\u65E5\u672C.txt"},
      {L"..a/b..c/.hidden", L"D:\\dest\\..a\\b..c\\.hidden"},
      {L"console.txt", L"D:\\dest\\console.txt"},  // only the exact device names are devices
      {L"com10", L"D:\\dest\\com10"},
      {L"lpt", L"D:\\dest\\lpt"},
      {L"nul_x.txt", L"D:\\dest\\nul_x.txt"},
      {L"", nullptr},
      {L"/", nullptr},
      {L"./", nullptr},  // names the destination itself
      {L"..", nullptr},
      {L"../evil.txt", nullptr},
      {L"..\\evil.txt", nullptr},
      {L"sub/../../evil.txt", nullptr},
      {L"sub/..", nullptr},
      {L"/abs.txt", nullptr},
      {L"\\abs.txt", nullptr},
      {L"\\\\server\\share\\x", nullptr},
      {L"C:/x", nullptr},
      {L"C:x.txt", nullptr},
      {L"x:stream", nullptr},
      {L"good.txt:stream", nullptr},
      {L"a/nul.txt", nullptr},
      {L"NUL", nullptr},
      {L"Con", nullptr},
      {L"prn.tar.gz", nullptr},
      {L"aux", nullptr},
      {L"con .txt", nullptr},
      {L"CONIN$", nullptr},
      {L"Com1.log", nullptr},
      {L"lpt9", nullptr},
      {L"COM\u00B9", nullptr},
      {L"a/..  /b", nullptr},  // Windows strips the blanks: ".."
      {L"a/.. /b", nullptr},
      {L"a/... /b", nullptr},
      {L"trail./b", nullptr},
      {L"trail /b", nullptr},
      {L"name.", nullptr},
      {L"what?.txt", nullptr},
      {L"a*b", nullptr},
      {L"a<b>", nullptr},
      {L"pipe|x", nullptr},
      {L"quote\"x", nullptr},
      {L"ctl\x01x", nullptr},
  };
  for (const auto& c : cases) {
    // The marker shows that a refused name leaves the output string as it was, and that an
    // accepted one replaces the old content instead of adding to it.
    std::wstring out = L"untouched";
    // This destination already ends in a backslash, so the expected paths also prove that no
    // second separator is put in.
    const bool ok = Utils::JoinArchiveEntryPath(L"D:\\dest\\", c.name, out);
    EXPECT_EQ(ok, c.joined != nullptr) << testing::PrintToString(std::wstring(c.name));
    EXPECT_EQ(Utils::IsSafeArchiveEntryPath(c.name), c.joined != nullptr)
        << testing::PrintToString(std::wstring(c.name));
    EXPECT_EQ(out, c.joined ? c.joined : L"untouched")
        << testing::PrintToString(std::wstring(c.name));
    // The place below the destination is the same text without it.
    std::wstring relative = L"untouched";
    EXPECT_EQ(Utils::RelativeArchiveEntryPath(c.name, relative), c.joined != nullptr);
    // The prefix "D:\dest\" is 8 characters long, so "D:\dest\sub\b.bin" gives "sub\b.bin". The
    // expected paths must all keep that prefix for the cut to be right.
    EXPECT_EQ(relative, c.joined ? std::wstring(c.joined).substr(8) : L"untouched");
  }
}

// Entries in archive order: each either lands on a place of its own or clashes with the entry
// that is there, as Windows names go (letter case ignored).
TEST(ArchiveEntryNames, RefusesWhatWouldLandOnAnEarlierEntry) {
  using Clash = Utils::ArchiveEntryNames::Clash;
  // The order of the rows matters, because each is judged against the ones before it. The first
  // row names only a file, yet it also claims "app" and "app\bin" as folders, which is why the
  // second row is no clash.
  const struct {
    const wchar_t* entry;
    bool folder;
    Clash clash;
    // The place already taken, in its earlier spelling, which can be a parent of the entry:
    // "App\x.txt" reports "app", and "app\bin\tool.exe\inner" reports the file "app\bin\tool.exe".
    const wchar_t* earlier;
  } steps[] = {
      {L"app\\bin\\tool.exe", false, Clash::kNone, L""},
      {L"app", true, Clash::kNone, L""},  // a folder named again, after its files
      {L"app\\bin", true, Clash::kNone, L""},
      {L"app\\bin\\other.dll", false, Clash::kNone, L""},
      {L"App\\x.txt", false, Clash::kLetterCase, L"app"},
      {L"app\\BIN", true, Clash::kLetterCase, L"app\\bin"},
      {L"app\\bin\\TOOL.EXE", false, Clash::kLetterCase, L"app\\bin\\tool.exe"},
      {L"app\\bin\\tool.exe", false, Clash::kRepeated, L"app\\bin\\tool.exe"},
      {L"app\\bin\\tool.exe", true, Clash::kFolderOverFile, L"app\\bin\\tool.exe"},
      {L"app\\bin\\tool.exe\\inner", false, Clash::kFolderOverFile, L"app\\bin\\tool.exe"},
      {L"app\\bin", false, Clash::kFileOverFolder, L"app\\bin"},
      {L"\u00C4rger.txt", false, Clash::kNone, L""},
      {L"\u00E4rger.txt", false, Clash::kLetterCase, L"\u00C4rger.txt"},
      {L"new\\z.txt", false, Clash::kNone, L""},
  };
  // One object serves all the steps, since the names gathered so far are what is tested. A clash
  // does not end its use: "new\z.txt" is still accepted after several refusals.
  Utils::ArchiveEntryNames names;
  for (const auto& step : steps) {
    SCOPED_TRACE(testing::PrintToString(std::wstring(step.entry)));
    // Made anew for each step, so that a name reported by an earlier clash cannot show up in a
    // step that expects none.
    std::wstring earlier;
    EXPECT_EQ(names.Add(step.entry, step.folder, &earlier), step.clash);
    EXPECT_EQ(earlier, step.earlier);
  }
}

// Joined to nothing, "a.txt" would be a relative path that depends on the current directory, so
// even a harmless name is refused here.
TEST(ArchivePathRule, RefusesAnEmptyDestination) {
  std::wstring out;
  EXPECT_FALSE(Utils::JoinArchiveEntryPath(L"", L"a.txt", out));
  // Without a trailing backslash on the destination, the join adds the separator itself.
  ASSERT_TRUE(Utils::JoinArchiveEntryPath(L"C:\\dest", L"a.txt", out));
  EXPECT_EQ(out, L"C:\\dest\\a.txt");
}

}  // namespace
