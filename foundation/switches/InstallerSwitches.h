// The installer's commands and options (OrvikDownloader.exe), besides the common ones in
// CommonSwitches.h. The texts are what users, deployment tools and our other programs pass:
// they never change. Constants only.
#pragma once

namespace InstallerSwitches {

// Values of "command".
inline constexpr wchar_t kQuietInstallCommand[] = L"quiet_install";
inline constexpr wchar_t kPackCommand[] = L"pack";
inline constexpr wchar_t kUnpackCommand[] = L"unpack";
inline constexpr wchar_t kUnzipCommand[] = L"unzip";
inline constexpr wchar_t kMsiInstallCommand[] = L"msi_install";
inline constexpr wchar_t kMsiUninstallCommand[] = L"msi_uninstall";

inline constexpr wchar_t kInstallMode[] = L"install_mode";
inline constexpr wchar_t kTargetDir[] = L"target_dir";
inline constexpr wchar_t kInstDir[] = L"instdir";
inline constexpr wchar_t kLogDir[] = L"log_dir";
inline constexpr wchar_t kDestDir[] = L"dest_dir";
inline constexpr wchar_t kOrvikZip[] = L"orvik_zip";
inline constexpr wchar_t kMsiUpgradeGuid[] = L"msi_upgrade_guid";
inline constexpr wchar_t kIgnoreSignature[] = L"ignore_signature";
inline constexpr wchar_t kDisableDesktopShortcuts[] = L"disable_desktop_shortcuts";
inline constexpr wchar_t kDisableTaskSchedule[] = L"disable_task_schedule";
inline constexpr wchar_t kShowQuitMsg[] = L"show_quit_msg";
inline constexpr wchar_t kRunOnDone[] = L"run_on_done";
inline constexpr wchar_t kQle[] = L"qle";  // sent as the settings request's "x-qv-env" header
inline constexpr wchar_t kAsDesktopUser[] = L"as_desktop_user";
inline constexpr wchar_t kTriedDesktopUser[] = L"tried_desktop_user";  // added by the relaunch
// With a version folder as the program's second argument: the window installs at once.
inline constexpr wchar_t kInstallAtOnce[] = L"S";

}  // namespace InstallerSwitches
