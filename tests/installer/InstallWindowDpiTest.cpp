// The installer program's install window on a desktop of 144 DPI (a prefix of its own, made by
// the CTest fixture): a DPI-aware run lays its window out at scale 150, and "dpiaware" off keeps
// it at the layout's own size, scale 100, for Windows to stretch. Nothing is installed.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "tests/foundation/ChildProcess.h"
#include "tests/foundation/ScratchFolder.h"

namespace {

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
  for (HWND window = FindWindowW(L"OrvikInstallWindow", nullptr); window;
       window = FindWindowExW(nullptr, window, L"OrvikInstallWindow", nullptr)) {
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    if (owner == pid && IsWindowVisible(window)) return window;
  }
  return nullptr;
}

TEST(InstallWindowDpi, DpiAwareOffKeepsTheWindowAtScale100OnA144DpiDesktop) {
  HDC screen = GetDC(nullptr);
  const int dpi = GetDeviceCaps(screen, LOGPIXELSX);
  ReleaseDC(nullptr, screen);
  ASSERT_EQ(dpi, 144) << "the prefix of this suite has a desktop of 144 DPI";

  ScratchFolder scratch(L"dpi144");
  // The install window: 640 x 400 scaled, inside an unscaled 78-pixel frame.
  const struct {
    const wchar_t* args;
    LONG width, height;
  } cases[] = {
      {L"", 1038, 678},
      {L"--dpiaware=1", 1038, 678},
      {L"--dpiaware=false", 718, 478},
      {L"--dpiaware=0", 718, 478},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.args, c.args + wcslen(c.args)));
    const std::wstring args = std::wstring(c.args) + L" --disallow_encode_log --ignore_signature --log_dir=\"" +
                              scratch.path() + L"\" --target_dir=\"" + scratch.path() + L"\"";
    testing_support::Child installer;
    ASSERT_TRUE(testing_support::StartProgram(ExeFolder() + L"OrvikDownloader.exe", args, &installer));
    HWND window = nullptr;
    ASSERT_TRUE(WaitFor([&] { return (window = FindInstallWindow(installer.pid)) != nullptr; }));
    RECT rect = {};
    ASSERT_TRUE(GetWindowRect(window, &rect));
    EXPECT_EQ(rect.right - rect.left, c.width);
    EXPECT_EQ(rect.bottom - rect.top, c.height);
    TerminateProcess(installer.process.get(), 0);
    WaitForSingleObject(installer.process.get(), 30000);
  }
}

}  // namespace
