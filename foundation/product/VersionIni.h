// The version file "KestroDesk.ini" in the install folder: its whole content is the name of the
// current version folder (UTF-8, no byte-order mark, no line end). Installer and launcher
// write it, launcher and uninstaller read it. Stateless; any thread.
#pragma once
#include <string>

#include "foundation/product/InstallLayout.h"

namespace ProjUtils {

// The folder name the version file holds, read whole and unchanged. Empty when the file is
// missing or empty, and also when its text is no plain folder name (Utils::IsPlainName): a
// version file is outside input, and a path in it must never lead the launcher or uninstaller
// out of the install folder.
std::wstring ReadVersionIni(const std::wstring& installDir);

// Replaces the version file with <versionDirName> in one step: the text goes to a temporary
// file beside it, which then takes the old file's place, so readers see the old name or the
// new one and never a partial file. Refuses a name that is not plain (ERROR_INVALID_NAME).
// On failure the old file is left as it was and the Windows error is the thread's last error.
bool WriteVersionIni(const std::wstring& installDir, const std::wstring& versionDirName);

}  // namespace ProjUtils
