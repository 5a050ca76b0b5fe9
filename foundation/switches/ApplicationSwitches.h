// Options of the installed application and its link router that our programs pass to them. The
// application reads them: the texts never change. Constants only.
#pragma once

namespace ApplicationSwitches {

// Added by the launcher to every start: the start's time in milliseconds.
inline constexpr wchar_t kStartTime[] = L"start_time";
// The application registers itself as a web browser (passed through the launcher after an
// install), or removes that registration (before an uninstall).
inline constexpr wchar_t kRegistryWebBrowser[] = L"registry-web-browser";
inline constexpr wchar_t kType[] = L"type";
inline constexpr wchar_t kUnregistryWebBrowserType[] = L"unregistry-web-browser";  // a value of "type"
// The link router's command line for an opened link: "<router> --single-argument %1".
inline constexpr wchar_t kSingleArgument[] = L"single-argument";

}  // namespace ApplicationSwitches
