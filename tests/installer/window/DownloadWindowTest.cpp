// The install window in this process on the shipped skin and texts: its speed and progress
// texts, the eased bar, the folder check of the page, the page sizes at two scales, the close
// confirmation and the worker's posts held back while a box is open. The start-up checks and
// the process end are replaced; everything else is the real window under Xvfb.
#include <gtest/gtest.h>
#include <windows.h>

// gdiplus.h needs the property types that WIN32_LEAN_AND_MEAN leaves out.
#include <objidl.h>
#include <propidl.h>

#include <gdiplus.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "foundation/product/InstallStage.h"
#include "foundation/product/ProjUtils.h"
#include "foundation/system/KnownFolderUtils.h"
#include "foundation/text/StringUtils.h"
#include "foundation/ui/ImageLoader.h"
#include "foundation/ui/Option.h"
#include "foundation/ui/Progress.h"
#include "foundation/windows/MessageBoxV2.h"
#include "installer/window/DownloadWindow.h"
#include "tests/installer/window/InstallWindowFixture.h"
#include "tests/installer/window/InstallWindowPoints.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/Picture.h"
#include "tests/support/RemoveTree.h"
#include "tests/support/ScratchFolder.h"
#include "tests/support/StandInRecord.h"
#include "tests/support/TestShellWindow.h"
#include "tests/support/UiTestSupport.h"

namespace {

namespace fs = std::filesystem;
using install_window_test::InstallWindow;
using install_window_test::TestWindow;
using install_window_test::WindowApp;
using ui_test::PumpPending;
using ui_test::PumpUntil;

TEST(InstallWindowTexts, SpeedsInBytesKilobytesAndMegabytes) {
  const struct {
    int64_t speed;
    const wchar_t* text;
  } cases[] = {{-5, L"0 B/s"},          {0, L"0 B/s"},           {1023, L"1023 B/s"},
               {1024, L"1.0 KB/s"},     {1536, L"1.5 KB/s"},     {1048575, L"1024.0 KB/s"},
               {1048576, L"1.0 MB/s"},  {3145728 / 2, L"1.5 MB/s"}};
  for (const auto& c : cases) EXPECT_EQ(CDownloadWindow::_FormatSpeed(c.speed), c.text) << c.speed;
}

TEST(InstallWindowTexts, DownloadProgressShowsMegabytesAndTheRemainingTime) {
  const std::wstring format = L"%s MB / %sMB · %s mins %s secs";
  const int64_t mb = 1048576;
  const struct {
    int64_t done, total, speed;
    const wchar_t* text;
  } cases[] = {
      {mb * 3 / 2, mb * 10, 0, L"1.5 MB / 10.0MB · - mins - secs"},            // stalled
      {0, mb * 10, 1, L"0.0 MB / 10.0MB · 59 mins 59 secs"},                   // capped at 3599 s
      {mb, mb + 125 * 1000, 1000, L"1.0 MB / 1.1MB · 2 mins 5 secs"},          // 125 s
      {mb * 10, mb * 10, 4096, L"10.0 MB / 10.0MB · 0 mins 0 secs"},           // done
  };
  for (const auto& c : cases)
    EXPECT_EQ(CDownloadWindow::_FormatDownloadProgress(format, c.done, c.total, c.speed), c.text) << c.text;
}

TEST(InstallWindowTexts, EasingStepsGrowWithTheDistanceAndNeverPassTheTarget) {
  const struct {
    int shown, target, next;
  } cases[] = {{0, 0, 0}, {0, 3, 1}, {0, 5, 2}, {0, 14, 2}, {0, 15, 5}, {0, 100, 5},
               {997, 1000, 998}, {998, 1000, 999}, {500, 400, 500}, {12, 13, 13}};
  for (const auto& c : cases)
    EXPECT_EQ(CDownloadWindow::_NextProgressStep(c.shown, c.target), c.next) << c.shown << "->" << c.target;
}

TEST(InstallWindowTexts, AChosenFolderGetsTheInstallFolderNameUnlessItEndsWithIt) {
  WindowApp app;
  ASSERT_EQ(app.Run(L"--lang=en"), 0);
  const ConfigInfo& config = app.GetConfigInfo();
  ASSERT_EQ(config.installDirName, L"KestroDesk");
  std::wstring local = Utils::GetLocalAppDataPath(L"");
  while (!local.empty() && local.back() == L'\\') local.pop_back();
  const struct {
    std::wstring chosen;
    std::wstring result;
  } cases[] = {{L"D:\\Apps", L"D:\\Apps\\KestroDesk"},
               {L"D:\\Apps\\", L"D:\\Apps\\KestroDesk"},
               {L"D:\\Apps\\kestrodesk", L"D:\\Apps\\kestrodesk\\"},
               {L"D:\\KestroDesk2", L"D:\\KestroDesk2\\KestroDesk"},
               {L"D:\\", L"D:\\KestroDesk"},
               // A folder that holds the user data would be emptied by an uninstall.
               {local, local + L"\\KestroDesk\\Application"}};
  for (const auto& c : cases)
    EXPECT_EQ(CDownloadWindow::_ChosenInstallDir(c.chosen, config), c.result) << c.chosen;
}

// The page's texts in each language, at each scale, on the short and the expanded page.
void ExpectTextsFit(TestWindow* window, const std::vector<const wchar_t*>& controls, const std::string& name) {
  for (const wchar_t* control : controls) {
    EXPECT_EQ(ui_test::TextMisfit(window->GetPaintManager(), control), "")
        << name << " " << std::string(control, control + wcslen(control));
  }
}

TEST_F(InstallWindow, PageSizesAtTwoScalesAndTheSwitchThatExpandsThePage) {
  for (const wchar_t* lang : {L"en", L"jp", L"cn"})
  for (int scale : {100, 150}) {
    const std::string name = std::string(lang, lang + 2) + " at " + std::to_string(scale);
    SCOPED_TRACE(name);
    TestWindow* window = Open(L"", scale, lang);
    ExpectTextsFit(window, {L"start_install"}, name);
    const int width = 640 * scale / 100 + 78;
    RECT rc = window->WindowRect();
    EXPECT_FALSE(window->IsPageExpanded());
    EXPECT_EQ(rc.right - rc.left, width) << scale;
    EXPECT_EQ(rc.bottom - rc.top, 400 * scale / 100 + 78) << scale;
    EXPECT_TRUE(window->_IsPageSize(rc.right - rc.left, rc.bottom - rc.top));
    EXPECT_FALSE(window->_IsPageSize(rc.right - rc.left, rc.bottom - rc.top + 20 * scale / 100));
    EXPECT_FALSE(window->Find(L"path_area")->IsVisible());
    EXPECT_TRUE(window->Find(L"place_holder")->IsVisible());
    EXPECT_TRUE(window->Find(L"start_install")->IsEnabled());
    if (scale == 100) {
      // Where the program tests press the start button.
      POINT pt = install_window_test::StartInstallPoint(window->GetHWND());
      ui::Control* hit = window->GetPaintManager().FindControl(pt);
      ASSERT_TRUE(hit);
      EXPECT_EQ(hit->GetName(), L"start_install");
    }
    // The switch expands the page; its width fits its text.
    ui::Control* option = window->Find(L"option_switch");
    EXPECT_GT(option->GetParent()->GetFixedWidth(), 2);
    ui_test::PostClick(window->GetHWND(), ui_test::Center(option->GetPos()));
    EXPECT_TRUE(PumpUntil([&] { return window->IsPageExpanded(); }));
    rc = window->WindowRect();
    EXPECT_EQ(rc.right - rc.left, width) << scale;
    EXPECT_EQ(rc.bottom - rc.top, 460 * scale / 100 + 78) << scale;
    EXPECT_TRUE(window->_IsPageSize(rc.right - rc.left, rc.bottom - rc.top));
    EXPECT_TRUE(window->Find(L"path_area")->IsVisible());
    EXPECT_TRUE(window->Find(L"desktop_shortcuts")->IsVisible());
    EXPECT_FALSE(window->Find(L"place_holder")->IsVisible());
    ExpectTextsFit(window, {L"start_install", L"desktop_shortcuts_check", L"path_text"}, name);
    if (std::wstring(lang) == L"en") {
      EXPECT_EQ(window->Find(L"desktop_shortcuts_check")->GetText(), L"Create a desktop shortcut");
    } else {
      EXPECT_NE(window->Find(L"desktop_shortcuts_check")->GetText(), L"Create a desktop shortcut");
    }
    window->_SetPageExpanded(false, false);
    rc = window->WindowRect();
    EXPECT_EQ(rc.bottom - rc.top, 400 * scale / 100 + 78) << scale;
  }
}

// Every shown text of the window, on the short and the expanded page and in the progress view
// with its longest texts, fits the area it is painted in (a check box's text beside its mark),
// in each language at two scales; the start page names the product and shows its logo at
// least as large as it is drawn.
TEST_F(InstallWindow, EveryShownTextFitsWhereItIsPaintedInEachLanguageAndScale) {
  for (const wchar_t* lang : {L"en", L"jp", L"cn"})
  for (int scale : {100, 150}) {
    const std::string name = std::string(lang, lang + 2) + " at " + std::to_string(scale);
    TestWindow* window = Open(L"", scale, lang);
    ui::PaintManager& manager = window->GetPaintManager();
    EXPECT_EQ(window->Find(L"name")->GetText(), app_->GetProductDisplayName()) << name;
    EXPECT_EQ(window->Find(L"option_switch")->GetText(), CBaseWindow::UiText("Orvik_Installer_InstallOptions"))
        << name;
    const RECT icon = window->Find(L"icon")->GetPos();
    ui::ImagePtr logo = manager.GetImage(window->Find(L"icon")->GetBkImage());
    ASSERT_TRUE(logo) << name;
    EXPECT_GE(static_cast<LONG>(logo->GetWidth()), icon.right - icon.left) << name;
    EXPECT_EQ(ui_test::TextMisfits(manager), "") << name << ", short page";
    window->_SetPageExpanded(true, false);
    PumpPending();
    EXPECT_EQ(ui_test::TextMisfits(manager), "") << name << ", expanded page";

    // The progress view as the install shows it, with its longest texts.
    for (const wchar_t* part : {L"icon_area", L"name_area", L"start_panel", L"image_slide_panel"})
      window->Find(part)->SetVisible(false);
    window->Find(L"install_brand_panel")->SetVisible(true);
    window->Find(L"download_progress_panel")->SetVisible(true);
    window->_SetPageExpanded(false, false);
    EXPECT_EQ(window->Find(L"brand_name")->GetText(), app_->GetProductDisplayName()) << name;
    const int64_t mb = 1048576;
    const struct {
      std::wstring status, progress;
    } views[] = {
        {CBaseWindow::UiText("Orvik_Installer_DownloadPrepare"), L""},
        {CDownloadWindow::_FormatSpeed(1048575),
         CDownloadWindow::_FormatDownloadProgress(CBaseWindow::UiText("Orvik_Installer_DownloadProgress"), 1023 * mb,
                                                  1024 * mb, 1)},
        {CBaseWindow::UiText("Orvik_Installer_Installing"), L""},
    };
    for (const auto& v : views) {
      window->Find(L"download_status_text")->SetText(v.status);
      window->Find(L"download_progress_text")->SetText(v.progress);
      PumpPending();
      EXPECT_EQ(ui_test::TextMisfits(manager), "") << name << ", progress " << std::string(v.status.begin(), v.status.end());
    }
  }
}

TEST_F(InstallWindow, EveryFolderGoesThroughOneCheckBeforeTheStartButtonMayBeUsed) {
  const std::wstring base = scratch_.path() + L"\\";
  auto ofLength = [&](size_t length) { return base + std::wstring(length - base.size(), L'p'); };
  const struct {
    const char* name;
    std::wstring folder;
    bool exists;
    int requiredMb;  // 0: the fixture's 1 MB
    const char* problem;
  } cases[] = {
      {"100 characters", ofLength(100), false, 0, nullptr},
      {"100 characters existing", ofLength(100), true, 0, nullptr},
      {"101 characters", ofLength(101), false, 0, "Orvik_Installer_FolderPathTooLong"},
      {"parent missing", base + L"missing\\KestroDesk", false, 0, "Orvik_Installer_FolderNotWritable"},
      {"disk too small", base + L"small", true, 2000000000, "Orvik_Installer_NoSpaceDiskError"},
  };
  for (const auto& c : cases) {
    if (c.exists) fs::create_directories(c.folder);
    TestWindow* window = Open();
    if (c.requiredMb) app_->GetConfigInfo().requiredDiskSpaceMb = c.requiredMb;
    window->_SetInstallDirUI(c.folder);
    PumpPending();
    EXPECT_EQ(window->_GetPathText(), c.folder) << c.name;
    EXPECT_EQ(window->Find(L"error_text")->IsVisible(), c.problem != nullptr) << c.name;
    EXPECT_EQ(window->Find(L"start_install")->IsEnabled(), c.problem == nullptr) << c.name;
    EXPECT_EQ(window->Find(L"option_switch")->IsEnabled(), c.problem == nullptr) << c.name;
    EXPECT_EQ(window->IsPageExpanded(), c.problem != nullptr) << c.name;
    if (c.problem) {
      EXPECT_EQ(window->Find(L"error_text")->GetText(), CBaseWindow::UiText(c.problem)) << c.name;
    }
    // A folder made only for the check is gone again; one that existed stays.
    EXPECT_EQ(fs::exists(c.folder), c.exists) << c.name;
    EXPECT_FALSE(fs::exists(c.folder + L"\\writable_test.txt")) << c.name;
    testing_support::RemoveTree(c.folder);
  }
  // The folder of the command line was checked the same way and not left behind either.
  EXPECT_FALSE(fs::exists(base + L"KestroDesk"));
}

// A folder name Windows cannot use, from the command line as a deployment tool writes it, is
// refused on the page with its own message before anything is made by its name; the
// extended-length forms are read as the folders they name.
TEST_F(InstallWindow, AFolderNameWindowsCannotUseIsRefusedOnThePage) {
  const std::wstring base = scratch_.path() + L"\\";
  const struct {
    const char* name;
    std::wstring option;  // what follows "--target_dir="
    std::wstring shown;   // the page's folder (empty: the option's text with the next option in it)
    bool refused;
  } cases[] = {
      // The option split stays as it is: the next option is part of the folder, refused for its quote.
      {"the tool's trailing backslash", L"\"" + base + L"Kestro Test\\\" --disable_desktop_shortcuts", L"", true},
      {"angle bracket", L"\"" + base + L"a<b\"", base + L"a<b\\KestroDesk", true},
      {"pipe", L"\"" + base + L"a|b\"", base + L"a|b\\KestroDesk", true},
      {"device name", L"\"" + base + L"con\\x\"", base + L"con\\x\\KestroDesk", true},
      {"device name with an extension", L"\"" + base + L"LPT1.dir\"", base + L"LPT1.dir\\KestroDesk", true},
      {"trailing dot", L"\"" + base + L"dot.\"", base + L"dot.\\KestroDesk", true},
      {"trailing blank", L"\"" + base + L"blank \\x\"", base + L"blank \\x\\KestroDesk", true},
      {"extended-length drive form", L"\"\\\\?\\" + base + L"Kestro Ext\"", base + L"Kestro Ext\\KestroDesk", false},
  };
  // The folder an accepted name stands for is there, as a folder the user picked would be.
  fs::create_directories(base + L"Kestro Ext");
  for (const auto& c : cases) {
    TestWindow* window = Open(L"--target_dir=" + c.option);
    PumpPending();
    if (c.shown.empty()) {
      EXPECT_NE(window->_GetPathText().find(L"Kestro Test"), std::wstring::npos) << c.name;
      EXPECT_NE(window->_GetPathText().find(L"--disable_desktop_shortcuts"), std::wstring::npos) << c.name;
    } else {
      EXPECT_EQ(window->_GetPathText(), c.shown) << c.name;
    }
    EXPECT_EQ(window->Find(L"error_text")->IsVisible(), c.refused)
        << c.name << " " << Utils::WideToUtf8(window->Find(L"error_text")->GetText());
    EXPECT_EQ(window->Find(L"start_install")->IsEnabled(), !c.refused) << c.name;
    EXPECT_EQ(window->IsPageExpanded(), c.refused) << c.name;
    if (c.refused) {
      EXPECT_EQ(window->Find(L"error_text")->GetText(), CBaseWindow::UiText("Orvik_Installer_FolderNameInvalid"))
          << c.name;
    }
    Close();
  }
  // The failure box of a refused start says the same.
  EXPECT_EQ(app_->GetInstallErrorNote(kInstallDirNameInvalid), CBaseWindow::UiText("Orvik_Installer_FolderNameInvalid"));
}

// The folder dialog can only show a folder that exists: what it made for that goes again when
// it closes, parents included, but nothing that holds a file.
TEST_F(InstallWindow, TheFolderDialogLeavesNoFolderItMadeBehind) {
  const std::wstring base = scratch_.path() + L"\\";
  const struct {
    const char* name;
    const wchar_t* fileWhileOpen;  // written while the dialog is open, or null
    const wchar_t* gone;           // the highest folder that must be gone
    const wchar_t* stays;          // a folder that must stay, or null
  } cases[] = {
      {"nothing added", nullptr, L"a", nullptr},
      {"a file added in a middle folder", L"a\\b\\keep.txt", L"a\\b\\c", L"a\\b"},
  };
  for (const auto& c : cases) {
    TestWindow* window = Open();
    window->_SetInstallDirUI(base + L"a\\b\\c\\KestroDesk");
    PumpPending();
    ASSERT_FALSE(fs::exists(base + L"a")) << c.name;  // the page's own check made nothing that stays
    std::atomic<bool> cancelled{false};
    std::atomic<bool> returned{false};
    const DWORD self = GetCurrentProcessId();
    // The user answers the dialog whenever it shows: under load Wine's folder dialog (which lists
    // every drive, the whole Linux tree among them) can take longer than any fixed wait.
    std::thread user([&] {
      while (!cancelled && !returned) {
        Sleep(50);
        HWND dialog = nullptr;
        for (HWND w = FindWindowW(L"#32770", nullptr); w; w = FindWindowExW(nullptr, w, L"#32770", nullptr)) {
          DWORD pid = 0;
          GetWindowThreadProcessId(w, &pid);
          if (pid == self && IsWindowVisible(w)) dialog = w;
        }
        if (!dialog) continue;
        if (c.fileWhileOpen) std::ofstream(fs::path(base + c.fileWhileOpen)) << "user";
        PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
        cancelled = true;
      }
    });
    window->_SelectInstallDir();
    returned = true;
    user.join();
    EXPECT_TRUE(cancelled) << c.name;
    EXPECT_FALSE(fs::exists(base + c.gone)) << c.name;
    if (c.stays) {
      EXPECT_TRUE(fs::exists(base + c.stays)) << c.name;
    }
    EXPECT_EQ(window->_GetPathText(), base + L"a\\b\\c\\KestroDesk") << c.name;  // a cancel keeps the folder
    testing_support::RemoveTree(base + L"a");
  }
}

TEST_F(InstallWindow, TheDesktopShortcutOptionTurnsTheCheckBoxOff) {
  const struct {
    const wchar_t* options;
    bool selected;
  } cases[] = {{L"", true}, {L"--disable_desktop_shortcuts", false}};
  for (const auto& c : cases) {
    TestWindow* window = Open(c.options);
    EXPECT_EQ(dynamic_cast<ui::Option*>(window->Find(L"desktop_shortcuts_check"))->IsSelected(), c.selected)
        << c.options;
    EXPECT_EQ(window->_GetPathText(), ProjUtils::NormalizeInstallDir(scratch_.path(), app_->GetConfigInfo()));
  }
}

TEST_F(InstallWindow, TheBarEasesForwardOnlyAndWorkerReportsArePosted) {
  TestWindow* window = Open();
  app_->SetInstallStage(kStageKillProcess);
  int lowest = 0;
  bool wentBack = false;
  auto watch = [&](int target) {
    return PumpUntil([&] {
      const int value = window->Bar();
      if (value < lowest) wentBack = true;
      lowest = value;
      return value == target;
    });
  };
  window->_OnTaskProgress(50, L"");
  EXPECT_TRUE(watch(500));
  window->_OnTaskProgress(40, L"");  // stays at 50 %
  window->_OnTaskProgress(-9998, L"failed");  // no target
  PumpPending();
  EXPECT_EQ(window->Bar(), 500);
  // From a worker thread the report goes through the window's queue.
  std::thread worker([&] { window->_OnTaskProgress(60, L""); });
  worker.join();
  EXPECT_TRUE(watch(600));
  EXPECT_FALSE(wentBack);
  EXPECT_EQ(window->Find(L"download_status_text")->GetText(), CBaseWindow::UiText("Orvik_Installer_DownloadPrepare"));
  app_->SetInstallStage(kStageUnzipPackage);
  window->_OnTaskProgress(80, L"");
  EXPECT_EQ(window->Find(L"download_status_text")->GetText(), CBaseWindow::UiText("Orvik_Installer_Installing"));
  EXPECT_TRUE(window->Find(L"download_progress_text")->GetText().empty());
}

TEST_F(InstallWindow, TheCloseConfirmationExitsOnlyOnExitAndHoldsWorkerReportsBack) {
  const struct {
    const wchar_t* answer;
    bool exits;
  } cases[] = {{L"esc", false}, {L"yes", false}, {L"no", true}};
  for (const auto& c : cases) {
    TestWindow* window = Open();
    app_->SetInstallStage(kStageFetchVersion);
    std::atomic<bool> posted{false};
    std::thread worker;
    bool heldWhileOpen = false;
    // Once the box is open a worker reports; the box is answered a little later. A window
    // that closes keeps its workers waiting until the process ends, so only the cases that go
    // on have one.
    window->SetTimeout(50, [&] {
      if (!c.exits) {
        worker = std::thread([&] {
          window->_OnTaskProgress(30, L"");
          posted = true;
        });
      }
      window->SetTimeout(300, [&] {
        heldWhileOpen = !posted;
        // This process's box: the tests beside this one show boxes of the same class, and
        // answering one of theirs would leave this one open for good.
        HWND box = nullptr;
        for (HWND w = FindWindowW(L"DuiMessageBox", nullptr); w;
             w = FindWindowExW(nullptr, w, L"DuiMessageBox", nullptr)) {
          DWORD pid = 0;
          GetWindowThreadProcessId(w, &pid);
          if (pid == GetCurrentProcessId() && IsWindowVisible(w)) box = w;
        }
        ASSERT_TRUE(box);
        const std::wstring answer = c.answer;
        if (answer == L"esc") {
          PostMessageW(box, WM_KEYUP, VK_ESCAPE, 0);
        } else {
          auto* object = dynamic_cast<CMessageBoxV2*>(
              reinterpret_cast<ui::WindowImplBase*>(GetWindowLongPtrW(box, GWLP_USERDATA)));
          ASSERT_TRUE(object);
          ui::Control* button = object->GetPaintManager().FindControl(answer);
          ui_test::PostClick(box, ui_test::Center(button->GetPos()));
        }
      });
    });
    window->RequestClose();
    if (worker.joinable()) worker.join();
    EXPECT_TRUE(heldWhileOpen) << c.answer;
    EXPECT_EQ(window->IsClosing(), c.exits) << c.answer;
    EXPECT_EQ(IsWindowVisible(window->GetHWND()) != 0, !c.exits) << c.answer;
    if (c.exits) {
      EXPECT_EQ(COrvikApp::GetInstallStage(), kStageInstallCanceled);
      // The process would end 3 s after the window hid; a second close asks nothing.
      window->RequestClose();
      EXPECT_TRUE(PumpUntil([&] { return window->ends == 1; }));
    } else {
      EXPECT_TRUE(PumpUntil([&] { return window->Bar() == 300; })) << c.answer;
    }
  }
}

// The end of an install as the window shows it: where the application starts (a desktop shell
// whose user it starts as), the window hides and the process ends; where nothing could start it
// (an installer with administrator rights and no shell window, as under Wine), the application
// is never started with the installer's own token: the window stays and says that the product is
// installed and starts from its shortcut, and its close button ends the installer.
TEST_F(InstallWindow, AfterAnInstallTheApplicationStartsOrTheWindowSaysHowToStartIt) {
  ScratchFolder installed(L"installed-launcher");
  const std::wstring launcher = installed.path() + L"\\KestroDesk.exe";
  ASSERT_TRUE(CopyFileW((testing_support::BinDir() + L"standin\\KestroDesk.exe").c_str(), launcher.c_str(), FALSE));
  const std::wstring calls = installed.path() + L"\\standin-calls.txt";
  for (bool shell : {false, true}) {
    SCOPED_TRACE(shell ? "a shell window" : "no shell window");
    testing_support::TestShellWindow shellWindow;
    if (GetShellWindow()) GTEST_SKIP() << "a desktop shell is running";
    ASSERT_TRUE(shellWindow.SetWhen(shell));
    DeleteFileW(calls.c_str());
    TestWindow* window = Open();
    window->_OnInstallSuccess(launcher);
    ASSERT_TRUE(PumpUntil([&] { return window->IsClosing() || window->IsShowingInstalledNote(); }));
    EXPECT_EQ(COrvikApp::GetInstallStage(), kStageInstallSuccess);
    if (shell) {
      EXPECT_TRUE(window->IsClosing());
      EXPECT_FALSE(IsWindowVisible(window->GetHWND()));
      std::vector<std::string> lines;
      EXPECT_TRUE(PumpUntil([&] { return !(lines = testing_support::StandInCalls(calls)).empty(); }))
          << "the application was started";
      const std::string line = lines.empty() ? std::string() : lines.front();
      EXPECT_NE(line.find("--registry-web-browser"), std::string::npos) << line;
      EXPECT_TRUE(PumpUntil([&] { return window->ends == 1; }));
      continue;
    }
    // Nothing was started: the start failed before any process was made.
    EXPECT_FALSE(fs::exists(calls));
    EXPECT_TRUE(IsWindowVisible(window->GetHWND()));
    EXPECT_FALSE(window->IsClosing());
    EXPECT_TRUE(window->Find(L"installed_panel")->IsVisible());
    EXPECT_FALSE(window->Find(L"download_progress_panel")->IsVisible());
    EXPECT_EQ(window->Find(L"installed_text")->GetText(),
              L"KestroDesk is installed and can be started from its shortcut.");
    EXPECT_EQ(window->Find(L"installed_close")->GetText(), L"Close");
    EXPECT_EQ(ui_test::TextMisfits(window->GetPaintManager()), "");
    // Where the program tests press it: the start button's place.
    const POINT pt = install_window_test::StartInstallPoint(window->GetHWND());
    ui::Control* hit = window->GetPaintManager().FindControl(pt);
    ASSERT_TRUE(hit);
    EXPECT_EQ(hit->GetName(), L"installed_close");
    ui_test::PostClick(window->GetHWND(), pt);
    EXPECT_TRUE(PumpUntil([&] { return window->IsClosing(); }));
    EXPECT_FALSE(IsWindowVisible(window->GetHWND()));
    EXPECT_TRUE(PumpUntil([&] { return window->ends == 1; }));
  }
}

// The note fits in each language at both scales; Esc (and the close button) end the installer
// without the question whether to stop the install, which is done.
TEST_F(InstallWindow, TheInstalledNoteFitsInEachLanguageAndClosesWithoutAQuestion) {
  for (const wchar_t* lang : {L"en", L"jp", L"cn"})
  for (int scale : {100, 150}) {
    const std::string name = std::string(lang, lang + 2) + " at " + std::to_string(scale);
    TestWindow* window = Open(L"", scale, lang);
    window->_ShowInstalledNote();
    EXPECT_FALSE(window->Find(L"start_panel")->IsVisible()) << name;
    EXPECT_TRUE(window->Find(L"install_brand_panel")->IsVisible()) << name;
    PumpPending();
    EXPECT_EQ(ui_test::TextMisfits(window->GetPaintManager()), "") << name;
    EXPECT_NE(window->Find(L"installed_text")->GetText().find(app_->GetProductDisplayName()), std::wstring::npos)
        << name;
    RECT client = {};
    GetClientRect(window->GetHWND(), &client);
    testing_support::Picture::OfControl(window->GetPaintManager().GetRoot(), {client.right, client.bottom})
        .Keep(L"installed_note_" + std::wstring(lang) + L"_" + std::to_wstring(scale));
    // A question would open a box of this process; it is closed again, and counted.
    bool asked = false;
    window->SetTimeout(1000, [&] {
      for (HWND w = FindWindowW(L"DuiMessageBox", nullptr); w; w = FindWindowExW(nullptr, w, L"DuiMessageBox", nullptr)) {
        DWORD pid = 0;
        GetWindowThreadProcessId(w, &pid);
        if (pid != GetCurrentProcessId() || !IsWindowVisible(w)) continue;
        asked = true;
        PostMessageW(w, WM_CLOSE, 0, 0);
      }
    });
    PostMessageW(window->GetHWND(), WM_KEYUP, VK_ESCAPE, 0);
    EXPECT_TRUE(PumpUntil([&] { return window->IsClosing(); })) << name;
    EXPECT_FALSE(asked) << name << ": no question";
  }
}

}  // namespace
