// Command-line options that more than one of our programs takes, read by the application base
// and the windows every program shares. The texts are what callers, shortcuts and earlier
// versions pass: they never change. Constants only.
#pragma once
#include <string>

namespace CommonSwitches {

// "--<name>" and "--<name>=<value>", as our programs spell an option on a command line they make.
inline std::wstring SwitchArg(const wchar_t* name) { return std::wstring(L"--") + name; }
inline std::wstring SwitchArg(const wchar_t* name, const std::wstring& value) {
  return SwitchArg(name) + L"=" + value;
}

inline constexpr wchar_t kCommand[] = L"command";  // the program's command; each names its own
inline constexpr wchar_t kLang[] = L"lang";
inline constexpr wchar_t kDisallowEncodeLog[] = L"disallow_encode_log";
inline constexpr wchar_t kDpiAware[] = L"dpiaware";
inline constexpr wchar_t kDpi[] = L"dpi";
inline constexpr wchar_t kScale[] = L"scale";
inline constexpr wchar_t kSkinDir[] = L"skin_dir";
// The installer and the uninstaller.
inline constexpr wchar_t kQuiet[] = L"quiet";
inline constexpr wchar_t kAsAdminUser[] = L"as_admin_user";
// The relaunched instance's "tried_admin_user" belongs to the relaunch itself:
// ProjUtils::kTriedAdminOption in foundation/updatetask/ElevatedRun.h.

}  // namespace CommonSwitches
