// Names inside an install folder and its install key that are the same for every product
// configuration: installer, launcher, uninstaller and the packages agree on them, and installs made
// by earlier versions carry them. Constants only.
#pragma once

namespace ProjUtils {

// The version file in the install folder (its content: VersionIni.h).
inline constexpr wchar_t kVersionIniName[] = L"KestroDesk.ini";
// The uninstaller beside the launcher; a package carries it as "launcher\uninstall.exe".
inline constexpr wchar_t kUninstallerFileName[] = L"uninstall.exe";
// Appended to a version folder's name when it is set aside for deletion: "<name>.todelete",
// or "<name>.todelete-<seconds>" when the launcher sets an old version aside.
inline constexpr wchar_t kSetAsideSuffix[] = L".todelete";
// A version folder being unpacked, "<version folder>.tmp": it takes the version folder's place
// only whole.
inline constexpr wchar_t kStagingSuffix[] = L".tmp";
// The product's icon in each version folder, and its copy in the install folder that the
// shortcuts show.
inline constexpr wchar_t kIconFileName[] = L"icon.ico";
// A version folder's manifest; its "launchName" names the main executable.
inline constexpr wchar_t kVersionManifestName[] = L"manifest.json";
// The package's main executable where no manifest names one; earlier versions also put the
// application under this name in the install folder itself.
inline constexpr wchar_t kPackageMainExeName[] = L"KestroDesk.exe";
// The uninstaller's temporary copy is "<name>-copied.exe"; the installer knows the copy of an old
// uninstaller by it.
inline constexpr wchar_t kUninstallerCopySuffix[] = L"-copied";
// The install key's value that names the install folder.
inline constexpr wchar_t kInstallDirValue[] = L"InstallDir";

}  // namespace ProjUtils
