// The installer's install window and the uninstaller's confirmation on a desktop of 144 DPI (a
// prefix of its own, made by the CTest fixture): a DPI-aware run lays its window out at scale
// 150, and "dpiaware" off keeps it at the layout's own size, scale 100, for Windows to stretch.
// Nothing is installed or removed: each window is measured and its process ended. The tests run one
// at a time: the install window is a single instance, and a confirmation is found by its class.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "tests/support/ChildProcess.h"
#include "tests/support/ScratchFolder.h"
#include "tests/support/WaitFor.h"

namespace {

using testing_support::WaitFor;

// A visible window of the class, of that process when onlyPid is not 0.
HWND FindShown(const wchar_t* className, DWORD onlyPid) {
  for (HWND window = FindWindowW(className, nullptr); window; window = FindWindowExW(nullptr, window, className, nullptr)) {
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    if ((onlyPid == 0 || owner == onlyPid) && IsWindowVisible(window)) return window;
  }
  return nullptr;
}

// Ends the window's process and waits for it.
void EndOwner(HWND window) {
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  UniqueHandle process(OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid));
  ASSERT_TRUE(process);
  TerminateProcess(process.get(), 0);
  EXPECT_EQ(WaitForSingleObject(process.get(), 30000), WAIT_OBJECT_0);
}

class WindowDpi : public testing::Test {
 protected:
  void SetUp() override {
    HDC screen = GetDC(nullptr);
    const int dpi = GetDeviceCaps(screen, LOGPIXELSX);
    ReleaseDC(nullptr, screen);
    ASSERT_EQ(dpi, 144) << "the prefix of this suite has a desktop of 144 DPI";
  }
  ScratchFolder scratch_{L"dpi144"};
};

// One window per test: a window's start is the slow part (seconds on a busy machine), and a test
// with every case of a table in it came near its limit there.
struct SizeCase {
  const char* name;
  const wchar_t* args;
  LONG width, height;
};
void PrintTo(const SizeCase& c, std::ostream* out) { *out << c.name; }

std::string CaseName(const testing::TestParamInfo<SizeCase>& info) { return info.param.name; }

// 640 x 400 scaled, inside an unscaled 78-pixel frame.
constexpr SizeCase kInstallWindowCases[] = {
    {"Default", L"", 1038, 678},
    {"DpiAwareOne", L"--dpiaware=1", 1038, 678},
    {"DpiAwareFalse", L"--dpiaware=false", 718, 478},
    {"DpiAwareZero", L"--dpiaware=0", 718, 478},
};

class InstallWindowDpi : public WindowDpi, public testing::WithParamInterface<SizeCase> {};

TEST_P(InstallWindowDpi, DpiAwareOffKeepsTheInstallWindowAtScale100) {
  const SizeCase& c = GetParam();
  const std::wstring args = std::wstring(c.args) + L" --disallow_encode_log --ignore_signature --log_dir=\"" +
                            scratch_.path() + L"\" --target_dir=\"" + scratch_.path() + L"\"";
  testing_support::Child installer;
  ASSERT_TRUE(testing_support::StartProgram(ExeFolder() + L"OrvikDownloader.exe", args, &installer));
  HWND window = nullptr;
  ASSERT_TRUE(WaitFor([&] { return (window = FindShown(L"OrvikInstallWindow", installer.pid)) != nullptr; }));
  RECT rect = {};
  ASSERT_TRUE(GetWindowRect(window, &rect));
  EXPECT_EQ(rect.right - rect.left, c.width);
  EXPECT_EQ(rect.bottom - rect.top, c.height);
  EndOwner(window);
}

INSTANTIATE_TEST_SUITE_P(Sizes, InstallWindowDpi, testing::ValuesIn(kInstallWindowCases), CaseName);

// 460 x 240 scaled, inside an unscaled 78-pixel frame, at least.
constexpr SizeCase kUninstallConfirmationCases[] = {
    {"Default", L"", 768, 438},
    {"DpiAwareFalse", L"--dpiaware=false", 538, 318},
    {"DpiAwareNo", L"--dpiaware=no", 538, 318},
};

// TEMP and TMP name the folder while the object lives.
class TemporaryFolderOverride {
 public:
  explicit TemporaryFolderOverride(const std::wstring& folder) {
    GetEnvironmentVariableW(L"TEMP", temp_, MAX_PATH);
    GetEnvironmentVariableW(L"TMP", tmp_, MAX_PATH);
    SetEnvironmentVariableW(L"TEMP", folder.c_str());
    SetEnvironmentVariableW(L"TMP", folder.c_str());
  }
  ~TemporaryFolderOverride() {
    SetEnvironmentVariableW(L"TEMP", temp_);
    SetEnvironmentVariableW(L"TMP", tmp_);
  }

 private:
  wchar_t temp_[MAX_PATH] = {};
  wchar_t tmp_[MAX_PATH] = {};
};

class UninstallConfirmationDpi : public WindowDpi, public testing::WithParamInterface<SizeCase> {};

// The uninstaller of a folder with a version file hands over to its temporary copy (in a
// temporary folder of the test's own), which asks first: that confirmation is measured.
TEST_P(UninstallConfirmationDpi, DpiAwareOffKeepsTheUninstallConfirmationAtScale100) {
  const SizeCase& c = GetParam();
  const std::wstring install = scratch_ / L"KestroDesk";
  CreateDirectoryW(install.c_str(), nullptr);
  CreateDirectoryW((install + L"\\app").c_str(), nullptr);
  ASSERT_TRUE(CopyFileW((ExeFolder() + L"OrvikUninstaller.exe").c_str(), (install + L"\\uninstall.exe").c_str(), FALSE));
  HANDLE version = CreateFileW((install + L"\\KestroDesk.ini").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(version, INVALID_HANDLE_VALUE);
  DWORD written = 0;
  WriteFile(version, "app", 3, &written, nullptr);
  CloseHandle(version);
  const std::wstring temp = scratch_ / L"temp";
  CreateDirectoryW(temp.c_str(), nullptr);
  const TemporaryFolderOverride ownTemp(temp);
  EXPECT_EQ(testing_support::RunToEnd(install + L"\\uninstall.exe", std::wstring(c.args) + L" --disallow_encode_log"), 0);
  HWND window = nullptr;
  ASSERT_TRUE(WaitFor([&] { return (window = FindShown(L"OrvikUninstallWindow", 0)) != nullptr; }));
  RECT rect = {};
  ASSERT_TRUE(GetWindowRect(window, &rect));
  EXPECT_EQ(rect.right - rect.left, c.width);
  // The box grows by the lines its message (which names the folder) needs at its scale.
  EXPECT_GE(rect.bottom - rect.top, c.height);
  EXPECT_LT(rect.bottom - rect.top, c.height * 3 / 2);
  EndOwner(window);
  // Unanswered, it removed nothing.
  EXPECT_NE(GetFileAttributesW((install + L"\\KestroDesk.ini").c_str()), INVALID_FILE_ATTRIBUTES);
}

INSTANTIATE_TEST_SUITE_P(Sizes, UninstallConfirmationDpi, testing::ValuesIn(kUninstallConfirmationCases), CaseName);

}  // namespace
