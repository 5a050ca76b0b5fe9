// The uninstaller's confirmation dialog on its shipped layouts and texts in each language at two
// scales: its texts fit their controls, the five texts it may be given replace the skin's, and
// each way of answering gives its result. The real window under Xvfb.
#include <gtest/gtest.h>
#include <windows.h>

#include <functional>
#include <string>

#include "foundation/ui/Label.h"
#include "foundation/ui/PaintManager.h"
#include "foundation/ui/SkinSource.h"
#include "tests/support/UiTestSupport.h"
#include "uninstaller/UninstallConfirmDialog.h"

namespace {

// Drives the real dialog from inside its own modal loop. A test picks a language through
// DialogApp, builds a TestDialog with a callback and calls ShowModal, which blocks until the
// dialog ends. The callback runs while the window is up, reads the controls into variables of the
// test, and posts the message or click that closes the window; without that post the test would
// hang. The skin folder and the language must both be set before a dialog is built.
class DialogApp : public COrvikApp {
 public:
  int Run(const std::wstring& cmdLine) override {
    // Parsed first, so that the --lang option is known by the time the language is set up. The two
    // failure codes differ, so a failed UseLanguage shows which step gave up.
    _ParseCmdLine(cmdLine);
    if (!_InitConfigInfo()) return -2;
    return _InitLanguage() ? 0 : -3;
  }
};

// The dialog at a fixed scale that runs <onShown> inside its modal loop.
class TestDialog : public CUninstallConfirmDialog {
 public:
  TestDialog(int scale, std::function<void(TestDialog*)> onShown) : scale_(scale), onShown_(std::move(onShown)) {}
  ui::Control* Find(const wchar_t* name) { return GetPaintManager().FindControl(name); }
  HWND Window() const { return window_; }

 protected:
  // Scaling here, before the callback measures anything, means the window already has its scaled
  // size when it is checked.
  void OnSkinLoaded() override { GetPaintManager().SetScale(scale_); }
  void InitWindow() override {
    CUninstallConfirmDialog::InitWindow();
    // Queued after the base class has set the window up, so the callback runs from the modal loop
    // and not in the middle of the setup.
    RunInUIThread([this] { onShown_(this); });
  }

 private:
  int scale_;
  std::function<void(TestDialog*)> onShown_;
};

std::wstring SkinFolder() {
  wchar_t path[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  const std::wstring dir = path;
  return dir.substr(0, dir.find_last_of(L'\\')) + L"\\uninstall_skins";
}

class ConfirmDialog : public ::testing::Test {
 protected:
  void SetUp() override { ui::SkinSource::SetFolder(SkinFolder()); }
  void TearDown() override { ui::SkinSource::Clear(); }
  void UseLanguage(const wchar_t* lang) {
    // Destroys the old app first; a plain assignment would construct the new one while the old one
    // still exists.
    app_.reset();
    app_ = std::make_unique<DialogApp>();
    ASSERT_EQ(app_->Run(std::wstring(L"--lang=") + lang), 0);
  }
  std::unique_ptr<DialogApp> app_;
};

// The order is title, message, check, no, yes; the text test indexes its expected values by it, so
// both must change together.
const wchar_t* const kTextControls[] = {L"message_title", L"message", L"delete_user_data_check", L"no", L"yes"};

TEST_F(ConfirmDialog, EachLanguagesTextsFitAtScales100And150) {
  for (const wchar_t* lang : {L"en", L"jp", L"cn"}) {
    UseLanguage(lang);
    std::wstring titles[2];
    for (int scale : {100, 150}) {
      const std::string name = std::string(lang, lang + 2) + " at " + std::to_string(scale);
      bool shown = false;
      auto* dialog = new TestDialog(scale, [&](TestDialog* d) {
        shown = true;
        RECT rc = {};
        // The outer rectangle includes the frame, so the expected width is 460 + 78 = 538 at scale
        // 100 and 690 + 78 = 768 at 150.
        GetWindowRect(d->Window(), &rc);
        // The skin's 460 pixels of width scaled inside the unscaled frame; the height follows the texts.
        EXPECT_EQ(rc.right - rc.left, 460 * scale / 100 + 78) << name;
        for (const wchar_t* control : kTextControls) {
          EXPECT_EQ(ui_test::TextMisfit(d->GetPaintManager(), control), "")
              << name << " " << std::string(control, control + wcslen(control));
        }
        EXPECT_EQ(ui_test::TextMisfits(d->GetPaintManager()), "") << name;
        // The comparison serves as the index: scale 100 fills titles[0], scale 150 fills
        // titles[1].
        titles[scale == 150] = d->Find(L"message_title")->GetText();
        PostMessageW(d->Window(), WM_CLOSE, 0, 0);
      });
      EXPECT_EQ(dialog->ShowModal(), 2) << name;
      // Had the callback not run, both titles would be empty and the comparisons below would still
      // pass.
      EXPECT_TRUE(shown) << name;
    }
    EXPECT_EQ(titles[0], titles[1]);
    if (std::wstring(lang) != L"en") {
      EXPECT_NE(titles[0], L"Uninstall KestroDesk?") << "the layout of the language";
    }
  }
}

TEST_F(ConfirmDialog, FiveGivenTextsReplaceTheSkinsAndEmptyOnesKeepThem) {
  UseLanguage(L"en");
  const CUninstallConfirmDialog::Texts given[] = {
      {L"Remove it?", L"A message of its own", L"Wipe the data too", L"Keep", L"Remove"},
      {L"", L"", L"", L"", L""},
  };
  const wchar_t* const skin[] = {L"Uninstall KestroDesk?",
                                 L"You can still use KestroDesk in your browser on its website.",
                                 L"Also delete all user data and settings of KestroDesk from this device", L"Cancel",
                                 L"Uninstall"};
  for (const auto& texts : given) {
    std::wstring shownTexts[5];
    auto* dialog = new TestDialog(100, [&](TestDialog* d) {
      // Read while the window is up, into an array that outlives the callback; the comparison
      // waits until ShowModal has returned.
      for (int i = 0; i < 5; ++i) shownTexts[i] = d->Find(kTextControls[i])->GetText();
      PostMessageW(d->Window(), WM_CLOSE, 0, 0);
    });
    dialog->SetTexts(texts);
    EXPECT_EQ(dialog->ShowModal(), 2);
    const std::wstring wanted[5] = {texts.title, texts.message, texts.check, texts.no, texts.yes};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(shownTexts[i], wanted[i].empty() ? skin[i] : wanted[i]) << i;
  }
}

TEST_F(ConfirmDialog, YesNoAndEveryCloseGiveTheirResults) {
  UseLanguage(L"en");
  // The three ways of closing without an answer share the result 2, which differs from IDNO, so a
  // caller can tell a dismissal from a "no".
  const struct {
    const char* action;
    int result;
  } cases[] = {{"yes", IDYES}, {"no", IDNO}, {"closebtn", 2}, {"esc", 2}, {"wm_close", 2}};
  for (const auto& c : cases) {
    const std::string action = c.action;
    auto* dialog = new TestDialog(100, [&](TestDialog* d) {
      // Any action other than these two is the name of a control: it is widened to find the
      // control, which is then clicked at its centre.
      if (action == "esc") PostMessageW(d->Window(), WM_KEYUP, VK_ESCAPE, 0);
      else if (action == "wm_close") PostMessageW(d->Window(), WM_CLOSE, 0, 0);
      else ui_test::PostClick(d->Window(), ui_test::Center(d->Find(std::wstring(action.begin(), action.end()).c_str())->GetPos()));
    });
    EXPECT_EQ(dialog->ShowModal(), c.result) << c.action;
  }
}

}  // namespace
