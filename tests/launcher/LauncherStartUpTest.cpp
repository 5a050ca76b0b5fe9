// What every launcher start does first: the compatibility layers set on it lose only the listed words.
#include <gtest/gtest.h>
#include <windows.h>

#include "tests/launcher/LauncherTestSupport.h"

namespace {

using namespace launcher_test;

// Each row sets the layers value under the launcher's own path, runs the launcher once and reads
// the value back, so the launcher's start is the only step between the two.
TEST(LauncherStartUp, CompatibilityLayersLoseOnlyTheListedWords) {
  struct Case {
    const wchar_t* before;
    const wchar_t* after;  // null: value deleted
    const wchar_t* extraArgs;
  };
  // Words match in any letter case and double spaces collapse: "~ win7rtm RUNASADMIN vistasp2"
  // becomes "~ RUNASADMIN". The last row shows the switch keeping a word that the second row
  // loses.
  const Case cases[] = {
      {L"FOO WIN7RTM HIGHDPIAWARE", L"FOO", L""},
      {L"WIN8RTM", nullptr, L""},
      {L"FOO  BAR", L"FOO BAR", L""},
      {L"FOO BAR", L"FOO BAR", L""},
      {L"~ win7rtm RUNASADMIN vistasp2", L"~ RUNASADMIN", L""},
      {L"WIN8RTM", L"WIN8RTM", L"--ignore_remove_compat_flag"},
  };
  LauncherInstall install;  // no uninstall.exe: "run_uninstall" ends at once with -1
  for (const Case& c : cases) {
    SCOPED_TRACE(Utils::WideToUtf8(c.before));
    // Overwrites what the previous row left; the size counts bytes, including the terminating
    // null.
    RegSetKeyValueW(HKEY_CURRENT_USER, kLayersKey, install.Launcher().c_str(), REG_SZ, c.before,
                    static_cast<DWORD>((wcslen(c.before) + 1) * sizeof(wchar_t)));
    EXPECT_EQ(static_cast<int>(RunProgram(install.Launcher(), std::wstring(L"--command=run_uninstall ") + c.extraArgs)
                                   .exitCode),
              -1);
    wchar_t value[256] = {};
    DWORD size = sizeof(value);
    const LSTATUS status = RegGetValueW(HKEY_CURRENT_USER, kLayersKey, install.Launcher().c_str(), RRF_RT_REG_SZ,
                                        nullptr, value, &size);
    if (c.after) {
      // A failed read ends the whole test here, skipping later rows; the install's destructor
      // still deletes the value.
      ASSERT_EQ(status, ERROR_SUCCESS);
      EXPECT_STREQ(value, c.after);
    } else {
      EXPECT_EQ(status, ERROR_FILE_NOT_FOUND);
    }
  }
}

}  // namespace
