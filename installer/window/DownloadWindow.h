// The installer's main window: the folder page, then the progress view of the nine install tasks
// with its results. Created with new by the window mode and never destroyed before the process
// ends (the exit step ends it 3 s after hiding). UI thread only, except _OnTaskProgress and
// _OnTaskDone, which the install worker calls and which post to the UI thread.
#pragma once
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "foundation/product/ConfigInfo.h"
#include "foundation/windows/BaseWindow.h"
#include "installer/pipeline/InstallConfig.h"

class CInstallTasks;
class CMessageBoxV2;

class CDownloadWindow : public CBaseWindow {
 public:
  using ControlAttributes = std::map<std::wstring, std::map<std::wstring, std::wstring>>;

  // Unscaled page sizes; the window adds the frame.
  static constexpr int kPageWidth = 640;
  static constexpr int kCollapsedHeight = 400;
  static constexpr int kExpandedHeight = 460;
  // Folder paths longer than this are refused.
  static constexpr size_t kMaxInstallDirChars = 100;

  CDownloadWindow(ControlAttributes overrides, bool skipSignature, bool disableTaskSchedule);
  ~CDownloadWindow() override;

  const wchar_t* GetWindowClassName() const override { return L"OrvikInstallWindow"; }
  LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) override;
  void Notify(ui::Notification& msg) override;

  // Option "S" with a folder: starts the install at once; true when it did.
  bool OnUICreated();
  // Ends the process when another installer holds the instance mutex.
  void CheckIsInstallerRunning();

  // The task runner's callbacks; any thread.
  void _OnTaskProgress(int percent, const std::wstring& text);
  void _OnTaskDone(int code, const std::wstring& message);

  // Folder page.
  void _SetPageExpanded(bool expanded, bool force);
  bool _IsPageSize(int windowWidth, int windowHeight) const;
  void _FitOptionToText(const std::wstring& controlName);
  void _InitInstallDir();
  void _SetInstallDirUI(const std::wstring& folder);
  void _SelectInstallDir();
  std::wstring _GetPathText();
  bool IsPageExpanded() const { return pageExpanded_; }
  const CInstallConfig& GetInstallConfig() const { return config_; }

  // Progress view.
  void _StartInstall();
  void _StartInstallThread(const CInstallConfig& config);
  void _SetProgressTarget(int percent);
  int GetShownProgress() const { return shownProgress_; }
  void Install(int code, const std::wstring& message);
  // Starts the application; the window hides when it started, else shows the installed note.
  void _OnInstallSuccess(const std::wstring& launcherPath);
  // The install succeeded but nothing started: the product is installed and starts from its
  // shortcut; the close button (or Esc) ends the installer.
  void _ShowInstalledNote();
  bool IsShowingInstalledNote() const { return installedNote_; }
  void _Exit();
  bool IsClosing() const { return closing_; }

  // What the dialog's choice becomes: ProjUtils::NormalizeInstallDir of it with a trailing
  // backslash (the install folder's name appended unless the choice ends with it; never a
  // folder that holds the user data).
  static std::wstring _ChosenInstallDir(const std::wstring& chosen, const ConfigInfo& config);
  // "1023 B/s", "1.5 KB/s", "2.0 MB/s"; a negative speed counts as 0.
  static std::wstring _FormatSpeed(int64_t bytesPerSecond);
  // <format> holds four "%s": downloaded MiB, total MiB, remaining minutes and seconds ("-" at
  // speed 0; the remaining time is capped at 3599 s).
  static std::wstring _FormatDownloadProgress(const std::wstring& format, int64_t done, int64_t total,
                                              int64_t bytesPerSecond);
  // One easing step from <shown> towards <target> (tenths of a percent).
  static int _NextProgressStep(int shown, int target);

 protected:
  void InitWindow() override;
  void OnRequestClose() override;
  LRESULT OnDPIChanged(UINT message, WPARAM wParam, LPARAM lParam, BOOL& handled) override;
  // The four start-up checks, in their order; each may end the process.
  virtual void _RunStartupChecks();
  // Ends the own process at once with exit code 0, without destructors.
  virtual void _EndOwnProcess();

  void _CheckSystemVersion();
  void _CheckSignature();
  void _CheckRunningApp();
  void _ShowInstallingNote();

 private:
  // Where a box stands: over the window (the window dimmed, the box topmost), or beside it (the
  // stop question: the window not dimmed, the box in its owner's order).
  enum class BoxPlace { kOverTheWindow, kBesideTheWindow };
  // A modal box owned by this window, recorded as the open box while it is shown.
  int _ShowBox(CMessageBoxV2* box, BoxPlace place);
  // The worker holds its post back while a box is open or the window closes.
  void _WaitWhileBusy(DWORD stepMs) const;
  void _ApplyControlOverrides();
  // The view after the start button: the brand panel over <panel> (the progress or the note).
  void _ShowInstallView(const wchar_t* panel);
  void _StepProgress();
  void _UpdateDownloadTexts(std::wstring* status, std::wstring* progress);
  void _SetControlText(const wchar_t* name, const std::wstring& text);
  void _SetControlVisible(const wchar_t* name, bool visible);
  void _SetControlEnabled(const wchar_t* name, bool enabled);
  void _AddInstallTasks();
  std::wstring _GetDefaultInstallDir() const;

  // Slides.
  void _NextSlide();
  void _ShowSlide(size_t index);
  void _AnimateSlide();
  void _StartSlides();

  std::atomic<bool> closing_{false};
  // Set only by the destructor: a waiting worker gives its post up instead of waiting forever.
  std::atomic<bool> gone_{false};
  bool pageExpanded_ = true;
  bool installedNote_ = false;
  std::atomic<CMessageBoxV2*> openBox_{nullptr};
  CInstallConfig config_;
  ControlAttributes overrides_;
  bool skipSignature_;

  int64_t firstSampleTime_ = 0;
  int64_t lastDownloaded_ = 0;
  int64_t lastSampleTime_ = 0;
  int64_t lastSpeed_ = 0;

  UINT_PTR slideTimer_ = 0;
  UINT_PTR slideAnimationTimer_ = 0;
  std::vector<std::wstring> slideImages_;
  ui::Control* slideFront_ = nullptr;
  ui::Control* slideBack_ = nullptr;
  size_t slideIndex_ = 0;
  int slideHomeLeft_ = 0;

  std::unique_ptr<CInstallTasks> tasks_;

  int shownProgress_ = 0;
  int targetProgress_ = 0;
  bool easing_ = false;
};
