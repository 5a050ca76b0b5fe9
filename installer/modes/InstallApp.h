// The online installer's application object: start-up (options, configuration, installer tag,
// log, language, skin, relaunches, telemetry delegate), then exactly one mode chosen by the
// option "command". Main thread; Run's result is the process exit code.
#pragma once
#include <map>
#include <string>

#include "foundation/app/OrvikApp.h"
#include "installer/pipeline/InstallConfig.h"

class CInstallApp : public COrvikApp {
 public:
  using ControlAttributes = std::map<std::wstring, std::map<std::wstring, std::wstring>>;

  int Run(const std::wstring& cmdLine) override;

  // Present with "", "true", "yes" or "1".
  bool _GetBoolOption(const std::wstring& name) const;
  // The "installer_ui" member of the configuration: control name -> attribute -> value.
  ControlAttributes _GetControlOverrides() const;
  // Whether the window skips the check of the installer's own signature.
  bool _SkipSignatureCheck() const;

 private:
  int _Dispatch();
  // The command "quiet_install" or the option "quiet".
  bool _IsQuietRun() const;
  void _ReadInstallerTag();
  std::wstring _GetLogDir() const;

  // Modes.
  int _RunInstallUI();
  int _RunInstallQuiet();
  int _RunPackZip();
  int _RunUnpack();
  int _RunUnzip();
  int _RunMsiInstall();
  int _RunUninstallMsi();

  // Start-up steps and checks that the modes share.
  bool _InitUISkin();
  bool _CheckRunAsDesktopUser();
  bool _CheckRunAsAdmin();
  // True when this instance must stop: the install went to another instance (endCode_ 0), was
  // given up, or was refused to a run elevated for another process that asked for no all-users
  // install (its folders are the caller's to change).
  bool _CheckInstallMode(bool quiet);
  // Runs the install in the machine update task of an existing install, or behind the "runas"
  // prompt (not when quiet), and records each attempt; refused when this run may not relaunch.
  ProjUtils::RelaunchOutcome _HandOverToAdmin(bool quiet);
  // The window's refusal over an install for all users when no administrator rights were had.
  void _ShowAdminMustUpdate();
  bool _AskCloseRunningApp();
  int _RunQuietTasks(const CInstallConfig& options);

  // The Active Setup component named by "msi_upgrade_guid": its machine node and the per-user
  // flags below HKEY_USERS. Failures are logged and the next step still runs.
  void _IncreaseActiveSetupVersion(const std::wstring& component);
  void _RunMsiUninstall(const std::wstring& component);
  void _DeleteAllUsersActiveSetupFlag(const std::wstring& component);
  void _DeleteOtherUsersActiveSetupFlag(const std::wstring& component);

  int endCode_ = 0;  // the exit code once _CheckInstallMode stopped this instance
};
