// The short machine-readable failure codes of the extractors (ZIP, tar, 7z), as the install
// failure event carries them: the code of what failed, with the short name of the Windows error
// behind it. Stateless; any thread.
#pragma once
#include <optional>
#include <string>

namespace Utils {
// "access_denied", "path_not_found", ... for the errors extraction meets; none for the others.
std::optional<std::string> Win32ErrorShortName(unsigned long error);
// <code> alone without a Windows error, "<code>_<short name>" with a named one,
// "<code>_os_error_<n>" with another; empty when <code> is.
std::string ArchiveErrorCodeText(const std::string& code, unsigned long osError);
}  // namespace Utils
