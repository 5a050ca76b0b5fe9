// Real skinned windows under Xvfb: layout at two scales, dragging areas, clicks from posted mouse
// messages, the two-step close, one-shot timers, functions run on the UI thread and scale changes.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <string>
#include <utility>
#include <thread>

#include "tests/support/Picture.h"
#include "tests/support/UiTestSupport.h"
#include "foundation/ui/Option.h"
#include "foundation/ui/PaintManager.h"

namespace {

using ui_test::TestWindow;
using ui_test::WindowLog;

class UiWindow : public ui_test::UiTest {
 protected:
  TestWindow* Open(const wchar_t* skin = L"layout_test") {
    window_ = new TestWindow(skin, &log_);
    hwnd_ = window_->Open();
    EXPECT_TRUE(hwnd_) << window_->GetLoadError();
    return window_;
  }
  void TearDown() override {
    if (window_) ui_test::CloseAndWait(hwnd_, log_);
    UiTest::TearDown();
  }
  WindowLog log_;
  TestWindow* window_ = nullptr;
  HWND hwnd_ = nullptr;
};

bool SameRect(const RECT& a, const RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}
std::string Text(const RECT& rc) {
  return "(" + std::to_string(rc.left) + "," + std::to_string(rc.top) + ")-(" + std::to_string(rc.right) + "," +
         std::to_string(rc.bottom) + ")";
}

TEST_F(UiWindow, LaysOutTheSkinAtScale100And200WithTheFrameUnscaled) {
  const struct {
    const wchar_t* name;
    RECT at100;
    RECT at200;
  } cases[] = {
      // The 39/27/39/51 frame keeps its size; everything inside doubles.
      {L"container_panel", {39, 27, 379, 267}, {39, 27, 719, 507}},
      {L"caption", {39, 27, 379, 57}, {39, 27, 719, 87}},
      {L"closebtn", {349, 27, 379, 57}, {659, 27, 719, 87}},
      {L"fixed_label", {49, 62, 369, 102}, {59, 97, 699, 177}},  // padding 10,5 scaled to 20,10
      {L"row", {39, 107, 379, 157}, {39, 187, 719, 287}},
      {L"action", {39, 107, 139, 157}, {39, 187, 239, 287}},
      {L"gap", {139, 107, 219, 157}, {239, 187, 399, 287}},
      {L"scaled_pad", {299, 107, 379, 157}, {559, 187, 719, 287}},
      {L"filler", {39, 157, 379, 219}, {39, 287, 719, 411}},
      {L"switch", {39, 219, 379, 239}, {39, 411, 719, 451}},
      {L"bar", {39, 259, 379, 267}, {39, 491, 719, 507}},
  };
  Open();
  ASSERT_TRUE(hwnd_);
  for (int scale : {100, 200}) {
    if (scale == 200) window_->GetPaintManager().SetScale(200);
    const RECT rc = window_->WindowRect();
    EXPECT_EQ(rc.right - rc.left, scale == 100 ? 418 : 758);
    EXPECT_EQ(rc.bottom - rc.top, scale == 100 ? 318 : 558);
    for (const auto& c : cases) {
      ui::Control* control = window_->Find(c.name);
      ASSERT_TRUE(control) << c.name;
      const RECT want = scale == 100 ? c.at100 : c.at200;
      EXPECT_TRUE(SameRect(control->GetPos(), want))
          << scale << " " << control->GetName() << " " << Text(control->GetPos()) << " want " << Text(want);
    }
  }
  EXPECT_EQ(log_.setDpiMessages, 1);
  window_->GetPaintManager().SetScale(200);  // the current scale again: nothing is sent
  EXPECT_EQ(log_.setDpiMessages, 1);
}

TEST_F(UiWindow, EmptyLayoutAreasDragTheWindowControlsDoNot) {
  Open();
  ASSERT_TRUE(hwnd_);
  const struct {
    POINT client;
    LRESULT hit;
  } cases[] = {
      {{100, 40}, HTCAPTION},   // the caption layout beside the close button
      {{360, 40}, HTCLIENT},    // the close button
      {{80, 130}, HTCLIENT},    // a button of the row
      {{200, 60}, HTCAPTION},   // the panel between its children (label padding)
      {{170, 130}, HTCLIENT},   // a plain control
      {{10, 10}, HTCLIENT},     // the outer container is no layout
  };
  for (const auto& c : cases) {
    POINT screen = c.client;
    ClientToScreen(hwnd_, &screen);
    EXPECT_EQ(SendMessageW(hwnd_, WM_NCHITTEST, 0, MAKELPARAM(screen.x, screen.y)), c.hit)
        << c.client.x << "," << c.client.y;
  }
}

TEST_F(UiWindow, PostedMouseMessagesClickButtonsAndToggleCheckBoxes) {
  Open();
  ASSERT_TRUE(hwnd_);
  const struct {
    const wchar_t* target;
    std::vector<std::wstring> seen;
  } cases[] = {
      {L"action", {L"click:action"}},
      {L"gap", {}},
      {L"disabled", {}},
      {L"check", {L"selectchanged:check", L"click:check"}},
      {L"container_panel", {}},
  };
  for (const auto& c : cases) {
    log_.notifications.clear();
    ui::Control* target = window_->Find(c.target);
    POINT pt = ui_test::Center(target->GetPos());
    if (std::wstring(c.target) == L"container_panel") pt = {200, 60};
    ui_test::PostClick(hwnd_, pt);
    ui_test::PumpPending();
    EXPECT_EQ(log_.notifications, c.seen) << c.target;
  }
  EXPECT_FALSE(dynamic_cast<ui::Option*>(window_->Find(L"check"))->IsSelected());
  // A press that leaves the button before the release is no click.
  log_.notifications.clear();
  const POINT pt = ui_test::Center(window_->Find(L"action")->GetPos());
  PostMessageW(hwnd_, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(pt.x, pt.y));
  PostMessageW(hwnd_, WM_LBUTTONUP, 0, MAKELPARAM(pt.x, 300));
  ui_test::PumpPending();
  EXPECT_TRUE(log_.notifications.empty());
}

TEST_F(UiWindow, EscTheCloseButtonAndWmCloseAllHideThenDestroyLater) {
  enum How { kEsc, kCloseButton, kWmClose };
  for (How how : {kEsc, kCloseButton, kWmClose}) {
    WindowLog log;
    auto* window = new TestWindow(L"layout_test", &log);
    HWND hwnd = window->Open();
    ASSERT_TRUE(hwnd);
    if (how == kEsc) PostMessageW(hwnd, WM_KEYUP, VK_ESCAPE, 0);
    if (how == kCloseButton) ui_test::PostClick(hwnd, ui_test::Center(window->Find(L"closebtn")->GetPos()));
    if (how == kWmClose) PostMessageW(hwnd, WM_CLOSE, 0, 0);
    int quits = 0;
    EXPECT_TRUE(ui_test::PumpUntil([&] { return log.deleted; }, &quits)) << how;
    EXPECT_FALSE(IsWindow(hwnd)) << how;
    EXPECT_EQ(quits, 1) << how;  // the program's message loop ends
  }
  // Another key does nothing.
  Open();
  PostMessageW(hwnd_, WM_KEYUP, VK_RETURN, 0);
  ui_test::PumpPending();
  EXPECT_TRUE(IsWindowVisible(hwnd_));
}

TEST_F(UiWindow, TimeoutsGetIds3001And3002AndFireOnceEach) {
  Open();
  ASSERT_TRUE(hwnd_);
  int first = 0;
  int second = 0;
  // Long delays: the posted WM_TIMER messages below fire them, so the ids are what is tested.
  window_->SetTimeout(600000, [&] { ++first; });
  window_->SetTimeout(600000, [&] { ++second; });
  const struct {
    WPARAM id;
    int first;
    int second;
  } steps[] = {{0x3002, 0, 1}, {0x3001, 1, 1}, {0x3001, 1, 1}, {0x3002, 1, 1}, {0x3003, 1, 1}};
  for (const auto& s : steps) {
    PostMessageW(hwnd_, WM_TIMER, s.id, 0);
    ui_test::PumpPending();
    EXPECT_EQ(first, s.first) << s.id;
    EXPECT_EQ(second, s.second) << s.id;
  }
  // A real short timer fires too.
  int third = 0;
  window_->SetTimeout(10, [&] { ++third; });
  EXPECT_TRUE(ui_test::PumpUntil([&] { return third == 1; }));
}

TEST_F(UiWindow, RunInUIThreadRunsAfterTheCurrentMessageAndFromWorkers) {
  Open();
  ASSERT_TRUE(hwnd_);
  std::vector<std::string> order;
  window_->SetTimeout(1, [&] {
    window_->RunInUIThread([&] { order.push_back("posted"); });
    order.push_back("handler done");
  });
  ASSERT_TRUE(ui_test::PumpUntil([&] { return order.size() == 2; }));
  EXPECT_EQ(order, (std::vector<std::string>{"handler done", "posted"}));

  DWORD ranOn = 0;
  bool workerSawUiThread = true;
  std::thread worker([&] {
    workerSawUiThread = window_->IsUIThread();
    window_->RunInUIThread([&] { ranOn = GetCurrentThreadId(); });
  });
  worker.join();
  EXPECT_FALSE(workerSawUiThread);
  EXPECT_TRUE(window_->IsUIThread());
  ASSERT_TRUE(ui_test::PumpUntil([&] { return ranOn != 0; }));
  EXPECT_EQ(ranOn, GetCurrentThreadId());
}

// The wake-up message is registered by name, so any program on the desktop can post it: whatever
// its wParam, the window runs only the functions queued by its own RunInUIThread.
TEST_F(UiWindow, AForeignRunInUIThreadMessageRunsNothingOfItsOwn) {
  Open();
  ASSERT_TRUE(hwnd_);
  const UINT wake = RegisterWindowMessageW(L"DuiBaseWindowRunInUIThreadMsg");
  bool foreignRan = false;
  auto* foreign = new std::function<void()>([&] { foreignRan = true; });
  const struct {
    const char* name;
    WPARAM wParam;
    bool sent;  // sent from another thread instead of posted
  } cases[] = {
      {"null", 0, false},
      {"small number", 1, false},
      {"wild address", static_cast<WPARAM>(0x00007FF0DEADBEE0ull), false},
      {"address of a live function", reinterpret_cast<WPARAM>(foreign), false},
      {"sent with a live function", reinterpret_cast<WPARAM>(foreign), true},
  };
  // Sends from a worker and lets only sent messages in until it returns: posted ones wait.
  const auto sendFromWorker = [&](WPARAM wParam) {
    std::atomic<bool> done{false};
    std::thread sender([&] {
      SendMessageW(hwnd_, wake, wParam, 0);
      done = true;
    });
    const ULONGLONG end = GetTickCount64() + 10000;
    while (!done && GetTickCount64() < end) {
      MSG msg;
      PeekMessageW(&msg, nullptr, WM_APP + 0x3FFF, WM_APP + 0x3FFF, PM_NOREMOVE);
      Sleep(5);
    }
    sender.join();
  };
  for (const auto& c : cases) {
    if (c.sent) sendFromWorker(c.wParam);
    else PostMessageW(hwnd_, wake, c.wParam, 0);
    ui_test::PumpPending();
    EXPECT_FALSE(foreignRan) << c.name;
    EXPECT_TRUE(IsWindow(hwnd_)) << c.name;
  }
  // A sent wake-up does not take a queued function either; the real wake-ups run each once.
  int ours = 0;
  window_->RunInUIThread([&] { ++ours; });
  window_->RunInUIThread([&] { ++ours; });
  sendFromWorker(0);
  EXPECT_EQ(ours, 0);
  ASSERT_TRUE(ui_test::PumpUntil([&] { return ours == 2; }));
  ui_test::PumpPending();
  EXPECT_EQ(ours, 2);
  delete foreign;
}

TEST_F(UiWindow, ScaleChangesKeepTheFrameAndFollowTheirSource) {
  const struct {
    const char* source;
    int scale;
    int width;
    int height;
  } cases[] = {
      {"monitor at 96 DPI", 100, 418, 318},
      {"WM_DPICHANGED 144", 150, 588, 438},  // (418 - 78) x 1.5 + 78
      {"WM_DPICHANGED 120", 125, 503, 378},
      {"SetScale 200", 200, 758, 558},
  };
  Open();
  ASSERT_TRUE(hwnd_);
  EXPECT_EQ(ui::WindowImplBase::GetMonitorScale(hwnd_), 100);
  for (const auto& c : cases) {
    const std::string source = c.source;
    if (source.find("144") != std::string::npos) SendMessageW(hwnd_, WM_DPICHANGED, MAKEWPARAM(144, 144), 0);
    if (source.find("120") != std::string::npos) SendMessageW(hwnd_, WM_DPICHANGED, MAKEWPARAM(120, 120), 0);
    if (source.find("SetScale") != std::string::npos) window_->GetPaintManager().SetScale(200);
    const RECT rc = window_->WindowRect();
    EXPECT_EQ(window_->GetPaintManager().GetScale(), c.scale) << c.source;
    EXPECT_EQ(rc.right - rc.left, c.width) << c.source;
    EXPECT_EQ(rc.bottom - rc.top, c.height) << c.source;
    EXPECT_EQ(rc.left, 0) << c.source;  // the top-left corner stays
    EXPECT_EQ(rc.top, 0) << c.source;
  }
}

// A maximised window takes the new scale for its content but keeps the rectangle it fills.
TEST_F(UiWindow, AMaximisedWindowKeepsItsRectangleAcrossScaleChanges) {
  Open();
  ASSERT_TRUE(hwnd_);
  ShowWindow(hwnd_, SW_MAXIMIZE);
  ui_test::PumpPending();
  ASSERT_TRUE(IsZoomed(hwnd_));
  const RECT before = window_->WindowRect();
  const struct {
    const char* source;
    int scale;
  } cases[] = {{"WM_DPICHANGED 144", 150}, {"SetScale 200", 200}, {"WM_DPICHANGED 96", 100}};
  for (const auto& c : cases) {
    const std::string source = c.source;
    if (source.find("144") != std::string::npos) SendMessageW(hwnd_, WM_DPICHANGED, MAKEWPARAM(144, 144), 0);
    if (source.find("96") != std::string::npos) SendMessageW(hwnd_, WM_DPICHANGED, MAKEWPARAM(96, 96), 0);
    if (source.find("SetScale") != std::string::npos) window_->GetPaintManager().SetScale(200);
    ui_test::PumpPending();
    EXPECT_EQ(window_->GetPaintManager().GetScale(), c.scale) << c.source;
    EXPECT_TRUE(SameRect(window_->WindowRect(), before)) << c.source << " " << Text(window_->WindowRect()) << " was "
                                                         << Text(before);
  }
  ShowWindow(hwnd_, SW_RESTORE);
}

TEST_F(UiWindow, SetClientHeightSizesThePageAtTheWindowsScale) {
  Open();
  ASSERT_TRUE(hwnd_);
  const struct {
    int scale;
    int height;
    int wantWidth;
    int wantHeight;
  } cases[] = {{100, 400, 718, 478}, {100, 460, 718, 538}, {150, 400, 1038, 678}, {200, 460, 1358, 998}};
  for (const auto& c : cases) {
    window_->GetPaintManager().SetScale(c.scale);
    window_->SetClientHeight(c.height);
    const RECT rc = window_->WindowRect();
    EXPECT_EQ(rc.right - rc.left, c.wantWidth) << c.scale << "/" << c.height;
    EXPECT_EQ(rc.bottom - rc.top, c.wantHeight) << c.scale << "/" << c.height;
  }
}

// The first and last column of the middle row of the control where it drew on a white ground
// of the size <rc> (the test logo is a square of #2F7CF6; its edges may blend with the ground).
std::pair<int, int> BlueColumns(ui::Control* control, const RECT& rc) {
  const int width = rc.right, height = rc.bottom;
  BITMAPINFO info = {};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;  // top-down rows
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HDC dc = CreateCompatibleDC(nullptr);
  HBITMAP bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (!bitmap || !bits) {
    DeleteDC(dc);
    return {-2, -2};
  }
  HGDIOBJ old = SelectObject(dc, bitmap);
  auto* pixels = static_cast<uint32_t*>(bits);
  std::fill(pixels, pixels + width * height, 0xFFFFFFFFu);
  control->DoPaint(dc, rc);
  GdiFlush();
  const RECT pos = control->GetPos();
  const int row = (pos.top + pos.bottom) / 2;
  int first = -1, last = -1;
  for (int x = 0; x < width; ++x) {
    const uint32_t p = pixels[row * width + x];
    // Anything but the white ground: the logo, or its edge blended with the ground.
    const int r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF;
    if (r < 240 || g < 240) {
      if (first < 0) first = x;
      last = x;
    }
  }
  SelectObject(dc, old);
  DeleteObject(bitmap);
  DeleteDC(dc);
  return {first, last};
}

// A "noscale" image fills the height of its place and keeps its own shape, centred across; a
// plain image is stretched over the whole place. At scale 200 the place doubles (and the @200
// variant is drawn) and the rule holds.
TEST_F(UiWindow, ANoScaleImageKeepsItsShapeCentredWhereAPlainOneStretches) {
  const struct {
    const wchar_t* image;
    int scale;
    int first;  // the blue columns of the filler's middle row
    int last;
  } cases[] = {
      // The filler is 340 x 62 at 100 (39..379) and 680 x 124 at 200 (39..719).
      {L"file='logo.png' noscale='true'", 100, 39 + (340 - 62) / 2, 39 + (340 - 62) / 2 + 62 - 1},
      {L"logo.png", 100, 39, 378},
      {L"file='logo.png' noscale='true'", 200, 39 + (680 - 124) / 2, 39 + (680 - 124) / 2 + 124 - 1},
      {L"file='logo.png' noscale='false'", 200, 39, 718},
  };
  Open();
  ASSERT_TRUE(hwnd_);
  ui::Control* filler = window_->Find(L"filler");
  ASSERT_TRUE(filler);
  // Seen here: the process's first GDI+ drawing into a DIB section leaves it blank, later ones
  // draw; one throwaway drawing first.
  RECT client = {};
  GetClientRect(hwnd_, &client);
  BlueColumns(filler, client);
  for (const auto& c : cases) {
    window_->GetPaintManager().SetScale(c.scale);
    filler->SetAttribute(L"bkimage", c.image);
    RECT rc = {};
    GetClientRect(hwnd_, &rc);
    const auto [first, last] = BlueColumns(filler, rc);
    // A few columns of give at each edge, where the resampling blends the logo into the ground.
    SCOPED_TRACE(std::to_string(c.scale) + (wcsstr(c.image, L"'true'") ? " noscale" : " plain"));
    EXPECT_NEAR(first, c.first, 3);
    EXPECT_NEAR(last, c.last, 3);
  }
}

// A checked box shows a tick, which a user reads as checked (a filled square reads as "neither"),
// sharp at 100 and 150: the tick's elbow is drawn and the corners of the box's inside are not;
// an unchecked box is empty. A skin that gives the mark's images gets them drawn in the box.
TEST_F(UiWindow, ACheckedBoxShowsATickAndTheSkinsMarkImagesWhereItHasThem) {
  Open();
  ASSERT_TRUE(hwnd_);
  auto* check = dynamic_cast<ui::Option*>(window_->Find(L"check"));
  ASSERT_TRUE(check);
  RECT client = {};
  GetClientRect(hwnd_, &client);
  testing_support::Picture::OfControl(check, {client.right, client.bottom});  // the first GDI+ drawing stays blank
  const struct {
    int scale;
    bool checked;
    const wchar_t* markImage;  // both images, or none
  } cases[] = {{100, true, L""}, {150, true, L""}, {100, false, L""}, {150, false, L""},
               {100, true, L"logo.png"}, {150, false, L"logo.png"}};
  for (const auto& c : cases) {
    const std::string name = std::to_string(c.scale) + (c.checked ? " checked" : " unchecked") +
                             (*c.markImage ? " with images" : "");
    window_->GetPaintManager().SetScale(c.scale);
    check->SetAttribute(L"markimage", c.markImage);
    check->SetAttribute(L"selectedmarkimage", c.markImage);
    check->Selected(c.checked, false);
    GetClientRect(hwnd_, &client);
    window_->GetPaintManager().EnsureLayout();
    const auto picture = testing_support::Picture::OfControl(check, {client.right, client.bottom});
    const RECT box = check->MarkBox();
    const int size = box.right - box.left;
    ASSERT_EQ(size, 14 * c.scale / 100) << name;
    auto at = [&](double x, double y) {
      return picture.At(box.left + static_cast<int>(size * x), box.top + static_cast<int>(size * y));
    };
    const uint32_t white = 0xFFFFFF;
    if (*c.markImage) {
      // The test logo, #2F7CF6, fills the box.
      EXPECT_LE(testing_support::Picture::Distance(at(0.5, 0.5), 0x2F7CF6), 24) << name;
      EXPECT_LE(testing_support::Picture::Distance(at(0.25, 0.25), 0x2F7CF6), 24) << name;
      continue;
    }
    EXPECT_GE(testing_support::Picture::Distance(at(0.0, 0.5), white), 64) << name << ": the box's frame";
    EXPECT_EQ(at(0.28, 0.22), white) << name << ": the inside's upper left stays empty";
    EXPECT_EQ(at(0.72, 0.78), white) << name << ": the inside's lower right stays empty";
    if (c.checked) {
      EXPECT_GE(testing_support::Picture::Distance(at(0.42, 0.68), white), 96) << name << ": the tick's elbow";
      EXPECT_GE(testing_support::Picture::Distance(at(0.62, 0.48), white), 96) << name << ": the tick's long stroke";
    } else {
      EXPECT_EQ(at(0.42, 0.68), white) << name;
      EXPECT_EQ(at(0.5, 0.5), white) << name;
    }
    picture.Keep(L"check_box_" + std::to_wstring(c.scale) + (c.checked ? L"_checked" : L"_unchecked"));
  }
  window_->GetPaintManager().SetScale(100);
}

class InitialScale : public ui_test::UiTest {
 protected:
  void TearDown() override {
    ui::PaintManager::SetAllDPI(0);
    ui::PaintManager::SetAllScale(0);
    ui::GetDefaultDPIObj().SetScale(100);
    UiTest::TearDown();
  }
};

TEST_F(InitialScale, SkinValuesWinOverProcessDefaultsAndMonitor) {
  const struct {
    const wchar_t* skin;
    int allDpi;
    int allScale;
    int scale;
    int width;
  } cases[] = {
      {L"dpi_attr", 0, 0, 150, 588},         // the skin's dpi 144
      {L"dpi_attr", 0, 200, 150, 588},       // ... whatever the command line says
      {L"scale_attr", 192, 0, 125, 503},     // the skin's scale before the process DPI
      {L"layout_test", 120, 150, 125, 503},  // the process DPI before the process scale
      {L"layout_test", 0, 150, 150, 588},
      {L"layout_test", 0, 0, 100, 418},      // the monitor: 96 DPI under this display
  };
  for (const auto& c : cases) {
    ui::PaintManager::SetAllDPI(c.allDpi);
    ui::PaintManager::SetAllScale(c.allScale);
    WindowLog log;
    auto* window = new TestWindow(c.skin, &log);
    HWND hwnd = window->Open();
    ASSERT_TRUE(hwnd) << window->GetLoadError();
    EXPECT_EQ(window->GetPaintManager().GetScale(), c.scale) << c.skin << " " << c.allDpi << " " << c.allScale;
    EXPECT_EQ(window->WindowRect().right - window->WindowRect().left, c.width) << c.skin;
    ui_test::CloseAndWait(hwnd, log);
  }
}

TEST_F(InitialScale, ProcessWideChangesReachOpenWindows) {
  WindowLog log;
  auto* window = new TestWindow(L"layout_test", &log);
  HWND hwnd = window->Open();
  ASSERT_TRUE(hwnd);
  ui::PaintManager::SetAllScale(150);
  EXPECT_EQ(window->GetPaintManager().GetScale(), 150);
  EXPECT_EQ(window->WindowRect().right - window->WindowRect().left, 588);
  ui::PaintManager::SetAllDPI(192);
  EXPECT_EQ(window->GetPaintManager().GetScale(), 200);
  ui_test::CloseAndWait(hwnd, log);
}

}  // namespace
