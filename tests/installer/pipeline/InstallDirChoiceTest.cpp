// The install folder a run starts with, and option "S" (an unpacked version folder named on the
// command line): a run elevated for another process takes neither folder from its caller and
// installs unpacked files only from a version folder inside the install it may act on.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "foundation/files/PathUtils.h"
#include "foundation/product/InstallStage.h"
#include "foundation/product/ProjUtils.h"
#include "foundation/system/KnownFolderUtils.h"
#include "foundation/text/StringUtils.h"
#include "installer/pipeline/InstallContext.h"
#include "installer/pipeline/InstallDirChoice.h"
#include "tests/support/InstallTestApp.h"
#include "tests/support/ScratchFolder.h"

namespace {

const wchar_t kProductKey[] = L"Software\\KestroDesk";

TEST(InstallDirChoice, AnElevatedRunTakesNoFolderFromItsCaller) {
  install_test::TestApp app;
  ASSERT_TRUE(app.loaded());
  const ConfigInfo& config = app.GetConfigInfo();
  for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) RegDeleteTreeW(root, kProductKey);
  ScratchFolder scratch(L"dir-choice");
  const std::wstring programFiles = Utils::EnsureTrailingSlash(Utils::GetProgramFilesPath(L"KestroDesk"));
  const std::wstring caller = scratch / L"KestroDesk\\";
  const std::wstring ownUnpacked = programFiles + L"6.1.0.0";
  const std::wstring callerUnpacked = caller + L"6.1.0.0";
  const std::wstring dotted = Utils::GetProgramFilesPath(L"..") + L"\\" + scratch.path().substr(3) + L"\\KestroDesk\\6.1.0.0";
  const InstallUtils::ElevationOfRun own{}, task{true, false};
  const struct {
    const char* name;
    InstallUtils::ElevationOfRun elevation;
    std::wstring versionDir;  // named after "S"
    std::wstring installDir;
    bool useUnpacked;
  } cases[] = {
      {"own run, the caller's folder", own, callerUnpacked, caller, true},
      {"task run, the caller's folder", task, callerUnpacked, programFiles, false},
      {"task run, a way out of Program Files", task, dotted, programFiles, false},
      {"task run, the install's own version folder", task, ownUnpacked, programFiles, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bool useUnpacked = true;
    const std::wstring dir =
        InstallUtils::ChooseInstallAtOnceDir(config, ProjUtils::kInstallModeMachine, c.elevation, c.versionDir,
                                             &useUnpacked);
    EXPECT_TRUE(Utils::EqualsNoCase(dir, c.installDir)) << dir;
    EXPECT_EQ(useUnpacked, c.useUnpacked);
    // The folder page and the quiet install: the named folder only for the run's own user.
    const std::wstring chosen =
        InstallUtils::ChooseInstallDir(config, ProjUtils::kInstallModeMachine, c.elevation, caller);
    EXPECT_TRUE(Utils::EqualsNoCase(Utils::EnsureTrailingSlash(chosen), c.elevation.forCaller ? programFiles : caller))
        << chosen;
  }
}

}  // namespace

namespace {

// The longest program path of an install is the application's, "<folder>\app\KestroDesk.exe":
// a folder that brings it to 259 characters installs, one character more is refused with its own
// code and its failure event, before any task.
TEST(InstallDirChoice, AFolderTooDeepForItsProgramsToStartIsRefused) {
  install_test::TestApp app;
  ASSERT_TRUE(app.loaded());
  InstallContext context = MakeInstallContext(app);
  std::vector<int> reported;
  context.reportFailure = [&reported](int code, int, const std::string&) { reported.push_back(code); };
  const std::wstring tail = L"\\app\\KestroDesk.exe";
  const auto folderOf = [&tail](size_t programChars) {
    std::wstring folder = L"C:\\";
    while (folder.size() + tail.size() < programChars) folder += L"d";
    return folder;
  };
  const struct {
    const char* name;
    std::wstring folder;
    int code;
  } cases[] = {
      {"short", L"C:\\Program Files\\KestroDesk", 0},
      {"the application's path at 259", folderOf(259), 0},
      {"the application's path at 260", folderOf(260), kInstallDirTooDeep},
      {"the issue's depth", folderOf(315), kInstallDirTooDeep},
  };
  for (const auto& c : cases) {
    reported.clear();
    EXPECT_EQ(InstallUtils::RefuseUnfitInstallDir(context, c.folder), c.code) << c.name;
    EXPECT_EQ(reported, c.code ? std::vector<int>{c.code} : std::vector<int>{}) << c.name;
  }
  EXPECT_EQ(ProjUtils::LongestProgramPathChars(folderOf(259), app.GetConfigInfo()), 259u);
  EXPECT_EQ(GetInstallStateCodeName(kInstallDirTooDeep), "InstallDirTooDeep");
}

// A named folder Windows cannot use by its name is refused with its own code and failure event
// before any other check looks into it; an extended-length form is the folder it names.
TEST(InstallDirChoice, AFolderNameWindowsCannotUseIsRefusedFirst) {
  install_test::TestApp app;
  ASSERT_TRUE(app.loaded());
  InstallContext context = MakeInstallContext(app);
  std::vector<int> reported;
  context.reportFailure = [&reported](int code, int, const std::string&) { reported.push_back(code); };
  ScratchFolder scratch(L"dir-names");
  const std::wstring deep = L"\\" + std::wstring(300, L'd');
  const struct {
    const char* name;
    std::wstring named;
    std::wstring chosen;
    int code;
  } cases[] = {
      {"plain", scratch / L"Apps", scratch / L"Apps\\KestroDesk", 0},
      {"extended-length", L"\\\\?\\" + scratch / L"Apps", scratch / L"Apps\\KestroDesk", 0},
      {"quote", scratch / L"Kestro Test\" --disable_desktop_shortcuts",
       scratch / L"Kestro Test\" --disable_desktop_shortcuts\\KestroDesk", kInstallDirNameInvalid},
      {"device name below", scratch / L"Aux\\x", scratch / L"Aux\\x\\KestroDesk", kInstallDirNameInvalid},
      {"invalid and too deep", scratch / L"a*" + deep, scratch / L"a*" + deep + L"\\KestroDesk", kInstallDirNameInvalid},
      {"volume path", L"\\\\?\\Volume{1}\\x", L"\\\\?\\Volume{1}\\x\\KestroDesk", kInstallDirNameInvalid},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    reported.clear();
    const std::wstring chosen =
        InstallUtils::ChooseInstallDir(app.GetConfigInfo(), ProjUtils::kInstallModeUser, {}, c.named);
    EXPECT_EQ(chosen, c.chosen) << Utils::WideToUtf8(chosen);
    EXPECT_EQ(InstallUtils::RefuseUnfitInstallDir(context, chosen), c.code);
    EXPECT_EQ(reported, c.code ? std::vector<int>{c.code} : std::vector<int>{});
  }
  EXPECT_EQ(GetInstallStateCodeName(kInstallDirNameInvalid), "InstallDirNameInvalid");
}

// A named folder is the install folder only when it carries the product's name and holds nothing,
// or an install of the product; one of the user's files gets the product's folder inside it, and
// a folder of someone else's files is refused before any task.
TEST(InstallDirChoice, AFolderOfSomeoneElsesFilesIsNoInstallFolder) {
  install_test::TestApp app;
  ASSERT_TRUE(app.loaded());
  const ConfigInfo& config = app.GetConfigInfo();
  InstallContext context = MakeInstallContext(app);
  std::vector<int> reported;
  context.reportFailure = [&reported](int code, int, const std::string&) { reported.push_back(code); };
  ScratchFolder scratch(L"dir-of-others");
  const auto make = [&scratch](const std::wstring& folder, std::vector<std::wstring> files) {
    const std::wstring dir = scratch / folder;
    std::filesystem::create_directories(dir);
    for (const std::wstring& file : files) {
      std::filesystem::create_directories(std::filesystem::path(dir + L"\\" + file).parent_path());
      std::ofstream(std::filesystem::path(dir + L"\\" + file)) << "x";
    }
    return dir;
  };
  const struct {
    const char* name;
    std::wstring named;
    std::wstring chosen;  // below the scratch folder
    int code;
  } cases[] = {
      {"a folder of another name", make(L"Apps", {L"mine.txt"}), L"Apps\\KestroDesk", 0},
      {"the product's name, not there yet", scratch / L"New\\KestroDesk", L"New\\KestroDesk", 0},
      {"the product's name, empty", make(L"Empty\\KestroDesk", {}), L"Empty\\KestroDesk", 0},
      {"the product's name, an install of it", make(L"Installed\\KestroDesk", {L"KestroDesk.ini", L"icon.ico"}),
       L"Installed\\KestroDesk", 0},
      {"the product's name, an interrupted first install",
       make(L"Interrupted\\KestroDesk", {L"install.journal", L"uninstall.exe"}), L"Interrupted\\KestroDesk", 0},
      {"the product's name, the user's files", make(L"Documents\\KestroDesk", {L"icon.ico", L"update\\todo.txt"}),
       L"Documents\\KestroDesk\\KestroDesk", 0},
      {"the product's name, the user's files inside too",
       make(L"Full\\KestroDesk", {L"a.txt", L"KestroDesk\\b.txt"}), L"Full\\KestroDesk\\KestroDesk",
       kInstallDirHoldsOtherFiles},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    reported.clear();
    const std::wstring chosen = InstallUtils::ChooseInstallDir(config, ProjUtils::kInstallModeUser, {}, c.named);
    EXPECT_TRUE(Utils::EqualsNoCase(chosen, scratch / c.chosen)) << Utils::WideToUtf8(chosen);
    EXPECT_EQ(InstallUtils::RefuseUnfitInstallDir(context, chosen), c.code);
    EXPECT_EQ(reported, c.code ? std::vector<int>{c.code} : std::vector<int>{});
  }
  EXPECT_EQ(GetInstallStateCodeName(kInstallDirHoldsOtherFiles), "InstallDirHoldsOtherFiles");
}

}  // namespace
