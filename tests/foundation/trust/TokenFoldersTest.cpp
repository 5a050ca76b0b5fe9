// The user's folders of a run elevated for a caller: taken from the token's known folders, never
// from the caller's environment, and refused when they lie in a machine folder.
#include <gtest/gtest.h>
#include <windows.h>
#include <shlobj.h>

#include <filesystem>
#include <string>

#include "foundation/base/CallerRunPolicy.h"
#include "foundation/product/StartupExitCodes.h"
#include "foundation/system/KnownFolderUtils.h"
#include "foundation/text/StringUtils.h"
#include "foundation/updatetask/MachineUpdateTask.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/RemoveTree.h"
#include "tests/support/UtilsTestSupport.h"

namespace {

namespace fs = std::filesystem;

const wchar_t kShellFolders[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";

// The user's own "Local AppData" shell folder set for a while, as any program of the user can.
class PlantedLocalAppData {
 public:
  PlantedLocalAppData() {
    DWORD size = sizeof(saved_);
    had_ = RegGetValueW(HKEY_CURRENT_USER, kShellFolders, L"Local AppData",
                        RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND, nullptr, saved_, &size) == ERROR_SUCCESS;
  }
  ~PlantedLocalAppData() {
    if (had_)
      RegSetKeyValueW(HKEY_CURRENT_USER, kShellFolders, L"Local AppData", REG_EXPAND_SZ, saved_,
                      static_cast<DWORD>((wcslen(saved_) + 1) * sizeof(wchar_t)));
    else
      RegDeleteKeyValueW(HKEY_CURRENT_USER, kShellFolders, L"Local AppData");
  }
  void Set(const std::wstring& folder) const {
    RegSetKeyValueW(HKEY_CURRENT_USER, kShellFolders, L"Local AppData", REG_SZ, folder.c_str(),
                    static_cast<DWORD>((folder.size() + 1) * sizeof(wchar_t)));
  }

 private:
  wchar_t saved_[MAX_PATH] = {};
  bool had_ = false;
};


std::wstring Env(const wchar_t* name) {
  wchar_t value[MAX_PATH] = {};
  return GetEnvironmentVariableW(name, value, MAX_PATH) ? value : L"";
}

// The caller's environment pointed at a folder below Program Files, in both kinds of run.
TEST(KnownFolders, ElevatedForACallerTheTokenNamesTheUsersFolders) {
  const std::wstring victim = Utils::GetProgramFilesPath(L"Victim");
  CreateDirectoryW(victim.c_str(), nullptr);  // TEMP must name a folder, or TMP would count
  const std::wstring oldLocal = Env(L"LOCALAPPDATA"), oldTemp = Env(L"TEMP"), oldRoaming = Env(L"APPDATA");
  for (const wchar_t* name : {L"LOCALAPPDATA", L"TEMP", L"APPDATA"}) SetEnvironmentVariableW(name, victim.c_str());
  const std::wstring token = utils_test::TokenLocalAppData();
  ASSERT_FALSE(token.empty());
  const struct {
    bool elevatedForCaller;
    std::wstring local;
    std::wstring temp;
  } cases[] = {
      {false, victim + L"\\KestroDesk", victim + L"\\x.exe"},
      {true, token + L"\\KestroDesk", token + L"\\Temp\\x.exe"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.elevatedForCaller ? "elevated for a caller" : "the user's own run");
    Utils::SetElevatedForCallerRun(c.elevatedForCaller);
    EXPECT_EQ(Utils::GetLocalAppDataPath(L"KestroDesk"), c.local);
    EXPECT_EQ(Utils::GetTempPath(L"x.exe"), c.temp);
    EXPECT_EQ(Utils::GetRoamingAppDataPath(L"x").rfind(victim, 0) == 0, !c.elevatedForCaller);
    EXPECT_TRUE(Utils::AreUserFoldersUsable(nullptr));
    Utils::SetElevatedForCallerRun(false);
  }
  SetEnvironmentVariableW(L"LOCALAPPDATA", oldLocal.c_str());
  SetEnvironmentVariableW(L"TEMP", oldTemp.c_str());
  SetEnvironmentVariableW(L"APPDATA", oldRoaming.c_str());
  RemoveDirectoryW(victim.c_str());
}

// The user's own registry names the token's folder: below Program Files or Windows it is refused.
TEST(KnownFolders, ElevatedForACallerAMachineFolderIsRefused) {
  wchar_t windows[MAX_PATH] = {};
  GetSystemWindowsDirectoryW(windows, MAX_PATH);
  const PlantedLocalAppData planted;
  const std::wstring programFiles = Utils::GetProgramFilesPath(L"Victim");
  const std::wstring climbing = std::wstring(windows) + L"\\.." + programFiles.substr(2);  // "C:\Windows\..\Program Files\Victim"
  for (const std::wstring& folder : {programFiles, climbing, std::wstring(windows) + L"\\Temp", std::wstring(windows)}) {
    SCOPED_TRACE(std::string(folder.begin(), folder.end()));
    planted.Set(folder);
    Utils::SetElevatedForCallerRun(true);
    std::wstring why;
    EXPECT_FALSE(Utils::AreUserFoldersUsable(&why));
    EXPECT_NE(why.find(L"below Program Files or the Windows folder"), std::wstring::npos);
    EXPECT_TRUE(Utils::GetLocalAppDataPath(L"KestroDesk").empty());
    EXPECT_TRUE(Utils::GetTempPath(L"x.exe").empty());
    Utils::SetElevatedForCallerRun(false);
    EXPECT_TRUE(Utils::AreUserFoldersUsable(nullptr));
  }
}

// The token's folders count only below the user's profile folder as the machine records it:
// an administrators' folder the user's registry names (on any drive) and a link the user made
// inside the profile that leads out are refused; a folder the user moved within the profile
// serves. The task's launcher, asked for any request meanwhile, refuses with the caller-folder
// code and makes nothing in the folder named.
TEST(KnownFolders, ElevatedForACallerOnlyAFolderBelowTheProfileServes) {
  const std::wstring profile = fs::path(utils_test::TokenLocalAppData()).parent_path().parent_path().wstring();
  ASSERT_FALSE(profile.empty());
  const std::wstring victim = L"C:\\ProgramData\\OrvikVictim";
  const std::wstring rootVictim = L"C:\\OrvikVictim";
  // A name of this run's own: a link an earlier run could not remove blocks no later one.
  const std::wstring link = profile + L"\\AppData\\OrvikLinkOut-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                            std::to_wstring(GetTickCount64());
  const std::wstring moved = profile + L"\\AppData\\OrvikMovedLocal";
  for (const std::wstring& folder : {victim, rootVictim, moved}) {
    testing_support::RemoveTree(folder);
    fs::create_directories(folder);
  }
  ASSERT_NE(utils_test::MakeFolderLink(link, victim), utils_test::LinkKind::kNone);
  const PlantedLocalAppData planted;
  const struct {
    const char* name;
    std::wstring folder;
    bool serves;
  } cases[] = {
      {"an administrators' folder outside Program Files", victim, false},
      {"a folder at a drive's root", rootVictim, false},
      {"a link inside the profile that leads out", link, false},
      {"a folder moved within the profile", moved, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    planted.Set(c.folder);
    Utils::SetElevatedForCallerRun(true);
    std::wstring why;
    EXPECT_EQ(Utils::AreUserFoldersUsable(&why), c.serves) << Utils::WideToUtf8(why);
    EXPECT_EQ(why.find(L"lies outside the user's profile folder") != std::wstring::npos, !c.serves);
    EXPECT_EQ(Utils::GetLocalAppDataPath(L"KestroDesk").empty(), !c.serves);
    Utils::SetElevatedForCallerRun(false);
    EXPECT_TRUE(Utils::AreUserFoldersUsable(nullptr));
    if (c.serves) continue;
    const std::wstring request =
        ProjUtils::BuildTaskRunRequest(L"run_update", testing_support::ChildPath(), L"exit 0");
    EXPECT_EQ(testing_support::RunToEnd(testing_support::BinDir() + L"OrvikLauncher.exe", L"--command=run_update " + request),
              kExitElevatedUserFoldersRefused);
    EXPECT_TRUE(fs::is_empty(victim));
    EXPECT_TRUE(fs::is_empty(rootVictim));
  }
  RemoveDirectoryW(link.c_str());
  for (const std::wstring& folder : {victim, rootVictim, moved}) testing_support::RemoveTree(folder);
}

}  // namespace
