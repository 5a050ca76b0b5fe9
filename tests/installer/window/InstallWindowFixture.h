// The install window of the window tests: the real window in this process on the shipped skin
// and texts, without its start-up checks and with its process end only counted, and a fixture
// that opens one for given options, scale and language. UI thread (the test's) only.
#pragma once
#include <windows.h>

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "foundation/app/OrvikApp.h"
#include "foundation/ui/Progress.h"
#include "installer/window/DownloadWindow.h"
#include "tests/support/ScratchFolder.h"
#include "tests/support/UiTestSupport.h"

namespace install_window_test {

using ui_test::PumpPending;
using ui_test::PumpUntil;

class WindowApp : public COrvikApp {
 public:
  int Run(const std::wstring& cmdLine) override {
    _ParseCmdLine(cmdLine);
    if (!_InitConfigInfo()) return -2;
    return _InitLanguage() ? 0 : -3;
  }
};

// The real window without its start-up checks; the process end is only counted.
class TestWindow : public CDownloadWindow {
 public:
  TestWindow(int scale, bool* deleted) : CDownloadWindow({}, true, false), scale_(scale), deleted_(deleted) {}
  ~TestWindow() override { *deleted_ = true; }

  ui::Control* Find(const wchar_t* name) { return GetPaintManager().FindControl(name); }
  int Bar() { return dynamic_cast<ui::Progress*>(Find(L"download_progress_bar"))->GetValue(); }
  RECT WindowRect() const {
    RECT rc = {};
    GetWindowRect(window_, &rc);
    return rc;
  }
  void RequestClose() { OnRequestClose(); }
  int ends = 0;

 protected:
  void OnSkinLoaded() override {
    if (scale_) GetPaintManager().SetScale(scale_);
    else CDownloadWindow::OnSkinLoaded();
  }
  void _RunStartupChecks() override {}
  void _EndOwnProcess() override { ++ends; }

 private:
  int scale_;
  bool* deleted_;
};

class InstallWindow : public ::testing::Test {
 protected:
  void SetUp() override { ui::SkinSource::SetFolder(ui_test::SkinDir()); }
  void TearDown() override {
    Close();
    ui::SkinSource::Clear();
  }
  // A window for the options <cmdLine> (a scratch folder is the target unless it names one).
  TestWindow* Open(const std::wstring& cmdLine = L"", int scale = 100, const wchar_t* lang = L"en") {
    Close();
    app_.reset();  // its destructor clears the process-wide pointer
    app_ = std::make_unique<WindowApp>();
    const std::wstring target =
        cmdLine.find(L"target_dir") == std::wstring::npos ? L" --target_dir=\"" + scratch_.path() + L"\"" : L"";
    EXPECT_EQ(app_->Run(std::wstring(L"--lang=") + lang + target + L" " + cmdLine), 0);
    // The page must not depend on the free space of the machine that runs the tests (the shipped
    // 2 GB is often not free on a shared build machine): the space rows set their own need.
    app_->GetConfigInfo().requiredDiskSpaceMb = 1;
    deleted_ = false;
    window_ = new TestWindow(scale, &deleted_);
    window_->CreateMainWindow();
    EXPECT_TRUE(window_->GetHWND()) << window_->GetLoadError();
    PumpPending();
    return window_;
  }
  void Close() {
    if (!window_) return;
    DestroyWindow(window_->GetHWND());
    EXPECT_TRUE(PumpUntil([&] { return deleted_; }));
    window_ = nullptr;
  }
  ScratchFolder scratch_{L"install-window"};
  std::unique_ptr<WindowApp> app_;
  TestWindow* window_ = nullptr;
  bool deleted_ = false;
};

}  // namespace install_window_test
