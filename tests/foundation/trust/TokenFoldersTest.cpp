// The user's folders of a run elevated for a caller: taken from the token's known folders, never
// from the caller's environment, and refused when they lie in a machine folder.
#include <gtest/gtest.h>
#include <windows.h>
#include <shlobj.h>

#include <string>

#include "foundation/system/KnownFolderUtils.h"
#include "foundation/trust/CallerRunPolicy.h"
#include "tests/support/UtilsTestSupport.h"

namespace {

const wchar_t kShellFolders[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";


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
  wchar_t saved[MAX_PATH] = {};
  DWORD size = sizeof(saved);
  const bool had = RegGetValueW(HKEY_CURRENT_USER, kShellFolders, L"Local AppData",
                                RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND, nullptr, saved, &size) ==
                   ERROR_SUCCESS;
  const std::wstring programFiles = Utils::GetProgramFilesPath(L"Victim");
  const std::wstring climbing = std::wstring(windows) + L"\\.." + programFiles.substr(2);  // "C:\Windows\..\Program Files\Victim"
  for (const std::wstring& planted : {programFiles, climbing, std::wstring(windows) + L"\\Temp", std::wstring(windows)}) {
    SCOPED_TRACE(std::string(planted.begin(), planted.end()));
    RegSetKeyValueW(HKEY_CURRENT_USER, kShellFolders, L"Local AppData", REG_SZ, planted.c_str(),
                    static_cast<DWORD>((planted.size() + 1) * sizeof(wchar_t)));
    Utils::SetElevatedForCallerRun(true);
    std::wstring why;
    EXPECT_FALSE(Utils::AreUserFoldersUsable(&why));
    EXPECT_NE(why.find(L"below Program Files or the Windows folder"), std::wstring::npos);
    EXPECT_TRUE(Utils::GetLocalAppDataPath(L"KestroDesk").empty());
    EXPECT_TRUE(Utils::GetTempPath(L"x.exe").empty());
    Utils::SetElevatedForCallerRun(false);
    EXPECT_TRUE(Utils::AreUserFoldersUsable(nullptr));
  }
  if (had)
    RegSetKeyValueW(HKEY_CURRENT_USER, kShellFolders, L"Local AppData", REG_EXPAND_SZ, saved,
                    static_cast<DWORD>((wcslen(saved) + 1) * sizeof(wchar_t)));
  else
    RegDeleteKeyValueW(HKEY_CURRENT_USER, kShellFolders, L"Local AppData");
}

}  // namespace
