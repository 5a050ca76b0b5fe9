// The install window's progress view: the nine install tasks on the runner's worker, the eased
// progress bar and status texts, the three endings (success, failure box, cancel), the close
// confirmation and the slide carousel. Window access only on the UI thread; the two task
// callbacks post there from the worker.
#include <windows.h>

#include <ctime>
#include <utility>

#include "foundation/app/EventReporter.h"
#include "foundation/app/OrvikApp.h"
#include "foundation/logging/Logger.h"
#include "foundation/product/InstallStage.h"
#include "foundation/system/FolderTree.h"
#include "foundation/system/KnownFolderUtils.h"
#include "foundation/text/FormatUtils.h"
#include "foundation/ui/Container.h"
#include "foundation/ui/Option.h"
#include "foundation/ui/Progress.h"
#include "foundation/windows/MessageBoxV2.h"
#include "installer/entries/Shortcuts.h"
#include "installer/pipeline/InstallContext.h"
#include "installer/pipeline/InstallDirChoice.h"
#include "installer/pipeline/InstallPipeline.h"
#include "installer/pipeline/InstallTasks.h"
#include "installer/pipeline/tasks/DownloadPackageTask.h"
#include "installer/pipeline/tasks/FetchVersionSettingsTask.h"
#include "installer/pipeline/tasks/InstallTaskList.h"
#include "installer/window/DownloadWindow.h"

namespace {
constexpr UINT kEaseStepMs = 30;
constexpr UINT kLaunchDelayMs = 200;
constexpr UINT kProcessEndDelayMs = 3000;
// How much longer the hidden window waits for the event-log service to take the run's events.
constexpr UINT kDeliveryGraceMs = 2000;
// The latest end of the process, counted from the hidden window.
constexpr ULONGLONG kProcessEndBoundMs = kProcessEndDelayMs + kDeliveryGraceMs;
// HandleMessage tells the two slide timers apart by these ids, so they must differ from each other
// and from the ids the base class uses.
constexpr UINT_PTR kSlideAdvanceTimer = 30;
constexpr UINT_PTR kSlideAnimationTimer = 31;
constexpr UINT kSlideAdvanceMs = 5000;
constexpr UINT kSlideAnimationMs = 30;
constexpr DWORD kSelectorCurrent = 0x4C000000;
constexpr DWORD kSelectorOther = 0x26000000;
constexpr int64_t kMiB = 1048576;
}  // namespace

// Copies the page's choices into config_ before the view changes. A skin without the check box
// gets the desktop shortcut.
void CDownloadWindow::_StartInstall() {
  if (g_app) g_app->SetInstallStage(kStageClickInstall);
  auto* check = dynamic_cast<ui::Option*>(paintManager_.FindControl(L"desktop_shortcuts_check"));
  config_.createDesktopShortcut = check ? check->IsSelected() : true;
  config_.installDir = _GetPathText();
  // The window starts the application itself once the install succeeded.
  config_.launchAfterInstall = false;
  _StartInstallThread(config_);
}

// Needs g_app. A refused folder ends in the failure box before the view changes or a task exists.
// Otherwise the tasks run as a chain: RunNext starts the first one, and _OnTaskDone starts the
// next after each success.
void CDownloadWindow::_StartInstallThread(const CInstallConfig& config) {
  // The folder page refuses such a folder before; a folder of option "S" meets the rule here.
  if (const int refused = InstallUtils::RefuseUnfitInstallDir(MakeInstallContext(*g_app), config.installDir)) {
    Install(refused, L"");
    return;
  }
  _ShowInstallView(L"download_progress_panel");
  LogInfo(L"CDownloadWindow::_StartInstallThread install to %s", config.installDir.c_str());
  // Destroys an earlier runner before the new one is built; the assignment alone would keep both
  // alive during the construction.
  tasks_.reset();
  tasks_ = std::make_unique<CInstallTasks>(
      MakeInstallContext(*g_app), config,
      [this](int code, const std::wstring& message) { _OnTaskDone(code, message); }, true);
  // The tasks must be in the list before RunNext, since _OnTaskDone takes an empty list as the end
  // of the install.
  _AddInstallTasks();
  tasks_->RunNext();
}

// Hides both end panels before showing one, so the installed note can replace the progress. A
// further panel passed here must also join this list, or it would stay visible under the next
// view.
void CDownloadWindow::_ShowInstallView(const wchar_t* panel) {
  for (const wchar_t* name : {L"icon_area", L"name_area", L"start_panel", L"image_slide_panel",
                              L"download_progress_panel", L"installed_panel"})
    _SetControlVisible(name, false);
  _SetControlVisible(L"install_brand_panel", true);
  _SetControlVisible(panel, true);
  _SetPageExpanded(false, false);
}

void CDownloadWindow::_AddInstallTasks() {
  const ProgressCallback progress = [this](int percent, const std::wstring& text) { _OnTaskProgress(percent, text); };
  InstallUtils::AddInstallPipeline(*tasks_, progress, true);
}

// Must not run on the UI thread, which has to stay free to close the box this waits for. After
// _Exit has set closing_, the worker stays here until the process ends or the window is destroyed,
// so no late result reaches the hidden window.
void CDownloadWindow::_WaitWhileBusy(DWORD stepMs) const {
  while ((openBox_.load() || closing_) && !gone_) Sleep(stepMs);
}

// Runs twice for a call from the worker: there it waits and posts itself, then on the UI thread it
// does the work. The shown texts follow the install stage, not the text passed in.
void CDownloadWindow::_OnTaskProgress(int percent, const std::wstring& text) {
  if (!IsUIThread()) {
    _WaitWhileBusy(10);
    // The wait also ends when the window is being destroyed, and then nothing may be posted to it.
    if (gone_) return;
    // The text is captured by value because the worker's reference may be gone when the UI thread
    // gets to it.
    RunInUIThread([this, percent, copy = text] { _OnTaskProgress(percent, copy); });
    return;
  }
  // As unsigned, -1 becomes a huge number, so one comparison refuses both negative values and
  // those above 100. Such a call leaves the bar alone but still refreshes the texts.
  if (static_cast<unsigned>(percent) <= 100u) _SetProgressTarget(percent);
  const int stage = COrvikApp::GetInstallStage();
  // Progress that arrives after the success must not overwrite the final texts. These comparisons
  // rely on the stages being numbered in the order of the run.
  if (stage >= kStageInstallSuccess) return;
  std::wstring status;
  std::wstring progress;
  if (stage <= kStageFetchVersion) status = UiText("Orvik_Installer_DownloadPrepare");
  else if (stage <= kStageCheckPackageMd5) _UpdateDownloadTexts(&status, &progress);
  else status = UiText("Orvik_Installer_Installing");
  // Between two once-a-second samples the download texts stay as they are.
  if (status.empty() && progress.empty()) return;
  // Outside the download stages progress is empty, which clears the old download figures here.
  _SetControlText(L"download_status_text", status);
  _SetControlText(L"download_progress_text", progress);
}

// Large gaps close in steps of 5, the end in steps of 2 and 1. From 0 to a target of 20 the values
// are 5, 10, 12, 14, 16, 17, 18, 19, 20. A target at or below the shown value returns it
// unchanged, which _StepProgress takes as the end.
int CDownloadWindow::_NextProgressStep(int shown, int target) {
  const int difference = target - shown;
  if (difference < 1) return shown;
  const int step = difference < 5 ? 1 : difference < 15 ? 2 : 5;
  return shown + step > target ? target : shown + step;
}

// Works in tenths: 37 percent becomes 370. Tasks may report a lower value than before; the target
// then stays where it was.
void CDownloadWindow::_SetProgressTarget(int percent) {
  int target = percent * 10;
  if (target < 0) target = 0;
  if (target > 1000) target = 1000;
  // The bar never goes back.
  if (target < shownProgress_) target = shownProgress_;
  if (target > targetProgress_) targetProgress_ = target;
  // One chain of timers moves the bar. A new target during the run just extends it; a second chain
  // would double the speed.
  if (easing_) return;
  easing_ = true;
  SetTimeout(kEaseStepMs, [this] { _StepProgress(); });
}

// Moves the bar one step and books the next. Whenever the chain ends, easing_ must be cleared, or
// no later target would start it again. A jump from 0 to 1000 takes 205 steps, a little over 6 s
// at 30 ms each.
void CDownloadWindow::_StepProgress() {
  const int next = _NextProgressStep(shownProgress_, targetProgress_);
  if (next == shownProgress_) {
    easing_ = false;
    return;
  }
  shownProgress_ = next;
  if (auto* bar = dynamic_cast<ui::Progress*>(paintManager_.FindControl(L"download_progress_bar")))
    bar->SetValue(shownProgress_);
  if (shownProgress_ < targetProgress_) SetTimeout(kEaseStepMs, [this] { _StepProgress(); });
  else easing_ = false;
}

// The unit is chosen before rounding: 1536 gives "1.5 KB/s", and 1048575, one byte below the next
// unit, gives "1024.0 KB/s".
std::wstring CDownloadWindow::_FormatSpeed(int64_t bytesPerSecond) {
  const int64_t speed = bytesPerSecond < 0 ? 0 : bytesPerSecond;
  if (speed < 1024) return Utils::Format(L"%lld B/s", static_cast<long long>(speed));
  if (speed < kMiB) return Utils::Format(L"%.1f KB/s", static_cast<double>(speed) / 1024);
  return Utils::Format(L"%.1f MB/s", static_cast<double>(speed) / kMiB);
}

std::wstring CDownloadWindow::_FormatDownloadProgress(const std::wstring& format, int64_t done, int64_t total,
                                                      int64_t bytesPerSecond) {
  const std::wstring doneMb = Utils::Format(L"%.1f", static_cast<double>(done) / kMiB);
  const std::wstring totalMb = Utils::Format(L"%.1f", static_cast<double>(total) / kMiB);
  std::wstring minutes = L"-";
  std::wstring seconds = L"-";
  if (bytesPerSecond > 0) {
    // With 100 MiB in total, 40 MiB done and 1 MiB per second, 60 s remain, shown as 1 and 0.
    // Fractions of a second are dropped and the seconds are not padded: 65 s gives 1 and 5.
    int64_t remaining = (total - done) / bytesPerSecond;
    if (remaining > 3599) remaining = 3599;
    if (remaining < 0) remaining = 0;
    minutes = std::to_wstring(remaining / 60);
    seconds = std::to_wstring(remaining % 60);
  }
  return Utils::Format(format.c_str(), doneMb.c_str(), totalMb.c_str(), minutes.c_str(), seconds.c_str());
}

// Leaves both strings empty when no new sample is due, which _OnTaskProgress takes as a sign to
// keep the shown texts.
void CDownloadWindow::_UpdateDownloadTexts(std::wstring* status, std::wstring* progress) {
  const int64_t now = static_cast<int64_t>(time(nullptr));
  // Zero means that no sample was taken yet. Starting the clock now keeps the first speed from
  // being spread over all the seconds since 1970.
  if (firstSampleTime_ == 0) {
    firstSampleTime_ = now;
    lastSampleTime_ = now;
  }
  const int64_t total = COrvikApp::GetDownloadTotalSize();
  const int64_t done = COrvikApp::GetDownloadedSize();
  const std::wstring format = UiText("Orvik_Installer_DownloadProgress");
  // Also true while both sizes are 0. No sample is stored on this path.
  if (done == total) {
    *status = _FormatSpeed(0);
    *progress = _FormatDownloadProgress(format, done, total, 0);
    return;
  }
  // The clock counts whole seconds. A second call within the same second would divide by zero
  // below, and a clock set back would give a negative span.
  if (lastSampleTime_ >= now) return;
  const int64_t sampled = (done - lastDownloaded_) / (now - lastSampleTime_);
  // Smooths the speed: 5 MiB in 2 s is 2.5 MiB/s, and with 1 MiB/s before it the result is 2.2
  // MiB/s. The first sample is mixed with 0 and so shows 80 percent of the measured speed.
  const int64_t speed = static_cast<int64_t>(sampled * 0.8 + lastSpeed_ * 0.2);
  *status = _FormatSpeed(speed);
  *progress = _FormatDownloadProgress(format, done, total, speed);
  lastDownloaded_ = done;
  lastSpeed_ = speed;
  lastSampleTime_ = now;
}

void CDownloadWindow::_OnTaskDone(int code, const std::wstring& message) {
  if (!IsUIThread()) {
    _WaitWhileBusy(100);
    if (gone_) return;
    RunInUIThread([this, code, copy = message] { _OnTaskDone(code, copy); });
    return;
  }
  if (code != 0) {
    LogError(L"CDownloadWindow::_OnTaskDone, install failed, code=%d, %s", code, message.c_str());
    // Install returns after the box was answered and _Exit has hidden the window; the runner is
    // stopped after that.
    Install(code, message);
    if (tasks_) tasks_->Stop();
    return;
  }
  if (tasks_ && tasks_->HasTasks()) tasks_->RunNext();
  else _OnInstallSuccess(tasks_ ? tasks_->GetInfo()->launcherPath : std::wstring());
}

// The failure ending: shows the note that belongs to the code, then leaves however the box was
// closed. The message goes to the log, not to the user.
void CDownloadWindow::Install(int code, const std::wstring& message) {
  LogInfo(L"CDownloadWindow::Install failed, %s", message.c_str());
  auto* box = new CMessageBoxV2(CMessageBoxV2::Kind::kErrorNotice);
  box->SetMessage(g_app ? g_app->GetInstallErrorNote(code) : L"");
  box->SetYesText(UiText("Orvik_Installer_ExitButton"));
  box->SetButtonMode(CMessageBoxV2::kYesOnly);
  _ShowBox(box, BoxPlace::kOverTheWindow);
  _Exit();
}

void CDownloadWindow::_OnInstallSuccess(const std::wstring& launcherPath) {
  LogInfo(L"CDownloadWindow::_OnInstallSuccess, launch %s", launcherPath.c_str());
  if (g_app) {
    // Set first, so that progress still under way no longer changes the texts.
    g_app->SetInstallStage(kStageInstallSuccess);
    Utils::DeleteDirRecursive(Utils::GetTempDir(g_app->GetConfigInfo().productNameEn));
  }
  // The window hides once the application runs; where it could not be started (no desktop
  // shell to start it as the user), it stays and says how to start it.
  SetTimeout(kLaunchDelayMs, [this, launcher = launcherPath] {
    // Runs from a timer after the method has returned, hence the captured copy of the path.
    if (_LaunchAgent(launcher)) _Exit();
    else _ShowInstalledNote();
  });
}

void CDownloadWindow::_ShowInstalledNote() {
  LogInfo(L"CDownloadWindow::_ShowInstalledNote, installed; the application starts from its shortcut");
  const std::wstring product = g_app ? g_app->GetProductDisplayName() : L"";
  _SetControlText(L"installed_text",
                  Utils::Format(UiText("Orvik_Installer_InstalledStartFromShortcut").c_str(), product.c_str()));
  _ShowInstallView(L"installed_panel");
  // From here on a close request ends the installer without the stop question.
  installedNote_ = true;
}

void CDownloadWindow::_Exit() {
  // A second call would start a second end timer.
  if (closing_) return;
  EventReporter::Instance().Flush();
  // Also holds back the worker's posts, so no further task is started while the process waits for
  // its end.
  closing_ = true;
  ShowWindow(false, false);
  const ULONGLONG hidden = GetTickCount64();
  // Events the service has not taken by then wait on disk for the next run. The bound counts
  // from the hidden window, however late the timer comes.
  SetTimeout(kProcessEndDelayMs, [this, hidden] {
    const ULONGLONG since = GetTickCount64() - hidden;
    // A timer that comes 3050 ms after hiding leaves 1950 ms of the 5000; one that comes after
    // 5200 ms leaves 0. Without the comparison the unsigned difference would wrap to a huge wait.
    const UINT left = since >= kProcessEndBoundMs ? 0 : static_cast<UINT>(kProcessEndBoundMs - since);
    const bool delivered = EventReporter::Instance().WaitForDelivery(left);
    LogInfo(L"CDownloadWindow::_Exit, events delivered:%d", delivered ? 1 : 0);
    _EndOwnProcess();
  });
}

// While the question is open the running task goes on, but its result waits in _WaitWhileBusy, so
// the next task does not start before the answer.
void CDownloadWindow::OnRequestClose() {
  if (closing_) return;
  if (installedNote_) {
    _Exit();  // nothing left to stop: the install is done
    return;
  }
  auto* box = new CMessageBoxV2(CMessageBoxV2::Kind::kQuestion);
  box->SetTitle(UiText("Orvik_Installer_ExistStopsInstallTitle"));
  box->SetMessage(UiText("Orvik_Installer_ExistStopsInstallDesc"));
  box->SetYesText(UiText("Orvik_Installer_ContinueInstallButton"));
  box->SetNoText(UiText("Orvik_Installer_ExitButton"));
  box->SetButtonMode(CMessageBoxV2::kBothButtons);
  // Yes means continue and No means exit, so a box closed in another way lets the install go on.
  if (_ShowBox(box, BoxPlace::kBesideTheWindow) != CMessageBoxV2::kResultNo) return;
  if (g_app) g_app->SetInstallStage(kStageInstallCanceled);
  _Exit();
}

// Slides: none are listed in this product, so the carousel never moves; the steps stay for
// skins that add images.
LRESULT CDownloadWindow::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_TIMER && wParam == kSlideAdvanceTimer) {
    _NextSlide();
    return 0;
  }
  if (message == WM_TIMER && wParam == kSlideAnimationTimer) {
    _AnimateSlide();
    return 0;
  }
  return CBaseWindow::HandleMessage(message, wParam, lParam);
}

void CDownloadWindow::_NextSlide() {
  ui::Control* panel = paintManager_.FindControl(L"image_slide_panel");
  // The install view hides this panel, which makes later ticks do nothing. The empty test also
  // keeps the modulo below from dividing by zero; with 3 images, index 2 is followed by 0.
  if (!panel || !panel->IsVisible() || slideImages_.empty()) return;
  _ShowSlide((slideIndex_ + 1) % slideImages_.size());
}

void CDownloadWindow::_ShowSlide(size_t index) {
  // A nonzero slideAnimationTimer_ marks a slide in motion, and a request during it is dropped.
  if (slideImages_.size() < 2 || slideAnimationTimer_ || index >= slideImages_.size()) return;
  // Looked up once and then kept, because _AnimateSlide swaps the two pointers after each slide
  // and a new lookup by name would undo that.
  if (!slideFront_) slideFront_ = paintManager_.FindControl(L"slide_front");
  if (!slideBack_) slideBack_ = paintManager_.FindControl(L"slide_back");
  if (!slideFront_ || !slideBack_) return;
  const RECT front = slideFront_->GetPos();
  const int width = front.right - front.left;
  // The back image waits directly to the right of the front one: with the front at 0 to 640, it
  // stands at 640 to 1280.
  slideBack_->SetPos({front.right, front.top, front.right + width, front.bottom});
  slideBack_->SetBkImage(slideImages_[index]);
  slideBack_->SetVisible(true);
  if (auto* selectors = dynamic_cast<ui::Container*>(paintManager_.FindControl(L"slide_buttons_container"))) {
    for (int i = 0; i < selectors->GetCount(); ++i)
      selectors->GetItemAt(i)->SetBkColor(static_cast<size_t>(i) == index ? kSelectorCurrent : kSelectorOther);
  }
  slideIndex_ = index;
  slideHomeLeft_ = front.left;
  slideAnimationTimer_ = SetTimer(window_, kSlideAnimationTimer, kSlideAnimationMs, nullptr);
}

void CDownloadWindow::_AnimateSlide() {
  if (!slideFront_ || !slideBack_) return;
  RECT front = slideFront_->GetPos();
  RECT back = slideBack_->GetPos();
  const int width = front.right - front.left;
  // A slide takes about half a second at any larger width: 640 pixels give steps of 38 and 17
  // ticks of 30 ms. Widths below 17 would give a step of 0 and never arrive, hence the minimum of
  // 1.
  const int step = width * 30 / 500 > 0 ? width * 30 / 500 : 1;
  if (back.left - step <= slideHomeLeft_) {
    // The back image reached the left edge: it becomes the front.
    slideBack_->SetPos({slideHomeLeft_, back.top, slideHomeLeft_ + width, back.bottom});
    slideFront_->SetVisible(false);
    std::swap(slideFront_, slideBack_);
    KillTimer(window_, kSlideAnimationTimer);
    // Allows the next _ShowSlide, which refuses while this is set.
    slideAnimationTimer_ = 0;
    return;
  }
  OffsetRect(&front, -step, 0);
  OffsetRect(&back, -step, 0);
  slideFront_->SetPos(front);
  slideBack_->SetPos(back);
}

void CDownloadWindow::_StartSlides() {
  // A single image needs no timer, and a timer that already runs is kept.
  if (slideImages_.size() >= 2 && !slideTimer_)
    slideTimer_ = SetTimer(window_, kSlideAdvanceTimer, kSlideAdvanceMs, nullptr);
}
