// Path composition, the own module and environment, and the well-known folders.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <string>

#include "foundation/files/FolderUtils.h"
#include "foundation/files/LongPathUtils.h"
#include "foundation/files/PathUtils.h"
#include "foundation/system/KnownFolderUtils.h"
#include "foundation/system/ModuleUtils.h"
#include "foundation/text/StringUtils.h"
#include "tests/support/UtilsTestSupport.h"

namespace {

using utils_test::Exists;
using utils_test::TempFolder;

// Checks the composing, splitting and vetting of paths with tables of input and expected result,
// then the folder lookups against the real process, disk and environment. Tests that make folders
// or links mostly work in a TempFolder. The environment tests change variables of the whole
// process through ScopedEnv, whose destructor puts them back, so they must not overlap with other
// readers of those variables in the same process. Tests of one-argument functions share this row
// type and leave the second part empty.
struct TwoPartCase {
  std::wstring a, b, expected;
};

// An empty path stays empty, since a lone backslash would mean the root of the current drive. A
// forward slash at the end already counts as a separator, so "C:/a/" gets nothing added.
TEST(PathComposition, EnsureTrailingSlashAddsOneBackslashOnly) {
  const TwoPartCase cases[] = {
      {L"", L"", L""},           {L"C:\\a", L"", L"C:\\a\\"}, {L"C:\\a\\", L"", L"C:\\a\\"},
      {L"C:/a/", L"", L"C:/a/"}, {L"a", L"", L"a\\"},
  };
  for (const auto& c : cases) EXPECT_EQ(Utils::EnsureTrailingSlash(c.a), c.expected) << c.a;
}

// Only the end of the first part decides about the separator. An empty folder gives the bare name,
// not a rooted one, and an empty name leaves the folder with its trailing backslash.
TEST(PathComposition, PathJoinPutsOneSeparatorBetweenFolderAndName) {
  const TwoPartCase cases[] = {
      {L"C:\\a", L"b.txt", L"C:\\a\\b.txt"},
      {L"C:\\a\\", L"b.txt", L"C:\\a\\b.txt"},
      {L"C:/a/", L"b.txt", L"C:/a/b.txt"},
      {L"", L"b.txt", L"b.txt"},
      {L"C:\\a", L"", L"C:\\a\\"},
      {L"C:\\a", L"\\b", L"C:\\a\\\\b"},  // the second part is taken unchanged
      {L"C:\\a", L"b\\c\\", L"C:\\a\\b\\c\\"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Utils::PathJoin(c.a, c.b), c.expected) << c.a << L" + " << c.b;
  // The two calls differ in the separators already present and must give the same path: one at the
  // end of the first or second part is reused, not doubled.
  EXPECT_EQ(Utils::PathJoin3(L"C:\\a", L"b", L"c.txt"), L"C:\\a\\b\\c.txt");
  EXPECT_EQ(Utils::PathJoin3(L"C:\\a\\", L"b\\", L"c.txt"), L"C:\\a\\b\\c.txt");
}

// An empty sub path asks for the folder itself, which then ends in a backslash, while "b" and
// "b\\" keep their own endings. With both parts empty the result is empty.
TEST(PathComposition, MakePathEndsInWhatTheSubPathEndsIn) {
  const TwoPartCase cases[] = {
      {L"C:\\a", L"", L"C:\\a\\"},
      {L"C:\\a\\", L"", L"C:\\a\\"},
      {L"C:\\a", L"b", L"C:\\a\\b"},
      {L"C:\\a", L"b\\", L"C:\\a\\b\\"},
      {L"", L"b", L"b"},
      {L"", L"", L""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Utils::MakePath(c.a, c.b), c.expected) << c.a << L" + " << c.b;
}

// A trailing separator belongs to the last component, so "C:\\a\\b\\" gives its parent "C:\\a\\"
// and not itself. A bare name has no folder part and gives an empty string.
TEST(PathSplitting, GetDirPathKeepsTheSeparator) {
  const TwoPartCase cases[] = {
      {L"C:\\a\\b.txt", L"", L"C:\\a\\"},
      {L"C:/a/b.txt", L"", L"C:/a/"},
      {L"b.txt", L"", L""},
      {L"", L"", L""},
      {L"C:\\a\\b\\", L"", L"C:\\a\\"},
      {L"\\\\server\\share\\f.zip", L"", L"\\\\server\\share\\"},
  };
  for (const auto& c : cases) EXPECT_EQ(Utils::GetDirPath(c.a), c.expected) << c.a;
}

// Trailing separators go first, even several, and only then the extension: "C:\\a\\folder.d\\\\"
// becomes "folder.d" and then "folder". A final dot counts as an empty extension, so "name." gives
// "name".
TEST(PathSplitting, GetFileNameTakesTheLastComponent) {
  struct Case {
    std::wstring path;
    bool withExtension;
    std::wstring expected;
  } const cases[] = {
      {L"C:\\a\\b.tar.gz", true, L"b.tar.gz"},
      {L"C:\\a\\b.tar.gz", false, L"b.tar"},  // only the last extension goes
      {L"C:\\a\\folder\\", true, L"folder"},
      {L"C:\\a\\folder.d\\\\", false, L"folder"},
      {L"C:/a/name.exe", false, L"name"},
      {L"name", false, L"name"},
      {L"name.", false, L"name"},
      {L"", true, L""},
      {L"C:\\a\\Ünïcödé 日本.exe", false, L"Ünïcödé 日本"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Utils::GetFileName(c.path, c.withExtension), c.expected) << c.path;
}

// Names read from files, answers and the registry become paths only when they stay where they
// are joined: no separator, drive, stream, trailing dot or blank, and no device name.
TEST(PlainNames, OnlyNamesThatStayInTheirFolderPass) {
  struct Case {
    std::wstring name;
    // Device names are matched without regard to case on the part before the first dot, with
    // blanks at its end ignored: "nul .txt" and "Aux.tar.zst" fail. Names that merely begin like
    // one, such as COM10, CONSOLE and nul1.txt, pass.
    bool plain;
    // Either slash separates components, and each must be plain by itself. "bin\\" and
    // "bin\\\\x.exe" fail because they leave an empty component, "bin\\con.exe" because of its
    // second one.
    bool relative;  // as a relative path
  } const cases[] = {
      {L"6.1.0", true, true},
      {L"Main.exe", true, true},
      {L"Ünïcödé 日本", true, true},
      {L"COM10", true, true},
      {L"CONSOLE", true, true},
      {L"nul1.txt", true, true},
      {L"bin\\Main.exe", false, true},
      {L"bin/x64/Main.exe", false, true},
      {L"", false, false},
      {L".", false, false},
      {L"..", false, false},
      {L"...", false, false},
      {L"x. ", false, false},
      {L"a:b", false, false},
      {L"C:\\x.exe", false, false},
      {L"\\x.exe", false, false},
      {L"bin\\", false, false},
      {L"bin\\..\\x.exe", false, false},
      {L"bin\\.\\x.exe", false, false},
      {L"bin\\\\x.exe", false, false},
      {L"x*.exe", false, false},
      {L"COM1", false, false},
      {L"com9", false, false},
      {L"LPT0", false, false},
      {L"NUL.1", false, false},
      {L"nul .txt", false, false},
      {L"Aux.tar.zst", false, false},
      {L"PRN", false, false},
      {L"CON", false, false},
      {L"bin\\con.exe", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Utils::IsPlainName(c.name), c.plain) << c.name;
    EXPECT_EQ(Utils::IsPlainRelativePath(c.name), c.relative) << c.name;
  }
}

// A folder the user or a script names: its fault, first read from the extended-length form the
// way the install choice reads it. Every component counts, the drive and the share too.
TEST(FolderPaths, OnlyFoldersWindowsUsesByTheirNamePass) {
  using Utils::NameFault;
  struct Case {
    std::wstring written;
    // The prefix goes only when a drive with a backslash or a UNC share follows:
    // "\\\\?\\UNC\\server\\share" becomes "\\\\server\\share". Other forms, such as "\\\\?\\C:x",
    // come back unchanged and are then refused as no folder path.
    std::wstring read;  // ReadExtendedLengthPath
    NameFault fault;
  } const cases[] = {
      {L"C:\\Users\\u\\Kestro Test", L"C:\\Users\\u\\Kestro Test", NameFault::kNone},
      {L"C:\\Users\\u\\Kestro Test\\", L"C:\\Users\\u\\Kestro Test\\", NameFault::kNone},
      {L"c:/x/Ünïcödé 日本", L"c:/x/Ünïcödé 日本", NameFault::kNone},
      {L"C:\\", L"C:\\", NameFault::kNone},
      {L"\\\\server\\share\\apps", L"\\\\server\\share\\apps", NameFault::kNone},
      {L"C:\\x\\COM10\\CONSOLE\\nul1", L"C:\\x\\COM10\\CONSOLE\\nul1", NameFault::kNone},
      {L"\\\\?\\C:\\Users\\u\\Kestro Ext", L"C:\\Users\\u\\Kestro Ext", NameFault::kNone},
      {L"\\\\?\\d:\\apps", L"d:\\apps", NameFault::kNone},
      {L"\\\\?\\UNC\\server\\share\\apps", L"\\\\server\\share\\apps", NameFault::kNone},
      {L"\\\\?\\unc\\server\\share", L"\\\\server\\share", NameFault::kNone},
      // The deployment tool's trailing backslash before the closing quote keeps the quote.
      {L"C:\\x\\Kestro Test\" --disable_desktop_shortcuts", L"C:\\x\\Kestro Test\" --disable_desktop_shortcuts",
       NameFault::kInvalidCharacter},
      {L"C:\\x\\a<b", L"C:\\x\\a<b", NameFault::kInvalidCharacter},
      {L"C:\\x\\a>b", L"C:\\x\\a>b", NameFault::kInvalidCharacter},
      {L"C:\\x\\a|b", L"C:\\x\\a|b", NameFault::kInvalidCharacter},
      {L"C:\\x\\a?b", L"C:\\x\\a?b", NameFault::kInvalidCharacter},
      {L"C:\\x\\a*", L"C:\\x\\a*", NameFault::kInvalidCharacter},
      {L"C:\\x\\a\tb", L"C:\\x\\a\tb", NameFault::kInvalidCharacter},
      {L"C:\\x\\a:stream", L"C:\\x\\a:stream", NameFault::kInvalidCharacter},
      {L"1:\\x", L"1:\\x", NameFault::kInvalidCharacter},
      {L"C:\\x\\CON", L"C:\\x\\CON", NameFault::kDeviceName},
      {L"C:\\prn\\x", L"C:\\prn\\x", NameFault::kDeviceName},
      {L"C:\\x\\aux.txt\\y", L"C:\\x\\aux.txt\\y", NameFault::kDeviceName},
      {L"C:\\x\\Nul .d", L"C:\\x\\Nul .d", NameFault::kDeviceName},
      {L"C:\\x\\com1", L"C:\\x\\com1", NameFault::kDeviceName},
      {L"C:\\x\\COM9.log", L"C:\\x\\COM9.log", NameFault::kDeviceName},
      {L"C:\\x\\lpt1", L"C:\\x\\lpt1", NameFault::kDeviceName},
      {L"C:\\x\\LPT9\\y", L"C:\\x\\LPT9\\y", NameFault::kDeviceName},
      {L"C:\\x\\COM\u00B9", L"C:\\x\\COM\u00B9", NameFault::kDeviceName},
      {L"\\\\?\\C:\\x\\NUL", L"C:\\x\\NUL", NameFault::kDeviceName},
      {L"\\\\server\\aux\\x", L"\\\\server\\aux\\x", NameFault::kDeviceName},
      {L"C:\\x\\Kestro.", L"C:\\x\\Kestro.", NameFault::kTrailingDotOrBlank},
      {L"C:\\x\\Kestro \\y", L"C:\\x\\Kestro \\y", NameFault::kTrailingDotOrBlank},
      {L"C:\\x\\..\\y", L"C:\\x\\..\\y", NameFault::kTrailingDotOrBlank},
      {L"\\\\?\\C:\\x\\a.\\b", L"C:\\x\\a.\\b", NameFault::kTrailingDotOrBlank},
      {L"\\\\server\\\\x", L"\\\\server\\\\x", NameFault::kEmpty},
      {L"\\\\?\\Volume{d1e2}\\x", L"\\\\?\\Volume{d1e2}\\x", NameFault::kNotAFolderPath},
      {L"\\\\?\\GLOBALROOT\\Device\\x", L"\\\\?\\GLOBALROOT\\Device\\x", NameFault::kNotAFolderPath},
      {L"\\\\.\\C:\\x", L"\\\\.\\C:\\x", NameFault::kNotAFolderPath},
      {L"\\\\?\\C:x", L"\\\\?\\C:x", NameFault::kNotAFolderPath},
      {L"", L"", NameFault::kEmpty},
  };
  for (const auto& c : cases) {
    // The fault is looked up in the converted text, so "\\\\?\\C:\\x\\NUL" is reported for its
    // device name and not for its prefix.
    const std::wstring read = Utils::ReadExtendedLengthPath(c.written);
    EXPECT_EQ(read, c.read) << c.written;
    EXPECT_EQ(Utils::FindFolderPathFault(read), c.fault) << c.written << " " << Utils::NameFaultText(Utils::FindFolderPathFault(read));
  }
}

// An empty prefix matches any text, the empty one too, and a prefix longer than the text is simply
// no match.
TEST(PathSplitting, StartsWithIsCaseSensitive) {
  struct Case {
    std::wstring text, prefix;
    bool expected;
  } const cases[] = {
      {L"--run-type=x", L"--run-type=", true},
      {L"abc", L"ABC", false},
      {L"ab", L"abc", false},
      {L"abc", L"", true},
      {L"", L"", true},
      {L"", L"a", false},
  };
  for (const auto& c : cases) EXPECT_EQ(Utils::StartsWith(c.text, c.prefix), c.expected) << c.text;
}

TEST(MakeDirPath, CreatesTheFolderOnlyWhenAsked) {
  TempFolder temp;
  // An empty sub path names the base folder, which exists already; that counts as success.
  EXPECT_EQ(Utils::MakeDirPath(temp.path(), L"", true), temp.path() + L"\\");
  // Without the flag this is text work only: the result has its trailing backslash, yet not even
  // the first level "x" appears on disk.
  EXPECT_EQ(Utils::MakeDirPath(temp.path(), L"x\\y", false), temp / L"x\\y\\");
  EXPECT_FALSE(Exists(temp / L"x"));

  const std::wstring made = Utils::MakeDirPath(temp.path() + L"\\", L"Ünïcödé\\日本", true);
  EXPECT_EQ(made, temp / L"Ünïcödé\\日本\\");
  EXPECT_TRUE(Utils::IsDirectory(made));
  EXPECT_EQ(Utils::MakeDirPath(temp.path(), L"Ünïcödé\\日本", true), made);  // already there

  // A file in the way, as the folder itself or as a parent, makes creation fail. The empty string
  // is the failure value, so callers must test for it before appending a name.
  utils_test::WriteBytes(temp / L"file", "x");
  EXPECT_EQ(Utils::MakeDirPath(temp.path(), L"file", true), L"");
  EXPECT_EQ(Utils::MakeDirPath(temp.path(), L"file\\below", true), L"");
}

TEST(OwnModule, PathNameAndFolderDescribeTheRunningExecutable) {
  const std::wstring path = Utils::GetModulePath();
  // The subtraction below would wrap around for a shorter path, so the test stops here first.
  ASSERT_GT(path.size(), 16u);
  EXPECT_EQ(
      CompareStringOrdinal(path.c_str() + path.size() - 16, 16, L"\\utils_tests.exe", 16, TRUE),
      CSTR_EQUAL)
      << path;
  EXPECT_TRUE(Exists(path));
  EXPECT_EQ(Utils::GetModuleName(), L"utils_tests");
  // Cutting 15 characters, the file name without its backslash, leaves the folder with its
  // separator.
  EXPECT_EQ(Utils::GetModuleDir(), path.substr(0, path.size() - 15));
  EXPECT_EQ(Utils::GetModuleDir().back(), L'\\');
}

TEST(OwnModule, CurrentDirIsTheProcessCurrentFolder) {
  TempFolder temp;
  const std::wstring before = Utils::GetCurrentDir();
  // The current folder belongs to the whole process. It is put back before the check below and
  // before temp goes away, as Windows does not remove a folder that is some process's current one.
  ASSERT_TRUE(SetCurrentDirectoryW(temp.path().c_str()));
  const std::wstring now = Utils::GetCurrentDir();
  SetCurrentDirectoryW(before.c_str());
  EXPECT_EQ(CompareStringOrdinal(now.c_str(), -1, temp.path().c_str(), -1, TRUE), CSTR_EQUAL)
      << now;
}

TEST(EnvVariable, ReadsValuesOfAnyLengthAndEmptyWhenUnset) {
  const std::wstring name = L"ORVIK_UTILS_TEST_" + std::to_wstring(GetCurrentProcessId());
  // 2047 characters and the closing NUL just fill a buffer of 2048; 2048 characters need one more.
  // The longest value ends in non-ASCII letters, so a cut tail would show.
  const std::wstring values[] = {L"short", std::wstring(2047, L'a'), std::wstring(2048, L'b'),
                                 std::wstring(5000, L'c') + L"Ünï"};
  for (const auto& value : values) {
    ASSERT_TRUE(SetEnvironmentVariableW(name.c_str(), value.c_str()));
    EXPECT_EQ(Utils::GetEnvVariable(name), value) << value.size();
  }
  // A null value deletes the variable, which is different from setting it to an empty text.
  SetEnvironmentVariableW(name.c_str(), nullptr);
  EXPECT_EQ(Utils::GetEnvVariable(name), L"");
}

// Sets an environment variable for one test and puts the old value back.
class ScopedEnv {
 public:
  // A null value unsets the variable for the object's lifetime. The name is kept as a pointer, not
  // copied, so it must outlive the object; string literals do. The value is needed only during
  // this call.
  ScopedEnv(const wchar_t* name, const std::wstring* value) : name_(name) {
    // The size asked for this way includes the closing NUL: a variable that exists but is empty
    // gives 1, an unset one 0. GetEnvVariable returns an empty string when unset, so the old text
    // alone could not tell the two apart.
    had_ = GetEnvironmentVariableW(name, nullptr, 0) > 0;
    // Must come before the next line, which overwrites the value.
    old_ = Utils::GetEnvVariable(name);
    SetEnvironmentVariableW(name, value ? value->c_str() : nullptr);
  }
  // Deletes the variable if it was unset before, instead of leaving an empty one behind.
  ~ScopedEnv() { SetEnvironmentVariableW(name_, had_ ? old_.c_str() : nullptr); }

 private:
  const wchar_t* name_;
  bool had_;
  std::wstring old_;
};

TEST(KnownFolders, AppDataPathsFollowTheEnvironment) {
  TempFolder temp;
  const std::wstring local = temp / L"local";
  const std::wstring roaming = temp / L"roaming";
  ScopedEnv localEnv(L"LOCALAPPDATA", &local);
  ScopedEnv roamingEnv(L"APPDATA", &roaming);

  // The Path functions only compose text: the base folder does not exist yet, and the check below
  // shows that they did not make it.
  EXPECT_EQ(Utils::GetLocalAppDataPath(L"Kestro\\x.json"), local + L"\\Kestro\\x.json");
  EXPECT_EQ(Utils::GetLocalAppDataPath(L""), local + L"\\");
  EXPECT_FALSE(Exists(local));
  EXPECT_EQ(Utils::GetRoamingAppDataPath(L"Microsoft"), roaming + L"\\Microsoft");

  EXPECT_EQ(Utils::GetLocalAppDataDir(L"Kestro\\User Data", false),
            local + L"\\Kestro\\User Data\\");
  EXPECT_FALSE(Exists(local));
  // With the flag set the missing base folder is made as well, not just the levels named in the
  // sub path.
  EXPECT_EQ(Utils::GetLocalAppDataDir(L"Kestro\\User Data", true),
            local + L"\\Kestro\\User Data\\");
  EXPECT_TRUE(Utils::IsDirectory(local + L"\\Kestro\\User Data"));
}

// Without a base the result must be empty: a bare "Kestro" would be a relative path, and creating
// it would leave a folder in the current directory, which the last check rules out.
TEST(KnownFolders, UnsetAppDataGivesNoRelativePath) {
  ScopedEnv localEnv(L"LOCALAPPDATA", nullptr);
  ScopedEnv roamingEnv(L"APPDATA", nullptr);
  EXPECT_EQ(Utils::GetLocalAppDataPath(L"Kestro"), L"");
  EXPECT_EQ(Utils::GetLocalAppDataDir(L"Kestro", true), L"");
  EXPECT_EQ(Utils::GetRoamingAppDataPath(L"Kestro"), L"");
  EXPECT_FALSE(Exists(Utils::GetCurrentDir() + L"\\Kestro"));
}

TEST(KnownFolders, TempFallsBackToTmpWhenTempIsNoFolder) {
  TempFolder temp;
  const std::wstring tmp = temp / L"tmp";
  ASSERT_TRUE(CreateDirectoryW(tmp.c_str(), nullptr));
  const std::wstring goodTemp = temp / L"temp";
  ASSERT_TRUE(CreateDirectoryW(goodTemp.c_str(), nullptr));
  const std::wstring missing = temp / L"missing";
  const std::wstring empty;
  struct Case {
    // Three ways for TEMP to be unusable: it names a missing folder, is set to an empty text, or,
    // for a null pointer, is not set at all. Each must lead to TMP.
    const std::wstring* temp;
    std::wstring expectedBase;
  } const cases[] = {{&goodTemp, goodTemp}, {&missing, tmp}, {&empty, tmp}, {nullptr, tmp}};
  // Declared outside the loop so that TMP stays the same for every row, while TEMP is set and
  // restored once per row.
  ScopedEnv tmpEnv(L"TMP", &tmp);
  for (const auto& c : cases) {
    ScopedEnv tempEnv(L"TEMP", c.temp);
    EXPECT_EQ(Utils::GetTempPath(L"KestroDesk"), c.expectedBase + L"\\KestroDesk");
    EXPECT_EQ(Utils::GetTempPath(L""), c.expectedBase + L"\\");
  }
  ScopedEnv tempEnv(L"TEMP", &missing);
  // The Dir function creates its folder below the fallback and leaves the missing TEMP folder
  // missing.
  EXPECT_EQ(Utils::GetTempDir(L"KestroDesk"), tmp + L"\\KestroDesk\\");
  EXPECT_TRUE(Utils::IsDirectory(tmp + L"\\KestroDesk"));
  EXPECT_FALSE(Exists(missing));
}

TEST(KnownFolders, ShellFoldersAreKnownAndTakeTheSubPath) {
  struct Case {
    const char* name;
    std::wstring (*helper)(const std::wstring&);
  } const cases[] = {
      {"ProgramFiles", &Utils::GetProgramFilesPath},
      {"UserDesktop", &Utils::GetUserDesktopPath},
      {"CommonDesktop", &Utils::GetCommonDesktopPath},
      {"UserPrograms", &Utils::GetUserProgramsPath},
      {"CommonPrograms", &Utils::GetCommonProgramsPath},
  };
  for (const auto& c : cases) {
    const std::wstring base = c.helper(L"");
    // Stops the test before back() is called on an empty string, which is undefined.
    ASSERT_FALSE(base.empty()) << c.name;
    EXPECT_EQ(base.back(), L'\\') << c.name;
    // The base already ends in a separator, so adding the name directly must give the same path as
    // passing it as the sub path.
    EXPECT_EQ(c.helper(L"Kestro.lnk"), base + L"Kestro.lnk") << c.name;
  }
}

TEST(PathComposition, IsPathBelowComparesWholeComponentsOfTheCanonicalPath) {
  const std::wstring folder = L"C:\\Program Files";
  struct Case {
    std::wstring path;
    // Below is strict: the folder itself does not count, with or without trailing backslashes.
    // Whole components are compared, so "C:\\Program Files Evil" is outside although its text
    // begins the same. A "." or ".." component refuses the path even when it would lead back
    // inside, as in "A\\..\\B", and so does a path without a drive.
    bool below;
  } const cases[] = {
      {L"C:\\Program Files\\KestroDesk", true},
      {L"c:\\program files\\KestroDesk\\Application\\", true},
      {L"C:\\PROGRAM FILES\\KestroDesk", true},
      {L"C:/Program Files/KestroDesk", true},
      {L"C:\\Program Files\\\\KestroDesk", true},
      {L"C:\\Program Files", false},
      {L"C:\\Program Files\\", false},
      {L"c:\\program files\\\\", false},
      {L"C:\\Program Files Evil", false},
      {L"C:\\Program Files Evil\\KestroDesk", false},
      {L"C:\\Program Files\\..\\Users\\Public", false},
      {L"C:\\Program Files\\KestroDesk\\..\\..\\Windows", false},
      {L"C:\\Program Files\\A\\..\\B", false},
      {L"C:\\Program Files\\.\\KestroDesk", false},
      {L"D:\\Program Files\\KestroDesk", false},
      {L"Program Files\\KestroDesk", false},
      {L"\\Program Files\\KestroDesk", false},
      {L"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Utils::IsPathBelow(c.path, folder), c.below) << c.path;
    // A trailing backslash on the folder must not change any answer.
    EXPECT_EQ(Utils::IsPathBelow(c.path, folder + L"\\"), c.below) << c.path << L" below a folder with \\";
  }
}

// A link decides by where it leads: one inside the folder that leads out is not below it, one
// outside that leads in is; names below a link that do not exist yet follow it too.
TEST(PathComposition, IsPathBelowFollowsLinksToWhereTheyLead) {
  TempFolder temp;
  const std::wstring base = temp / L"Base";
  const std::wstring other = temp / L"Other";
  std::filesystem::create_directories(base + L"\\Sub");
  std::filesystem::create_directories(other);
  // Sets up the two directions: Base\\Out lies inside but leads to Other, and In lies outside but
  // leads to Base\\Sub.
  ASSERT_NE(utils_test::MakeFolderLink(base + L"\\Out", other), utils_test::LinkKind::kNone);
  ASSERT_NE(utils_test::MakeFolderLink(temp / L"In", base + L"\\Sub"), utils_test::LinkKind::kNone);
  const struct {
    std::wstring path;
    bool below;
  } cases[] = {
      {base + L"\\Sub", true},
      {base + L"\\Sub\\not yet\\made", true},
      {base + L"\\Out", false},
      {base + L"\\Out\\x", false},
      {base + L"\\OUT\\not yet", false},
      {temp / L"In", true},
      {temp / L"In\\x", true},
      {other + L"\\x", false},
  };
  for (const auto& c : cases) EXPECT_EQ(Utils::IsPathBelow(c.path, base), c.below) << c.path;
  // The folder itself reached through a link is the same folder.
  EXPECT_TRUE(Utils::IsPathBelow(other + L"\\x", base + L"\\Out"));
  // "new" does not exist, so its existing parent is resolved and the name added. Both sides go
  // through GetFinalPath because the temporary folder's own path may be spelled differently once
  // resolved.
  EXPECT_TRUE(Utils::EqualsNoCase(Utils::GetFinalPath(base + L"\\Out\\new"), Utils::GetFinalPath(other) + L"\\new"));
}

TEST(KnownFolders, IsUnderProgramFilesTakesTheShellFolder) {
  std::wstring base = Utils::GetProgramFilesPath(L"");
  ASSERT_FALSE(base.empty());
  // The trailing backslash goes so that rows can extend the last name itself, as " Evil" does. The
  // check above matters, since pop_back on an empty string is undefined.
  base.pop_back();
  std::wstring upper = base;
  // Changes the letters in place in the string's own buffer; the length stays the same.
  CharUpperW(upper.data());
  const struct {
    std::wstring path;
    bool below;
  } cases[] = {
      {base + L"\\KestroDesk\\Application\\", true}, {upper + L"\\KestroDesk", true},
      {base, false},                                   {base + L"\\", false},
      {base + L" Evil\\KestroDesk", false},             {base + L"\\..\\KestroDesk", false},
  };
  for (const auto& c : cases) EXPECT_EQ(Utils::IsUnderProgramFiles(c.path), c.below) << c.path;
}

TEST(KnownFolders, ProgramFilesDirIsCreated) {
  // The test writes to the real Program Files folder, so it needs the rights for that. The process
  // id keeps parallel runs apart.
  const std::wstring sub = L"OrvikUtilsTest_" + std::to_wstring(GetCurrentProcessId());
  const std::wstring dir = Utils::GetProgramFilesDir(sub);
  // Stops on an unexpected path, so the removal below acts only on the folder named for this run.
  ASSERT_EQ(dir, Utils::GetProgramFilesPath(sub) + L"\\");
  EXPECT_TRUE(Utils::IsDirectory(dir));
  // Removes the folder only while it is empty.
  RemoveDirectoryW(dir.c_str());
}

}  // namespace
