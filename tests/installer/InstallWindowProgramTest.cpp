// The installer program without a command, end to end under Xvfb: it opens the install window,
// a second installer started meanwhile ends at once, the start button installs the shipped
// product from the loopback services, and the process ends by itself after the install. It
// installs the shipped product, so this program holds the product lock and the settings lock.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <string>

#include "tests/installer/InstallWindowPoints.h"
#include "tests/installer/QuietInstallFixture.h"

namespace {

namespace fs = std::filesystem;
using namespace quiet_test;

// Waits for <done> in 50 ms steps; false after a minute (a hung installer, not a speed goal).
template <typename Done>
bool WaitFor(Done done) {
  for (int i = 0; i < 1200; ++i) {
    if (done()) return true;
    Sleep(50);
  }
  return done();
}

HWND FindInstallWindow(DWORD pid) {
  HWND found = nullptr;
  for (HWND window = FindWindowW(L"OrvikInstallWindow", nullptr); window;
       window = FindWindowExW(nullptr, window, L"OrvikInstallWindow", nullptr)) {
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    if (owner == pid && IsWindowVisible(window)) found = window;
  }
  return found;
}

TEST(InstallWindowProgram, TheStartButtonInstallsAndASecondInstallerEndsAtOnce) {
  ProductInstall install;
  install.Serve("6.1.0.0", L"old.zip");
  const std::wstring args = L"--disallow_encode_log --ignore_signature --log_dir=\"" + install.Scratch() +
                            L"\" --target_dir=\"" + install.Scratch() + L"\"";
  testing_support::Child first;
  ASSERT_TRUE(testing_support::StartProgram(ExeFolder() + L"OrvikDownloader.exe", args, &first));
  HWND window = nullptr;
  ASSERT_TRUE(WaitFor([&] { return (window = FindInstallWindow(first.pid)) != nullptr; }))
      << install.Log();
  wchar_t caption[128] = {};
  GetWindowTextW(window, caption, 128);
  EXPECT_STREQ(caption, L"KestroDesk");

  // The second installer finds the first one's window and ends with 0, showing nothing.
  testing_support::Child second;
  ASSERT_TRUE(testing_support::StartProgram(ExeFolder() + L"OrvikDownloader.exe", args, &second));
  EXPECT_EQ(second.WaitForExit(), 0u);
  EXPECT_TRUE(Contains(install.Log(), "CheckIsInstallerRunning find wnd:0x"));
  EXPECT_TRUE(Contains(install.Log(), "CheckIsInstallerRunning terminate self"));
  EXPECT_EQ(WaitForSingleObject(first.process.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT));

  const POINT start = install_window_test::StartInstallPoint(window);
  PostMessageW(window, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(start.x, start.y));
  PostMessageW(window, WM_LBUTTONUP, 0, MAKELPARAM(start.x, start.y));
  EXPECT_TRUE(WaitFor([&] { return fs::exists(install.In(L"KestroDesk.ini")); })) << install.Log();
  // The window hides and the process ends itself 3 s later.
  EXPECT_EQ(first.WaitForExit(), 0u) << install.Log();
  const std::string log = install.Log();
  EXPECT_TRUE(Contains(log, "CDownloadWindow::_StartInstallThread install to"));
  EXPECT_TRUE(Contains(log, "CDownloadWindow::_OnInstallSuccess, launch"));
  EXPECT_TRUE(Contains(ManifestOf(install), "\"6.1.0.0\""));
  EXPECT_EQ(ReadText(install.In(L"KestroDesk.ini")), "app");
  EXPECT_TRUE(fs::exists(install.In(L"KestroDesk.exe")));
  EXPECT_TRUE(fs::exists(install.In(L"uninstall.exe")));
  EXPECT_TRUE(fs::exists(ProjUtils::GetDesktopShortcutPath(L"KestroDesk", ProjUtils::kInstallModeUser)));
  EXPECT_FALSE(RegText(HKEY_CURRENT_USER, kProductKey, L"InstallDir").empty());
}

}  // namespace
