// The install window's message boxes as a user sees them on the screen, over each view of the
// window: the box's window is only its card, and every pixel of the frame around the card shows
// the window behind it, dimmed by the cover under a failure notice, unchanged under the close
// confirmation. The pictures stay in the program's "pictures" folder. A picture of the screen
// holds whatever the display shows: these tests run while no other test does.
#include <gtest/gtest.h>
#include <windows.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "foundation/text/StringUtils.h"
#include "foundation/ui/PaintManager.h"
#include "foundation/windows/MessageBoxV2.h"
#include "tests/installer/window/InstallWindowFixture.h"
#include "tests/support/Picture.h"

namespace {

using install_window_test::InstallWindow;
using install_window_test::TestWindow;
using ui_test::PumpUntil;

// A box that runs <onShown> inside its own modal loop once it is shown.
class ProbeBox : public CMessageBoxV2 {
 public:
  ProbeBox(CMessageBoxV2::Kind kind, std::function<void(ProbeBox*)> onShown)
      : CMessageBoxV2(kind), onShown_(std::move(onShown)) {}
  HWND Window() const { return window_; }

 protected:
  void InitWindow() override {
    CMessageBoxV2::InitWindow();
    SetTimeout(300, [this] { onShown_(this); });
  }

 private:
  std::function<void(ProbeBox*)> onShown_;
};

TEST_F(InstallWindow, EveryBoxShowsOnlyItsCardOverEachViewOfTheWindow) {
  const struct {
    const wchar_t* lang;
    int scale;
  } looks[] = {{L"en", 100}, {L"en", 150}, {L"jp", 100}};
  const wchar_t* views[] = {L"start", L"folder", L"progress"};
  const struct {
    const wchar_t* name;
    bool cover;  // the failure notices dim the window; the close confirmation does not
  } boxes[] = {{L"failure", true}, {L"close", false}};
  for (const auto& look : looks)
  for (const wchar_t* view : views)
  for (const auto& b : boxes) {
    const std::wstring picture = std::wstring(b.name) + L"_over_" + view + L"_" + look.lang + L"_" +
                                 std::to_wstring(look.scale);
    SCOPED_TRACE(Utils::WideToUtf8(picture));
    // The box opens at the scale the whole process draws at, as with "--scale".
    ui::PaintManager::SetAllScale(look.scale);
    TestWindow* window = Open(L"", look.scale, look.lang);
    if (std::wstring(view) == L"folder") window->_SetPageExpanded(true, false);
    if (std::wstring(view) == L"progress") {
      for (const wchar_t* part : {L"icon_area", L"name_area", L"start_panel", L"image_slide_panel"})
        window->Find(part)->SetVisible(false);
      window->Find(L"install_brand_panel")->SetVisible(true);
      window->Find(L"download_progress_panel")->SetVisible(true);
      window->_SetPageExpanded(false, false);
      window->Find(L"download_status_text")->SetText(CDownloadWindow::_FormatSpeed(1536));
      window->Find(L"download_progress_text")->SetText(CDownloadWindow::_FormatDownloadProgress(
          CBaseWindow::UiText("Orvik_Installer_DownloadProgress"), 3 * 1048576, 10 * 1048576, 1536));
    }
    // A box over the window makes the folder field's border transparent while it is open.
    if (b.cover) window->Find(L"path_border")->SetBorderColor(0x00000000);
    int rounds = 0;
    PumpUntil([&] { return ++rounds > 10; });
    UpdateWindow(window->GetHWND());
    // The part of the window on the screen (at 150 % it is wider than the test display).
    const RECT whole = window->WindowRect();
    const RECT screen = {0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    RECT windowRect = {};
    ASSERT_TRUE(IntersectRect(&windowRect, &whole, &screen));
    const auto before = testing_support::Picture::OfScreen(windowRect);

    RECT boxRect = {}, card = {}, regionBox = {};
    int regionKind = ERROR;
    testing_support::Picture* during = nullptr;
    std::thread looker;
    const auto kind = b.cover ? CMessageBoxV2::Kind::kErrorNotice : CMessageBoxV2::Kind::kQuestion;
    auto* box = new ProbeBox(kind, [&](ProbeBox* shown) {
      GetWindowRect(shown->Window(), &boxRect);
      card = shown->GetPaintManager().FindControl(L"container_panel")->GetPos();
      HRGN region = CreateRectRgn(0, 0, 0, 0);
      regionKind = GetWindowRgn(shown->Window(), region);
      GetRgnBox(region, &regionBox);
      DeleteObject(region);
      // Taken from another thread while the box's own thread waits for messages.
      HWND boxWindow = shown->Window();
      looker = std::thread([&, boxWindow] {
        Sleep(300);
        during = new testing_support::Picture(testing_support::Picture::OfScreen(windowRect));
        PostMessageW(boxWindow, WM_CLOSE, 0, 0);
      });
    });
    // The boxes as the window shows them: a failure notice and the close confirmation.
    if (b.cover) {
      box->SetMessage(app_->GetInstallErrorNote(-9999));
      box->SetYesText(CBaseWindow::UiText("Orvik_Installer_ExitButton"));
      box->SetButtonMode(CMessageBoxV2::kYesOnly);
    } else {
      box->SetTitle(CBaseWindow::UiText("Orvik_Installer_ExistStopsInstallTitle"));
      box->SetMessage(CBaseWindow::UiText("Orvik_Installer_ExistStopsInstallDesc"));
      box->SetYesText(CBaseWindow::UiText("Orvik_Installer_ContinueInstallButton"));
      box->SetNoText(CBaseWindow::UiText("Orvik_Installer_ExitButton"));
    }
    box->ShowModal(b.cover ? &window->GetPaintManager() : nullptr, window->GetHWND(),
                  b.cover ? CMessageBoxV2::Stacking::kTopmost : CMessageBoxV2::Stacking::kWithItsOwner);
    if (looker.joinable()) looker.join();
    ASSERT_TRUE(during);
    std::unique_ptr<testing_support::Picture> shot(during);

    EXPECT_EQ(regionKind, SIMPLEREGION);
    EXPECT_TRUE(EqualRect(&regionBox, &card)) << "the region is the card";
    // Every pixel of the frame (inside the box's window, outside its card) against the same
    // pixel before the box: what lay behind, dimmed by the cover's 30 % black or unchanged.
    int compared = 0, differing = 0, coloured = 0;
    for (int y = boxRect.top; y < boxRect.bottom; y += 2)
    for (int x = boxRect.left; x < boxRect.right; x += 2) {
      const POINT inBox = {x - boxRect.left, y - boxRect.top};
      if (PtInRect(&card, inBox)) continue;
      const int px = x - windowRect.left, py = y - windowRect.top;
      if (px < 0 || py < 0 || px >= before.Width() || py >= before.Height()) continue;
      const uint32_t was = before.At(px, py);
      uint32_t want = was;
      if (b.cover) {
        want = 0;
        for (int shift : {0, 8, 16})
          want |= static_cast<uint32_t>(testing_support::Picture::Channel(was, shift) * (255 - 0x4C) / 255) << shift;
      }
      ++compared;
      if (was != 0xFFFFFF) ++coloured;
      if (testing_support::Picture::Distance(shot->At(px, py), want) > 8) ++differing;
    }
    EXPECT_GT(compared, 1000);
    // On the two pages the frame lies over the logo: a painted frame would hide it.
    if (std::wstring(view) != L"progress") {
      EXPECT_GT(coloured, 0) << "the frame lies over drawn parts of the window";
    }
    EXPECT_EQ(differing, 0) << "of " << compared << " frame pixels";
    shot->Keep(picture);
    ui::PaintManager::SetAllScale(0);
    ui::GetDefaultDPIObj().SetScale(100);
  }
}

}  // namespace
