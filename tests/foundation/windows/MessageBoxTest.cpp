// The skinned message box on the shipped skin: its results, its default texts and buttons, its
// size for long messages, the cover over an owner window and nested modal loops.
#include <gtest/gtest.h>

#include <functional>

#include "foundation/text/FormatUtils.h"
#include "foundation/text/StringUtils.h"
#include "foundation/ui/Label.h"
#include "foundation/windows/MessageBoxV2.h"
#include "tests/support/UiTestSupport.h"

namespace {

using ui_test::TestWindow;
using ui_test::WindowLog;
using Kind = CMessageBoxV2::Kind;
using Stacking = CMessageBoxV2::Stacking;

// A box that runs <onShown> inside its own modal loop, right after it was created.
class TestBox : public CMessageBoxV2 {
 public:
  // A scale of 0 leaves the choice to the box itself. Tests create the box with new and never
  // delete it: it is gone once ShowModal has returned, so the pointer must not be used after that.
  TestBox(Kind kind, std::function<void(TestBox*)> onShown, int scale = 0)
      : CMessageBoxV2(kind), onShown_(std::move(onShown)), scale_(scale) {}

  ui::Control* Find(const wchar_t* name) { return GetPaintManager().FindControl(name); }
  HWND Window() const { return window_; }
  // The click is posted, not sent, so it is handled by the modal loop after the callback has
  // returned. The control must exist, since Find's result is used unchecked.
  void Click(const wchar_t* name) { ui_test::PostClick(window_, ui_test::Center(Find(name)->GetPos())); }
  RECT WindowRect() const {
    RECT rc = {};
    GetWindowRect(window_, &rc);
    return rc;
  }

 protected:
  // A forced scale replaces the base class's step altogether, which keeps sizes independent of the
  // monitor the test runs on.
  void OnSkinLoaded() override {
    if (scale_) GetPaintManager().SetScale(scale_);
    else CMessageBoxV2::OnSkinLoaded();
  }
  // The base class goes first so that the callback finds the controls ready, with texts and
  // buttons applied.
  void InitWindow() override {
    CMessageBoxV2::InitWindow();
    RunInUIThread([this] { onShown_(this); });
  }

 private:
  std::function<void(TestBox*)> onShown_;
  int scale_;
};

class SkinnedMessageBox : public ui_test::UiTest {};

// Yes is 0 and no is 1; every other way out gives 2, including a loop that was ended without an
// answer, so a caller can treat 2 as no decision.
TEST_F(SkinnedMessageBox, ResultsTellWhichWayTheBoxWasAnswered) {
  const struct {
    const char* action;
    int result;
  } cases[] = {{"yes", 0}, {"no", 1}, {"closebtn", 2}, {"esc", 2}, {"wm_close", 2}, {"quit_loop", 2}};
  for (const auto& c : cases) {
    const std::string action = c.action;
    // Capturing locals by reference is sound here and in the tests below, because ShowModal blocks
    // until the callback has run and the box has ended.
    auto* box = new TestBox(Kind::kErrorNotice, [&](TestBox* shown) {
      if (action == "esc") PostMessageW(shown->Window(), WM_KEYUP, VK_ESCAPE, 0);
      else if (action == "wm_close") PostMessageW(shown->Window(), WM_CLOSE, 0, 0);
      else if (action == "quit_loop") shown->PostQuitLoop();  // not answered
      else shown->Click(Utils::Utf8ToWide(action).c_str());
    });
    box->SetMessage(L"Proceed?");
    EXPECT_EQ(box->ShowModal(), c.result) << c.action;
  }
  // No WM_QUIT came from any of them: only the box's own loop ended.
  MSG msg;
  // PM_REMOVE also takes a stray WM_QUIT off the queue, so a failure here does not go on to end
  // the loops of later tests.
  EXPECT_FALSE(PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
}

// An empty title or yes text asks for the default. The default title depends on the kind, while
// the yes text falls back to the same key for both kinds. A null wantTitle or wantYes means that
// the text given must appear as it is.
TEST_F(SkinnedMessageBox, TitlesTextsAndButtonModes) {
  const struct {
    Kind kind;
    const wchar_t* title;
    const wchar_t* yesText;
    CMessageBoxV2::ButtonMode mode;
    const wchar_t* wantTitle;
    const wchar_t* wantYes;
    bool yesVisible;
    bool noVisible;
  } cases[] = {
      {Kind::kErrorNotice, L"", L"", CMessageBoxV2::kYesOnly, L"Orvik_Installer_InstallError",
       L"Orvik_Uninstaller_Confirm", true, false},
      {Kind::kQuestion, L"", L"Go", CMessageBoxV2::kBothButtons, L"Orvik_Installer_ExistStopsInstallTitle",
       nullptr, true, true},
      {Kind::kQuestion, L"Own title", L"", CMessageBoxV2::kNoOnly, nullptr, L"Orvik_Uninstaller_Confirm", false, true},
  };
  for (const auto& c : cases) {
    std::wstring title, yes, caption;
    bool yesVisible = false, noVisible = false;
    auto* box = new TestBox(c.kind, [&](TestBox* shown) {
      // Everything is copied out while the box is open, since its controls no longer exist when
      // the checks after ShowModal run.
      title = shown->Find(L"tip_title")->GetText();
      yes = shown->Find(L"yes")->GetText();
      yesVisible = shown->Find(L"yes")->IsVisible();
      noVisible = shown->Find(L"no")->IsVisible();
      wchar_t text[128] = {};
      GetWindowTextW(shown->Window(), text, 128);
      caption = text;
      // Escape works in each button mode, whereas a click on yes would have no visible target in
      // the kNoOnly case.
      PostMessageW(shown->Window(), WM_KEYUP, VK_ESCAPE, 0);
    });
    box->SetTitle(c.title);
    box->SetYesText(c.yesText);
    box->SetButtonMode(c.mode);
    box->ShowModal();
    EXPECT_EQ(title, c.wantTitle ? CBaseWindow::UiText(Utils::WideToUtf8(c.wantTitle).c_str()) : c.title);
    EXPECT_EQ(yes, c.wantYes ? CBaseWindow::UiText(Utils::WideToUtf8(c.wantYes).c_str()) : c.yesText);
    EXPECT_EQ(yesVisible, c.yesVisible);
    EXPECT_EQ(noVisible, c.noVisible);
    // The window caption stays the product name even where the box has a title of its own.
    EXPECT_EQ(caption, app_.GetProductDisplayName());
  }
}

// The long text is tried at 100 and 200 percent, to show that the growth is worked out in unscaled
// units and scaled once.
TEST_F(SkinnedMessageBox, ALongMessageGrowsTheBoxByItsExtraLinesAtTheBoxsScale) {
  const std::wstring longText =
      L"The installer cannot continue because the folder you chose is not writable. Choose another folder "
      L"and try again, or close the programs that may hold it.";
  const struct {
    const wchar_t* text;
    int scale;
  } cases[] = {{L"One short line.", 100}, {longText.c_str(), 100}, {longText.c_str(), 200}};
  for (const auto& c : cases) {
    RECT rc = {};
    int areaWidth = 0, areaHeight = 0;
    SIZE measured = {};
    auto* box = new TestBox(Kind::kErrorNotice, [&](TestBox* shown) {
      rc = shown->WindowRect();
      ui::Control* area = shown->Find(L"message_area");
      areaWidth = area->GetFixedWidth();
      areaHeight = area->GetFixedHeight();
      const ui::DpiInfo& dpi = shown->GetPaintManager().GetDPIObj();
      auto* label = dynamic_cast<ui::Label*>(shown->Find(L"message"));
      // Measured at the message's width of 240 units, with 500 as ample height, then converted
      // back. At scale 200 the text gets 480 pixels, and a width of 480 comes back as 240.
      const SIZE drawn = label->MeasureText({dpi.Scale(240), dpi.Scale(500)});
      measured = {dpi.Unscale(drawn.cx), dpi.Unscale(drawn.cy)};
      PostMessageW(shown->Window(), WM_CLOSE, 0, 0);
    }, c.scale);
    box->SetMessage(c.text);
    box->ShowModal();
    // At scale 100 this gives the skin's own 418 by 318. At 200 it is 340 * 2 + 78 = 758 wide and
    // 240 * 2 + 78 = 558 high, as the frame's 78 is not doubled.
    const int skinWidth = (418 - 78) * c.scale / 100 + 78;  // the shipped skin, frame unscaled
    const int skinHeight = (318 - 78) * c.scale / 100 + 78;
    EXPECT_EQ(measured.cx, 240) << c.scale;  // a wrapping message takes the whole width
    // Comparing pointers is enough: the long cases hold this very c_str(), and longText does not
    // change in between.
    if (c.text == longText.c_str()) {
      EXPECT_GE(measured.cy, 48) << c.scale;  // three lines or more
      EXPECT_EQ(rc.right - rc.left, skinWidth) << c.scale;
      // The skin already has room for one line of 16, so only the rest is added. A text 48 high
      // adds 32 units, which at scale 200 is 64 pixels, for a height of 622.
      EXPECT_EQ(rc.bottom - rc.top, skinHeight + (measured.cy - 16) * c.scale / 100) << c.scale;
      EXPECT_EQ(areaWidth, 272);
      // Fixed sizes are kept unscaled, so the area's height equals the unscaled text height at
      // both scales.
      EXPECT_EQ(areaHeight, measured.cy);
    } else {
      EXPECT_EQ(measured.cy, 16);  // the skin's own line: nothing changes
      EXPECT_EQ(rc.right - rc.left, skinWidth);
      EXPECT_EQ(rc.bottom - rc.top, skinHeight);
      EXPECT_EQ(areaHeight, 16);
    }
  }
}

// The boxes the programs show, in each language at two scales: every shown text fits the area
// it is painted in (a button's text inside the button, a title on its line).
TEST_F(SkinnedMessageBox, EveryBoxOfTheProgramsFitsItsTextsInEachLanguageAndScale) {
  // The keys are resolved per language inside the loop, which is why the table holds keys and not
  // texts.
  const struct {
    Kind kind;
    const char* title;  // null: the box's default
    const char* message;
    const char* yes;
    const char* no;  // null: one button
  } boxes[] = {
      {Kind::kQuestion, "Orvik_Installer_ExistStopsInstallTitle", "Orvik_Installer_ExistStopsInstallDesc",
       "Orvik_Installer_ContinueInstallButton", "Orvik_Installer_ExitButton"},
      {Kind::kErrorNotice, "Orvik_Installer_SystemVersionOutdatedTitle", "Orvik_Installer_SystemVersionOutdated",
       "Orvik_Installer_ExitButton", nullptr},
      {Kind::kErrorNotice, "Orvik_Installer_DownloaderOutdatedTitle", "Orvik_Installer_DownloaderOutdated",
       "Orvik_Installer_ExitButton", nullptr},
      {Kind::kErrorNotice, nullptr, "Orvik_Installer_InvalidSignature", "Orvik_Installer_ExitButton", nullptr},
      {Kind::kErrorNotice, nullptr, "Orvik_Installer_AlreadyInstallingNote", "Orvik_Installer_ExitButton", nullptr},
      {Kind::kErrorNotice, nullptr, "Orvik_Installer_ProgramOpenNote", "Orvik_Installer_InstallNowButton",
       "Orvik_Installer_LaterButton"},
      {Kind::kErrorNotice, nullptr, "Orvik_Installer_FetchVersionFail", "Orvik_Uninstaller_Confirm", nullptr},
      {Kind::kErrorNotice, nullptr, "Orvik_Installer_HasNewerVersionInstalled", "Orvik_Uninstaller_Confirm", nullptr},
      {Kind::kErrorNotice, "Orvik_Uninstaller_AlarmTitle", "Orvik_Uninstaller_UnsafeToDelete",
       "Orvik_Uninstaller_Confirm", nullptr},
      {Kind::kErrorNotice, "Orvik_Installer_UninstallTitle", "Orvik_Installer_ProgramUninstalled",
       "Orvik_Uninstaller_Confirm", nullptr},
  };
  for (const wchar_t* lang : {L"en", L"jp", L"cn"}) {
    // Switching the language changes what UiText and GetProductDisplayName return, so it has to
    // come before either is read and before a box is built.
    ASSERT_EQ(app_.Run(std::wstring(L"--lang=") + lang), 0);
    const std::wstring product = app_.GetProductDisplayName();
    auto text = [&](const char* key) {
      const std::wstring format = CBaseWindow::UiText(key);
      // The product name is passed twice so that one call serves formats that name the product up
      // to two times.
      return Utils::Format(format.c_str(), product.c_str(), product.c_str());
    };
    for (int scale : {100, 150})
    for (const auto& b : boxes) {
      // The two letters of the language are narrowed one by one, which is enough for plain ASCII
      // codes; the name only labels a failure.
      const std::string name = std::string(lang, lang + 2) + " at " + std::to_string(scale) + " " + b.message;
      // Stays in place if the callback never runs, so a box that fails to open fails the check
      // instead of passing with an empty list.
      std::string misfits = "not shown";
      auto* box = new TestBox(b.kind, [&](TestBox* shown) {
        misfits = ui_test::TextMisfits(shown->GetPaintManager());
        PostMessageW(shown->Window(), WM_CLOSE, 0, 0);
      }, scale);
      if (b.title) box->SetTitle(text(b.title));
      box->SetMessage(text(b.message));
      box->SetYesText(text(b.yes));
      if (b.no) box->SetNoText(text(b.no));
      box->SetButtonMode(b.no ? CMessageBoxV2::kBothButtons : CMessageBoxV2::kYesOnly);
      box->ShowModal();
      EXPECT_EQ(misfits, "") << name;
    }
  }
}

// The first round passes the owner's paint manager and the second only its window. Cover and
// border depend on the manager, whereas disabling the owner and owning the box depend on the
// window and must hold in both rounds.
TEST_F(SkinnedMessageBox, OverAnOwnerItShowsTheCoverAndHidesThePathBorderWhileOpen) {
  WindowLog log;
  auto* owner = new TestWindow(L"layout_test", &log);
  HWND ownerWindow = owner->Open();
  ASSERT_TRUE(ownerWindow);
  ui::Control* cover = owner->Find(L"cover");
  ui::Control* border = owner->Find(L"fixed_label");
  // The box finds the border by name, so a label of the test layout is renamed to play that part.
  border->SetName(L"path_border");
  bool coverShown = false, ownerDisabled = false, topmost = false;
  int coverHeight = 0;
  // Starts at 1, a value neither round expects, so a callback that did not run cannot pass
  // unnoticed.
  DWORD borderWhileOpen = 1;
  HWND boxOwner = nullptr;
  for (bool withManager : {true, false}) {
    coverShown = false;
    // An opaque colour, so that the transparent 0x00000000 seen while the box is open is clearly a
    // change and the restored value can be recognised.
    border->SetBorderColor(0xFFDFE0E3);
    auto* box = new TestBox(Kind::kQuestion, [&](TestBox* shown) {
      coverShown = cover->IsVisible();
      coverHeight = cover->GetFixedHeight();
      borderWhileOpen = border->GetBorderColor();
      // Has to be read inside the loop: the owner is enabled again by the time ShowModal returns,
      // as checked below.
      ownerDisabled = !IsWindowEnabled(ownerWindow);
      topmost = (GetWindowLongW(shown->Window(), GWL_EXSTYLE) & WS_EX_TOPMOST) != 0;
      boxOwner = GetWindow(shown->Window(), GW_OWNER);
      shown->Click(L"yes");
    });
    EXPECT_EQ(box->ShowModal(withManager ? &owner->GetPaintManager() : nullptr, ownerWindow,
                             withManager ? Stacking::kTopmost : Stacking::kWithItsOwner), 0);
    EXPECT_EQ(coverShown, withManager);
    EXPECT_EQ(topmost, withManager);
    EXPECT_TRUE(ownerDisabled);
    EXPECT_EQ(boxOwner, ownerWindow);
    EXPECT_TRUE(IsWindowEnabled(ownerWindow));
    EXPECT_FALSE(cover->IsVisible());
    if (withManager) {
      EXPECT_EQ(coverHeight, 240);  // the panel's unscaled height
      EXPECT_EQ(borderWhileOpen, 0x00000000u);
      EXPECT_EQ(border->GetBorderColor(), 0xFFDFE0E3u);
    } else {
      EXPECT_EQ(borderWhileOpen, 0xFFDFE0E3u);
    }
  }
  // The owner writes to log, a local of this test, so the window must be gone before the function
  // returns.
  ui_test::CloseAndWait(ownerWindow, log);
}

// Destroying the owner takes the box with it inside its own loop: the box answers closed and
// neither it nor the owner is touched afterwards.
TEST_F(SkinnedMessageBox, AnOwnerDestroyedDuringTheLoopEndsTheBoxClosed) {
  for (bool withManager : {true, false}) {
    WindowLog log;
    auto* owner = new TestWindow(L"layout_test", &log);
    HWND ownerWindow = owner->Open();
    ASSERT_TRUE(ownerWindow);
    HWND boxWindow = nullptr;
    auto* box = new TestBox(Kind::kQuestion, [&](TestBox* shown) {
      // Saved first, because Windows destroys owned windows along with their owner: after the next
      // call the box's window is gone and shown must not be used.
      boxWindow = shown->Window();
      DestroyWindow(ownerWindow);
    });
    // The manager's address is taken while the owner still lives; the owner is destroyed only
    // inside this call, so nothing after it may go through the pointer.
    EXPECT_EQ(box->ShowModal(withManager ? &owner->GetPaintManager() : nullptr, ownerWindow,
                             withManager ? Stacking::kTopmost : Stacking::kWithItsOwner), 2)
        << withManager;
    EXPECT_TRUE(log.deleted) << withManager;
    ASSERT_TRUE(boxWindow) << withManager;
    EXPECT_FALSE(IsWindow(boxWindow)) << withManager;
    // Clears messages still queued from the destroyed windows, so that the second round starts
    // with an empty queue.
    ui_test::PumpPending();
  }
}

// The inner box is opened from the outer one's callback, so its loop runs inside the outer loop,
// and the outer cannot return before the inner has ended.
TEST_F(SkinnedMessageBox, AQuitLoopMessageEndsOnlyTheInnermostBox) {
  std::vector<std::string> ended;
  HWND outerWindow = nullptr;
  auto* outer = new TestBox(Kind::kQuestion, [&](TestBox* outerShown) {
    outerWindow = outerShown->Window();
    auto* inner = new TestBox(Kind::kQuestion, [&](TestBox* innerShown) {
      // Posted to the outer box's window: the loops share one message id, the innermost takes it.
      PostMessageW(outerWindow, innerShown->GetQuitLoopMessage(), 0, 0);
    });
    const int innerResult = inner->ShowModal();
    ended.push_back("inner " + std::to_string(innerResult));
    EXPECT_TRUE(IsWindow(outerWindow));
    // The outer box must still take an ordinary answer after the inner loop has ended; no gives 1,
    // whereas a loop ended by the same message would have given 2.
    outerShown->Click(L"no");
  });
  const int outerResult = outer->ShowModal();
  ended.push_back("outer " + std::to_string(outerResult));
  // The order shows the nesting as well: the inner result of 2, unanswered, is recorded before the
  // outer result of 1.
  EXPECT_EQ(ended, (std::vector<std::string>{"inner 2", "outer 1"}));
  EXPECT_FALSE(IsWindow(outerWindow));  // the box is gone once ShowModal returned
}

TEST_F(SkinnedMessageBox, ABoxWhoseSkinIsMissingAnswersClosed) {
  ui::SkinSource::SetFolder(ui_test::FixtureDir());  // no layouts there
  // A plain box will do, as no window comes up in which a callback could act.
  auto* box = new CMessageBoxV2(Kind::kErrorNotice);
  // A box that cannot be built gives the same 2 as one that was closed, so ShowModal returns at
  // once instead of waiting in a loop nobody could end.
  EXPECT_EQ(box->ShowModal(), 2);
}

}  // namespace
