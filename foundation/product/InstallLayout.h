// Names inside an install folder that are the same for every product configuration: installer,
// launcher, uninstaller and the packages agree on them, and installs made by earlier versions
// carry them. Constants only.
#pragma once

namespace ProjUtils {

// The version file in the install folder (its content: VersionIni.h).
inline constexpr wchar_t kVersionIniName[] = L"KestroDesk.ini";
// The uninstaller beside the launcher; a package carries it as "launcher\uninstall.exe".
inline constexpr wchar_t kUninstallerFileName[] = L"uninstall.exe";
// Appended to a version folder's name when it is set aside for deletion: "<name>.todelete",
// or "<name>.todelete-<seconds>" when the launcher sets an old version aside.
inline constexpr wchar_t kSetAsideSuffix[] = L".todelete";

}  // namespace ProjUtils
