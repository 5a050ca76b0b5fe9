// Turning a package into the files of a folder: the package the installer carries
// (ORVIK_RES_PACKAGE_ZIP) or the one the download fetched, recognised by its first bytes as
// tar.zst, 7z or ZIP; and the launcher and uninstaller that the unzip mode writes beside it. Runs
// on the calling thread (the install worker in window mode, the main thread otherwise).
#pragma once
#include <string>

#include "foundation/base/ProgressCallback.h"
#include "foundation/product/ConfigInfo.h"

namespace InstallUtils {
// Results of Install, InstallEmbedded and InstallPackage.
enum InstallResultCode : int {
  kInstallOk = 0,
  kInstallExtractFailed = -7,
  kInstallNoFallbackFolder = -9,
  kInstallReleaseFailed = -10,
};

// The embedded package into <destination>. Progress within [from, to]; <errorCode> (may be
// null) receives the tar.zst extractor's failure code.
int Install(const std::wstring& destination, const ProgressCallback& callback, int from, int to,
            std::string* errorCode);
// Install, with an error line of its own on failure.
int InstallEmbedded(const std::wstring& destination, const ProgressCallback& callback, int from,
                    int to, std::string* errorCode);
// A package file into <destination>; the file stays where it is.
int InstallPackage(const std::wstring& packagePath, const std::wstring& destination,
                   const ProgressCallback& callback, int from, int to, std::string* errorCode);
// The carried uninstaller and launcher into "<destination>\launch", under the file names of
// <config>.
void ReleaseEmbeddedPrograms(const std::wstring& destination, const ConfigInfo& config);
}  // namespace InstallUtils
