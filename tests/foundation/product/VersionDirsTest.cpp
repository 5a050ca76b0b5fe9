// Version folders on real folders: the plain-name rule, the order of folder names, the version
// file read and replaced whole, and which folder is current, a version folder or empty.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "foundation/base/ScopedHandle.h"
#include "foundation/files/PathUtils.h"
#include "foundation/product/ConfigInfo.h"
#include "foundation/product/VersionDirs.h"
#include "foundation/product/VersionIni.h"
#include "foundation/trust/SignatureUtils.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/UtilsTestSupport.h"

namespace fs = std::filesystem;
using utils_test::ReadBytes;
using utils_test::TempFolder;
using utils_test::WriteBytes;

namespace {

// Reduces any comparison result to -1, 0 or 1: for 5 it is 1 - 0 = 1, for -3 it is 0 - 1 = -1, for
// 0 it is 0.
int Sign(int v) { return (v > 0) - (v < 0); }

// The two names the searches below depend on: the default main executable, and the fixed folder
// name tried before the newest version is picked.
ConfigInfo TestConfig() {
  ConfigInfo config;
  config.exeFileName = L"KestroDesk.exe";
  config.versionDirName = L"app";
  return config;
}

// A version folder holding a main executable under <exe>, optionally named by a manifest.
void MakeVersionDir(const TempFolder& root, const std::wstring& name, const std::wstring& exe,
                    bool withManifest) {
  fs::create_directories(root / name);
  // Two bytes stand in for a program. The finders are expected to accept this file, so their tests
  // rest on names and places, not on a runnable image.
  WriteBytes(root / (name + L"\\" + exe), "MZ");
  if (withManifest) {
    // Copies each wide character into one char, which keeps the name intact only while it is plain
    // ASCII. The text also goes into the JSON unescaped, so a quote or backslash in the name would
    // break the manifest.
    std::string launchName(exe.begin(), exe.end());
    WriteBytes(root / (name + L"\\manifest.json"), "{\"launchName\":\"" + launchName + "\"}");
  }
}

// Lists entries with ".tmp" anywhere in their name. The write tests use it to show that neither a
// finished nor a failed replace leaves a temporary file beside the version file.
std::vector<std::wstring> TempFilesBeside(const std::wstring& folder) {
  std::vector<std::wstring> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::wstring name = entry.path().filename().wstring();
    if (name.find(L".tmp") != std::wstring::npos) names.push_back(name);
  }
  return names;
}

// Versions are compared first, and suffixes only on a tie. For "2.37.19-rc-2" against
// "2.37.19-rc-1" the versions match, the suffixes are "rc-2" and "rc-1", and as the one that sorts
// first is newer, the left side is older: -1.
TEST(CompareVersionDirName, OrdersByVersionThenSuffix) {
  const struct {
    const wchar_t* a;
    const wchar_t* b;
    int expected;  // sign
  } cases[] = {
      {L"2.37.19", L"2.37.20", -1},
      {L"2.37.20", L"2.37.19", 1},
      {L"2.37.19", L"2.37.19-beta", 1},   // a release beats its pre-release
      {L"2.37.19-beta", L"2.37.19", -1},
      {L"2.37.19-alpha", L"2.37.19-beta", 1},  // the suffix that sorts first is newer
      {L"2.37.19-Beta", L"2.37.19-beta", 0},
      {L"2.37.19", L"2.37.19.0", 0},
      {L"2.37.19-rc-2", L"2.37.19-rc-1", -1},  // split at the first "-" only
      {L"2.38.0-beta", L"2.37.19", 1},          // the version decides before the suffix
      {L"app", L"0.0.0.0", 0},                  // no version number: 0.0.0.0
      {L"app", L"2.37.19", -1},
      {L"app", L"app", 0},
  };
  // Only the sign is checked, so the comparison is free to return any positive or negative number.
  for (const auto& c : cases)
    EXPECT_EQ(Sign(ProjUtils::CompareVersionDirName(c.a, c.b)), c.expected)
        << testing::PrintToString(std::wstring(c.a)) << " vs "
        << testing::PrintToString(std::wstring(c.b));
}

// A name is taken whole or not at all: bad text is neither trimmed nor repaired, so "app\r\n"
// gives an empty result and not "app".
TEST(ReadVersionIni, TakesTheWholeTextWhenItIsAPlainFolderName) {
  const struct {
    const char* label;
    // Tells a missing file from an empty one. Both are expected to read as an empty name, but they
    // reach it differently.
    bool write;
    // A std::string with an explicit length, because the NUL case needs all 8 bytes: 3 of "app",
    // the NUL and 4 of "junk". A plain char pointer would stop after "app". In the byte-order mark
    // case the literal is split so that the "a" of "app" is not read as another hex digit of \xBF.
    std::string bytes;
    std::wstring expected;
  } cases[] = {
      {"plain name", true, "app", L"app"},
      {"version name", true, "2.37.19-beta", L"2.37.19-beta"},
      {"UTF-8 name", true, "\xE7\x89\x88\xE6\x9C\xAC", L"\u7248\u672C"},
      {"text ends at NUL", true, std::string("app\0junk", 8), L"app"},
      {"byte-order mark stays part of the name", true, "\xEF\xBB\xBF" "app", L"\uFEFFapp"},
      {"missing file", false, "", L""},
      {"empty file", true, "", L""},
      {"line end", true, "app\r\n", L""},
      {"parent folder", true, "..\\outside", L""},
      {"absolute path", true, "C:\\Windows", L""},
      {"nested path", true, "app/sub", L""},
      {"drive-relative name", true, "C:app", L""},
      {"UNC path", true, "\\\\server\\share", L""},
      {"trailing dot", true, "app.", L""},
      {"trailing blank", true, "app ", L""},
      {"wildcard", true, "ap*", L""},
      {"only dots", true, "..", L""},
  };
  for (const auto& c : cases) {
    // A new folder for each case, so the missing-file case cannot find the file of the case before
    // it.
    TempFolder root;
    if (c.write) WriteBytes(root / L"KestroDesk.ini", c.bytes);
    EXPECT_EQ(ProjUtils::ReadVersionIni(root.path()), c.expected) << c.label;
  }
}

TEST(WriteVersionIni, ReplacesTheFileWholeWithTheBareName) {
  TempFolder root;
  ASSERT_TRUE(ProjUtils::WriteVersionIni(root.path(), L"2.37.19"));
  EXPECT_EQ(ReadBytes(root / L"KestroDesk.ini"), "2.37.19");
  // The shorter name comes second on purpose: written over "2.37.19" without truncation, it would
  // leave "app7.19".
  ASSERT_TRUE(ProjUtils::WriteVersionIni(root.path(), L"app"));
  EXPECT_EQ(ReadBytes(root / L"KestroDesk.ini"), "app");  // no BOM, no line end
  // Two characters outside ASCII must come out as six UTF-8 bytes, the same form the read test
  // takes in.
  ASSERT_TRUE(ProjUtils::WriteVersionIni(root.path(), L"\u7248\u672C"));
  EXPECT_EQ(ReadBytes(root / L"KestroDesk.ini"), "\xE7\x89\x88\xE6\x9C\xAC");
  EXPECT_TRUE(TempFilesBeside(root.path()).empty());
}

TEST(WriteVersionIni, LeavesTheOldFileWhenTheNewOneCannotTakeItsPlace) {
  // Names that the reader would turn down are refused on writing too, the empty one included.
  for (const wchar_t* name : {L"..\\outside", L"", L"a\\b", L"app\r\n"}) {
    TempFolder root;
    WriteBytes(root / L"KestroDesk.ini", "app");
    EXPECT_FALSE(ProjUtils::WriteVersionIni(root.path(), name));
    // The last error is part of the contract here, so it is read before any other file call can
    // replace it.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_NAME));
    EXPECT_EQ(ReadBytes(root / L"KestroDesk.ini"), "app");
  }

  // Held open without delete sharing (a reader in another program): the replace fails, the
  // old text stays and no temporary file is left behind.
  TempFolder root;
  WriteBytes(root / L"KestroDesk.ini", "app");
  {
    // Sharing for reading alone refuses others both write and delete access while this handle is
    // open, and replacing the file needs one of them. The block closes the handle before the text
    // is read back.
    UniqueHandle reader(CreateFileW((root / L"KestroDesk.ini").c_str(), GENERIC_READ,
                                    FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    // Without an open handle the write below would meet no obstacle, and the test would not show a
    // refused replace.
    ASSERT_TRUE(reader.valid());
    EXPECT_FALSE(ProjUtils::WriteVersionIni(root.path(), L"2.37.20"));
    // Any error code will do, but it must outlast the removal of the temporary file, which could
    // otherwise reset it.
    EXPECT_NE(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
  }
  EXPECT_EQ(ReadBytes(root / L"KestroDesk.ini"), "app");
  EXPECT_TRUE(TempFilesBeside(root.path()).empty());

  // No install folder at all.
  EXPECT_FALSE(ProjUtils::WriteVersionIni(root / L"missing", L"app"));
}

// Each case removes the reason for an earlier choice, so the next one decides: the version file,
// then the fixed name "app", then the highest version. With 2.37.20, 2.37.19 and 2.37.20-beta the
// release 2.37.20 wins, and its manifest supplies "Main.exe".
TEST(FindCurrentMainExe, PrefersVersionFileThenFixedNameThenNewest) {
  const ConfigInfo config = TestConfig();
  struct Dir {
    const wchar_t* name;
    const wchar_t* exe;  // null: no main executable
    bool manifest;
  };
  const struct {
    const char* label;
    const char* ini;  // null: no version file
    std::vector<Dir> dirs;
    bool found;
    const wchar_t* current;
    // Relative to the install folder; the full path is put together when the result is checked.
    const wchar_t* exe;
    bool fromManifest;
  } cases[] = {
      {"version file names a folder with its executable", "2.37.19",
       {{L"app", L"KestroDesk.exe", false}, {L"2.37.19", L"KestroDesk.exe", true}}, true,
       L"2.37.19", L"2.37.19\\KestroDesk.exe", true},
      {"version file names a folder without one: the fixed name", "2.37.20",
       {{L"app", L"KestroDesk.exe", false}, {L"2.37.20", nullptr, false}}, true, L"app",
       L"app\\KestroDesk.exe", false},
      {"empty version file: the fixed name", "",
       {{L"app", L"KestroDesk.exe", false}, {L"3.0.0", L"KestroDesk.exe", false}}, true, L"app",
       L"app\\KestroDesk.exe", false},
      {"no version file and no fixed name: the newest", nullptr,
       {{L"2.37.20", L"Main.exe", true}, {L"2.37.19", L"KestroDesk.exe", false},
        {L"2.37.20-beta", L"KestroDesk.exe", false}},
       true, L"2.37.20", L"2.37.20\\Main.exe", true},
      {"a version file that climbs out of the install folder is no version", "..\\outside",
       {{L"2.37.19", L"KestroDesk.exe", false}}, true, L"2.37.19", L"2.37.19\\KestroDesk.exe",
       false},
      {"no folder with a main executable", "app", {{L"app", nullptr, false}}, false, L"", L"",
       false},
  };
  for (const auto& c : cases) {
    TempFolder parent;
    // The install folder sits one level down so that "..\\outside" leads to a real folder with an
    // executable. Following that path would then succeed and show up as a wrong result.
    const std::wstring installDir = parent / L"Application";
    fs::create_directories(installDir);
    // A folder beside the install folder with an executable that a path could reach.
    MakeVersionDir(parent, L"outside", L"KestroDesk.exe", false);
    // Null writes no file, while "" writes an empty one; the two are separate cases.
    if (c.ini) WriteBytes(installDir + L"\\KestroDesk.ini", c.ini);
    for (const Dir& dir : c.dirs) {
      fs::create_directories(installDir + L"\\" + dir.name);
      if (!dir.exe) {
        // Keeps the folder from being empty, so it is passed over for lacking a main executable
        // and not for lacking content.
        WriteBytes(installDir + L"\\" + dir.name + L"\\readme.txt", "text");
        continue;
      }
      WriteBytes(installDir + L"\\" + dir.name + L"\\" + dir.exe, "MZ");
      if (dir.manifest) {
        const std::wstring exe = dir.exe;
        WriteBytes(installDir + L"\\" + dir.name + L"\\manifest.json",
                   "{\"launchName\":\"" + std::string(exe.begin(), exe.end()) + "\"}");
      }
    }
    // The outputs start with values no case expects, and the flag with the opposite of the
    // expected one, so a result that was never written fails the checks.
    std::wstring current = L"unset", exe = L"unset";
    bool fromManifest = !c.fromManifest;
    EXPECT_EQ(ProjUtils::FindCurrentMainExe(config, installDir, &current, &exe, &fromManifest),
              c.found)
        << c.label;
    // When nothing is found, only the return value is checked and the outputs are left open.
    if (!c.found) continue;
    EXPECT_EQ(current, c.current) << c.label;
    EXPECT_EQ(exe, installDir + L"\\" + c.exe) << c.label;
    EXPECT_EQ(fromManifest, c.fromManifest) << c.label;
  }
}

TEST(FindVersionDirs, CountsFoldersWithAMainExecutable) {
  const ConfigInfo config = TestConfig();
  TempFolder root;
  MakeVersionDir(root, L"app", L"KestroDesk.exe", false);
  // Counted through its manifest, since "Main.exe" is not the configured name.
  MakeVersionDir(root, L"2.37.19", L"Main.exe", true);
  fs::create_directories(root / L"notes");
  WriteBytes(root / L"notes\\readme.txt", "text");
  fs::create_directories(root / L"empty");
  WriteBytes(root / L"KestroDesk.exe", "MZ");  // the launcher: a file, no folder

  std::vector<std::wstring> dirs;
  EXPECT_EQ(ProjUtils::FindVersionDirs(config, root.path(), &dirs), 2u);
  // The search promises no order, so the list is sorted before comparing; "2.37.19" comes before
  // "app" because digits sort before letters.
  std::sort(dirs.begin(), dirs.end());
  EXPECT_EQ(dirs, (std::vector<std::wstring>{root / L"2.37.19", root / L"app"}));
  EXPECT_EQ(ProjUtils::FindVersionDirs(config, root / L"missing", &dirs), 0u);
}

TEST(IsSignedVersionDir, ComparesSignerNamesOfLowerCaseExeAndDllEndings) {
  const std::wstring signing = testing_support::BinDir() + L"signing\\";
  std::wstring signer;
  // The expected name is read from the fixture itself, so the test need not spell out the
  // certificate's subject.
  Utils::VerifyFileSignature(signing + L"ca-signed.exe", &signer);
  // An empty signer is expected to match no folder, so going on without a name would make the
  // positive cases meaningless.
  ASSERT_FALSE(signer.empty());

  const struct {
    const char* label;
    const wchar_t* fixture;
    const wchar_t* name;
    bool signedBySigner;
  } cases[] = {
      {"signed .exe", L"ca-signed.exe", L"KestroDesk.exe", true},
      {"signed .dll", L"ca-signed.exe", L"core.dll", true},
      {"signed, ending in capitals", L"ca-signed.exe", L"KestroDesk.EXE", false},
      {"signed by another signer", L"selfsigned.exe", L"KestroDesk.exe", false},
      {"unsigned", L"unsigned.exe", L"KestroDesk.exe", false},
      {"signed file of another kind", L"ca-signed.exe", L"KestroDesk.bin", false},
  };
  for (const auto& c : cases) {
    TempFolder root;
    // Content and file name vary separately: the same signed program is copied as .exe, .dll, .EXE
    // and .bin, so only the ending can change the answer among those.
    ASSERT_TRUE(CopyFileW((signing + c.fixture).c_str(), (root / c.name).c_str(), FALSE));
    EXPECT_EQ(ProjUtils::IsSignedVersionDirBy(root.path(), signer), c.signedBySigner) << c.label;
    // An empty signer must not match even an unsigned file, whose own signer name could be empty
    // as well.
    EXPECT_FALSE(ProjUtils::IsSignedVersionDirBy(root.path(), L"")) << c.label;
  }

  // A signed program one level down is not the folder's own file.
  TempFolder root;
  // The folder itself holds no file, only "sub", so a match could come only from searching deeper.
  fs::create_directories(root / L"sub");
  ASSERT_TRUE(CopyFileW((signing + L"ca-signed.exe").c_str(), (root / L"sub\\a.exe").c_str(), FALSE));
  EXPECT_FALSE(ProjUtils::IsSignedVersionDirBy(root.path(), signer));
  // The test program itself is unsigned, so the own-signer test says no.
  EXPECT_FALSE(ProjUtils::IsSignedVersionDir(root / L"sub"));
}

TEST(FindEmptyDirs, ListsSubfoldersThatHoldNothingOneLevelDown) {
  TempFolder root;
  fs::create_directories(root / L"empty");
  fs::create_directories(root / L"with file");
  WriteBytes(root / L"with file\\a.txt", "a");
  // Holds only an empty folder, which still counts as content: neither the outer folder nor
  // "inner" is listed.
  fs::create_directories(root / L"only empty inside\\inner");
  WriteBytes(root / L"file.txt", "a");

  std::vector<std::wstring> dirs;
  EXPECT_EQ(ProjUtils::FindEmptyDirs(root.path(), &dirs), 1u);
  EXPECT_EQ(dirs, std::vector<std::wstring>{root / L"empty"});
}

}  // namespace
